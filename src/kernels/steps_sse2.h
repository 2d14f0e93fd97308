// 16-byte vector operations and the gray lanes of 16, 8, 4 and 2 pixels, for the SSE2 path and
// for the narrow regions of the AVX2 path.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gray_step.h"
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

// The lanes of the gray step (gray_step.h) of N pixels (16, 8, 4 or 2) in a 16-byte register.
template <int N>
struct gray_lanes_sse2 : averages<vec128> {
    static_assert(N == 16 || N == 8 || N == 4 || N == 2);
    static constexpr int pixels = N;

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
};

template <int N, int K>
using gray_step_sse2 = gray_step<gray_lanes_sse2<N>, K>;

}  // namespace
}  // namespace qel
