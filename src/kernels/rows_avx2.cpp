// The AVX2 rows for both pixel sizes; this file alone is compiled for AVX2, and its rows run
// only when best_row_path() found the processor and the system ready for it.
#include <immintrin.h>

#include "rows.h"
#include "rows_c.h"
#include "rows_x86.h"

namespace qel {
namespace {

inline __m256i load32(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Two 16-byte windows, at p + lo and p + hi, as the two halves of one register.
inline __m256i load_pair(const uint8_t* p, int lo, int hi)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + hi)), 1);
}

inline void store32(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

inline __m256i avg2_down(__m256i a, __m256i b, __m256i one)
{
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
}

// As x86::avg4_down, on 32 bytes.
inline __m256i avg4_down(__m256i a, __m256i b, __m256i c, __m256i d, __m256i ab, __m256i cd,
                         __m256i one)
{
    const __m256i both_odd =
        _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    const __m256i drop = _mm256_andnot_si256(both_odd, _mm256_xor_si256(ab, cd));
    return _mm256_sub_epi8(_mm256_avg_epu8(ab, cd), _mm256_and_si256(drop, one));
}

// Sixteen color pixels fill 96 result bytes: six chunks, chunk c being chunk c % 3 of
// x86::zip3_map moved on by 24 source bytes for c >= 3. Register u holds chunks 2u and 2u + 1.
constexpr int chunk_base(int c)
{
    return x86::zip3_map(c % 3).base + 24 * (c / 3);
}

// Byte-shuffle controls that build register u of the interleave from windows a and b read at
// chunk_base(2u) (low half) and chunk_base(2u + 1) (high half); 0x80 clears a byte.
struct zip3_shuffles {
    int8_t a[3][32];
    int8_t b[3][32];
};

constexpr zip3_shuffles make_zip3_shuffles()
{
    zip3_shuffles z{};
    for (int c = 0; c < 6; ++c) {
        const x86::zip3_chunk m = x86::zip3_map(c % 3);
        for (int l = 0; l < 16; ++l) {
            const int at = 16 * (c % 2) + l;
            z.a[c / 2][at] = m.from_b[l] ? int8_t{-128} : m.pick[l];
            z.b[c / 2][at] = m.from_b[l] ? m.pick[l] : int8_t{-128};
        }
    }
    return z;
}

alignas(32) constexpr zip3_shuffles kZip3Shuffles = make_zip3_shuffles();

template <int U>
inline __m256i zip3_avx2(__m256i a, __m256i b)
{
    const __m256i ca = load32(reinterpret_cast<const uint8_t*>(kZip3Shuffles.a[U]));
    const __m256i cb = load32(reinterpret_cast<const uint8_t*>(kZip3Shuffles.b[U]));
    return _mm256_or_si256(_mm256_shuffle_epi8(a, ca), _mm256_shuffle_epi8(b, cb));
}

// 32 gray pixels into 64 result bytes per result row. Reads pixels 0 .. 32.
inline void interior_block32_gray(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                  ptrdiff_t dst_pitch, __m256i one)
{
    const __m256i s = load32(src);
    const __m256i r = load32(src + 1);
    const __m256i b = load32(src + pitch);
    const __m256i d = load32(src + pitch + 1);
    const __m256i sr = avg2_down(s, r, one);
    const __m256i bd = avg2_down(b, d, one);
    const __m256i sb = avg2_down(s, b, one);
    const __m256i q = avg4_down(s, r, b, d, sr, bd, one);
    // The unpacks interleave within each 128-bit half; the permutes put the halves in order.
    const __m256i top_lo = _mm256_unpacklo_epi8(s, sr);
    const __m256i top_hi = _mm256_unpackhi_epi8(s, sr);
    const __m256i bot_lo = _mm256_unpacklo_epi8(sb, q);
    const __m256i bot_hi = _mm256_unpackhi_epi8(sb, q);
    store32(dst, _mm256_permute2x128_si256(top_lo, top_hi, 0x20));
    store32(dst + 32, _mm256_permute2x128_si256(top_lo, top_hi, 0x31));
    store32(dst + dst_pitch, _mm256_permute2x128_si256(bot_lo, bot_hi, 0x20));
    store32(dst + dst_pitch + 32, _mm256_permute2x128_si256(bot_lo, bot_hi, 0x31));
}

template <int U>
inline void interior_part_color(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                ptrdiff_t dst_pitch, __m256i one)
{
    constexpr int lo = chunk_base(2 * U);
    constexpr int hi = chunk_base(2 * U + 1);
    const __m256i s = load_pair(src, lo, hi);
    const __m256i r = load_pair(src, lo + 3, hi + 3);
    const __m256i b = load_pair(src + pitch, lo, hi);
    const __m256i d = load_pair(src + pitch, lo + 3, hi + 3);
    const __m256i sr = avg2_down(s, r, one);
    const __m256i bd = avg2_down(b, d, one);
    const __m256i sb = avg2_down(s, b, one);
    const __m256i q = avg4_down(s, r, b, d, sr, bd, one);
    store32(dst + 32 * U, zip3_avx2<U>(s, sr));
    store32(dst + dst_pitch + 32 * U, zip3_avx2<U>(sb, q));
}

// 16 color pixels into 96 result bytes per result row. Reads pixels up to the second half's
// reach: 8 + reach_pixels(3) - 1.
inline void interior_block16_color(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                   ptrdiff_t dst_pitch, __m256i one)
{
    interior_part_color<0>(src, pitch, dst, dst_pitch, one);
    interior_part_color<1>(src, pitch, dst, dst_pitch, one);
    interior_part_color<2>(src, pitch, dst, dst_pitch, one);
}

inline void last_row_block32_gray(const uint8_t* src, uint8_t* dst)
{
    const __m256i s = load32(src);
    const __m256i lo = _mm256_unpacklo_epi8(s, s);
    const __m256i hi = _mm256_unpackhi_epi8(s, s);
    store32(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
    store32(dst + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
}

template <int U>
inline void last_row_part_color(const uint8_t* src, uint8_t* dst)
{
    const __m256i s = load_pair(src, chunk_base(2 * U), chunk_base(2 * U + 1));
    store32(dst + 32 * U, zip3_avx2<U>(s, s));
}

inline void last_row_block16_color(const uint8_t* src, uint8_t* dst)
{
    last_row_part_color<0>(src, dst);
    last_row_part_color<1>(src, dst);
    last_row_part_color<2>(src, dst);
}

// Pixels per 32-byte block and the reach of one, as x86::block16.
template <int P>
struct block32 {
    static constexpr int pixels = P == 1 ? 32 : 16;
    static constexpr int interior_reach = P == 1 ? 33 : 8 + x86::reach_pixels(3);
    static constexpr int last_row_reach = P == 1 ? 32 : 8 + x86::reach_pixels(0);
};

}  // namespace

template <int P>
void fill_interior_rows_avx2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                             ptrdiff_t dst_pitch, int count) noexcept
{
    using wide = block32<P>;
    using narrow = x86::block16<P>;
    const __m256i one = _mm256_set1_epi8(1);
    int i = 0;
    for (; i + wide::interior_reach <= count + 1; i += wide::pixels) {
        if constexpr (P == 1)
            interior_block32_gray(src + i, src_pitch, dst + 2 * i, dst_pitch, one);
        else
            interior_block16_color(src + ptrdiff_t{i} * 3, src_pitch, dst + ptrdiff_t{i} * 6,
                                   dst_pitch, one);
    }
    // One 16-byte step often fits what remains, before the plain row takes the last pixels.
    const __m128i one16 = _mm_set1_epi8(1);
    for (; i + narrow::interior_reach <= count + 1; i += narrow::pixels)
        x86::interior_block16<P>(src + ptrdiff_t{i} * P, src_pitch, dst + ptrdiff_t{i} * 2 * P,
                                 dst_pitch, one16);
    if constexpr (P == 1)
        i = x86::fill_interior_narrow_gray(src, src_pitch, dst, dst_pitch, i, count, one16);
    fill_interior_rows_c<P>(src + ptrdiff_t{i} * P, src_pitch, dst + ptrdiff_t{i} * 2 * P,
                            dst_pitch, count - i);
}

template <int P>
void repeat_last_row_avx2(const uint8_t* src, uint8_t* dst, int count) noexcept
{
    using wide = block32<P>;
    using narrow = x86::block16<P>;
    int i = 0;
    for (; i + wide::last_row_reach <= count; i += wide::pixels) {
        if constexpr (P == 1)
            last_row_block32_gray(src + i, dst + 2 * i);
        else
            last_row_block16_color(src + ptrdiff_t{i} * 3, dst + ptrdiff_t{i} * 6);
    }
    for (; i + narrow::last_row_reach <= count; i += narrow::pixels)
        x86::last_row_block16<P>(src + ptrdiff_t{i} * P, dst + ptrdiff_t{i} * 2 * P);
    if constexpr (P == 1)
        i = x86::repeat_last_row_narrow_gray(src, dst, i, count);
    repeat_last_row_c<P>(src + ptrdiff_t{i} * P, dst + ptrdiff_t{i} * 2 * P, count - i);
}

template void fill_interior_rows_avx2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                         int) noexcept;
template void fill_interior_rows_avx2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                         int) noexcept;
template void repeat_last_row_avx2<1>(const uint8_t*, uint8_t*, int) noexcept;
template void repeat_last_row_avx2<3>(const uint8_t*, uint8_t*, int) noexcept;

}  // namespace qel
