// The 2x enlargement shared by the gray and color kernels, generic over the pixel size in bytes.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels.h"
#include "rows.h"
#include "rows_c.h"

namespace qel {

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
inline bool plan_result(int pixel_bytes, int32_t left, int32_t top, int32_t right,
                        int32_t bottom, result_geometry* out)
{
    // 64-bit on purpose: right - left alone overflows int32 for left = INT32_MIN.
    const int64_t w = int64_t{right} - left + 1;
    const int64_t h = int64_t{bottom} - top + 1;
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

// Writes the whole result with the code of `path`.
template <int P>
static void fill_result(row_path path, const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                        ptrdiff_t dst_pitch, int w, int h)
{
#if defined(QEL_HAVE_X86_ROWS)
    if (path == row_path::avx2)
        return fill_result_avx2<P>(src, src_pitch, dst, dst_pitch, w, h);
    if constexpr (P == 3) {
        if (path == row_path::ssse3)
            return fill_result_ssse3_color(src, src_pitch, dst, dst_pitch, w, h);
    }
    if (path == row_path::sse2 || path == row_path::ssse3)
        return fill_result_sse2<P>(src, src_pitch, dst, dst_pitch, w, h);
#elif defined(QEL_HAVE_NEON_ROWS)
    if (path == row_path::neon)
        return fill_result_neon<P>(src, src_pitch, dst, dst_pitch, w, h);
#else
    (void)path;
#endif
    fill_result_c<P>(src, src_pitch, dst, dst_pitch, w, h);
}

// The plane function behind both kernels: geometry, allocation, then the passes, with the row
// functions of `path`.
template <int P>
static int32_t enlarge_2x(row_path path, const uint8_t* src, int32_t src_line_bytes, int32_t left,
                   int32_t top, int32_t right, int32_t bottom, image_desc* result,
                   int32_t* line_bytes, int32_t* width, int32_t* height, int32_t* image_bytes,
                   int32_t* res_left, int32_t* res_top, int32_t* res_right,
                   int32_t* res_bottom) noexcept
{
    result_geometry g;
    if (!plan_result(P, left, top, right, bottom, &g) || src == nullptr)
        return QEL_FAILED;

    // The order of the writes is part of the contract when fields alias the source record.
    *res_left = 0;
    *res_right = g.width - 1;
    *res_top = 0;
    *res_bottom = g.height - 1;
    *width = g.width;
    *line_bytes = g.line_bytes;
    *height = g.height;
    *image_bytes = g.image_bytes;

    uint8_t* const dst = allocate_pixels(static_cast<size_t>(g.image_bytes));
    result->data = dst;
    if (dst == nullptr)
        return QEL_FAILED;

    // Rows are addressed with pointer-sized offsets: a negative pitch walks a bottom-up buffer.
    const ptrdiff_t src_pitch = src_line_bytes;
    fill_result<P>(path, src + ptrdiff_t{top} * src_pitch + ptrdiff_t{left} * P, src_pitch, dst,
                   g.line_bytes, g.width / 2, g.height / 2);
    return QEL_OK;
}

}  // namespace qel
