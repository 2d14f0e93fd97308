// The gray step of every vector path, written once over a lane type: the SSE2 and AVX2 paths
// and NEON differ only in their registers, loads, stores and the arithmetic of the rule.
#pragma once

#include <cstdint>

#include "vector_plane.h"

// A lane type L provides, for N = L::pixels gray pixels:
//   L::reg, L::load(p)           a register of N samples, loaded from exactly N bytes at p;
//   L::store_zip(d, a, b)        the 2N bytes a0 b0 a1 b1 ... at d;
//   L::row, L::row_of(s, r)      what a source row contributes at a position, from its samples
//                                s and their right neighbours r;
//   L::right(a), L::below(a, b), L::quad(a, b)
//                                (s + r) >> 1 of row a, (s + b) >> 1 and (s + r + b + d) >> 2
//                                of row a and row b below it.
//
// Internal linkage throughout (see row_averages.h).
namespace qel {
namespace {

// N gray pixels per step, K row pairs per sweep, for the plane loop (vector_plane.h): each
// source row is loaded and averaged with its right neighbour once, for both result row pairs it
// takes part in.
template <class L, int K>
struct gray_step : row_sweep<gray_step<L, K>> {
    static constexpr int pixels = L::pixels;
    static constexpr int pixel_bytes = 1;
    static constexpr int pairs_per_sweep = K;
    using row = typename L::row;

    static row load_row(const uint8_t* p) { return L::row_of(L::load(p), L::load(p + 1)); }

    static void store_upper(uint8_t* d, const row& upper)
    {
        L::store_zip(d, upper.s, L::right(upper));
    }

    static void store_lower(uint8_t* d, const row& upper, const row& lower)
    {
        L::store_zip(d, L::below(upper, lower), L::quad(upper, lower));
    }

    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        const typename L::reg s = L::load(p);
        L::store_zip(d0, s, s);
        L::store_zip(d1, s, s);
    }
};

}  // namespace
}  // namespace qel
