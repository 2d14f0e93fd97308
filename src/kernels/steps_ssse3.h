// Color steps from duplicated-pixel vectors and in-register byte shuffles, written once for the
// 16-byte registers of the SSSE3 path and the 32-byte ones of the AVX2 path, with their plans.
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "row_averages.h"
#include "steps_sse2.h"

// Internal linkage throughout (see row_averages.h).
//
// For N color pixels the 6N bytes of a result row are built 16 at a time. For result chunk c
// (result bytes 16c .. 16c + 15) two shuffles of one 16-byte source window make
//
//     E   result byte j holds sample j % 3 of source pixel j / 6: every pixel twice;
//     F   the same one result pixel on: source pixel (j + 3) / 6, so F holds the pixel in the
//         even result pixels and its right neighbour in the odd ones.
//
// The upper result row is then the truncating average of E and F (even result pixels pass
// through unchanged), and the lower one the exact 4-sample average of E and F with the row
// below's: the averages of row_averages.h, applied to every byte alike.
namespace qel {
namespace {

struct color_chunk {
    // The window: 8 source bytes from `lo` in the register's low half and 8 from `hi` in its
    // high half; hi == lo + 8 for one contiguous 16-byte load.
    int lo, hi;
};

struct color_plan {
    int chunks;
    color_chunk chunk[6];
    // Shuffle controls, 16 per chunk; -128 clears a byte. `f` is unused for a doubled row.
    alignas(32) int8_t e[96];
    alignas(32) int8_t f[96];
    bool fits;   // every byte a chunk needs lies in its window
};

constexpr int window_index(const color_chunk& c, int x)
{
    if (x >= c.lo && x < c.lo + 8)
        return x - c.lo;
    if (x >= c.hi && x < c.hi + 8)
        return x - c.hi + 8;
    return -1;
}

// The plan for N pixels of an interior row, which may read pixels 0 .. N, or of a doubled last
// row (E alone), which may read pixels 0 .. N - 1. Each window reaches as far right as its
// chunk needs and no further than the bytes that may be read.
constexpr color_plan make_color_plan(int n, bool doubled)
{
    color_plan z{};
    const int limit = 3 * (doubled ? n : n + 1);   // source bytes that may be read
    z.chunks = (6 * n + 15) / 16;
    z.fits = true;
    for (int c = 0; c < z.chunks; ++c) {
        int first = limit;
        for (int l = 0; l < 16 && 16 * c + l < 6 * n; ++l) {
            const int j = 16 * c + l;
            const int e = 3 * (j / 6) + j % 3;
            first = e < first ? e : first;
        }
        color_chunk& w = z.chunk[c];
        if (limit >= 16) {
            w.lo = first < limit - 16 ? first : limit - 16;
            w.hi = w.lo + 8;
        } else {
            w.lo = 0;
            w.hi = limit - 8;
        }
        for (int l = 0; l < 16; ++l) {
            const int j = 16 * c + l;
            int8_t e = -128, f = -128;
            if (j < 6 * n) {
                const int ei = window_index(w, 3 * (j / 6) + j % 3);
                const int fi = window_index(w, 3 * ((j + 3) / 6) + j % 3);
                if (ei < 0 || (!doubled && fi < 0))
                    z.fits = false;
                e = static_cast<int8_t>(ei);
                f = static_cast<int8_t>(doubled ? -128 : fi);
            }
            z.e[16 * c + l] = e;
            z.f[16 * c + l] = f;
        }
        if (w.lo < 0 || w.hi + 8 > limit)
            z.fits = false;
    }
    return z;
}

template <int N, bool Doubled>
inline constexpr color_plan kColorPlan = make_color_plan(N, Doubled);

static_assert(kColorPlan<16, false>.fits && kColorPlan<16, true>.fits);
static_assert(kColorPlan<8, false>.fits && kColorPlan<8, true>.fits);
static_assert(kColorPlan<4, false>.fits && kColorPlan<4, true>.fits);
static_assert(kColorPlan<2, false>.fits);

// N color pixels per step, K row pairs per sweep, over a lane type L of registers of
// L::bytes = 16 or 32 bytes: the SSSE3 step and the AVX2 one. A sweep goes unit by unit, a unit
// being one result register's worth (one chunk, or two side by side): each unit's E and F of a
// source row are built and averaged once, for the pair above and the pair below, and only two
// rows' worth is live at a time. L provides
//   L::vec, L::pixels, L::units    the vector operations, N, and the units of 6N result bytes;
//   L::window<Doubled, U>(p)       the source bytes that unit U of the plan shuffles;
//   L::shuffle(v, control)         v shuffled by the L::bytes controls at `control`;
//   L::store<U>(d, v)              unit U of a result row at d.
template <class L, int K>
struct color_step {
    static constexpr int pixels = L::pixels;
    static constexpr int pixel_bytes = 3;
    static constexpr int pairs_per_sweep = K;
    using reg = typename L::vec::reg;
    using terms_t = row_terms<typename L::vec>;

