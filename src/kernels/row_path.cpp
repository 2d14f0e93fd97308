// Which row functions this processor runs.
#include "row_path.h"

#include <atomic>

#if defined(QEL_HAVE_X86_ROWS) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace qel {

#if defined(QEL_HAVE_X86_ROWS)
namespace {
constexpr uint32_t kSsse3 = 1u << 9;      // leaf 1 ecx
constexpr uint32_t kOsxsave = 1u << 27;   // leaf 1 ecx: the system enabled xgetbv
constexpr uint32_t kAvx = 1u << 28;       // leaf 1 ecx
constexpr uint32_t kAvx2 = 1u << 5;       // leaf 7 ebx
constexpr uint64_t kSseAndYmmState = 6;   // XCR0 bits 1 and 2
}  // namespace

row_path choose_row_path(const cpu_words& words) noexcept
{
    // AVX2 needs the instructions and a system that saves the 256-bit registers on a context
    // switch: OSXSAVE set and XCR0 enabling both the SSE and the AVX state. Without the
    // latter the instructions run, but another thread's YMM halves can show up in ours.
    const bool saves_ymm = (words.leaf1_ecx & kOsxsave) != 0 &&
                           (words.xcr0 & kSseAndYmmState) == kSseAndYmmState;
    const bool avx2 = (words.leaf1_ecx & kAvx) != 0 && words.max_leaf >= 7 &&
                      (words.leaf7_ebx & kAvx2) != 0;
    if (saves_ymm && avx2)
        return row_path::avx2;
    // SSSE3 needs no more of the system than SSE2 does.
    return (words.leaf1_ecx & kSsse3) != 0 ? row_path::ssse3 : row_path::sse2;
}
#endif

#if defined(QEL_HAVE_X86_ROWS) && (defined(__GNUC__) || defined(__clang__))
// Three cpuid leaves, and XCR0 only where OSXSAVE says xgetbv exists (it faults otherwise).
static cpu_words read_cpu_words() noexcept
{
    cpu_words words{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    words.max_leaf = static_cast<uint32_t>(__get_cpuid_max(0, nullptr));   // int in clang
    if (words.max_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        words.leaf1_ecx = c;
    }
    if (words.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        words.leaf7_ebx = b;
    }
    if ((words.leaf1_ecx & kOsxsave) != 0) {
        unsigned lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        words.xcr0 = uint64_t{hi} << 32 | lo;
    }
    return words;
}

row_path best_row_path() noexcept
{
    // Asked on the first call, never when the library is loaded, and kept; 0 means not asked
    // yet. A constant-initialised atomic needs no initialisation guard and no runtime support,
    // and two first calls at once both ask and store the same answer.
    static std::atomic<int> asked{0};
    int answer = asked.load(std::memory_order_relaxed);
    if (answer == 0) {
        answer = 1 + static_cast<int>(choose_row_path(read_cpu_words()));
        asked.store(answer, std::memory_order_relaxed);
    }
    return static_cast<row_path>(answer - 1);
}
#elif defined(QEL_HAVE_X86_ROWS)
// Other compilers: the SSE2 baseline, without asking (the configure step says so).
row_path best_row_path() noexcept
{
    return row_path::sse2;
}
#elif defined(QEL_HAVE_NEON_ROWS)
// NEON is part of the 64-bit Arm architecture: there is nothing to ask.
row_path best_row_path() noexcept
{
    return row_path::neon;
}
#else
row_path best_row_path() noexcept
{
    return row_path::c;
}
#endif

}  // namespace qel
