// The plane loop of the vector paths, over a step type that enlarges N pixels of a row pair.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A step type S provides, for P = S::pixel_bytes and N = S::pixels:
//   S::pairs_per_sweep        K: how many row pairs one sweep along the row fills;
//   S::sweep<k>(s, sp, d, dp) the 2N result pixels of k row pairs from source row s on
//                             (k = K or 1);
//   S::store_doubled(d0, d1, p) pixels 0 .. N - 1 at p, each twice, into rows d0 and d1.
// Its sweep is row_sweep's (below), from
//   S::row                    what one source row contributes at a position,
//   S::load_row(p)            that, from pixels 0 .. N of the row at p (each with its right
//                             neighbour: N + 1 pixels are read),
//   S::store_upper(d, a)      the 2N result pixels of the upper result row that source row a
//                             makes, and
//   S::store_lower(d, a, b)   those of the lower one, from rows a and b below it,
// or, where a row's terms take more registers than two of them may hold at once, one of its
// own, in an order of its own.
// A sweep reads K + 1 source rows at each position and works out each row's terms once, for the
// pair above it and the pair below. The end of a row is one more full step ending exactly at its
// last interior pixel: it overlaps the step before and rewrites the same values, which costs less
// than narrower steps and a scalar tail.
//
// Everything here has internal linkage (see row_averages.h).
namespace qel {
namespace {

// The last source column has no right or lower neighbour: pixel p fills its 2 x 2 block at d
// (upper result row) and d + dp, and the row padding after it, 0 or 2 zero bytes, is written in
// the same store.
template <int P>
[[gnu::always_inline]] inline void store_last_column(const uint8_t* p, uint8_t* d, ptrdiff_t dp,
                                                     bool padded)
{
    if constexpr (P == 1) {
        const uint8_t block[4] = {p[0], p[0], 0, 0};
        if (padded) {
            std::memcpy(d, block, 4);
            std::memcpy(d + dp, block, 4);
        } else {
            std::memcpy(d, block, 2);
            std::memcpy(d + dp, block, 2);
        }
    } else {
        const uint8_t block[8] = {p[0], p[1], p[2], p[0], p[1], p[2], 0, 0};
        if (padded) {
            std::memcpy(d, block, 8);
            std::memcpy(d + dp, block, 8);
        } else {
            std::memcpy(d, block, 6);
            std::memcpy(d + dp, block, 6);
        }
    }
}

// The sweep of a step type S whose rows' terms fit registers two at a time: S derives from
// row_sweep<S> and provides S::row, S::load_row, S::store_upper and S::store_lower.
template <class S>
struct row_sweep {
    template <int K>
    [[gnu::always_inline]] static void sweep(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                             ptrdiff_t dp)
    {
        sweep<K>(s, sp, d, dp, S::load_row(s));
    }

    // `upper` is the first source row's terms, at s.
    template <int K, class Row>
    [[gnu::always_inline]] static void sweep(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                             ptrdiff_t dp, const Row& upper)
    {
        // The upper result row goes out before the row below is loaded: on the 32-bit target,
        // with eight vector registers, the terms of two rows and the work on a third do not fit
        // at once.
        S::store_upper(d, upper);
        const Row lower = S::load_row(s + sp);
        S::store_lower(d + dp, upper, lower);
        if constexpr (K > 1)
            sweep<K - 1>(s + sp, sp, d + 2 * dp, dp, lower);
    }
};

// K row pairs from source row `src` on: n interior pixels per row (n >= N), then the last column.
template <class S, int K>
inline void fill_row_pairs(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int n,
                           bool padded)
{
    constexpr int N = S::pixels;
    constexpr int P = S::pixel_bytes;
    assert(n >= N);
    for (int i = 0; i < n - N; i += N)
        S::template sweep<K>(src + ptrdiff_t{i} * P, sp, dst + ptrdiff_t{i} * (2 * P), dp);
    S::template sweep<K>(src + ptrdiff_t{n - N} * P, sp, dst + ptrdiff_t{n - N} * (2 * P), dp);
    for (int k = 0; k < K; ++k)
        store_last_column<P>(src + k * sp + ptrdiff_t{n} * P,
                             dst + 2 * k * dp + ptrdiff_t{n} * (2 * P), dp, padded);
}

// The whole result of a w x h region with the first of the step types S, Narrower... (widest
// first) whose step fits the w - 1 interior pixels of a row, or with the last of them. Result
// rows hold 2Pw bytes and 0 or 2 of padding: 2Pw is a multiple of 4 exactly when w is even.
template <class S>
void fill_plane_with(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int w, int h)
{
    constexpr int K = S::pairs_per_sweep;
    constexpr int N = S::pixels;
    constexpr int P = S::pixel_bytes;
    const int n = w - 1;
    const bool padded = (w & 1) != 0;
    assert(n >= N);
    assert(dp == 2 * P * ptrdiff_t{w} + (padded ? 2 : 0));
    int j = 0;
    for (; j + K <= h - 1; j += K)
        fill_row_pairs<S, K>(src + j * sp, sp, dst + 2 * j * dp, dp, n, padded);
    for (; j < h - 1; ++j)
        fill_row_pairs<S, 1>(src + j * sp, sp, dst + 2 * j * dp, dp, n, padded);

    // The last source row has no lower neighbour: each of its w pixels goes twice into both of
    // the last result rows, written directly rather than written once and copied.
    src += (h - 1) * sp;
    dst += 2 * (h - 1) * dp;
    for (int i = 0; i < w - N; i += N)
        S::store_doubled(dst + ptrdiff_t{i} * (2 * P), dst + dp + ptrdiff_t{i} * (2 * P),
                         src + ptrdiff_t{i} * P);
    S::store_doubled(dst + ptrdiff_t{w - N} * (2 * P), dst + dp + ptrdiff_t{w - N} * (2 * P),
                     src + ptrdiff_t{w - N} * P);
    if (padded) {
        const size_t row_bytes = static_cast<size_t>(2 * P) * static_cast<size_t>(w);
        std::memset(dst + row_bytes, 0, 2);
        std::memset(dst + dp + row_bytes, 0, 2);
    }
}

template <class S, class... Narrower>
void fill_plane(const uint8_t* src, ptrdiff_t sp, uint8_t* dst, ptrdiff_t dp, int w, int h)
{
    if constexpr (sizeof...(Narrower) > 0) {
        if (w - 1 < S::pixels)
            return fill_plane<Narrower...>(src, sp, dst, dp, w, h);
    }
    fill_plane_with<S>(src, sp, dst, dp, w, h);
}

}  // namespace
}  // namespace qel