    template <int U>
    static terms_t terms(const uint8_t* p)
    {
        constexpr const color_plan& plan = kColorPlan<pixels, false>;
        const reg v = L::template window<false, U>(p);
        return terms_of<typename L::vec>(L::shuffle(v, plan.e + L::bytes * U),
                                         L::shuffle(v, plan.f + L::bytes * U));
    }

    template <int U, int k = 0>
    [[gnu::always_inline]] static void sweep_unit(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                                  ptrdiff_t dp, const terms_t& upper)
    {
        // The upper result row first, as in row_sweep (vector_plane.h).
        L::template store<U>(d, right_average(upper));
        const terms_t lower = terms<U>(s + sp);
        L::template store<U>(d + dp, quad_average(upper, lower));
        if constexpr (k + 1 < K)
            sweep_unit<U, k + 1>(s + sp, sp, d + 2 * dp, dp, lower);
    }

    template <int Kn, int U = 0>
    [[gnu::always_inline]] static void sweep(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                             ptrdiff_t dp)
    {
        static_assert(Kn == K || Kn == 1);
        color_step<L, Kn>::template sweep_unit<U>(s, sp, d, dp, terms<U>(s));
        if constexpr (U + 1 < L::units)
            sweep<Kn, U + 1>(s, sp, d, dp);
    }

    template <int U = 0>
    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        if constexpr (pixels == 2) {
            // Six source bytes hold too little for a window of two 8-byte halves.
            const uint8_t v[12] = {p[0], p[1], p[2], p[0], p[1], p[2],
                                   p[3], p[4], p[5], p[3], p[4], p[5]};
            std::memcpy(d0, v, sizeof v);
            std::memcpy(d1, v, sizeof v);
        } else {
            const reg v = L::shuffle(L::template window<true, U>(p),
                                     kColorPlan<pixels, true>.e + L::bytes * U);
            L::template store<U>(d0, v);
            L::template store<U>(d1, v);
            if constexpr (U + 1 < L::units)
                store_doubled<U + 1>(d0, d1, p);
        }
    }
};

// The SSSE3 lanes: N color pixels (16, 8, 4 or 2), one chunk of the plan per 16-byte register.
template <int N>
struct color_lanes_ssse3 {
    static_assert(N == 16 || N == 8 || N == 4 || N == 2);
    using vec = vec128;
    static constexpr int pixels = N;
    static constexpr int bytes = 16;
    static constexpr int units = kColorPlan<N, false>.chunks;

    template <bool Doubled, int C>
    static __m128i window(const uint8_t* p)
    {
        constexpr color_chunk w = kColorPlan<N, Doubled>.chunk[C];
        if constexpr (w.hi == w.lo + 8)
            return load16(p + w.lo);
        else
            return _mm_unpacklo_epi64(load8(p + w.lo), load8(p + w.hi));
    }

    static __m128i shuffle(__m128i v, const int8_t* control)
    {
        return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(control)));
    }

    // Chunk C of a result row: 16 bytes, or the 8 or 12 that remain of 6N.
    template <int C>
    static void store(uint8_t* d, __m128i v)
    {
        constexpr int bytes_left = 6 * N - 16 * C < 16 ? 6 * N - 16 * C : 16;
        if constexpr (bytes_left == 16) {
            store16(d + 16 * C, v);
        } else {
            store8(d + 16 * C, v);
            if constexpr (bytes_left == 12)
                store4(d + 16 * C + 8, _mm_srli_si128(v, 8));
        }
    }
};

template <int N, int K>
using color_step_ssse3 = color_step<color_lanes_ssse3<N>, K>;

}  // namespace
}  // namespace qel
