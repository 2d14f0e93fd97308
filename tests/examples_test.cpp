// The worked 3 x 3 examples byte for byte, and the truncating averages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guarded_buffer.h"
#include "qelscale.h"
#include "test_image.h"

namespace {

using testimg::kDouble;

// A 3 x 3 source whose pixels end flush against an inaccessible page.
class guarded_source {
public:
    guarded_source(const std::vector<uint8_t>& pixels, int bits, int pitch) : buf_(pixels.size())
    {
        std::memcpy(buf_.data(), pixels.data(), pixels.size());
        desc_.data = buf_.data();
        desc_.bits_per_pixel = bits;
        desc_.line_bytes = pitch;
        desc_.right = 2;
        desc_.bottom = 2;
    }
    const image_desc* desc() const { return &desc_; }

private:
    testimg::guarded_buffer buf_;
    image_desc desc_{};
};

std::vector<uint8_t> bytes_of(const image_desc& r)
{
    return {r.data, r.data + r.image_bytes};
}

TEST(Examples, GrayThreeByThree)
{
    std::vector<uint8_t> pixels{10, 20, 30, 40, 50, 60, 70, 80, 90};
    const guarded_source src(pixels, 8, 3);
    image_desc dst{};
    ASSERT_EQ(Qel_gray_scale(src.desc(), &kDouble, &dst, nullptr), QEL_OK);
    EXPECT_EQ(dst.width, 6);
    EXPECT_EQ(dst.height, 6);
    EXPECT_EQ(dst.line_bytes, 8);
    EXPECT_EQ(dst.image_bytes, 48);
    // Six samples per row and two padding bytes, which the library clears.
    const std::vector<uint8_t> want{
        10, 15, 20, 25, 30, 30, 0, 0,
        25, 30, 35, 40, 30, 30, 0, 0,
        40, 45, 50, 55, 60, 60, 0, 0,
        55, 60, 65, 70, 60, 60, 0, 0,
        70, 70, 80, 80, 90, 90, 0, 0,
        70, 70, 80, 80, 90, 90, 0, 0,
    };
    EXPECT_EQ(bytes_of(dst), want);
    Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
}

TEST(Examples, ColorThreeByThree)
{
    std::vector<uint8_t> pixels{
        10, 11, 200, 20, 21, 100, 30, 31, 0,
        40, 41, 100, 50, 51, 50,  60, 61, 0,
        70, 71, 0,   80, 81, 0,   90, 91, 0,
    };
    const guarded_source src(pixels, 24, 9);
    image_desc dst{};
    ASSERT_EQ(Qel_color_scale(src.desc(), &kDouble, &dst, nullptr), QEL_OK);
    EXPECT_EQ(dst.width, 6);
    EXPECT_EQ(dst.height, 6);
    EXPECT_EQ(dst.line_bytes, 20);
    EXPECT_EQ(dst.image_bytes, 120);
    const std::vector<uint8_t> want{
        10, 11, 200, 15, 16, 150, 20, 21, 100, 25, 26, 50, 30, 31, 0, 30, 31, 0, 0, 0,
        25, 26, 150, 30, 31, 112, 35, 36, 75,  40, 41, 37, 30, 31, 0, 30, 31, 0, 0, 0,
        40, 41, 100, 45, 46, 75,  50, 51, 50,  55, 56, 25, 60, 61, 0, 60, 61, 0, 0, 0,
        55, 56, 50,  60, 61, 37,  65, 66, 25,  70, 71, 12, 60, 61, 0, 60, 61, 0, 0, 0,
        70, 71, 0,   70, 71, 0,   80, 81, 0,   80, 81, 0,  90, 91, 0, 90, 91, 0, 0, 0,
        70, 71, 0,   70, 71, 0,   80, 81, 0,   80, 81, 0,  90, 91, 0, 90, 91, 0, 0, 0,
    };
    EXPECT_EQ(bytes_of(dst), want);
    Qel_color_scale_free(nullptr, nullptr, &dst, nullptr);
}

// Averages drop the remainder: a rounding average would give 255 and 128 here.
TEST(Examples, AveragesTruncate)
{
    std::vector<uint8_t> pixels{
        255, 254, 0,
        255, 255, 1,
        0,   0,   0,
    };
    const guarded_source src(pixels, 8, 3);
    image_desc dst{};
    ASSERT_EQ(Qel_gray_scale(src.desc(), &kDouble, &dst, nullptr), QEL_OK);
    const uint8_t* row0 = dst.data;
    const uint8_t* row1 = dst.data + dst.line_bytes;
    EXPECT_EQ(row0[1], 254);  // (255 + 254) / 2
    EXPECT_EQ(row1[1], 254);  // (255 + 254 + 255 + 255) / 4
    EXPECT_EQ(row1[0], 255);  // (255 + 255) / 2
    EXPECT_EQ(row0[3], 127);  // (254 + 0) / 2
    EXPECT_EQ(row1[3], 127);  // (254 + 0 + 255 + 1) / 4
    Qel_gray_scale_free(nullptr, nullptr, &dst, nullptr);
}

}  // namespace
