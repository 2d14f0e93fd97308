// The vector row functions beside the scalar rows of enlarge_2x.h, and how a call picks them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// The row functions a call runs: the plain rows everywhere, SSE2 on every x86 target and AVX2
// where the processor and the system support it.
enum class row_path : int { c = 0, sse2 = 1, avx2 = 2 };

// The widest path this processor runs. The processor is asked on the first call, never at load
// time, and the answer kept in a function-local variable that is set once: under a hypervisor
// each cpuid traps, about 1.3 us here, and three of them cost more than a whole 64 x 64 gray
// enlargement.
row_path best_row_path() noexcept;

#if defined(QEL_HAVE_X86_ROWS)
// Each does what the _c row of the same name does, over the same arguments, and reads and
// writes exactly the same bytes; the last few pixels of a row go to the _c row.
template <int P>
void fill_interior_rows_sse2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                             ptrdiff_t dst_pitch, int count) noexcept;
template <int P>
void repeat_last_row_sse2(const uint8_t* src, uint8_t* dst, int count) noexcept;

template <int P>
void fill_interior_rows_avx2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                             ptrdiff_t dst_pitch, int count) noexcept;
template <int P>
void repeat_last_row_avx2(const uint8_t* src, uint8_t* dst, int count) noexcept;
#endif

}  // namespace qel
