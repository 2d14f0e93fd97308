// Each row path through the public entry points, and the two kinds of result buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "forced_paths.h"
#include "guarded_buffer.h"
#include "heap_limit.h"
#include "model.h"
#include "kernels.h"
#include "pixel_heap.h"
#include "rows.h"
#include "sanitizer_build.h"
#include "test_image.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using testimg::kDouble;

bool runs_here(const forced::path_entries& p)
{
    return p.path <= static_cast<int>(qel::best_row_path());
}

int32_t scale(const forced::path_entries& p, const image_desc* src, image_desc* dst)
{
    return testimg::scale_with(p.gray_scale, p.color_scale, src->bits_per_pixel / 8, src, dst);
}

// Every width from 3 to 72 and height from 3 to 5, for both kinds: the region's last row ends
// flush against an inaccessible page, so a vector load past the region faults. Values come
// from the pattern and from sets where rounding up and down differ in every sample.
TEST(Paths, EachPathMatchesTheModelWithoutReadingPastTheRegion)
{
    const uint8_t pairs[][2] = {{0, 0}, {0, 1}, {254, 255}, {255, 255}};
    for (const forced::path_entries& p : forced::kPaths) {
        if (!runs_here(p)) {
            std::printf("skipping the %s path: not supported here\n", p.name);
            continue;
        }
        for (int px : {1, 3}) {
            for (const auto& pair : pairs) {
                for (int h = 3; h <= 5; ++h) {
                    for (int w = 3; w <= 72; ++w) {
                        SCOPED_TRACE(::testing::Message() << p.name << " px " << px << " " << w
                                                          << "x" << h << " values "
                                                          << int{pair[0]} << "/"
                                                          << int{pair[1]});
                        // The region starts one pixel in and leaves 2 bytes of each row
                        // outside it, except in the last row, which ends at the guard.
                        const int pitch = (w + 1) * px + 2;
                        testimg::guarded_buffer buf(static_cast<size_t>(pitch) * (h - 1) +
                                                    static_cast<size_t>((w + 1) * px));
                        ASSERT_TRUE(buf.ok());
                        testimg::fill_pattern(buf.data(), buf.size(),
                                              static_cast<uint32_t>(w * 31 + h));
                        if (pair[1] != 0) {
                            for (size_t i = 0; i < buf.size(); ++i)
                                buf.data()[i] = (buf.data()[i] & 8) != 0 ? pair[1] : pair[0];
                        }
                        image_desc src{};
                        src.data = buf.data();
                        src.bits_per_pixel = 8 * px;
                        src.line_bytes = pitch;
                        src.left = 1;
                        src.right = w;
                        src.bottom = h - 1;
                        image_desc dst = testimg::poisoned_record();
                        ASSERT_EQ(scale(p, &src, &dst), QEL_OK);
                        ASSERT_TRUE(model::matches_model(dst, model::source_view::of(src)));
                        ASSERT_TRUE(model::padding_is_clean(dst));
                        p.gray_scale_free(nullptr, nullptr, &dst, nullptr);
                    }
                }
            }
        }
    }
}

// A bottom-up source (negative pitch) on each path.
TEST(Paths, EachPathWalksABottomUpSource)
{
    for (const forced::path_entries& p : forced::kPaths) {
        if (!runs_here(p))
            continue;
        for (int px : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << p.name << " px " << px);
            testimg::image img(px, 90, 9, 90 * px + 4, 77);
            const image_desc src = img.source(3, 1, 85, 7, true);
            image_desc dst{};
            ASSERT_EQ(scale(p, &src, &dst), QEL_OK);
            EXPECT_TRUE(model::matches_model(dst, model::source_view::of(src)));
            p.color_scale_free(nullptr, nullptr, &dst, nullptr);
        }
    }
}

struct heap_case {
    int pixel_bytes;
    int w, h;
    qel::heap_kind kind;
};

// A gray region of 4096 x h gives a result of 8192 x 2h bytes: h rows of it make `bytes`.
constexpr int kWideGray = 4096;
constexpr int gray_rows_for(size_t bytes)
{
    return static_cast<int>(bytes / (4 * kWideGray));
}

// A source record for a w x h region of one repeated row (a zero pitch), so that a large
// region needs no large source.
image_desc one_row_source(const std::vector<uint8_t>& row, int pixel_bytes, int w, int h)
{
    image_desc src{};
    src.data = const_cast<uint8_t*>(row.data());
    src.bits_per_pixel = 8 * pixel_bytes;
    src.line_bytes = 0;
    src.right = w - 1;
    src.bottom = h - 1;
    return src;
}

