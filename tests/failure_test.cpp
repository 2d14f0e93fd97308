// What refused calls return and exactly which result fields they write; the fields the entry
// points complete on every call.
#include <gtest/gtest.h>

#include <climits>
#include <span>
#include <vector>

#include "guarded_buffer.h"
#include "model.h"
#include "qelscale.h"
#include "test_image.h"

namespace {

using scale_fn = int32_t(QEL_CALL*)(const image_desc*, const scale_request*, image_desc*, void*);

struct entry {
    const char* name;
    scale_fn scale;
    scale_fn release;
    int pixel_bytes;
    bool copies_color_attr;
};

const entry kEntries[] = {
    {"gray", Qel_gray_scale, Qel_gray_scale_free, 1, false},
    {"color", Qel_color_scale, Qel_color_scale_free, 3, true},
};

using testimg::kDouble;

// bits_per_pixel values each entry refuses: the other kind's, sizes of no kind, the pixel size in
// bytes, and values that agree with the entry's own in the count of whole bytes (bits / 8), in
// the low byte or in the low 16 bits, but not exactly.
const int32_t kGrayWrongBits[] = {9, 15, 16, 24, 0, 1, 7, -8, 264, 0x10008, INT32_MIN + 8,
                                  INT32_MIN, INT32_MAX};
const int32_t kColorWrongBits[] = {25, 31, 23, 32, 0, -8, 8, 3, 48, -24, 280, 0x10018,
                                   INT32_MIN + 24, INT32_MAX};
// scale_code values besides QEL_SCALE_DOUBLE (20), with the same kinds of near miss.
const int32_t kWrongCodes[] = {10, 21, 19, 0, -20, 40, 276, 0x10014, INT32_MIN, INT32_MAX};

// Every refusal, through a separate result record and through one record as source and result:
// -3 and not a byte of either record written, though the region could be enlarged.
TEST(Refusals, WrongPixelSizeOrScaleCodeWritesNothing)
{
    struct refusal {
        const entry* e;
        int32_t bits;
        int32_t scale_code;
    };
    std::vector<refusal> cases;
    for (const entry& e : kEntries) {
        const int32_t own = e.pixel_bytes * 8;
        for (int32_t bits : e.pixel_bytes == 1 ? std::span<const int32_t>(kGrayWrongBits)
                                               : std::span<const int32_t>(kColorWrongBits))
            cases.push_back({&e, bits, QEL_SCALE_DOUBLE});
        for (int32_t code : kWrongCodes)
            cases.push_back({&e, own, code});
        cases.push_back({&e, 32 - own, 21});   // both wrong: the other kind, a near code
    }
    testimg::image gray(1, 5, 5), color(3, 5, 5);
    for (const refusal& c : cases) {
        for (bool same_record : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.e->name << " bits " << c.bits << " code "
                                              << c.scale_code
                                              << (same_record ? " same record" : ""));
            image_desc src = (c.e->pixel_bytes == 1 ? gray : color).source(1, 0, 4, 3);
            src.bits_per_pixel = c.bits;
            src.color_attr = 5;
            const image_desc src_before = src;
            const scale_request req{c.scale_code, 0};
            const image_desc before = testimg::poisoned_record();
            image_desc dst = before;
            image_desc* const result = same_record ? &src : &dst;
            const int32_t rc = c.e->scale(&src, &req, result, nullptr);
            EXPECT_EQ(rc, QEL_UNSUPPORTED);
            EXPECT_TRUE(testimg::same_bytes(dst, before));
            EXPECT_TRUE(testimg::same_bytes(src, src_before));
            if (rc == QEL_OK)
                c.e->release(nullptr, nullptr, result, nullptr);   // a result made by mistake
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
            EXPECT_TRUE(testimg::same_bytes(dst, testimg::record_after_failure(before, src)));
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
        EXPECT_TRUE(testimg::same_bytes(dst, testimg::record_after_failure(before, src)));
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
