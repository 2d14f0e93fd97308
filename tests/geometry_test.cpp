// Result geometry and content over a sweep of region sizes, offsets, pitches and kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include "guarded_buffer.h"
#include "model.h"
#include "qelscale.h"
#include "test_image.h"

namespace {

using testimg::scale;

struct line_case {
    int pixel_bytes;
    int w;
    int line_bytes;
};

// Each remainder of 2w and 6w modulo 4 occurs.
TEST(Geometry, LineBytesRoundUpToFour)
{
    const line_case cases[] = {
        {1, 3, 8}, {1, 4, 8}, {1, 5, 12}, {1, 6, 12}, {1, 7, 16},
        {3, 3, 20}, {3, 4, 24}, {3, 5, 32}, {3, 6, 36}, {3, 7, 44},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pixel bytes " << c.pixel_bytes << " w " << c.w);
        testimg::image img(c.pixel_bytes, c.w, 4);
        const image_desc src = img.whole();
        image_desc dst{};
        ASSERT_EQ(scale(&src, &dst), QEL_OK);
        EXPECT_EQ(dst.width, 2 * c.w);
        EXPECT_EQ(dst.height, 8);
        EXPECT_EQ(dst.line_bytes, c.line_bytes);
        EXPECT_EQ(dst.image_bytes, c.line_bytes * 8);
        EXPECT_EQ(dst.right, 2 * c.w - 1);
        EXPECT_EQ(dst.bottom, 7);
        Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
    }
}

// 4 x 3 against 3 x 4 catches swapped width and height.
TEST(Geometry, WidthAndHeightAreNotSwapped)
{
    testimg::image img(1, 4, 4);
    image_desc wide = img.source(0, 0, 3, 2);
    image_desc tall = img.source(0, 0, 2, 3);
    image_desc a{}, b{};
    ASSERT_EQ(scale(&wide, &a), QEL_OK);
    ASSERT_EQ(scale(&tall, &b), QEL_OK);
    EXPECT_EQ(a.width, 8);
    EXPECT_EQ(a.height, 6);
    EXPECT_EQ(b.width, 6);
    EXPECT_EQ(b.height, 8);
    EXPECT_TRUE(model::matches_model(a, model::source_view::of(wide)));
    EXPECT_TRUE(model::matches_model(b, model::source_view::of(tall)));
    Qel_gray_scale_free(nullptr, nullptr, &a, nullptr);
    Qel_gray_scale_free(nullptr, nullptr, &b, nullptr);
}

// Regions inside a larger image with a wide pitch, top-down and bottom-up: every width from 3
// to 41 and height from 3 to 6, so each tail length and each padding remainder occurs.
TEST(Geometry, SweepMatchesModel)
{
    for (int px : {1, 3}) {
        for (bool bottom_up : {false, true}) {
            for (int h = 3; h <= 6; ++h) {
                for (int w = 3; w <= 41; ++w) {
                    SCOPED_TRACE(::testing::Message() << "px " << px << " " << w << "x" << h
                                                      << (bottom_up ? " bottom-up" : ""));
                    testimg::image img(px, w + 5, h + 4, (w + 5) * px + 7,
                                       static_cast<uint32_t>(w * 7 + h));
                    const image_desc src = img.source(2, 1, w + 1, h, bottom_up);
                    image_desc dst = testimg::poisoned_record();
                    ASSERT_EQ(scale(&src, &dst), QEL_OK);
                    ASSERT_TRUE(model::matches_model(dst, model::source_view::of(src)));
                    ASSERT_TRUE(model::padding_is_clean(dst));
                    Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
                }
            }
        }
    }
}

// An offset region gives what a copy of its pixels placed at the origin gives.
TEST(Geometry, OffsetRegionEqualsCopyAtOrigin)
{
    for (int px : {1, 3}) {
        testimg::image big(px, 20, 15, 20 * px + 13, 5);
        const image_desc inner = big.source(1, 4, 9, 10);
        testimg::image copy(px, 9, 7);
        for (int y = 0; y < 7; ++y)
            std::memcpy(copy.row(y), big.row(4 + y) + px, static_cast<size_t>(9 * px));
        const image_desc origin = copy.whole();
        image_desc a{}, b{};
        ASSERT_EQ(scale(&inner, &a), QEL_OK);
        ASSERT_EQ(scale(&origin, &b), QEL_OK);
        ASSERT_EQ(a.image_bytes, b.image_bytes);
        EXPECT_EQ(std::memcmp(a.data, b.data, static_cast<size_t>(a.image_bytes)), 0);
        Qel_gray_scale_free(nullptr, nullptr, &a, nullptr);
        Qel_gray_scale_free(nullptr, nullptr, &b, nullptr);
    }
}

// A pitch of zero makes every row the same memory row, which the addressing allows.
TEST(Geometry, ZeroPitchRepeatsOneRow)
{
    testimg::image img(3, 6, 1);
    image_desc src = img.whole();
    src.line_bytes = 0;
    src.bottom = 4;
    image_desc dst{};
    ASSERT_EQ(scale(&src, &dst), QEL_OK);
    EXPECT_TRUE(model::matches_model(dst, model::source_view::of(src)));
    Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
}

// The region's last byte is the last accessible byte: any read beyond the region faults.
TEST(Geometry, NoReadPastTheRegion)
{
    for (int px : {1, 3}) {
        for (int w : {3, 4, 5, 17, 33}) {
            SCOPED_TRACE(::testing::Message() << "px " << px << " w " << w);
            const int h = 5;
            const int pitch = w * px + 3;
            // The last row holds exactly the region's pixels and ends at the guard page.
            testimg::guarded_buffer buf(static_cast<size_t>(pitch) * (h - 1) +
                                        static_cast<size_t>(w * px));
            ASSERT_TRUE(buf.ok());
            testimg::fill_pattern(buf.data(), buf.size(), static_cast<uint32_t>(w));
            image_desc src{};
            src.data = buf.data();
            src.bits_per_pixel = px * 8;
            src.line_bytes = pitch;
            src.right = w - 1;
            src.bottom = h - 1;
            image_desc dst{};
            ASSERT_EQ(scale(&src, &dst), QEL_OK);
            EXPECT_TRUE(model::matches_model(dst, model::source_view::of(src)));
            Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
        }
    }
}

#if !defined(_WIN32)
// A mapping of which only the touched pages are ever committed, so that a region can lie
// gigabytes into a source at the cost of the few pages it occupies.
class lazy_mapping {
public:
    explicit lazy_mapping(size_t bytes) : bytes_(bytes)
    {
        void* const p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
    }
    ~lazy_mapping()
    {
        if (base_ != nullptr)
            munmap(base_, bytes_);
    }
    lazy_mapping(const lazy_mapping&) = delete;
    lazy_mapping& operator=(const lazy_mapping&) = delete;
    uint8_t* data() const { return base_; }

private:
    size_t bytes_;
    uint8_t* base_;
};
#endif

// The first row's first byte, top * line_bytes + left * pixel size, lies more than 2^31 bytes
// from data (before it, for a bottom-up source): the offset needs more than 32 bits even where
// each product fits them.
TEST(Geometry, RegionMoreThanTwoGigabytesIntoTheSource)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs a lazily committed mapping of over 2 GiB (mmap with MAP_NORESERVE)";
#else
    if (sizeof(void*) < 8)
        GTEST_SKIP() << "a source of over 2 GiB does not fit a 32-bit address space";
    struct far_case {
        const char* what;
        int px;
        int32_t left, top, pitch;
        int w, h;
    };
    const far_case cases[] = {
        {"gray, rows 1 MiB apart from row 2049", 1, 3, 2049, 1 << 20, 5, 4},
        {"gray, 2^30 from the rows and 2^30 + 8 from the columns", 1, (1 << 30) + 8, 1 << 20,
         1024, 4, 3},
        {"gray bottom-up, rows 1 MiB apart from row 2049", 1, 3, 2049, -(1 << 20), 5, 4},
        {"color, rows 1 MiB apart from row 2049", 3, 1, 2049, 1 << 20, 4, 3},
        {"color from column 715827883", 3, 715827883, 0, 4096, 5, 3},
        {"color bottom-up from column 715827883", 3, 715827883, 0, -4096, 3, 4},
    };
    for (const far_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Where each region row starts, from data; data goes where the rows stay in the mapping.
        const auto row_offset = [&](int y) {
            return int64_t{c.top + y} * c.pitch + int64_t{c.left} * c.px;
        };
        const int64_t lo = std::min(row_offset(0), row_offset(c.h - 1));
        const int64_t hi = std::max(row_offset(0), row_offset(c.h - 1)) + c.w * c.px;
        ASSERT_GT(std::max(-row_offset(0), row_offset(0)), int64_t{1} << 31);
        const int64_t data_offset = lo < 0 ? -lo : 0;
        lazy_mapping source(static_cast<size_t>(data_offset + hi));
        if (source.data() == nullptr)
            GTEST_SKIP() << "the system refused a lazily committed mapping of "
                         << data_offset + hi << " bytes (no overcommit?)";
        uint8_t* const data = source.data() + data_offset;
        for (int y = 0; y < c.h; ++y)
            testimg::fill_pattern(data + row_offset(y), static_cast<size_t>(c.w * c.px),
                                  static_cast<uint32_t>(y + 1));

        image_desc src{};
        src.data = data;
        src.bits_per_pixel = 8 * c.px;
        src.line_bytes = c.pitch;
        src.left = c.left;
        src.top = c.top;
        src.right = c.left + c.w - 1;
        src.bottom = c.top + c.h - 1;
        image_desc dst{};
        ASSERT_EQ(scale(&src, &dst), QEL_OK);
        EXPECT_TRUE(model::matches_model(dst, model::source_view::of(src)));
        Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
    }
#endif
}

}  // namespace
