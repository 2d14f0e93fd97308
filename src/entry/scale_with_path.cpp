// The entry logic behind the exported functions, with the row path as an argument: the checks,
// the result's geometry and buffer, and one call of the row function that fills it.
#include "scale_with_path.h"

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "entry_common.h"
#include "pixel_heap.h"
#include "rows.h"
#include "rows_c.h"

namespace qel {
namespace {

// The row function of each path for P bytes per pixel, in the order of row_path. A path this
// build has no rows for holds the plain rows; runs_here() keeps callers off it all the same.
template <int P>
constexpr row_fn kRows[] = {
    fill_result_c<P>,
#if defined(QEL_HAVE_X86_ROWS)
    fill_result_sse2<P>,
    P == 3 ? fill_result_ssse3_color : fill_result_sse2<P>,   // gray keeps the SSE2 rows
    fill_result_avx2<P>,
#else
    fill_result_c<P>, fill_result_c<P>, fill_result_c<P>,
#endif
#if defined(QEL_HAVE_NEON_ROWS)
    fill_result_neon<P>,
#else
    fill_result_c<P>,
#endif
};
static_assert(std::size(kRows<1>) == std::size(kRowPaths));

// The source record's fields, read once: the result record may be the same one, and from here
// on nothing reads the source record again.
struct source {
    const uint8_t* data;
    int32_t line_bytes;
    int32_t left, top, right, bottom;
};

// Geometry of the result of a w x h region, all of it representable in the int32 fields.
struct result_geometry {
    int32_t width;
    int32_t height;
    int32_t line_bytes;
    int32_t image_bytes;
};

// Works out the result geometry in 64 bits, checking each quantity against the 32-bit limit
// before it is multiplied again. Returns false for a region under 3 x 3 (right < left counts as
// too small) and for one whose result would not fit the record's 32-bit fields.
// Inlined, so that the geometry stays in registers on its way to the result record.
[[gnu::always_inline]] inline bool plan_result(int pixel_bytes, const source& s,
                                               result_geometry* out)
{
    // 64-bit on purpose: right - left alone overflows int32 for left = INT32_MIN.
    const int64_t w = int64_t{s.right} - s.left + 1;
    const int64_t h = int64_t{s.bottom} - s.top + 1;
    if (w <= 2 || h <= 2)
        return false;
    const int64_t width = 2 * w;   // w < 2^33, so no 64-bit overflow
    const int64_t height = 2 * h;
    if (width > INT32_MAX || height > INT32_MAX)
        return false;
    const int64_t line_bytes = (pixel_bytes * width + 3) / 4 * 4;
    if (line_bytes > INT32_MAX)
        return false;
    const int64_t image_bytes = line_bytes * height;   // both < 2^31
    if (image_bytes > INT32_MAX)
        return false;
    *out = {static_cast<int32_t>(width), static_cast<int32_t>(height),
            static_cast<int32_t>(line_bytes), static_cast<int32_t>(image_bytes)};
    return true;
}

// Geometry, buffer, then the whole result with `fill`. Returns QEL_OK or QEL_FAILED and writes
// no field but the geometry and data.
template <int P>
int32_t enlarge(const source& s, image_desc* result, row_fn fill) noexcept
{
    result_geometry g;
    if (!plan_result(P, s, &g) || s.data == nullptr)
        return QEL_FAILED;

    result->width = g.width;
    result->height = g.height;
    result->line_bytes = g.line_bytes;
    result->image_bytes = g.image_bytes;
    result->left = 0;
    result->top = 0;
    result->right = g.width - 1;
    result->bottom = g.height - 1;

    uint8_t* const dst = allocate_pixels(static_cast<size_t>(g.image_bytes));
    result->data = dst;
    if (dst == nullptr)
        return QEL_FAILED;

    // Rows are addressed with pointer-sized offsets: a negative pitch walks a bottom-up buffer.
    const ptrdiff_t src_pitch = s.line_bytes;
    fill(s.data + ptrdiff_t{s.top} * src_pitch + ptrdiff_t{s.left} * P, src_pitch, dst,
         g.line_bytes, g.width / 2, g.height / 2);
    return QEL_OK;
}

// Doubling is a 32-bit left shift: it wraps like the host's int32 arithmetic would (0x40000000
// gives INT32_MIN) without the undefined behaviour of shifting a signed value.
int32_t double_resolution(int32_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value) << 1);
}

}  // namespace

template <int P>
int32_t scale_with(row_path path, const image_desc* src, const scale_request* req,
                   image_desc* dst) noexcept
{
    if (src == nullptr || req == nullptr || dst == nullptr)
        return QEL_UNSUPPORTED;
    if (src->bits_per_pixel != 8 * P || req->scale_code != QEL_SCALE_DOUBLE)
        return QEL_UNSUPPORTED;
    assert(runs_here(path));

    const source s{src->data, src->line_bytes, src->left, src->top, src->right, src->bottom};
    const int32_t x_resolution = src->x_resolution;
    const int32_t y_resolution = src->y_resolution;
    const int32_t color_attr = src->color_attr;

    const int32_t rc = enlarge<P>(s, dst, kRows<P>[static_cast<int>(path)]);

    // Written whatever the enlargement returned, failures included. The gray entry leaves the
    // result's color_attr as the caller had it.
    dst->x_resolution = double_resolution(x_resolution);
    dst->y_resolution = double_resolution(y_resolution);
    dst->bits_per_pixel = 8 * P;
    if constexpr (P == 3)
        dst->color_attr = color_attr;
    return rc;
}

template int32_t scale_with<1>(row_path, const image_desc*, const scale_request*,
                               image_desc*) noexcept;
template int32_t scale_with<3>(row_path, const image_desc*, const scale_request*,
                               image_desc*) noexcept;

int32_t release_result(image_desc* dst) noexcept
{
    if (dst != nullptr)
        release_buffer(dst->data);
    return QEL_OK;
}

}  // namespace qel
