// A result the heap cannot supply, so the library's own allocation really fails: in a child
// process whose address space is capped below the result's size (on 64-bit Windows, whose
// malloc refuses blocks that large), under AddressSanitizer with its allocator's size limit,
// and in a 32-bit Windows process with a result near 2 GiB.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "guarded_buffer.h"
#include "heap_limit.h"
#include "model.h"
#include "qelscale.h"
#include "test_image.h"

// The builds with a way to make the allocation fail; the cases below are theirs.
#if defined(_WIN32) && INTPTR_MAX == INT32_MAX
#define QEL_TEST_WIN32_ADDRESS_SPACE 1
#endif
#if defined(QEL_TEST_CAN_REFUSE_LARGE_BLOCKS) || defined(QEL_TEST_UNDER_ASAN) || \
    defined(QEL_TEST_WIN32_ADDRESS_SPACE)

namespace {

using testimg::scale;

struct big_case {
    int pixel_bytes;
    int w, h;
    int32_t line_bytes;
};

// Calls the entry for a w x h region whose pixels are never read, since the allocation comes
// first: they lie on an inaccessible page, so a read faults. Returns whether the record holds
// exactly what a failed allocation leaves; prints what it holds otherwise.
bool allocation_fails_as_documented(const big_case& c, bool same_record)
{
    const testimg::guarded_buffer nothing(0);
    image_desc src{};
    src.data = nothing.data();
    src.bits_per_pixel = c.pixel_bytes * 8;
    src.line_bytes = 0;
    src.color_attr = 5;
    src.x_resolution = 300;
    src.y_resolution = 150;
    src.left = 10;
    src.top = 20;
    src.right = 10 + c.w - 1;
    src.bottom = 20 + c.h - 1;
    image_desc other = testimg::poisoned_record();
    image_desc* dst = same_record ? &src : &other;
    const image_desc src_before = src;
    const image_desc before = *dst;

    const int32_t rc = scale(c.pixel_bytes, &src, dst);
    const model::geometry g{2 * c.w, 2 * c.h, c.line_bytes, c.line_bytes * 2 * c.h};
    const ::testing::AssertionResult same = testimg::same_bytes(
        *dst, testimg::record_after_failed_allocation(before, src_before, g));
    const bool ok = rc == QEL_FAILED && same;
    // Releasing the failed record is harmless.
    Qel_gray_scale_free(nullptr, nullptr, dst, nullptr);
    if (!ok)
        std::fprintf(stderr, "rc %d,%s\n", rc, same.message());
    return ok;
}

#if defined(QEL_TEST_CAN_REFUSE_LARGE_BLOCKS)

// Both results need well over a gigabyte but fit the 32-bit fields.
const big_case kBig[] = {{1, 20000, 20000, 40000}, {3, 13000, 13000, 78000}};

void fail_with_large_blocks_refused(const big_case& c, bool same_record)
{
    heaplimit::refuse_large_blocks();
    _exit(allocation_fails_as_documented(c, same_record) ? 0 : 1);
}

TEST(AllocationFailure, GeometryWrittenAndDataNull)
{
    std::string why;
    if (!heaplimit::can_refuse_large_blocks(&why))
        GTEST_SKIP() << why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const big_case& c : kBig) {
        for (bool same_record : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "pixel bytes " << c.pixel_bytes
                                              << (same_record ? " same record" : ""));
            EXPECT_EXIT(fail_with_large_blocks_refused(c, same_record),
                        ::testing::ExitedWithCode(0), "");
        }
    }
}

#endif

#if defined(QEL_TEST_UNDER_ASAN) || defined(QEL_TEST_REFUSING_HEAP)

// Under a heap that refuses any block over 1 MiB in this process: results of a few MiB, small
// enough that the library takes them from malloc, so it is the library's own malloc that fails,
// and a result well under the limit is still made.
void expect_only_results_over_a_mebibyte_fail()
{
    const big_case over_limit[] = {{1, 800, 800, 1600}, {3, 500, 500, 3000}};
    for (const big_case& c : over_limit) {
        for (bool same_record : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "pixel bytes " << c.pixel_bytes
                                              << (same_record ? " same record" : ""));
            EXPECT_TRUE(allocation_fails_as_documented(c, same_record));
        }
    }
    // The limit is what failed them: a result well under it is still made.
    for (int px : {1, 3}) {
        testimg::image img(px, 100, 100);
        const image_desc src = img.whole();
        image_desc dst{};
        ASSERT_EQ(scale(px, &src, &dst), QEL_OK);
        EXPECT_TRUE(model::matches_model(dst, model::source_view::of(src)));
        Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
    }
}

#endif

#if defined(QEL_TEST_UNDER_ASAN)

// With ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1 (the CTest entry
// sets it) the sanitizer's allocator refuses any block over 1 MiB, in this process.
TEST(AllocationFailure, AllocatorSizeLimitUnderAsan)
{
    if (!heaplimit::asan_option_set("allocator_may_return_null=1") ||
        !heaplimit::asan_option_set("max_allocation_size_mb=1"))
        GTEST_SKIP() << "runs with ASAN_OPTIONS=allocator_may_return_null=1:"
                        "max_allocation_size_mb=1 (the AllocationFailure CTest entry)";
    expect_only_results_over_a_mebibyte_fail();
}

#endif

#if defined(QEL_TEST_REFUSING_HEAP)

// The refusing malloc of this program, set to 1 MiB in this process: it refuses what is over
// the limit and serves the rest, and the results over the limit fail through it.
TEST(AllocationFailure, RefusingHeapSizeLimit)
{
    const size_t limit = size_t{1} << 20;
    qel_refuse_blocks_over(limit);
    const size_t refused_before = qel_refused_blocks();
    void* const over = std::malloc(limit + 1);
    void* const at = std::malloc(limit);
    EXPECT_EQ(over, nullptr);
    EXPECT_NE(at, nullptr);
    std::free(at);
    EXPECT_EQ(qel_refused_blocks(), refused_before + 1);

    expect_only_results_over_a_mebibyte_fail();
    // At least one refused request for each of the four results over the limit: it was the
    // heap that failed them.
    EXPECT_GE(qel_refused_blocks(), refused_before + 1 + 4);
    qel_refuse_blocks_over(SIZE_MAX);
}

#endif

#if defined(QEL_TEST_WIN32_ADDRESS_SPACE)

// A 32-bit Windows process has 2 GiB of address space for everything, its own code and heap
// included, so a result just under 2^31 bytes fits the record's fields but can never be
// allocated. No limit needs to be set: the call itself must fail cleanly.
TEST(AllocationFailure, NearTwoGigabytesFailsInA32BitProcess)
{
    const big_case near_limit[] = {
        {1, 23170, 23170, 46340},  // 46340 * 46340 = 2147395600 bytes
        {3, 15000, 11930, 90000},  // 90000 * 23860 = 2147400000 bytes
    };
    for (const big_case& c : near_limit) {
        for (bool same_record : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "pixel bytes " << c.pixel_bytes
                                              << (same_record ? " same record" : ""));
            EXPECT_TRUE(allocation_fails_as_documented(c, same_record));
        }
    }
}

#endif

}  // namespace

#endif
