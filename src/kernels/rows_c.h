// The plain rows: the portable path and the rule the vector paths are tested against.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel {

// Each source pixel s, with its right neighbour r, lower neighbour b and diagonal d, becomes a
// 2 x 2 block of result pixels; every sum is truncated, never rounded:
//
//     source        result
//     s  r          s            (s+r)>>1
//     b  d    ->    (s+b)>>1     (s+r+b+d)>>2
//
// For P = 3 the rule applies to each of the three sample positions on its own.
//
// These rows have internal linkage on purpose: the SSE2 file includes them too, for its narrow
// color regions, and its copy, compiled with that file's options, must never stand in for
// another file's at link time.

// Writes the interior blocks of one source row pair: `count` source pixels of the row at `src`
// (with their right neighbours, so count + 1 pixels are read) and of the row below it, into the
// result row at `dst` and the one below it.
template <int P>
static void fill_interior_rows_c(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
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
static void repeat_last_column_c(const uint8_t* src, uint8_t* dst, ptrdiff_t dst_pitch)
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
static void repeat_last_row_c(const uint8_t* src, uint8_t* dst, int count)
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

// Row padding is 0 or 2 bytes (2Pw is even), cleared so that no stale heap bytes escape.
static inline void clear_padding(uint8_t* p, size_t bytes)
{
    assert(bytes == 0 || bytes == 2);
    if (bytes != 0) {
        p[0] = 0;
        p[1] = 0;
    }
}

// The whole result of a w x h region (w, h >= 3), padding included: the interior blocks and the
// repeated last column row pair by row pair, then the last source row once and its copy.
template <int P>
static void fill_result_c(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                          ptrdiff_t dst_pitch, int w, int h) noexcept
{
    assert(w >= 3 && h >= 3);
    const size_t row_bytes = static_cast<size_t>(2 * P) * static_cast<size_t>(w);
    const size_t padding = static_cast<size_t>(dst_pitch) - row_bytes;
    for (int j = 0; j < h - 1; ++j) {
        fill_interior_rows_c<P>(src, src_pitch, dst, dst_pitch, w - 1);
        repeat_last_column_c<P>(src + ptrdiff_t{w - 1} * P, dst + row_bytes - 2 * P, dst_pitch);
        clear_padding(dst + row_bytes, padding);
        clear_padding(dst + dst_pitch + row_bytes, padding);
        src += src_pitch;
        dst += 2 * dst_pitch;
    }
    repeat_last_row_c<P>(src, dst, w);
    clear_padding(dst + row_bytes, padding);
    std::memcpy(dst + dst_pitch, dst, static_cast<size_t>(dst_pitch));
}

}  // namespace qel
