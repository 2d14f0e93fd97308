// Which row functions this processor runs.
#include "rows.h"

#include <atomic>

#if defined(QEL_HAVE_X86_ROWS) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace qel {

#if defined(QEL_HAVE_X86_ROWS) && (defined(__GNUC__) || defined(__clang__))
// AVX2 needs the instructions (leaf 7) and a system that saves the 256-bit registers on a
// context switch (OSXSAVE set and XCR0 enabling both the SSE and the AVX state).
static bool processor_runs_avx2() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((c & (osxsave | avx)) != (osxsave | avx))
        return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    (void)xcr0_hi;
    if ((xcr0_lo & 6u) != 6u)
        return false;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;
}

// SSSE3: leaf 1, ECX bit 9; it needs no more system support than SSE2.
static bool processor_runs_ssse3() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
}

row_path best_row_path() noexcept
{
    // Asked on the first call, never when the library is loaded, and kept; 0 means not asked
    // yet. A constant-initialised atomic needs no initialisation guard and no runtime support,
    // and two first calls at once both ask and store the same answer.
    static std::atomic<int> asked{0};
    int answer = asked.load(std::memory_order_relaxed);
    if (answer == 0) {
        answer = 1 + static_cast<int>(processor_runs_avx2()    ? row_path::avx2
                                      : processor_runs_ssse3() ? row_path::ssse3
                                                               : row_path::sse2);
        asked.store(answer, std::memory_order_relaxed);
    }
    return static_cast<row_path>(answer - 1);
}
#elif defined(QEL_HAVE_X86_ROWS)
row_path best_row_path() noexcept
{
    return row_path::sse2;
}
#else
row_path best_row_path() noexcept
{
    return row_path::c;
}
#endif

}  // namespace qel
