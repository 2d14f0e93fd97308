// How the row path is chosen: a pure function of the words the processor and the system report,
// so that a table of those words can test every decision on any machine.
#pragma once

#include <cstdint>

#include "rows.h"

namespace qel {

#if defined(QEL_HAVE_X86_ROWS)
// What the choice depends on, as the processor reports it.
struct cpu_words {
    uint32_t max_leaf;    // cpuid leaf 0, eax: the highest standard leaf
    uint32_t leaf1_ecx;   // cpuid leaf 1, ecx: SSSE3 (bit 9), OSXSAVE (bit 27), AVX (bit 28)
    uint32_t leaf7_ebx;   // cpuid leaf 7 subleaf 0, ebx: AVX2 (bit 5); 0 when max_leaf < 7
    uint64_t xcr0;        // xgetbv 0: the register state the system saves; 0 without OSXSAVE
};

// The widest row path these words allow; SSE2, the x86 baseline here, at the least.
row_path choose_row_path(const cpu_words& words) noexcept;
#endif

}  // namespace qel
