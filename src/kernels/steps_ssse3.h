// Color steps from duplicated-pixel vectors and in-register byte shuffles: the 16-byte steps of
// the SSSE3 path and of the narrow regions of the AVX2 path, and the plans of the AVX2 step.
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

inline __m128i load_control(const int8_t* p)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

// N color pixels (16, 8, 4 or 2) per step with 16-byte registers, K row pairs per sweep. A sweep
// goes chunk by chunk: each chunk's E and F of a source row are built and averaged once, for the
// pair above and the pair below, and only two rows' worth is live at a time.
template <int N, int K>
struct color_step_ssse3 {
    static_assert(N == 16 || N == 8 || N == 4 || N == 2);
    static constexpr int pixels = N;
    static constexpr int pixel_bytes = 3;
    static constexpr int pairs_per_sweep = K;

    template <bool Doubled, int C>
    static __m128i window(const uint8_t* p)
    {
        constexpr color_chunk w = kColorPlan<N, Doubled>.chunk[C];
        if constexpr (w.hi == w.lo + 8)
            return load16(p + w.lo);
        else
            return _mm_unpacklo_epi64(load8(p + w.lo), load8(p + w.hi));
    }

    template <int C>
    static row_terms<vec128> terms(const uint8_t* p)
    {
        const __m128i v = window<false, C>(p);
        return terms_of<vec128>(_mm_shuffle_epi8(v, load_control(kColorPlan<N, false>.e + 16 * C)),
                                _mm_shuffle_epi8(v, load_control(kColorPlan<N, false>.f + 16 * C)));
    }

    // Chunk C of a result row: 16 bytes, or the 8 or 12 that remain of 6N.
    template <int C>
    static void store(uint8_t* d, __m128i v)
    {
        constexpr int bytes = 6 * N - 16 * C < 16 ? 6 * N - 16 * C : 16;
        if constexpr (bytes == 16) {
            store16(d + 16 * C, v);
        } else {
            store8(d + 16 * C, v);
            if constexpr (bytes == 12)
                store4(d + 16 * C + 8, _mm_srli_si128(v, 8));
        }
    }

    template <int C, int k = 0>
    [[gnu::always_inline]] static void sweep_chunk(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                                   ptrdiff_t dp, const row_terms<vec128>& upper)
    {
        const row_terms<vec128> lower = terms<C>(s + sp);
        store<C>(d, right_average(upper));
        store<C>(d + dp, quad_average(upper, lower));
        if constexpr (k + 1 < K)
            sweep_chunk<C, k + 1>(s + sp, sp, d + 2 * dp, dp, lower);
    }

    template <int Kn, int C = 0>
    [[gnu::always_inline]] static void sweep(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                             ptrdiff_t dp)
    {
        static_assert(Kn == K || Kn == 1);
        color_step_ssse3<N, Kn>::template sweep_chunk<C>(s, sp, d, dp, terms<C>(s));
        if constexpr (C + 1 < kColorPlan<N, false>.chunks)
            sweep<Kn, C + 1>(s, sp, d, dp);
    }

    template <int C = 0>
    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        if constexpr (N == 2) {
            // Six source bytes hold too little for a window of two 8-byte halves.
            const uint8_t v[12] = {p[0], p[1], p[2], p[0], p[1], p[2],
                                   p[3], p[4], p[5], p[3], p[4], p[5]};
            std::memcpy(d0, v, sizeof v);
            std::memcpy(d1, v, sizeof v);
        } else {
            const __m128i v = _mm_shuffle_epi8(window<true, C>(p),
                                               load_control(kColorPlan<N, true>.e + 16 * C));
            store<C>(d0, v);
            store<C>(d1, v);
            if constexpr (C + 1 < kColorPlan<N, true>.chunks)
                store_doubled<C + 1>(d0, d1, p);
        }
    }
};

}  // namespace
}  // namespace qel
