// The size limit of a result: the largest regions whose result fits in 2^31 - 1 bytes, and the
// smallest that do not, for both pixel kinds, as squares, long rows and tall columns, with
// pitches of zero, negative and huge, and regions far from the origin.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "guarded_buffer.h"
#include "heap_limit.h"
#include "model.h"
#include "qelscale.h"
#include "test_image.h"

namespace {

using testimg::kDouble;
using testimg::scale;

struct extreme {
    const char* what;
    int px;
    int32_t left, top, right, bottom;
    int32_t pitch;
    bool accepted;
    // The result of an accepted region.
    int32_t width, height, line_bytes, image_bytes;
};

// Gray: line_bytes = 2w rounded up to 4, image_bytes = line_bytes * 2h. Color: 6w rounded up.
//  - squares: 46340 * 46340 = 2147395600 fits; 46344 * 46342 does not.
//    Color: 80264 * 26754 = 2147383056 fits; 80268 * 26756 does not.
//  - rows of height 3 (6 result rows): line_bytes may reach 357913940, as 2w (w = 178956970)
//    or as 6w rounded up (w = 59652323).
//  - columns of width 3: line_bytes 8 (gray) or 20 (color), so 2h may reach 268435454 or
//    107374182.
const extreme kExtremes[] = {
    {"gray square", 1, 0, 0, 23169, 23169, 23170, true, 46340, 46340, 46340, 2147395600},
    {"gray square + 1", 1, 0, 0, 23170, 23170, 23171, false, 0, 0, 0, 0},
    {"gray square, one row more", 1, 0, 0, 23169, 23170, 0, false, 0, 0, 0, 0},
    {"gray square at the far corner", 1, INT32_MAX - 23169, INT32_MAX - 23169, INT32_MAX,
     INT32_MAX, -46340, true, 46340, 46340, 46340, 2147395600},
    {"gray long row", 1, 0, 0, 178956969, 2, 0, true, 357913940, 6, 357913940, 2147483640},
    {"gray long row + 1", 1, 0, 0, 178956970, 2, -1, false, 0, 0, 0, 0},
    {"gray long row + 1 at the far corner", 1, INT32_MAX - 178956970, INT32_MAX - 2, INT32_MAX,
     INT32_MAX, INT32_MAX, false, 0, 0, 0, 0},
    {"gray tall column", 1, 0, 0, 2, 134217726, -3, true, 6, 268435454, 8, 2147483632},
    {"gray tall column + 1", 1, 0, 0, 2, 134217727, INT32_MIN, false, 0, 0, 0, 0},
    {"color square", 3, 0, 0, 13376, 13376, 40131, true, 26754, 26754, 80264, 2147383056},
    {"color square + 1", 3, 0, 0, 13377, 13377, INT32_MAX, false, 0, 0, 0, 0},
    {"color long row", 3, 0, 0, 59652322, 2, 0, true, 119304646, 6, 357913940, 2147483640},
    {"color long row + 1", 3, 0, 0, 59652323, 2, 0, false, 0, 0, 0, 0},
    {"color tall column", 3, 0, 0, 2, 53687090, -9, true, 6, 107374182, 20, 2147483640},
    {"color tall column from INT32_MIN", 3, INT32_MIN, INT32_MIN, INT32_MIN + 2,
     INT32_MIN + 53687090, INT32_MIN, true, 6, 107374182, 20, 2147483640},
    {"color tall column + 1", 3, 0, 0, 2, 53687091, 9, false, 0, 0, 0, 0},
};

// A source record for a case whose pixels must never be read: data lies on an inaccessible
// page, so any read of it faults and fails the test.
image_desc unreadable_source(const extreme& c, const testimg::guarded_buffer& nothing)
{
    image_desc src{};
    src.data = nothing.data();
    src.bits_per_pixel = c.px * 8;
    src.color_attr = 5;
    src.line_bytes = c.pitch;
    src.x_resolution = 200;
    src.y_resolution = -300;
    src.left = c.left;
    src.top = c.top;
    src.right = c.right;
    src.bottom = c.bottom;
    return src;
}

// One over the limit in any direction: -1 and only the entry's own fields, without a read.
TEST(ExtremeSize, OneOverTheLimitIsRefusedWithoutReading)
{
    const testimg::guarded_buffer nothing(0);
    for (const extreme& c : kExtremes) {
        if (c.accepted)
            continue;
        SCOPED_TRACE(c.what);
        const image_desc src = unreadable_source(c, nothing);
        const image_desc before = testimg::poisoned_record();
        image_desc dst = before;
        EXPECT_EQ(scale(c.px, &src, &dst), QEL_FAILED);
        EXPECT_TRUE(testimg::same_bytes(dst, testimg::record_after_failure(before, src)));
        // The gray limits are beyond what a color row allows, never the other way round.
        if (c.px == 1) {
            image_desc as_color = src;
            as_color.bits_per_pixel = 24;
            image_desc dst2 = before;
            EXPECT_EQ(Qel_color_scale(&as_color, &kDouble, &dst2, nullptr), QEL_FAILED);
        }
    }
}

#if defined(QEL_TEST_CAN_REFUSE_LARGE_BLOCKS)

// Accepted at the limit: the geometry is written before the allocation, which the refused
// large blocks make fail; the pixels, on an inaccessible page, are not read before that.
void expect_accepted_geometry(const extreme& c)
{
    const testimg::guarded_buffer nothing(0);
    const image_desc src = unreadable_source(c, nothing);
    const image_desc before = testimg::poisoned_record();
    image_desc dst = before;
    heaplimit::refuse_large_blocks();
    const int32_t rc = scale(c.px, &src, &dst);
    const model::geometry g{c.width, c.height, c.line_bytes, c.image_bytes};
    const bool ok = rc == QEL_FAILED &&
                    testimg::same_bytes(dst, testimg::record_after_failed_allocation(before, src, g));
    if (!ok)
        std::fprintf(stderr, "rc %d geometry %dx%d line %d bytes %d region %d,%d,%d,%d\n", rc,
                     dst.width, dst.height, dst.line_bytes, dst.image_bytes, dst.left, dst.top,
                     dst.right, dst.bottom);
    _exit(ok ? 0 : 1);
}

TEST(ExtremeSize, LargestAcceptedRegionsGetTheirGeometry)
{
    std::string why;
    if (!heaplimit::can_refuse_large_blocks(&why))
        GTEST_SKIP() << why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const extreme& c : kExtremes) {
        if (!c.accepted)
            continue;
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(expect_accepted_geometry(c), ::testing::ExitedWithCode(0), "");
    }
}

