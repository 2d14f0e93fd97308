// The vector paths beside the plain rows of rows_c.h, and how a call picks one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// The code a call runs: the plain rows everywhere; on x86, SSE2 on every target, SSSE3 (color
// only; gray takes the SSE2 rows) where the processor has it, and AVX2 where the processor and
// the system support it, each x86 path's processor running every x86 path before it; on 64-bit
// Arm, NEON, which every such processor has.
enum class row_path : int { c = 0, sse2 = 1, ssse3 = 2, avx2 = 3, neon = 4 };

// The widest path this processor runs. On x86 the processor is asked on the first call, never
// at load time, and the answer kept in a function-local variable that is set once: under a
// hypervisor each cpuid traps, about 1.3 us here, and three of them cost more than a whole
// 64 x 64 gray enlargement. On 64-bit Arm nothing is asked: the answer is NEON.
row_path best_row_path() noexcept;

// A row function writes the whole result of a w x h region (w, h >= 3) with P bytes per pixel,
// row padding included, exactly as fill_result_c (rows_c.h) does, and reads no source byte
// outside the region. The entry logic picks one per call from the path.
using row_fn = void (*)(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                        ptrdiff_t dst_pitch, int w, int h) noexcept;

#if defined(QEL_HAVE_X86_ROWS)
// The row functions of the x86 paths; gray has no SSSE3 rows of its own and takes the SSE2 ones.
template <int P>
void fill_result_sse2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept;
void fill_result_ssse3_color(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                             ptrdiff_t dst_pitch, int w, int h) noexcept;
template <int P>
void fill_result_avx2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept;
#endif

#if defined(QEL_HAVE_NEON_ROWS)
// As fill_result_sse2, with NEON.
template <int P>
void fill_result_neon(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept;
#endif

}  // namespace qel
