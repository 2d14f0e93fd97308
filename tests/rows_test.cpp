// Each path's result function by name against the rule, over every tail length of both pixel
// sizes, with the values that tell a truncating average from a rounding one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "enlarge_2x.h"
#include "guarded_buffer.h"
#include "model.h"
#include "rows.h"
#include "test_image.h"

namespace {

using fill_fn = void (*)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int, int);

struct path_fill {
    std::string name;
    qel::row_path path;
    int pixel_bytes;
    fill_fn fill_result;
};

// The vector functions are noexcept; the plain ones are not, so each is wrapped alike.
template <auto F>
void call(const uint8_t* s, ptrdiff_t sp, uint8_t* d, ptrdiff_t dp, int w, int h)
{
    F(s, sp, d, dp, w, h);
}

std::vector<path_fill> all_paths()
{
    std::vector<path_fill> fills = {
        {"_c<1>", qel::row_path::c, 1, call<qel::fill_result_c<1>>},
        {"_c<3>", qel::row_path::c, 3, call<qel::fill_result_c<3>>},
    };
#if defined(QEL_HAVE_X86_ROWS)
    fills.push_back({"_sse2<1>", qel::row_path::sse2, 1, call<qel::fill_result_sse2<1>>});
    fills.push_back({"_sse2<3>", qel::row_path::sse2, 3, call<qel::fill_result_sse2<3>>});
    fills.push_back({"_avx2<1>", qel::row_path::avx2, 1, call<qel::fill_result_avx2<1>>});
    fills.push_back({"_avx2<3>", qel::row_path::avx2, 3, call<qel::fill_result_avx2<3>>});
#endif
    return fills;
}

bool runs_here(qel::row_path path)
{
    return static_cast<int>(path) <= static_cast<int>(qel::best_row_path());
}

// Sample values: a spread of everything, and pairs that differ only in the lowest bit, where a
// rounding average is one too high.
struct value_set {
    const char* name;
    uint8_t low, high;   // both zero: the seeded pattern
};
const value_set kValues[] = {{"pattern", 0, 0}, {"0/1", 0, 1}, {"254/255", 254, 255},
                             {"all 255", 255, 255}};

void fill_values(uint8_t* bytes, size_t count, const value_set& v, uint32_t seed)
{
    testimg::fill_pattern(bytes, count, seed);
    if (v.low == 0 && v.high == 0)
        return;
    for (size_t i = 0; i < count; ++i)
        bytes[i] = (bytes[i] & 0x10) != 0 ? v.high : v.low;
}

constexpr uint8_t kCanary = 0xC3;

// A w x h region whose last row ends flush against an inaccessible page, its rows `pitch`
// apart; the result buffer has canary bytes after it. Every result byte must be the model's,
// the padding zero, the last row a copy of the one above and the canaries untouched.
TEST(Rows, FillResultMatchesTheRule)
{
    for (const path_fill& f : all_paths()) {
        if (!runs_here(f.path)) {
            std::printf("skipping fill_result%s: not supported here\n", f.name.c_str());
            continue;
        }
        const int px = f.pixel_bytes;
        for (const value_set& values : kValues) {
            for (int h = 3; h <= 6; ++h) {
                for (int w = 3; w <= 80; ++w) {
                    SCOPED_TRACE(::testing::Message() << "fill_result" << f.name << " " << w
                                                      << "x" << h << " values " << values.name);
                    const ptrdiff_t pitch = w * px + 5;
                    testimg::guarded_buffer src(static_cast<size_t>(pitch * (h - 1) + w * px));
                    ASSERT_TRUE(src.ok());
                    fill_values(src.data(), src.size(), values, static_cast<uint32_t>(w * h + px));
                    const ptrdiff_t dst_pitch = (2 * w * px + 3) / 4 * 4;
                    const size_t image_bytes = static_cast<size_t>(dst_pitch * 2 * h);
                    std::vector<uint8_t> dst(image_bytes + 64, kCanary);

                    f.fill_result(src.data(), pitch, dst.data(), dst_pitch, w, h);

                    image_desc result{};
                    result.data = dst.data();
                    result.bits_per_pixel = 8 * px;
                    result.width = 2 * w;
                    result.height = 2 * h;
                    result.line_bytes = static_cast<int32_t>(dst_pitch);
                    result.image_bytes = static_cast<int32_t>(image_bytes);
                    result.right = 2 * w - 1;
                    result.bottom = 2 * h - 1;
                    const model::source_view view{src.data(), pitch, px, 0, 0, w - 1, h - 1};
                    ASSERT_TRUE(model::matches_model(result, view));
                    ASSERT_TRUE(model::padding_is_clean(result));
                    for (size_t i = image_bytes; i < dst.size(); ++i)
                        ASSERT_EQ(dst[i], kCanary) << "byte " << i - image_bytes
                                                   << " after the result was written";
                }
            }
        }
    }
}

// The right column's one pixel per row pair has only the plain row.
TEST(Rows, RepeatLastColumnFillsItsBlock)
{
    for (int px : {1, 3}) {
        const uint8_t src[3] = {254, 1, 255};
        std::vector<uint8_t> dst(2 * 16, kCanary);
        if (px == 1)
            qel::repeat_last_column_c<1>(src, dst.data(), 16);
        else
            qel::repeat_last_column_c<3>(src, dst.data(), 16);
        for (int v = 0; v < 2; ++v)
            for (int u = 0; u < 2; ++u)
                for (int k = 0; k < px; ++k)
                    EXPECT_EQ(dst[static_cast<size_t>(16 * v + u * px + k)], src[k]);
        EXPECT_EQ(dst[static_cast<size_t>(2 * px)], kCanary);
        EXPECT_EQ(dst[static_cast<size_t>(16 + 2 * px)], kCanary);
    }
}

}  // namespace
