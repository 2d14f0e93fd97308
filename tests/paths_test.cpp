// Each row path through the entry logic, the shipped library beside them, and the two kinds of
// result buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "heap_limit.h"
#include "model.h"
#include "pixel_heap.h"
#include "qelscale.h"
#include "rows.h"
#include "sanitizer_build.h"
#include "scale_with_path.h"
#include "test_image.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using testimg::kDouble;

// The shipped library through its exports, choosing its path itself, or one path through the
// same entry logic.
struct path_under_test {
    const char* name;
    bool shipped;
    qel::row_path path;   // when not shipped
};

// GoogleTest prints a parameter; by name, not as bytes that include the record's padding.
void PrintTo(const path_under_test& p, std::ostream* os)
{
    *os << p.name;
}

std::vector<path_under_test> paths_under_test()
{
    std::vector<path_under_test> paths{{"shipped", true, qel::row_path::c}};
    for (const qel::named_path& p : qel::kRowPaths)
        paths.push_back({p.name, false, p.path});
    return paths;
}

int32_t scale(const path_under_test& p, const image_desc* src, image_desc* dst)
{
    const bool gray = src->bits_per_pixel == 8;
    if (p.shipped)
        return gray ? Qel_gray_scale(src, &kDouble, dst, nullptr)
                    : Qel_color_scale(src, &kDouble, dst, nullptr);
    return gray ? qel::scale_with<1>(p.path, src, &kDouble, dst)
                : qel::scale_with<3>(p.path, src, &kDouble, dst);
}

int32_t release(const path_under_test& p, image_desc* dst)
{
    return p.shipped ? Qel_color_scale_free(nullptr, nullptr, dst, nullptr)
                     : qel::release_result(dst);
}

// Where the region lies in the source buffer. Every buffer ends flush against an inaccessible
// page; `trailing` bytes of it follow the region's last byte in memory.
struct source_layout {
    const char* name;
    int left, top;
    int extra_pixels;   // pixels of each row beyond the region, on the right
    int extra_bytes;    // and bytes of the pitch beyond those
    bool bottom_up;     // negative pitch: region row 0 is the last row in memory
    bool flush;         // the region's last byte in memory is the buffer's last byte
};

const source_layout kLayouts[] = {
    {"offset region, wide pitch", 5, 3, 4, 21, false, false},
    {"bottom-up pitch", 2, 0, 0, 7, true, true},
    {"flush against the guard page", 1, 0, 0, 2, false, true},
};

// Values where a rounding average differs from a truncating one in every sample, and a spread
// of everything.
struct value_set {
    const char* name;
    uint8_t low, high;   // both zero: the seeded pattern
};
const value_set kValueSets[] = {{"0/1", 0, 1}, {"254/255", 254, 255}, {"random", 0, 0}};

class PathSweep : public ::testing::TestWithParam<path_under_test> {};

