// What the SSE2 and AVX2 rows share: where each result byte of a 3-byte-pixel row comes from.
#pragma once

#include <cstdint>

// Everything here has internal linkage: the SSE2 file and the AVX2 file both include this
// header, and no copy compiled for AVX2 may ever be the one the linker keeps for the SSE2 rows.
namespace qel::x86 {
namespace {

// A result row of 3-byte pixels interleaves two source-layout rows a and b pixel by pixel:
//
//     a0 a1 a2 b0 b1 b2 | a3 a4 a5 b3 b4 b5 | ...      (a = s, b = (s+r)>>1, and so on)
//
// Eight source pixels fill 48 result bytes, three 16-byte chunks. Chunk t reads a 16-byte window
// of a and of b that starts at source byte `base` (relative to the first of the eight pixels);
// result byte l of the chunk is byte pick[l] of the window of a, or of b when from_b[l].
struct zip3_chunk {
    int base;
    int8_t pick[16];
    bool from_b[16];
};

constexpr zip3_chunk zip3_map(int t)
{
    zip3_chunk m{};
    int source_byte[16] = {};
    m.base = 48;
    for (int l = 0; l < 16; ++l) {
        const int j = 16 * t + l;
        const int within = j % 6;
        source_byte[l] = 3 * (j / 6) + within % 3;
        m.base = source_byte[l] < m.base ? source_byte[l] : m.base;
        m.from_b[l] = within >= 3;
    }
    for (int l = 0; l < 16; ++l)
        m.pick[l] = static_cast<int8_t>(source_byte[l] - m.base);
    return m;
}

// The last source byte any window of one eight-pixel block touches, for a window read at
// `extra` bytes past `base` (3 for the right neighbours): a block at pixel i may run only while
// pixel i + reach_pixels(extra) - 1 is inside the row.
constexpr int reach_pixels(int extra)
{
    int last = 0;
    for (int t = 0; t < 3; ++t)
        last = zip3_map(t).base + extra + 15 > last ? zip3_map(t).base + extra + 15 : last;
    return last / 3 + 1;
}

}  // namespace
}  // namespace qel::x86

// ---- 16-byte blocks, shared by the SSE2 rows and the AVX2 rows' shorter tail steps.

#include <emmintrin.h>

#include <cstring>
#include <utility>

namespace qel::x86 {
namespace {

// (a + b) >> 1 per byte. The instruction rounds up, (a + b + 1) >> 1, which is one too much
// exactly when a + b is odd, that is when the lowest bits of a and b differ.
inline __m128i avg2_down(__m128i a, __m128i b, __m128i one)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

// (a + b + c + d) >> 2 per byte, from the truncated pair averages x = (a+b)>>1, y = (c+d)>>1:
// the sum is 2x + 2y + (a^b)&1 + (c^d)&1, so the result is (x + y + 1) >> 1 when both pair sums
// were odd and (x + y) >> 1 otherwise.
inline __m128i avg4_down(__m128i a, __m128i b, __m128i c, __m128i d, __m128i ab, __m128i cd,
                         __m128i one)
{
    const __m128i both_odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    const __m128i drop = _mm_andnot_si128(both_odd, _mm_xor_si128(ab, cd));
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), _mm_and_si128(drop, one));
}

// Masks for building a 3-byte-pixel chunk with shifts: bytes of chunk t that come from window
// side (0 = a, 1 = b) moved up by k - 16 bytes (down for k < 16).
struct zip3_masks {
    uint8_t bytes[3][2][32][16];
    bool used[3][2][32];
};

constexpr zip3_masks make_zip3_masks()
{
    zip3_masks m{};
    for (int t = 0; t < 3; ++t) {
        const zip3_chunk c = zip3_map(t);
        for (int l = 0; l < 16; ++l) {
            const int side = c.from_b[l] ? 1 : 0;
            const int k = l - c.pick[l] + 16;
            m.bytes[t][side][k][l] = 0xff;
            m.used[t][side][k] = true;
        }
    }
    return m;
}

alignas(16) constexpr zip3_masks kZip3Masks = make_zip3_masks();

