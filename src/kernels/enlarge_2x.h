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

// The row functions of one path, for pixel size P.
template <int P>
struct row_set {
    void (*fill_interior_rows)(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int);
    void (*repeat_last_row)(const uint8_t*, uint8_t*, int);
};

template <int P>
static row_set<P> rows_for(row_path path)
{
#if defined(QEL_HAVE_X86_ROWS)
    if (path == row_path::avx2)
        return {fill_interior_rows_avx2<P>, repeat_last_row_avx2<P>};
    if (path == row_path::sse2)
        return {fill_interior_rows_sse2<P>, repeat_last_row_sse2<P>};
#else
    (void)path;
#endif
    return {fill_interior_rows_c<P>, repeat_last_row_c<P>};
}

// Row padding is at most 3 bytes; a call to memset would cost more than the stores.
static inline void clear_padding(uint8_t* p, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        p[i] = 0;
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

    const row_set<P> rows = rows_for<P>(path);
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
        rows.fill_interior_rows(src_row, src_pitch, dst_row, dst_pitch, w - 1);
        repeat_last_column_c<P>(src_row + ptrdiff_t{w - 1} * P, dst_row + row_bytes - 2 * P,
                                dst_pitch);
        clear_padding(dst_row + row_bytes, padding);
        clear_padding(dst_row + dst_pitch + row_bytes, padding);
        src_row += src_pitch;
        dst_row += 2 * dst_pitch;
    }

    // Pass 3: the last source row, each pixel doubled, into result row 2h - 2.
    rows.repeat_last_row(src_row, dst_row, w);
    clear_padding(dst_row + row_bytes, padding);

    // Pass 4: the last result row is a copy of the one above, padding included.
    std::memcpy(dst_row + dst_pitch, dst_row, static_cast<size_t>(dst_pitch));
    return QEL_OK;
}

// The path a kernel file runs: the processor's best, or one fixed when the file is built as
// one of the single-path copies that the tests and the benchmark link.
static inline row_path kernel_row_path() noexcept
{
#if defined(QEL_FORCED_ROW_PATH)
    return static_cast<row_path>(QEL_FORCED_ROW_PATH);
#else
    return best_row_path();
#endif
}

}  // namespace qel