#endif

// The largest square of each kind, enlarged for real: a result of 2 GiB less a little. The
// source rows overlap (a pitch smaller than a row, and negative for color), so a few hundred
// KiB hold 23170 distinct rows. Only a sample of the rows is compared, the first, a middle
// pair and the last ones, where the edge rules apply.
TEST(ExtremeSize, LargestSquaresAreEnlarged)
{
    // Each result is close to 2 GiB, all the address space a 32-bit process has; there the
    // same regions must fail cleanly instead (the allocation-failure tests).
    if (sizeof(void*) < 8)
        GTEST_SKIP() << "a result near 2 GiB does not fit a 32-bit address space";
    struct square {
        int px;
        int n;
        int pitch;
    };
    for (const square& s : {square{1, 23170, 7}, square{3, 13377, -11}}) {
        SCOPED_TRACE(::testing::Message() << "pixel bytes " << s.px);
        const size_t row = static_cast<size_t>(s.n) * static_cast<size_t>(s.px);
        const size_t step = static_cast<size_t>(s.pitch < 0 ? -s.pitch : s.pitch);
        testimg::guarded_buffer buf(step * static_cast<size_t>(s.n - 1) + row);
        ASSERT_TRUE(buf.ok());
        testimg::fill_pattern(buf.data(), buf.size(), static_cast<uint32_t>(s.n));
        image_desc src{};
        src.data = s.pitch < 0 ? buf.data() + step * static_cast<size_t>(s.n - 1) : buf.data();
        src.bits_per_pixel = s.px * 8;
        src.line_bytes = s.pitch;
        src.right = s.n - 1;
        src.bottom = s.n - 1;
        image_desc dst{};
        ASSERT_EQ(scale(s.px, &src, &dst), QEL_OK);
        const int last = 2 * s.n - 1;
        EXPECT_TRUE(model::rows_match_model(dst, model::source_view::of(src),
                                            {0, 1, s.n - 1, s.n, last - 3, last - 2, last - 1,
                                             last}));
        Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
    }
}

}  // namespace
