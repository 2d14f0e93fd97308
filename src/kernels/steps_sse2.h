// 16-byte vector operations and the gray steps of 16, 8, 4 and 2 pixels, for the SSE2 path and
// for the narrow regions of the AVX2 path.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "row_averages.h"

// Internal linkage throughout (see row_averages.h).
namespace qel {
namespace {

struct vec128 {
    using reg = __m128i;
    static reg avg(reg a, reg b) { return _mm_avg_epu8(a, b); }
    static reg bxor(reg a, reg b) { return _mm_xor_si128(a, b); }
    static reg bor(reg a, reg b) { return _mm_or_si128(a, b); }
    static reg band(reg a, reg b) { return _mm_and_si128(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_epi8(a, b); }
    static reg one() { return _mm_set1_epi8(1); }
};

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Loads narrower than a register, reading only their own bytes; the other bytes are zero.
inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load4(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

inline void store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i load2(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint8_t* p, __m128i v)
{
    const int32_t low = _mm_cvtsi128_si32(v);
    std::memcpy(p, &low, sizeof low);
}

// N gray pixels (16, 8, 4 or 2) per step, K row pairs per sweep: each source row is loaded and
// averaged with its right neighbour once, for both result row pairs it takes part in.
template <int N, int K>
struct gray_step_sse2 {
    static_assert(N == 16 || N == 8 || N == 4 || N == 2);
    static constexpr int pixels = N;
    static constexpr int pixel_bytes = 1;
    static constexpr int pairs_per_sweep = K;
    using row = row_terms<vec128>;

    static __m128i load(const uint8_t* p)
    {
        if constexpr (N == 16)
            return load16(p);
        else if constexpr (N == 8)
            return load8(p);
        else if constexpr (N == 4)
            return load4(p);
        else
            return load2(p);
    }

    // The 2N bytes that interleave a (even bytes) and b (odd ones).
    static void store_zip(uint8_t* d, __m128i a, __m128i b)
    {
        if constexpr (N == 16) {
            store16(d, _mm_unpacklo_epi8(a, b));
            store16(d + 16, _mm_unpackhi_epi8(a, b));
        } else if constexpr (N == 8) {
            store16(d, _mm_unpacklo_epi8(a, b));
        } else if constexpr (N == 4) {
            store8(d, _mm_unpacklo_epi8(a, b));
        } else {
            store4(d, _mm_unpacklo_epi8(a, b));
        }
    }

    static row load_row(const uint8_t* p) { return terms_of<vec128>(load(p), load(p + 1)); }

    static void store_upper(uint8_t* d, const row& upper)
    {
        store_zip(d, upper.s, right_average(upper));
    }

    static void store_lower(uint8_t* d, const row& upper, const row& lower)
    {
        store_zip(d, below_average<vec128>(upper.s, lower.s), quad_average(upper, lower));
    }

    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        const __m128i s = load(p);
        store_zip(d0, s, s);
        store_zip(d1, s, s);
    }
};

}  // namespace
}  // namespace qel
