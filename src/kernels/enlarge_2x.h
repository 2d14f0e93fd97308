// The 2x enlargement shared by the gray and color kernels, generic over the pixel size in bytes.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels.h"

namespace qel {

// Each source pixel s, with its right neighbour r, lower neighbour b and diagonal d, becomes a
// 2 x 2 block of result pixels; every sum is truncated, never rounded:
//
//     source        result
//     s  r          s            (s+r)>>1
//     b  d    ->    (s+b)>>1     (s+r+b+d)>>2
//
// For P = 3 the rule applies to each of the three sample positions on its own.

// Writes the interior blocks of one source row pair: `count` source pixels of the row at `src`
// (with their right neighbours, so count + 1 pixels are read) and of the row below it, into the
// result row at `dst` and the one below it.
template <int P>
void fill_interior_rows_c(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                          ptrdiff_t dst_pitch, int count)
{
    assert(count >= 0);
    const uint8_t* below = src + src_pitch;
    uint8_t* dst_below = dst + dst_pitch;
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < P; ++k) {
            const int s = src[k];
            const int r = src[P + k];
            const int b = below[k];
            const int d = below[P + k];
            dst[k] = static_cast<uint8_t>(s);
            dst[P + k] = static_cast<uint8_t>((s + r) >> 1);
            dst_below[k] = static_cast<uint8_t>((s + b) >> 1);
            dst_below[P + k] = static_cast<uint8_t>((s + r + b + d) >> 2);
        }
        src += P;
        below += P;
        dst += 2 * P;
        dst_below += 2 * P;
    }
}

// The last source column has no right neighbour, so its pixel fills its whole 2 x 2 block, with
// no averaging toward the row below either.
template <int P>
void repeat_last_column_c(const uint8_t* src, uint8_t* dst, ptrdiff_t dst_pitch)
{
    for (int k = 0; k < P; ++k) {
        dst[k] = src[k];
        dst[P + k] = src[k];
        dst[dst_pitch + k] = src[k];
        dst[dst_pitch + P + k] = src[k];
    }
}

// The last source row has no lower neighbour: each of its `count` pixels is written twice, side
// by side, with no averaging toward the next column.
template <int P>
void repeat_last_row_c(const uint8_t* src, uint8_t* dst, int count)
{
    assert(count >= 0);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < P; ++k) {
            dst[k] = src[k];
            dst[P + k] = src[k];
        }
        src += P;
        dst += 2 * P;
    }
}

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

// The plane function behind both kernels: geometry, allocation, then the passes.
template <int P>
int32_t enlarge_2x(const uint8_t* src, int32_t src_line_bytes, int32_t left, int32_t top,
                   int32_t right, int32_t bottom, image_desc* result, int32_t* line_bytes,
                   int32_t* width, int32_t* height, int32_t* image_bytes, int32_t* res_left,
                   int32_t* res_top, int32_t* res_right, int32_t* res_bottom) noexcept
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

    const int w = g.width / 2;
    const int h = g.height / 2;
    const ptrdiff_t src_pitch = src_line_bytes;
    const ptrdiff_t dst_pitch = g.line_bytes;
    const size_t row_bytes = static_cast<size_t>(2 * P) * static_cast<size_t>(w);
    const size_t padding = static_cast<size_t>(g.line_bytes) - row_bytes;

    // Rows are addressed with pointer-sized offsets: a negative pitch walks a bottom-up buffer.
    const uint8_t* src_row = src + ptrdiff_t{top} * src_pitch + ptrdiff_t{left} * P;
    uint8_t* dst_row = dst;

    // Passes 1 and 2 row pair by row pair, while the rows are in cache: the interior blocks,
    // then the repeated last column. Padding is cleared so that no stale heap bytes escape.
    for (int j = 0; j < h - 1; ++j) {
        fill_interior_rows_c<P>(src_row, src_pitch, dst_row, dst_pitch, w - 1);
        repeat_last_column_c<P>(src_row + ptrdiff_t{w - 1} * P, dst_row + row_bytes - 2 * P,
                                dst_pitch);
        std::memset(dst_row + row_bytes, 0, padding);
        std::memset(dst_row + dst_pitch + row_bytes, 0, padding);
        src_row += src_pitch;
        dst_row += 2 * dst_pitch;
    }

    // Pass 3: the last source row, each pixel doubled, into result row 2h - 2.
    repeat_last_row_c<P>(src_row, dst_row, w);
    std::memset(dst_row + row_bytes, 0, padding);

    // Pass 4: the last result row is a copy of the one above, padding included.
    std::memcpy(dst_row + dst_pitch, dst_row, static_cast<size_t>(dst_pitch));
    return QEL_OK;
}

}  // namespace qel