// Every width from 3 to 80 (every tail of every step and both paddings), heights 3 and 6 (the
// row pairs of a sweep and the pairs left over), both pixel kinds, each layout and value set.
TEST_P(PathSweep, EveryWidthMatchesTheModelReadingOnlyTheRegion)
{
    const path_under_test& p = GetParam();
    if (!p.shipped && !qel::runs_here(p.path))
        GTEST_SKIP() << "this processor does not run the " << p.name << " path";
    for (int px : {1, 3}) {
        for (const source_layout& at : kLayouts) {
            for (const value_set& values : kValueSets) {
                for (int h : {3, 6}) {
                    for (int w = 3; w <= 80; ++w) {
                        SCOPED_TRACE(::testing::Message()
                                     << p.name << " px " << px << " " << w << "x" << h << ", "
                                     << at.name << ", values " << values.name);
                        const int rows = at.top + h;
                        const size_t pitch =
                            static_cast<size_t>((at.left + w + at.extra_pixels) * px +
                                                at.extra_bytes);
                        const size_t last_row = static_cast<size_t>((at.left + w) * px);
                        const size_t bytes = pitch * static_cast<size_t>(rows - 1) +
                                             (at.flush ? last_row : pitch);
                        testimg::guarded_buffer buf(bytes);
                        ASSERT_TRUE(buf.ok());
                        testimg::fill_pattern(buf.data(), buf.size(),
                                              static_cast<uint32_t>(w * 31 + h * 7 + px));
                        if (values.high != 0)
                            for (size_t i = 0; i < buf.size(); ++i)
                                buf.data()[i] = (buf.data()[i] & 8) != 0 ? values.high
                                                                         : values.low;
                        image_desc src{};
                        src.bits_per_pixel = 8 * px;
                        src.data = at.bottom_up ? buf.data() + pitch * static_cast<size_t>(rows - 1)
                                                : buf.data();
                        src.line_bytes = static_cast<int32_t>(pitch) * (at.bottom_up ? -1 : 1);
                        src.left = at.left;
                        src.top = at.top;
                        src.right = at.left + w - 1;
                        src.bottom = at.top + h - 1;
                        image_desc dst = testimg::poisoned_record();
                        ASSERT_EQ(scale(p, &src, &dst), QEL_OK);
                        ASSERT_TRUE(model::matches_model(dst, model::source_view::of(src)));
                        ASSERT_TRUE(model::padding_is_clean(dst));
                        ASSERT_EQ(release(p, &dst), QEL_OK);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachPath, PathSweep, ::testing::ValuesIn(paths_under_test()),
                         [](const ::testing::TestParamInfo<path_under_test>& info) {
                             return std::string(info.param.name);
                         });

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
    for (const heap_case& c : cases) {
        for (bool release_with_color : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "px " << c.pixel_bytes << " " << c.w << "x"
                                              << c.h << " released by "
                                              << (release_with_color ? "color" : "gray"));
            std::vector<uint8_t> row(static_cast<size_t>(c.w * c.pixel_bytes));
            testimg::fill_pattern(row.data(), row.size(), static_cast<uint32_t>(c.w));
            const image_desc src = testimg::one_row_source(row, c.pixel_bytes, c.w, c.h);
            image_desc dst{};
            ASSERT_EQ(c.pixel_bytes == 1 ? Qel_gray_scale(&src, &kDouble, &dst, nullptr)
                                         : Qel_color_scale(&src, &kDouble, &dst, nullptr),
                      QEL_OK);
            const size_t bytes = static_cast<size_t>(dst.image_bytes);
            EXPECT_EQ(bytes >= qel::kMappedThreshold, c.kind == qel::heap_kind::mapping);
            EXPECT_EQ(qel::kind_of(dst.data),
                      qel::kHeapMaps ? c.kind : qel::heap_kind::malloc_block);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(dst.data) % qel::kPixelAlignment, 0u);
            EXPECT_TRUE(sampled_rows_match(dst, src));
            // The whole image_bytes belong to the host, the last byte included.
            dst.data[bytes - 1] = 0;
            EXPECT_EQ((release_with_color ? Qel_color_scale_free : Qel_gray_scale_free)(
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
        EXPECT_EQ(qel::allocate_pixels(absurd), nullptr);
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
    const image_desc src = testimg::one_row_source(row, 1, kWideGray, h);
    image_desc dst{};

    heaplimit::cap_address_space(qel::kMappedThreshold + (rlim_t{1} << 20));

    const int32_t rc = Qel_gray_scale(&src, &kDouble, &dst, nullptr);
    if (rc != QEL_OK)
        _exit(4);
    if (qel::kind_of(dst.data) != qel::heap_kind::malloc_block)
        _exit(5);
    if (reinterpret_cast<uintptr_t>(dst.data) % qel::kPixelAlignment != 0)
        _exit(6);
    if (!sampled_rows_match(dst, src))
        _exit(7);
    Qel_color_scale_free(nullptr, nullptr, &dst, nullptr);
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
