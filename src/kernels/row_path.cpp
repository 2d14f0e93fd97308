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

row_path best_row_path() noexcept
{
    // Asked on the first call (not when the library is loaded) and kept. A constant-initialised
    // atomic rather than a guarded local static: threads racing through the first call each ask
    // and store the same answer, so no lock is needed, and the Windows DLL does not pull in the
    // threads runtime that a guard needs, with its callbacks on every thread start and exit.
    static std::atomic<int> known{-1};
    int path = known.load(std::memory_order_relaxed);
    if (path < 0) {
        path = static_cast<int>(processor_runs_avx2() ? row_path::avx2 : row_path::sse2);
        known.store(path, std::memory_order_relaxed);
    }
    return static_cast<row_path>(path);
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
