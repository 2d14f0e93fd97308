// Results that are released really go back to the heap: thousands of enlarge-and-release cycles
// in a child process whose address space is capped a little above what it needs for one
// result, so that any result a release keeps makes a later allocation fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "heap_limit.h"
#include "qelscale.h"
#include "sanitizer_build.h"
#include "test_image.h"

namespace {

#if !defined(_WIN32)

using testimg::scale;

// The cap, above what the child maps when it starts cycling: room for one mapped result and its
// alignment slack (36 MiB) twice over, and for the heap's own bookkeeping, but not for three
// kept mapped results or four hundred kept small ones.
constexpr rlim_t kHeadroom = rlim_t{96} << 20;
constexpr int kSmallCycles = 3000;   // 256 KiB results: 750 MiB if none were given back
constexpr int kMappedCycles = 8;     // 32 MiB and more: 270 MiB

struct cycle_source {
    int pixel_bytes;
    image_desc desc;
};

// Runs `cycles` enlargements of the sources in turn, releasing the results through the gray
// and the color release in turn, so that each kind of result meets each release. Returns
// whether every one was made; names the first that was not.
bool cycle(const char* what, const std::vector<cycle_source>& sources, int cycles)
{
    for (int i = 0; i < cycles; ++i) {
        const cycle_source& s = sources[static_cast<size_t>(i) % sources.size()];
        image_desc dst{};
        if (scale(s.pixel_bytes, &s.desc, &dst) != QEL_OK || dst.data == nullptr) {
            std::fprintf(stderr, "cycle %d of %d with %s results: no memory for the result\n",
                         i + 1, cycles, what);
            return false;
        }
        // The last byte is the host's to write, and touches the buffer's last page.
        dst.data[dst.image_bytes - 1] = 1;
        if ((i / static_cast<int>(sources.size())) % 2 == 0)
            Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
        else
            Qel_color_scale_free(nullptr, nullptr, &dst, nullptr);
    }
    return true;
}

[[noreturn]] void cycle_in_capped_child(const std::vector<cycle_source>& small,
                                        const std::vector<cycle_source>& mapped)
{
    heaplimit::cap_address_space(kHeadroom);
    const bool ok = cycle("small", small, kSmallCycles) && cycle("mapped", mapped, kMappedCycles);
    _exit(ok ? 0 : 1);
}

#if defined(QEL_TEST_UNDER_ASAN)
// AddressSanitizer holds freed blocks in a quarantine, which keeps their address space, and
// reports an allocation it cannot make unless told to return null instead. The death test
// starts its child afresh, so the child runs with the options in the environment while this
// object lives; the process itself keeps those it started with.
class asan_options_for_children {
public:
    asan_options_for_children()
    {
        const char* const had = std::getenv("ASAN_OPTIONS");
        had_ = had != nullptr;
        if (had_)
            old_ = had;
        const std::string options =
            (had_ ? old_ + ":" : "") + "allocator_may_return_null=1:quarantine_size_mb=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    ~asan_options_for_children()
    {
        if (had_)
            setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    asan_options_for_children(const asan_options_for_children&) = delete;
    asan_options_for_children& operator=(const asan_options_for_children&) = delete;

private:
    bool had_ = false;
    std::string old_;
};
#endif

TEST(Leaks, ReleasedResultsGoBackToTheHeap)
{
#if defined(QEL_TEST_UNDER_ASAN)
    const asan_options_for_children options;
#endif
    std::string why;
    if (!heaplimit::can_cap_address_space(&why))
        GTEST_SKIP() << why;

    testimg::image gray(1, 256, 256, 0, 3), color(3, 148, 148, 0, 4);   // 256 KiB results
    std::vector<uint8_t> gray_row(4096), color_row(1400 * 3);
    testimg::fill_pattern(gray_row.data(), gray_row.size(), 5);
    testimg::fill_pattern(color_row.data(), color_row.size(), 6);
    const std::vector<cycle_source> small = {{1, gray.whole()}, {3, color.whole()}};
    const std::vector<cycle_source> mapped = {
        {1, testimg::one_row_source(gray_row, 1, 4096, 2048)},    // 8192 x 4096: 32 MiB
        {3, testimg::one_row_source(color_row, 3, 1400, 2000)},   // 8400 x 4000 bytes: 32.04 MiB
    };

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(cycle_in_capped_child(small, mapped), ::testing::ExitedWithCode(0), "");
}

// The bytes of address space the process has mapped: the sum of its mappings in
// /proc/self/maps (which qemu-user gives for the program it runs, not for itself, unlike the
// totals of /proc/self/statm); false where there is no such file.
bool mapped_bytes(uint64_t& bytes)
{
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr)
        return false;
    bytes = 0;
    unsigned long long from = 0, to = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "%llx-%llx", &from, &to) == 2)
            bytes += to - from;
    std::fclose(f);
    return bytes != 0;
}

// A result large enough to be mapped gives back its whole mapping on release: the process's
// address space is the same, to the page, before the enlargement and after the release. The
// capped cycles above would not see a release that keeps a few MiB of each mapping.
TEST(Leaks, AMappedResultGivesBackItsWholeMapping)
{
    uint64_t before = 0;
    if (!mapped_bytes(before))
        GTEST_SKIP() << "needs /proc/self/maps to read the process's address space";

    std::vector<uint8_t> gray_row(4096), color_row(1400 * 3);
    testimg::fill_pattern(gray_row.data(), gray_row.size(), 7);
    testimg::fill_pattern(color_row.data(), color_row.size(), 8);
    const struct {
        const char* what;
        cycle_source source;
        bool color_release;
    } cases[] = {
        {"gray 8192 x 4096", {1, testimg::one_row_source(gray_row, 1, 4096, 2048)}, false},
        {"colour 8400 x 4000 bytes", {3, testimg::one_row_source(color_row, 3, 1400, 2000)}, true},
        {"gray 8192 x 16384", {1, testimg::one_row_source(gray_row, 1, 4096, 8192)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A first round trip, so that anything made once per process is there before counting.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(mapped_bytes(before));
            image_desc dst{};
            ASSERT_EQ(scale(c.source.pixel_bytes, &c.source.desc, &dst), QEL_OK);
            uint64_t during = 0;
            ASSERT_TRUE(mapped_bytes(during));
            // The count sees the result, or its staying the same would prove nothing.
            EXPECT_GE(during, before + static_cast<uint64_t>(dst.image_bytes));
            if (c.color_release)
                Qel_color_scale_free(nullptr, nullptr, &dst, nullptr);
            else
                Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
            uint64_t after = 0;
            ASSERT_TRUE(mapped_bytes(after));
            if (round == 1) {
                EXPECT_EQ(after, before) << "bytes of address space kept by one release";
            }
        }
    }
}

#else

TEST(Leaks, ReleasedResultsGoBackToTheHeap)
{
    GTEST_SKIP() << "needs an address-space limit (setrlimit), which this platform does not offer";
}

TEST(Leaks, AMappedResultGivesBackItsWholeMapping)
{
    GTEST_SKIP() << "needs /proc/self/maps to read the process's address space";
}

#endif

}  // namespace
