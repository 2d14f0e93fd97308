// Each row function by name against the rule, over every tail length of both pixel sizes, with
// the values that tell a truncating average from a rounding one.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "enlarge_2x.h"
#include "guarded_buffer.h"
#include "model.h"
#include "rows.h"
#include "test_image.h"

namespace {

using interior_fn = std::function<void(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int)>;
using last_row_fn = std::function<void(const uint8_t*, uint8_t*, int)>;

struct row_fns {
    std::string name;
    qel::row_path path;
    int pixel_bytes;
    interior_fn fill_interior_rows;
    last_row_fn repeat_last_row;
};

std::vector<row_fns> all_rows()
{
    std::vector<row_fns> rows = {
        {"_c<1>", qel::row_path::c, 1, qel::fill_interior_rows_c<1>, qel::repeat_last_row_c<1>},
        {"_c<3>", qel::row_path::c, 3, qel::fill_interior_rows_c<3>, qel::repeat_last_row_c<3>},
    };
#if defined(QEL_HAVE_X86_ROWS)
    rows.push_back({"_sse2<1>", qel::row_path::sse2, 1, qel::fill_interior_rows_sse2<1>,
                    qel::repeat_last_row_sse2<1>});
    rows.push_back({"_sse2<3>", qel::row_path::sse2, 3, qel::fill_interior_rows_sse2<3>,
                    qel::repeat_last_row_sse2<3>});
    rows.push_back({"_avx2<1>", qel::row_path::avx2, 1, qel::fill_interior_rows_avx2<1>,
                    qel::repeat_last_row_avx2<1>});
    rows.push_back({"_avx2<3>", qel::row_path::avx2, 3, qel::fill_interior_rows_avx2<3>,
                    qel::repeat_last_row_avx2<3>});
#endif
    return rows;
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

// The rows write exactly their 2 * count pixels per result row: the bytes around stay canary.
::testing::AssertionResult canaries_intact(const std::vector<uint8_t>& dst, size_t row_bytes,
                                           ptrdiff_t pitch, int rows)
{
    for (int v = 0; v < rows; ++v) {
        for (size_t c = row_bytes; c < static_cast<size_t>(pitch); ++c) {
            if (dst[static_cast<size_t>(v * pitch) + c] != kCanary)
                return ::testing::AssertionFailure() << "byte " << c << " after row " << v
                                                     << " was written";
        }
    }
    return ::testing::AssertionSuccess();
}

// Two source rows of count + 1 pixels, the second ending flush against an inaccessible page;
// the two result rows must be the model's interior rows.
TEST(Rows, FillInteriorRowsMatchesTheRule)
{
    for (const row_fns& f : all_rows()) {
        if (!runs_here(f.path)) {
            std::printf("skipping fill_interior_rows%s: not supported here\n", f.name.c_str());
            continue;
        }
        const int px = f.pixel_bytes;
        for (const value_set& values : kValues) {
            for (int count = 2; count <= 80; ++count) {
                SCOPED_TRACE(::testing::Message() << "fill_interior_rows" << f.name << " count "
                                                  << count << " values " << values.name);
                const ptrdiff_t pitch = (count + 1) * px + 5;
                testimg::guarded_buffer src(static_cast<size_t>(pitch + (count + 1) * px));
                ASSERT_TRUE(src.ok());
                fill_values(src.data(), src.size(), values, static_cast<uint32_t>(count * px));
                const size_t row_bytes = static_cast<size_t>(2 * count * px);
                const ptrdiff_t dst_pitch = static_cast<ptrdiff_t>(row_bytes) + 7;
                std::vector<uint8_t> dst(static_cast<size_t>(2 * dst_pitch), kCanary);

                f.fill_interior_rows(src.data(), pitch, dst.data(), dst_pitch, count);

                const model::source_view view{src.data(), pitch, px, 0, 0, count, 2};
                for (int v = 0; v < 2; ++v)
                    for (int u = 0; u < 2 * count; ++u)
                        for (int k = 0; k < px; ++k)
                            ASSERT_EQ(int{dst[static_cast<size_t>(v * dst_pitch + u * px + k)]},
                                      int{model::expected_sample(view, u, v, k)})
                                << "result (" << u << "," << v << ") sample " << k;
                ASSERT_TRUE(canaries_intact(dst, row_bytes, dst_pitch, 2));
            }
        }
    }
}

// One source row of count pixels ending at an inaccessible page: each pixel twice.
TEST(Rows, RepeatLastRowMatchesTheRule)
{
    for (const row_fns& f : all_rows()) {
        if (!runs_here(f.path)) {
            std::printf("skipping repeat_last_row%s: not supported here\n", f.name.c_str());
            continue;
        }
        const int px = f.pixel_bytes;
        for (const value_set& values : kValues) {
            for (int count = 3; count <= 80; ++count) {
                SCOPED_TRACE(::testing::Message() << "repeat_last_row" << f.name << " count "
                                                  << count << " values " << values.name);
                testimg::guarded_buffer src(static_cast<size_t>(count * px));
                ASSERT_TRUE(src.ok());
                fill_values(src.data(), src.size(), values, static_cast<uint32_t>(count + px));
                const size_t row_bytes = static_cast<size_t>(2 * count * px);
                std::vector<uint8_t> dst(row_bytes + 9, kCanary);

                f.repeat_last_row(src.data(), dst.data(), count);

                const model::source_view view{src.data(), 0, px, 0, 0, count - 1, 0};
                for (int u = 0; u < 2 * count; ++u)
                    for (int k = 0; k < px; ++k)
                        ASSERT_EQ(int{dst[static_cast<size_t>(u * px + k)]},
                                  int{model::expected_sample(view, u, 0, k)})
                            << "result pixel " << u << " sample " << k;
                ASSERT_TRUE(canaries_intact(dst, row_bytes, static_cast<ptrdiff_t>(dst.size()),
                                            1));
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
