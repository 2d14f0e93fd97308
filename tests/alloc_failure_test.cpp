// A result the heap cannot supply, so that the library's own allocation really fails: on Linux in
// a child process whose address space is capped below the result's size, in a 32-bit Windows
// process with a result near 2 GiB.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "qelscale.h"
#include "test_image.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_TEST_UNDER_ASAN 1
#endif
#endif

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#if !defined(_WIN32) && !defined(QEL_TEST_UNDER_ASAN)

const scale_request kDouble{QEL_SCALE_DOUBLE, 0};

// Caps the address space at what the process maps now plus some headroom, far below a
// gigabyte-sized result.
void cap_address_space()
{
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                       (rlim_t{256} << 20);
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(3);
}

struct big_case {
    int pixel_bytes;
    int w, h;
    int32_t line_bytes;
};

// Both results need well over a gigabyte but fit the 32-bit fields. A zero pitch lets one
// source row stand for all of them; it is never read, since the allocation comes first.
const big_case kBig[] = {{1, 20000, 20000, 40000}, {3, 13000, 13000, 78000}};

void expect_failed_allocation(const big_case& c, bool same_record)
{
    std::vector<uint8_t> row(static_cast<size_t>(c.w * c.pixel_bytes), 7);
    image_desc src{};
    src.data = row.data();
    src.bits_per_pixel = c.pixel_bytes * 8;
    src.line_bytes = 0;
    src.color_attr = 5;
    src.x_resolution = 300;
    src.y_resolution = 150;
    src.left = 10;
    src.top = 20;
    src.right = 10 + c.w - 1;
    src.bottom = 20 + c.h - 1;
    image_desc other = testimg::poisoned_record();
    image_desc* dst = same_record ? &src : &other;
    const int32_t color_attr_before = dst->color_attr;

    cap_address_space();
    const int32_t rc = c.pixel_bytes == 1 ? Qel_gray_scale(&src, &kDouble, dst, nullptr)
                                          : Qel_color_scale(&src, &kDouble, dst, nullptr);
    const bool ok = rc == QEL_FAILED && dst->data == nullptr && dst->width == 2 * c.w &&
                    dst->height == 2 * c.h && dst->line_bytes == c.line_bytes &&
                    dst->image_bytes == c.line_bytes * 2 * c.h && dst->left == 0 &&
                    dst->top == 0 && dst->right == 2 * c.w - 1 && dst->bottom == 2 * c.h - 1 &&
                    dst->x_resolution == 600 && dst->y_resolution == 300 &&
                    dst->bits_per_pixel == c.pixel_bytes * 8 &&
                    dst->color_attr == (c.pixel_bytes == 3 ? 5 : color_attr_before);
    // Releasing the failed record is harmless.
    Qel_gray_scale_free(nullptr, nullptr, dst, nullptr);
    if (!ok)
        std::fprintf(stderr, "rc %d data %p geometry %dx%d line %d bytes %d\n", rc,
                     static_cast<void*>(dst->data), dst->width, dst->height, dst->line_bytes,
                     dst->image_bytes);
    _exit(ok ? 0 : 1);
}

TEST(AllocationFailure, GeometryWrittenAndDataNull)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const big_case& c : kBig) {
        for (bool same_record : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "pixel bytes " << c.pixel_bytes
                                              << (same_record ? " same record" : ""));
            EXPECT_EXIT(expect_failed_allocation(c, same_record), ::testing::ExitedWithCode(0),
                        "");
        }
    }
}

#elif defined(_WIN32) && INTPTR_MAX == INT32_MAX

const scale_request kDouble{QEL_SCALE_DOUBLE, 0};

// A 32-bit Windows process has 2 GiB of address space for everything, its own code and heap
// included, so a result just under 2^31 bytes fits the record's fields but can never be
// allocated. No limit needs to be set: the call itself must fail cleanly.
struct near_limit_case {
    int pixel_bytes;
    int w, h;
    int32_t line_bytes;
    int32_t image_bytes;
};
const near_limit_case kNearLimit[] = {
    {1, 23170, 23170, 46340, 2147395600},  // 46340 * 46340
    {3, 15000, 11930, 90000, 2147400000},  // 90000 * 23860
};

TEST(AllocationFailure, NearTwoGigabytesFailsInA32BitProcess)
{
    for (const near_limit_case& c : kNearLimit) {
        for (bool same_record : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "pixel bytes " << c.pixel_bytes
                                              << (same_record ? " same record" : ""));
            // A zero pitch: one source row stands for all of them; the allocation comes first.
            std::vector<uint8_t> row(static_cast<size_t>(c.w * c.pixel_bytes), 7);
            image_desc src{};
            src.data = row.data();
            src.bits_per_pixel = c.pixel_bytes * 8;
            src.color_attr = 5;
            src.x_resolution = 300;
            src.y_resolution = 150;
            src.left = 3;
            src.top = 4;
            src.right = 3 + c.w - 1;
            src.bottom = 4 + c.h - 1;
            image_desc other = testimg::poisoned_record();
            image_desc* dst = same_record ? &src : &other;
            const int32_t color_attr_before = dst->color_attr;

            const int32_t rc = c.pixel_bytes == 1 ? Qel_gray_scale(&src, &kDouble, dst, nullptr)
                                                  : Qel_color_scale(&src, &kDouble, dst, nullptr);
            EXPECT_EQ(rc, QEL_FAILED);
            EXPECT_EQ(dst->data, nullptr);
            EXPECT_EQ(dst->width, 2 * c.w);
            EXPECT_EQ(dst->height, 2 * c.h);
            EXPECT_EQ(dst->line_bytes, c.line_bytes);
            EXPECT_EQ(dst->image_bytes, c.image_bytes);
            EXPECT_EQ(dst->left, 0);
            EXPECT_EQ(dst->top, 0);
            EXPECT_EQ(dst->right, 2 * c.w - 1);
            EXPECT_EQ(dst->bottom, 2 * c.h - 1);
            EXPECT_EQ(dst->x_resolution, 600);
            EXPECT_EQ(dst->y_resolution, 300);
            EXPECT_EQ(dst->bits_per_pixel, c.pixel_bytes * 8);
            EXPECT_EQ(dst->color_attr, c.pixel_bytes == 3 ? 5 : color_attr_before);
            // Releasing the failed record is harmless; had the allocation worked, this frees it.
            EXPECT_EQ(Qel_gray_scale_free(nullptr, nullptr, dst, nullptr), QEL_OK);
        }
    }
}

#else

TEST(AllocationFailure, GeometryWrittenAndDataNull)
{
    GTEST_SKIP() << "needs an address-space limit, which this build cannot use";
}

#endif

}  // namespace
