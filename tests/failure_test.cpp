// What refused calls return and exactly which result fields they write; the fields the entry
// points complete on every call.
#include <gtest/gtest.h>

#include <climits>

#include "guarded_buffer.h"
#include "model.h"
#include "qelscale.h"
#include "test_image.h"

namespace {

using scale_fn = int32_t(QEL_CALL*)(const image_desc*, const scale_request*, image_desc*, void*);

struct entry {
    const char* name;
    scale_fn scale;
    int pixel_bytes;
    bool copies_color_attr;
};

const entry kEntries[] = {
    {"gray", Qel_gray_scale, 1, false},
    {"color", Qel_color_scale, 3, true},
};

const scale_request kDouble{QEL_SCALE_DOUBLE, 0};

TEST(Refusals, WrongPixelSizeOrScaleCodeWritesNothing)
{
    testimg::image gray(1, 5, 5), color(3, 5, 5);
    struct refusal {
        int bits;
        int32_t scale_code;
    };
    const refusal cases[] = {{0, 20}, {16, 20}, {32, 20}, {-8, 20},
                             {-1, 10}, {-1, 21}, {-1, 0}, {-1, -20}};
    for (const entry& e : kEntries) {
        for (const refusal& c : cases) {
            // bits -1 stands for the entry's own, right, pixel size; the other entry's size
            // is refused too.
            for (int bits : {c.bits == -1 ? e.pixel_bytes * 8 : c.bits, e.pixel_bytes == 1 ? 24 : 8}) {
                if (bits == e.pixel_bytes * 8 && c.scale_code == QEL_SCALE_DOUBLE)
                    continue;
                SCOPED_TRACE(::testing::Message()
                             << e.name << " bits " << bits << " code " << c.scale_code);
                image_desc src = (e.pixel_bytes == 1 ? gray : color).whole();
                src.bits_per_pixel = bits;
                const scale_request req{c.scale_code, 0};
                const image_desc before = testimg::poisoned_record();
                image_desc dst = before;
                EXPECT_EQ(e.scale(&src, &req, &dst, nullptr), QEL_UNSUPPORTED);
                EXPECT_TRUE(testimg::same_bytes(dst, before));
            }
        }
    }
}

TEST(Refusals, NullRecordsAreRefused)
{
    for (const entry& e : kEntries) {
        SCOPED_TRACE(e.name);
        testimg::image img(e.pixel_bytes, 4, 4);
        const image_desc src = img.whole();
        const image_desc src_before = src;
        const image_desc before = testimg::poisoned_record();
        image_desc dst = before;
        EXPECT_EQ(e.scale(nullptr, &kDouble, &dst, nullptr), QEL_UNSUPPORTED);
        EXPECT_EQ(e.scale(&src, nullptr, &dst, nullptr), QEL_UNSUPPORTED);
        EXPECT_EQ(e.scale(&src, &kDouble, nullptr, nullptr), QEL_UNSUPPORTED);
        EXPECT_TRUE(testimg::same_bytes(dst, before));
        EXPECT_TRUE(testimg::same_bytes(src, src_before));
    }
}

struct region {
    int32_t left, top, right, bottom;
};

// Regions that cannot be enlarged: too small, inverted, or with a result too large for the
// record's 32-bit fields. None of them may be read: data lies on an inaccessible page, so a
// read faults. For each, only the resolutions, bits_per_pixel and (color) color_attr are
// written.
TEST(Refusals, RegionsThatCannotBeEnlargedWriteOnlyTheEntryFields)
{
    const region small[] = {
        {0, 0, 1, 9}, {0, 0, 9, 1}, {0, 0, 1, 1}, {5, 5, 4, 9}, {5, 5, 9, 4},
        {0, 0, -1, -1}, {10, 10, 0, 0},
    };
    const region too_large_both[] = {
        {INT32_MIN, 0, INT32_MAX, 9},   // width does not fit 32 bits
        {0, INT32_MIN, 9, INT32_MAX},   // height does not fit 32 bits
        {0, 0, INT32_MAX - 1, 9},       // 2w overflows int32
        {0, 0, 9, INT32_MAX - 1},       // 2h overflows int32
        {0, 0, 2, (1 << 30) - 1},       // 2h = 2^31
        {0, 0, 23170, 23170},           // just over 2^31 - 1 bytes in gray, and in color
    };
    const region too_large_color[] = {
        {0, 0, 357913941, 2},           // 6w overflows int32 while 2w fits
        {0, 0, 13377, 13377},           // 2^31 - 1 bytes are fine for gray, not color
    };
    const testimg::guarded_buffer nothing(0);
    for (const entry& e : kEntries) {
        std::vector<region> regions(std::begin(small), std::end(small));
        regions.insert(regions.end(), std::begin(too_large_both), std::end(too_large_both));
        if (e.pixel_bytes == 3)
            regions.insert(regions.end(), std::begin(too_large_color), std::end(too_large_color));
        for (const region& r : regions) {
            SCOPED_TRACE(::testing::Message() << e.name << " region " << r.left << "," << r.top
                                              << "," << r.right << "," << r.bottom);
            image_desc src{};
            src.data = nothing.data();
            src.bits_per_pixel = e.pixel_bytes * 8;
            src.line_bytes = 4;
            src.color_attr = 5;
            src.x_resolution = 200;
            src.y_resolution = 300;
            src.left = r.left;
            src.top = r.top;
            src.right = r.right;
            src.bottom = r.bottom;
            const image_desc before = testimg::poisoned_record();
            image_desc dst = before;
            EXPECT_EQ(e.scale(&src, &kDouble, &dst, nullptr), QEL_FAILED);
            image_desc want = before;
            want.x_resolution = 400;
            want.y_resolution = 600;
            want.bits_per_pixel = e.pixel_bytes * 8;
            if (e.copies_color_attr)
                want.color_attr = 5;
            EXPECT_TRUE(testimg::same_bytes(dst, want));
        }
    }
}

// A null pixel pointer is refused before anything is written, as a region too small would be.
TEST(Refusals, NullSourceDataIsRefusedLikeASmallRegion)
{
    for (const entry& e : kEntries) {
        SCOPED_TRACE(e.name);
        image_desc src{};
        src.bits_per_pixel = e.pixel_bytes * 8;
        src.line_bytes = 30;
        src.right = 5;
        src.bottom = 5;
        src.x_resolution = 1;
        src.y_resolution = 2;
        const image_desc before = testimg::poisoned_record();
        image_desc dst = before;
        EXPECT_EQ(e.scale(&src, &kDouble, &dst, nullptr), QEL_FAILED);
        image_desc want = before;
        want.x_resolution = 2;
        want.y_resolution = 4;
        want.bits_per_pixel = e.pixel_bytes * 8;
        if (e.copies_color_attr)
            want.color_attr = 0;
        EXPECT_TRUE(testimg::same_bytes(dst, want));
    }
}

// Doubling is a 32-bit shift that wraps, written whether the call succeeds or not.
TEST(EntryFields, ResolutionsAreDoubled)
{
    struct res_case {
        int32_t in, out;
    };
    const res_case cases[] = {{200, 400}, {300, 600}, {0, 0}, {-5, -10},
                              {0x40000000, INT32_MIN}, {INT32_MAX, -2}, {INT32_MIN, 0}};
    for (const entry& e : kEntries) {
        testimg::image img(e.pixel_bytes, 4, 3);
        for (const res_case& c : cases) {
            for (bool too_small : {false, true}) {
                SCOPED_TRACE(::testing::Message() << e.name << " " << c.in
                                                  << (too_small ? " too small" : ""));
                image_desc src = img.whole();
                src.x_resolution = c.in;
                src.y_resolution = c.in ^ 1;  // tells x from y
                if (too_small)
                    src.bottom = 1;
                image_desc dst{};
                EXPECT_EQ(e.scale(&src, &kDouble, &dst, nullptr), too_small ? QEL_FAILED : QEL_OK);
                EXPECT_EQ(dst.x_resolution, c.out);
                EXPECT_EQ(dst.y_resolution, c.out ^ 2);
                Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
            }
        }
    }
}

TEST(EntryFields, ColorAttrIsCopiedByColorAndKeptByGray)
{
    for (const entry& e : kEntries) {
        testimg::image img(e.pixel_bytes, 4, 4);
        for (bool too_small : {false, true}) {
            SCOPED_TRACE(::testing::Message() << e.name << (too_small ? " too small" : ""));
            image_desc src = img.whole();
            src.color_attr = 5;
            if (too_small)
                src.right = 1;
            image_desc dst{};
            dst.color_attr = 77;
            EXPECT_EQ(e.scale(&src, &kDouble, &dst, nullptr), too_small ? QEL_FAILED : QEL_OK);
            EXPECT_EQ(dst.color_attr, e.copies_color_attr ? 5 : 77);
            EXPECT_EQ(dst.bits_per_pixel, e.pixel_bytes * 8);
            Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
        }
    }
}

TEST(EntryFields, ScaleExtraIsIgnored)
{
    for (const entry& e : kEntries) {
        testimg::image img(e.pixel_bytes, 7, 5);
        const image_desc src = img.whole();
        for (int32_t extra : {0, -1, 7, INT32_MIN}) {
            SCOPED_TRACE(::testing::Message() << e.name << " extra " << extra);
            const scale_request req{QEL_SCALE_DOUBLE, extra};
            image_desc dst{};
            ASSERT_EQ(e.scale(&src, &req, &dst, nullptr), QEL_OK);
            EXPECT_TRUE(model::matches_model(dst, model::source_view::of(src)));
            Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
        }
    }
}

}  // namespace
