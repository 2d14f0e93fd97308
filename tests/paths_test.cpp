// Each row path through the public entry points, and the two kinds of result buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "forced_paths.h"
#include "guarded_buffer.h"
#include "model.h"
#include "kernels.h"
#include "pixel_heap.h"
#include "rows.h"
#include "test_image.h"

namespace {

const scale_request kDouble{QEL_SCALE_DOUBLE, 0};

bool runs_here(const forced::path_entries& p)
{
    return p.path <= static_cast<int>(qel::best_row_path());
}

int32_t scale(const forced::path_entries& p, const image_desc* src, image_desc* dst)
{
    return src->bits_per_pixel == 8 ? p.gray_scale(src, &kDouble, dst, nullptr)
                                    : p.color_scale(src, &kDouble, dst, nullptr);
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

// Below the threshold from malloc, at and above it from a mapping; either release function
// gives back either kind (a mismatched release is what the sanitizer build would catch). A
// zero pitch lets one source row stand for every row of a large region.
TEST(Heap, SmallFromMallocLargeFromAMappingEachReleasedByBothFunctions)
{
    static_assert(qel::kMappedThreshold == size_t{32} << 20);
    const heap_case cases[] = {
        {1, 40, 30, qel::heap_kind::malloc_block},
        {3, 700, 500, qel::heap_kind::malloc_block},
        {1, 4096, 2048, qel::heap_kind::mapping},   // exactly the threshold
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
            image_desc src{};
            src.data = row.data();
            src.bits_per_pixel = 8 * c.pixel_bytes;
            src.right = c.w - 1;
            src.bottom = c.h - 1;
            image_desc dst{};
            ASSERT_EQ(scale(p, &src, &dst), QEL_OK);
            const size_t bytes = static_cast<size_t>(dst.image_bytes);
            EXPECT_EQ(qel::kind_of(dst.data), c.kind);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(dst.data) % qel::kPixelAlignment, 0u);
            // The first, a middle and the last rows against the model; the buffer's last byte
            // is writable (the whole image_bytes belong to the host).
            const model::source_view view = model::source_view::of(src);
            for (int v : {0, 1, dst.height / 2 + 1, dst.height - 1})
                for (int u = 0; u < dst.width; u += 7)
                    ASSERT_EQ(dst.data[static_cast<ptrdiff_t>(v) * dst.line_bytes +
                                       u * c.pixel_bytes],
                              model::expected_sample(view, u, v, 0))
                        << "(" << u << "," << v << ")";
            dst.data[bytes - 1] = 0;
            EXPECT_EQ((release_with_color ? p.color_scale_free : p.gray_scale_free)(
                          nullptr, nullptr, &dst, nullptr),
                      QEL_OK);
        }
    }
}

// A mapping the system refuses gives null, and allocate_pixels then falls back to malloc,
// which for a size no system has gives null as well: the caller sees a failed allocation.
TEST(Heap, RefusedMappingFallsBackAndAbsurdSizesFail)
{
    const size_t absurd = SIZE_MAX / 2;
    EXPECT_EQ(qel::allocate_mapped(absurd), nullptr);
    EXPECT_EQ(allocate_pixels(absurd), nullptr);
    // A mapping that succeeds gives aligned memory that release_buffer returns.
    uint8_t* m = qel::allocate_mapped(size_t{3} << 20);
#if defined(__linux__)
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(qel::kind_of(m), qel::heap_kind::mapping);
    std::memset(m, 1, size_t{3} << 20);
#endif
    qel::release_buffer(m);
}

}  // namespace