template <int T, int Side, int K>
inline __m128i zip3_term(__m128i v)
{
    if constexpr (kZip3Masks.used[T][Side][K]) {
        const __m128i mask =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kZip3Masks.bytes[T][Side][K]));
        if constexpr (K >= 16)
            return _mm_and_si128(_mm_slli_si128(v, K - 16), mask);
        else
            return _mm_and_si128(_mm_srli_si128(v, 16 - K), mask);
    } else {
        return _mm_setzero_si128();
    }
}

// Chunk t of the interleave of windows a and b (both read at zip3_map(t).base).
template <int T, int... K>
inline __m128i zip3_chunk_sse2(__m128i a, __m128i b, std::integer_sequence<int, K...>)
{
    __m128i out = _mm_setzero_si128();
    ((out = _mm_or_si128(out, _mm_or_si128(zip3_term<T, 0, K>(a), zip3_term<T, 1, K>(b)))), ...);
    return out;
}

template <int T>
inline __m128i zip3_sse2(__m128i a, __m128i b)
{
    return zip3_chunk_sse2<T>(a, b, std::make_integer_sequence<int, 32>{});
}

inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store16(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Loads and stores narrower than a register; the other bytes of a load are zero.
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

// One interior step from the window at `s` (source row) and `s + pitch` (row below): the top
// result bytes from s and (s+r)>>1, the bottom ones from (s+b)>>1 and (s+r+b+d)>>2.
struct interior16 {
    __m128i s, right_avg, below_avg, quad_avg;
};

template <int P>
inline interior16 interior_step16(const uint8_t* s_ptr, ptrdiff_t pitch, __m128i one)
{
    const __m128i s = load16(s_ptr);
    const __m128i r = load16(s_ptr + P);
    const __m128i b = load16(s_ptr + pitch);
    const __m128i d = load16(s_ptr + pitch + P);
    const __m128i sr = avg2_down(s, r, one);
    const __m128i bd = avg2_down(b, d, one);
    return {s, sr, avg2_down(s, b, one), avg4_down(s, r, b, d, sr, bd, one)};
}

// 16 gray pixels: 32 result bytes in each of the two result rows. Reads pixels 0 .. 16.
inline void interior_block16_gray(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                  ptrdiff_t dst_pitch, __m128i one)
{
    const interior16 v = interior_step16<1>(src, pitch, one);
    store16(dst, _mm_unpacklo_epi8(v.s, v.right_avg));
    store16(dst + 16, _mm_unpackhi_epi8(v.s, v.right_avg));
    store16(dst + dst_pitch, _mm_unpacklo_epi8(v.below_avg, v.quad_avg));
    store16(dst + dst_pitch + 16, _mm_unpackhi_epi8(v.below_avg, v.quad_avg));
}

template <int T>
inline void interior_chunk_color(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                 ptrdiff_t dst_pitch, __m128i one)
{
    constexpr int base = zip3_map(T).base;
    const interior16 v = interior_step16<3>(src + base, pitch, one);
    store16(dst + 16 * T, zip3_sse2<T>(v.s, v.right_avg));
    store16(dst + dst_pitch + 16 * T, zip3_sse2<T>(v.below_avg, v.quad_avg));
}

// 8 color pixels: 48 result bytes in each of the two result rows. Reads pixels
// 0 .. reach_pixels(3) - 1.
inline void interior_block8_color(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                  ptrdiff_t dst_pitch, __m128i one)
{
    interior_chunk_color<0>(src, pitch, dst, dst_pitch, one);
    interior_chunk_color<1>(src, pitch, dst, dst_pitch, one);
    interior_chunk_color<2>(src, pitch, dst, dst_pitch, one);
}

// 16 gray pixels of the last row, each twice. Reads pixels 0 .. 15.
inline void last_row_block16_gray(const uint8_t* src, uint8_t* dst)
{
    const __m128i s = load16(src);
    store16(dst, _mm_unpacklo_epi8(s, s));
    store16(dst + 16, _mm_unpackhi_epi8(s, s));
}

// 8 color pixels of the last row, each twice. Reads pixels 0 .. reach_pixels(0) - 1.
inline void last_row_block8_color(const uint8_t* src, uint8_t* dst)
{
    const __m128i s0 = load16(src + zip3_map(0).base);
    const __m128i s1 = load16(src + zip3_map(1).base);
    const __m128i s2 = load16(src + zip3_map(2).base);
    store16(dst, zip3_sse2<0>(s0, s0));
    store16(dst + 16, zip3_sse2<1>(s1, s1));
    store16(dst + 32, zip3_sse2<2>(s2, s2));
}

// N = 8 or 4 gray pixels: 2N result bytes in each of the two result rows. Reads pixels 0 .. N.
template <int N>
inline void interior_narrow_gray(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                 ptrdiff_t dst_pitch, __m128i one)
{
    static_assert(N == 8 || N == 4);
    const auto load = [](const uint8_t* p) {
        if constexpr (N == 8)
            return load8(p);
        else
            return load4(p);
    };
    const __m128i s = load(src);
    const __m128i r = load(src + 1);
    const __m128i b = load(src + pitch);
    const __m128i d = load(src + pitch + 1);
    const __m128i sr = avg2_down(s, r, one);
    const __m128i bd = avg2_down(b, d, one);
    const __m128i top = _mm_unpacklo_epi8(s, sr);
    const __m128i bottom =
        _mm_unpacklo_epi8(avg2_down(s, b, one), avg4_down(s, r, b, d, sr, bd, one));
    if constexpr (N == 8) {
        store16(dst, top);
        store16(dst + dst_pitch, bottom);
    } else {
        store8(dst, top);
        store8(dst + dst_pitch, bottom);
    }
}

// Gray pixels i .. count - 1 of an interior row pair after the 16-pixel blocks (fewer than 16
// of them): one 8-pixel and one 4-pixel step where they fit. Returns where the plain row
// takes over, at most 3 pixels before the end.
inline int fill_interior_narrow_gray(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                     ptrdiff_t dst_pitch, int i, int count, __m128i one)
{
    if (i + 9 <= count + 1) {
        interior_narrow_gray<8>(src + i, pitch, dst + 2 * ptrdiff_t{i}, dst_pitch, one);
        i += 8;
    }
    if (i + 5 <= count + 1) {
        interior_narrow_gray<4>(src + i, pitch, dst + 2 * ptrdiff_t{i}, dst_pitch, one);
        i += 4;
    }
    return i;
}

// As fill_interior_narrow_gray, for the last row: pixels i .. count - 1, each twice.
inline int repeat_last_row_narrow_gray(const uint8_t* src, uint8_t* dst, int i, int count)
{
    if (i + 8 <= count) {
        const __m128i s = load8(src + i);
        store16(dst + 2 * ptrdiff_t{i}, _mm_unpacklo_epi8(s, s));
        i += 8;
    }
    if (i + 4 <= count) {
        const __m128i s = load4(src + i);
        store8(dst + 2 * ptrdiff_t{i}, _mm_unpacklo_epi8(s, s));
        i += 4;
    }
    return i;
}

// Pixels per 16-byte block, and how many source pixels past a block's first one it reads:
// a block may run at pixel i while i + interior_reach <= count + 1 (the interior reads each
// pixel's right neighbour) or i + last_row_reach <= count.
template <int P>
struct block16 {
    static constexpr int pixels = P == 1 ? 16 : 8;
    static constexpr int interior_reach = P == 1 ? 17 : reach_pixels(3);
    static constexpr int last_row_reach = P == 1 ? 16 : reach_pixels(0);
};

template <int P>
inline void interior_block16(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                             ptrdiff_t dst_pitch, __m128i one)
{
    if constexpr (P == 1)
        interior_block16_gray(src, pitch, dst, dst_pitch, one);
    else
        interior_block8_color(src, pitch, dst, dst_pitch, one);
}

template <int P>
inline void last_row_block16(const uint8_t* src, uint8_t* dst)
{
    if constexpr (P == 1)
        last_row_block16_gray(src, dst);
    else
        last_row_block8_color(src, dst);
}

}  // namespace
}  // namespace qel::x86