// The first, second, a middle and the last rows against the model, every seventh pixel.
::testing::AssertionResult sampled_rows_match(const image_desc& dst, const image_desc& src)
{
    const model::source_view view = model::source_view::of(src);
    const int px = src.bits_per_pixel / 8;
    for (int v : {0, 1, dst.height / 2 + 1, dst.height - 1})
        for (int u = 0; u < dst.width; u += 7)
            for (int k = 0; k < px; ++k)
                if (dst.data[static_cast<ptrdiff_t>(v) * dst.line_bytes + u * px + k] !=
                    model::expected_sample(view, u, v, k))
                    return ::testing::AssertionFailure()
                           << "result (" << u << "," << v << ") sample " << k;
    return ::testing::AssertionSuccess();
}

// Below the threshold from malloc, at and above it from a mapping (where the platform maps
// large results at all); either release function
// gives back either kind (a mismatched release is what the sanitizer build would catch).
TEST(Heap, SmallFromMallocLargeFromAMappingEachReleasedByBothFunctions)
{
    const int at_threshold = gray_rows_for(qel::kMappedThreshold);
    static_assert(qel::kMappedThreshold % (4 * kWideGray) == 0);
    const heap_case cases[] = {
        {1, 40, 30, qel::heap_kind::malloc_block},
        {3, 700, 500, qel::heap_kind::malloc_block},
        {1, kWideGray, at_threshold - 1, qel::heap_kind::malloc_block},   // just below
        {1, kWideGray, at_threshold, qel::heap_kind::mapping},            // exactly at it
        {3, 2100, 1400, qel::heap_kind::mapping},
    };
    const forced::path_entries& p = forced::kPaths[0];
    for (const heap_case& c : cases) {
        for (bool release_with_color : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "px " << c.pixel_bytes << " " << c.w << "x"
                                              << c.h << " released by "
                                              << (release_with_color ? "color" : "gray"));
            std::vector<uint8_t> row(static_cast<size_t>(c.w * c.pixel_bytes));
            testimg::fill_pattern(row.data(), row.size(), static_cast<uint32_t>(c.w));
            const image_desc src = one_row_source(row, c.pixel_bytes, c.w, c.h);
            image_desc dst{};
            ASSERT_EQ(scale(p, &src, &dst), QEL_OK);
            const size_t bytes = static_cast<size_t>(dst.image_bytes);
            EXPECT_EQ(bytes >= qel::kMappedThreshold, c.kind == qel::heap_kind::mapping);
            EXPECT_EQ(qel::kind_of(dst.data),
                      qel::kHeapMaps ? c.kind : qel::heap_kind::malloc_block);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(dst.data) % qel::kPixelAlignment, 0u);
            EXPECT_TRUE(sampled_rows_match(dst, src));
            // The whole image_bytes belong to the host, the last byte included.
            dst.data[bytes - 1] = 0;
            EXPECT_EQ((release_with_color ? p.color_scale_free : p.gray_scale_free)(
                          nullptr, nullptr, &dst, nullptr),
                      QEL_OK);
        }
    }
}

// Sizes whose header or rounding would wrap are refused by both kinds, and by the choice
// between them.
TEST(Heap, RequestsBeyondAnyAddressSpaceAreRefused)
{
    for (size_t absurd : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 2}) {
        EXPECT_EQ(qel::allocate_mapped(absurd), nullptr);
        EXPECT_EQ(qel::allocate_from_malloc(absurd), nullptr);
        EXPECT_EQ(allocate_pixels(absurd), nullptr);
    }
}

#if defined(__linux__) && !defined(QEL_TEST_UNDER_ASAN)
// In a child whose address space has room for the result but not for the mapping's extra huge
// page of slack, the mapping is refused and the result comes from malloc, correct all the same.
void enlarge_with_mapping_refused()
{
    const int h = gray_rows_for(qel::kMappedThreshold);
    std::vector<uint8_t> row(kWideGray);
    testimg::fill_pattern(row.data(), row.size(), 5);
    const image_desc src = one_row_source(row, 1, kWideGray, h);
    image_desc dst{};

    heaplimit::cap_address_space(qel::kMappedThreshold + (rlim_t{1} << 20));

    const int32_t rc = forced::kPaths[0].gray_scale(&src, &kDouble, &dst, nullptr);
    if (rc != QEL_OK)
        _exit(4);
    if (qel::kind_of(dst.data) != qel::heap_kind::malloc_block)
        _exit(5);
    if (reinterpret_cast<uintptr_t>(dst.data) % qel::kPixelAlignment != 0)
        _exit(6);
    if (!sampled_rows_match(dst, src))
        _exit(7);
    forced::kPaths[0].color_scale_free(nullptr, nullptr, &dst, nullptr);
    _exit(0);
}

TEST(Heap, RefusedMappingFallsBackToMalloc)
{
    std::string why;
    if (!heaplimit::can_cap_address_space(&why))
        GTEST_SKIP() << why;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(enlarge_with_mapping_refused(), ::testing::ExitedWithCode(0), "");
}
#else
TEST(Heap, RefusedMappingFallsBackToMalloc)
{
    GTEST_SKIP() << "needs an address-space limit, which this build cannot use";
}
#endif

}  // namespace
