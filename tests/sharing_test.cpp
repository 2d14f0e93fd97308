// Records shared between calls: one record as source and result, results fed back, either
// release for either kind, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "model.h"
#include "qelscale.h"
#include "test_image.h"

namespace {

using testimg::scale;

TEST(Sharing, OneRecordAsSourceAndResult)
{
    // Both pixel kinds run: 1 byte per pixel takes the gray entry and 3 the color one.
    for (int px : {1, 3}) {
        SCOPED_TRACE(px);
        testimg::image img(px, 12, 9, 12 * px + 5);
        // src keeps the source's own pointer and region, because the call overwrites those fields
        // in rec. The bounds are inclusive, so columns 2 to 8 and rows 1 to 6 make a region of 7 x
        // 6 pixels inside the 12 x 9 image.
        const image_desc src = img.source(2, 1, 8, 6);
        image_desc rec = src;
        // The color entry copies color_attr from source to result, which here are the same field,
        // and the gray entry leaves it alone, so 9 must survive either way.
        rec.color_attr = 9;
        ASSERT_EQ(scale(&rec, &rec), QEL_OK);
        EXPECT_NE(rec.data, src.data);
        EXPECT_TRUE(model::matches_model(rec, model::source_view::of(src)));
        // The source says 72 by 96. Exactly double shows that each value was read and written back
        // once, although both happen in one record.
        EXPECT_EQ(rec.x_resolution, 144);
        EXPECT_EQ(rec.y_resolution, 192);
        EXPECT_EQ(rec.bits_per_pixel, px * 8);
        EXPECT_EQ(rec.color_attr, 9);
        // rec.data is now the result's memory. The source pixels still belong to img, which frees
        // them itself.
        Qel_gray_scale_free(nullptr, nullptr, &rec, nullptr);
    }
}

TEST(Sharing, OneRecordTooSmallOnlyDoublesResolutions)
{
    for (int px : {1, 3}) {
        testimg::image img(px, 5, 5);
        // Rows 0 to 1 are only two rows, and the call refuses that height although the width of 5
        // is enough.
        image_desc rec = img.source(0, 0, 4, 1);
        const image_desc before = rec;
        ASSERT_EQ(scale(&rec, &rec), QEL_FAILED);
        // The one record was both the source and the earlier result, so before is passed for both.
        // Its data must still point at img's pixels, which is why nothing is released here.
        EXPECT_TRUE(testimg::same_bytes(rec, testimg::record_after_failure(before, before)));
        EXPECT_EQ(rec.x_resolution, 144);
        EXPECT_EQ(rec.y_resolution, 192);
    }
}

// A result is a complete source: its region is the whole result.
TEST(Sharing, ResultFedBackEnlargesTheWholeResult)
{
    for (int px : {1, 3}) {
        SCOPED_TRACE(px);
        testimg::image img(px, 5, 3);
        // The sizes go from 5 x 3 to 10 x 6 to 20 x 12, and the horizontal resolution from 72 to
        // 144 to 288.
        const image_desc src = img.whole();
        image_desc once{}, twice{};
        ASSERT_EQ(scale(&src, &once), QEL_OK);
        ASSERT_EQ(scale(&once, &twice), QEL_OK);
        EXPECT_EQ(twice.width, 20);
        EXPECT_EQ(twice.height, 12);
        EXPECT_EQ(twice.x_resolution, 288);
        // The model reads once's pixels as the source, so once may be released only after this
        // comparison.
        EXPECT_TRUE(model::matches_model(twice, model::source_view::of(once)));
        Qel_color_scale_free(nullptr, nullptr, &once, nullptr);
        Qel_color_scale_free(nullptr, nullptr, &twice, nullptr);
    }
}

TEST(Sharing, EitherReleaseFreesEitherKindAndIgnoresNull)
{
    testimg::image gray(1, 4, 4), color(3, 4, 4);
    const image_desc gs = gray.whole(), cs = color.whole();
    image_desc g{}, c{};
    ASSERT_EQ(scale(&gs, &g), QEL_OK);
    ASSERT_EQ(scale(&cs, &c), QEL_OK);
    // After the releases the data pointers in g and c are stale. The copies let the test compare
    // the pointer values without touching the memory behind them.
    const image_desc g_before = g, c_before = c;
    EXPECT_EQ(Qel_color_scale_free(nullptr, nullptr, &g, nullptr), QEL_OK);
    EXPECT_EQ(Qel_gray_scale_free(nullptr, nullptr, &c, nullptr), QEL_OK);
    // Releasing changes no field of the record.
    EXPECT_TRUE(testimg::same_bytes(g, g_before));
    EXPECT_TRUE(testimg::same_bytes(c, c_before));

    // Every field but data holds the 0xA5 pattern, so a release that acted on another field, or
    // wrote one, would show up. A null data pointer must still give QEL_OK, as must a null record
    // below.
    image_desc empty = testimg::poisoned_record();
    empty.data = nullptr;
    const image_desc empty_before = empty;
    EXPECT_EQ(Qel_gray_scale_free(nullptr, nullptr, &empty, nullptr), QEL_OK);
    EXPECT_EQ(Qel_color_scale_free(nullptr, nullptr, &empty, nullptr), QEL_OK);
    EXPECT_TRUE(testimg::same_bytes(empty, empty_before));
    EXPECT_EQ(Qel_gray_scale_free(nullptr, nullptr, nullptr, nullptr), QEL_OK);
    EXPECT_EQ(Qel_color_scale_free(nullptr, nullptr, nullptr, nullptr), QEL_OK);
}

// Threads enlarge and release at once, each with its own records; every result must still be
// the model's, and the sanitizer build checks the calls share nothing else.
TEST(Threads, ManyCallersEnlargeAndReleaseAtOnce)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // src points into the pixel buffer that img holds through a unique_ptr, so it stays valid even
    // if the job itself is moved.
    struct job {
        testimg::image img;
        image_desc src;
        std::vector<uint8_t> want;  // the model's rows, without padding
        size_t row_bytes;
    };
    std::vector<job> jobs;
    jobs.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Even threads work on gray and odd ones on color, with sizes from 20 x 11 up to 27 x 18,
        // so neighbouring threads differ in both kind and geometry.
        const int px = t % 2 == 0 ? 1 : 3;
        jobs.push_back({testimg::image(px, 20 + t, 11 + t, 0, static_cast<uint32_t>(t)), {}, {}, 0});
        job& j = jobs.back();
        j.src = j.img.whole();
        const model::source_view view = model::source_view::of(j.src);
        const model::geometry g = model::expected_geometry(view);
        j.row_bytes = static_cast<size_t>(g.width * px);
        // u counts samples, not pixels: with px 3, u = 7 is channel 1 of pixel 2. The expected
        // rows are computed before a thread starts, and the threads only read them.
        for (int v = 0; v < g.height; ++v)
            for (int u = 0; u < g.width * px; ++u)
                j.want.push_back(model::expected_sample(view, u / px, v, u % px));
    }
    // The threads only count failures here, and the one assertion on the total runs in the main
    // thread.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const job& j = jobs[static_cast<size_t>(t)];
            for (int round = 0; round < kRounds; ++round) {
                // A fresh zeroed record each round means that a failed call leaves data null, so
                // the early continue has nothing to release.
                image_desc dst{};
                if (scale(&j.src, &dst) != QEL_OK) {
                    ++mismatches;
                    continue;
                }
                // Rows are compared one at a time because the result's rows lie line_bytes apart,
                // padding included, while want is packed at row_bytes.
                for (int v = 0; v < dst.height; ++v) {
                    if (std::memcmp(dst.data + static_cast<ptrdiff_t>(v) * dst.line_bytes,
                                    j.want.data() + static_cast<size_t>(v) * j.row_bytes, j.row_bytes) != 0)
                        ++mismatches;
                }
                // Alternate the releases so that both run concurrently with enlargements.
                if ((round + t) % 2 == 0)
                    Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
                else
                    Qel_color_scale_free(nullptr, nullptr, &dst, nullptr);
            }
        });
    }
    // The threads hold references to jobs and mismatches, so they must all finish before the total
    // is read and those locals go away.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
