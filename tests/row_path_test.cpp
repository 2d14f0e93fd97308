// The row path decision: a table of processor and system words, and the library's own answer
// against what the compiler's runtime finds out about this processor.
#include <gtest/gtest.h>

#include <cstdint>

#include "row_path.h"
#include "rows.h"

#if defined(QEL_HAVE_X86_ROWS) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif
#if defined(QEL_HAVE_NEON_ROWS) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

#if defined(QEL_HAVE_X86_ROWS)

// Leaf 1 ecx of a processor with everything (bit 9 SSSE3, bit 27 OSXSAVE, bit 28 AVX, and SSE3, SSE4.1,
// SSE4.2, XSAVE, F16C), leaf 7 ebx with AVX2 (bit 5) among BMI1, BMI2 and others, and an XCR0
// saving the x87, SSE and AVX state.
constexpr uint32_t kAllLeaf1 = 0x7ed8320bu;
constexpr uint32_t kAllLeaf7 = 0x219c97a9u;
constexpr uint32_t kSsse3 = 1u << 9, kOsxsave = 1u << 27, kAvx = 1u << 28, kAvx2 = 1u << 5;

struct words_case {
    const char* what;
    qel::cpu_words words;
    qel::row_path expected;
};

const words_case kCases[] = {
    {"everything", {0xd, kAllLeaf1, kAllLeaf7, 0x7}, qel::row_path::avx2},
    {"only the bits that matter", {7, kOsxsave | kAvx, kAvx2, 0x6}, qel::row_path::avx2},
    {"AVX-512 state saved too", {0x10, kAllLeaf1, kAllLeaf7, 0xe7}, qel::row_path::avx2},
    {"high XCR0 bits beside the YMM state", {0xd, kAllLeaf1, kAllLeaf7, 0x600000007ull},
     qel::row_path::avx2},
    {"the system saves no YMM state", {0xd, kAllLeaf1, kAllLeaf7, 0x3}, qel::row_path::ssse3},
    {"the system saves YMM but not SSE state", {0xd, kAllLeaf1, kAllLeaf7, 0x5},
     qel::row_path::ssse3},
    {"XCR0 read as zero", {0xd, kAllLeaf1, kAllLeaf7, 0}, qel::row_path::ssse3},
    {"YMM state only in XCR0's high half", {0xd, kAllLeaf1, kAllLeaf7, 0x600000001ull},
     qel::row_path::ssse3},
    {"OSXSAVE clear", {0xd, kAllLeaf1 & ~kOsxsave, kAllLeaf7, 0x7}, qel::row_path::ssse3},
    {"AVX clear", {0xd, kAllLeaf1 & ~kAvx, kAllLeaf7, 0x7}, qel::row_path::ssse3},
    {"AVX2 clear", {0xd, kAllLeaf1, kAllLeaf7 & ~kAvx2, 0x7}, qel::row_path::ssse3},
    {"AVX2's neighbours but not AVX2", {0xd, kAllLeaf1, 0x50u, 0x7}, qel::row_path::ssse3},
    {"no leaf 7, stale leaf 7 word", {6, kAllLeaf1, kAllLeaf7, 0x7}, qel::row_path::ssse3},
    {"SSSE3 only", {1, kSsse3, 0, 0}, qel::row_path::ssse3},
    {"SSSE3's neighbours but not SSSE3", {0xd, (kAllLeaf1 & ~kSsse3) | (1u << 8) | (1u << 10),
     kAllLeaf7 & ~kAvx2, 0x7}, qel::row_path::sse2},
    {"AVX's neighbours but not AVX or OSXSAVE", {0xd, (1u << 26) | (1u << 29), kAllLeaf7, 0x7},
     qel::row_path::sse2},
    {"nothing", {0, 0, 0, 0}, qel::row_path::sse2},
};
TEST(RowPath, ChoiceFollowsTheProcessorAndTheSystem)
{
    for (const words_case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<int>(qel::choose_row_path(c.words)), static_cast<int>(c.expected));
    }
}

#endif

#if defined(QEL_HAVE_X86_ROWS) && (defined(__GNUC__) || defined(__clang__))

// The system saves the SSE and AVX register state, asked here with the compiler's own names for
// the bits rather than the library's.
bool system_saves_ymm()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0)
        return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6u) == 6u;
}

// The paths tests skip what the library says this processor lacks, so a library that never
// chose AVX2 would pass them all: its answer is checked here against the compiler runtime's.
TEST(RowPath, LibraryChoosesWhatTheProcessorRuns)
{
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                      system_saves_ymm();
    const bool ssse3 = __builtin_cpu_supports("ssse3");
    const qel::row_path expected = avx2    ? qel::row_path::avx2
                                   : ssse3 ? qel::row_path::ssse3
                                           : qel::row_path::sse2;
    EXPECT_EQ(static_cast<int>(qel::best_row_path()), static_cast<int>(expected))
        << "the compiler runtime says this processor and system "
        << (avx2 ? "run" : "do not run") << " AVX2 and " << (ssse3 ? "run" : "do not run")
        << " SSSE3";
}

#elif defined(QEL_HAVE_X86_ROWS)

TEST(RowPath, LibraryChoosesWhatTheProcessorRuns)
{
    GTEST_SKIP() << "needs the GCC or clang processor probe (__builtin_cpu_supports)";
}

#elif defined(QEL_HAVE_NEON_ROWS)

// Every 64-bit Arm processor has NEON, so the choice is made without asking. The path sweep
// would pass just as well with the plain rows chosen, so the choice is checked here, and the
// shared object's code is checked to call the NEON rows (Rows.SharedObjectCallsTheNeonRows).
TEST(RowPath, LibraryChoosesWhatTheProcessorRuns)
{
#if !defined(__aarch64__) && !defined(_M_ARM64)
    FAIL() << "the NEON rows are built for a target that is not 64-bit Arm";
#endif
#if defined(__linux__)
    // What the system reports of the processor: Advanced SIMD, which the NEON rows use.
    EXPECT_NE(getauxval(AT_HWCAP) & HWCAP_ASIMD, 0u) << "the system reports no Advanced SIMD";
#endif
    EXPECT_EQ(static_cast<int>(qel::best_row_path()), static_cast<int>(qel::row_path::neon));
}

#else

TEST(RowPath, LibraryChoosesWhatTheProcessorRuns)
{
    EXPECT_EQ(static_cast<int>(qel::best_row_path()), static_cast<int>(qel::row_path::c))
        << "only the plain rows exist on this processor";
}

#endif

}  // namespace
