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

// Sixteen color pixels are 48 source bytes and fill 96 result bytes in each result row: six
// 16-byte chunks, two to a register. The averages are worked out once, on source bytes 0 .. 31
// (x) and 16 .. 47 (y); then each chunk gets a 16-byte window of them, moved across the
// register halves, that holds every source byte the chunk needs:
//
//     chunk            0      1      2       3       4       5
//     source bytes     0-8    7-16   15-23   24-32   31-40   39-47
//     window starts    0      4      8       24      28      32
//     taken from       x      x      x       y       y       y
//
// A byte shuffle within each half then places the samples of the pixel and of its average.
constexpr int kWindowStart[6] = {0, 4, 8, 24, 28, 32};

// Byte-shuffle controls that build register u of the interleave from windows of a and b;
// 0x80 clears a byte.
struct zip3_shuffles {
    int8_t a[3][32];
    int8_t b[3][32];
};

constexpr zip3_shuffles make_zip3_shuffles()
{
    zip3_shuffles z{};
    for (int c = 0; c < 6; ++c) {
        for (int l = 0; l < 16; ++l) {
            const int j = 16 * c + l;   // result byte within the 96
            const int within = j % 6;   // a pixel's 3 bytes, then its average's 3
            const int source_byte = 3 * (j / 6) + within % 3;
            const auto pick = static_cast<int8_t>(source_byte - kWindowStart[c]);
            const int at = 16 * (c % 2) + l;
            z.a[c / 2][at] = within >= 3 ? int8_t{-128} : pick;
            z.b[c / 2][at] = within >= 3 ? pick : int8_t{-128};
        }
    }
    return z;
}

alignas(32) constexpr zip3_shuffles kZip3Shuffles = make_zip3_shuffles();

constexpr bool windows_hold_their_chunks()
{
    for (int c = 0; c < 6; ++c)
        for (int l = 0; l < 16; ++l) {
            const int8_t a = kZip3Shuffles.a[c / 2][16 * (c % 2) + l];
            const int8_t b = kZip3Shuffles.b[c / 2][16 * (c % 2) + l];
            if ((a < 0) == (b < 0) || a > 15 || b > 15)
                return false;
        }
    return true;
}
static_assert(windows_hold_their_chunks());

// The two windows of register u. Source bytes 16 .. 31 are both x's high half and y's low half.
template <int U>
inline __m256i windows(__m256i x, __m256i y)
{
    if constexpr (U == 0) {
        // Bytes 0 .. 15 and 4 .. 19, as 4-byte groups of x.
        return _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 1, 2, 3, 1, 2, 3, 4));
    } else if constexpr (U == 1) {
        // Bytes 8 .. 23 and 24 .. 39: each half of (16 .. 31, 32 .. 47) above x, 8 bytes on.
        return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, y, 0x31), x, 8);
    } else {
        // Bytes 28 .. 43 and 32 .. 47, as 4-byte groups of y.
        return _mm256_permutevar8x32_epi32(y, _mm256_setr_epi32(3, 4, 5, 6, 4, 5, 6, 7));
    }
}

// Register u of the result row that interleaves a (the pixels) and b (their averages), each
// given as its source bytes 0 .. 31 and 16 .. 47.
template <int U>
inline __m256i zip3_avx2(__m256i a_x, __m256i a_y, __m256i b_x, __m256i b_y)
{
    const __m256i ca = load32(reinterpret_cast<const uint8_t*>(kZip3Shuffles.a[U]));
    const __m256i cb = load32(reinterpret_cast<const uint8_t*>(kZip3Shuffles.b[U]));
    return _mm256_or_si256(_mm256_shuffle_epi8(windows<U>(a_x, a_y), ca),
                           _mm256_shuffle_epi8(windows<U>(b_x, b_y), cb));
}

// The four results of 32 source bytes at `s_ptr` and the row below, P bytes per pixel.
struct interior32 {
    __m256i s, right_avg, below_avg, quad_avg;
};

template <int P>
inline interior32 interior_step32(const uint8_t* s_ptr, ptrdiff_t pitch, __m256i one)
{
    const __m256i s = load32(s_ptr);
    const __m256i r = load32(s_ptr + P);
    const __m256i b = load32(s_ptr + pitch);
    const __m256i d = load32(s_ptr + pitch + P);
    const __m256i sr = avg2_down(s, r, one);
    const __m256i bd = avg2_down(b, d, one);
    return {s, sr, avg2_down(s, b, one), avg4_down(s, r, b, d, sr, bd, one)};
}

// 32 gray pixels into 64 result bytes per result row. Reads pixels 0 .. 32.
inline void interior_block32_gray(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                  ptrdiff_t dst_pitch, __m256i one)
{
    const interior32 v = interior_step32<1>(src, pitch, one);
    // The unpacks interleave within each 128-bit half; the permutes put the halves in order.
    const __m256i top_lo = _mm256_unpacklo_epi8(v.s, v.right_avg);
    const __m256i top_hi = _mm256_unpackhi_epi8(v.s, v.right_avg);
    const __m256i bot_lo = _mm256_unpacklo_epi8(v.below_avg, v.quad_avg);
    const __m256i bot_hi = _mm256_unpackhi_epi8(v.below_avg, v.quad_avg);
    store32(dst, _mm256_permute2x128_si256(top_lo, top_hi, 0x20));
    store32(dst + 32, _mm256_permute2x128_si256(top_lo, top_hi, 0x31));
    store32(dst + dst_pitch, _mm256_permute2x128_si256(bot_lo, bot_hi, 0x20));
    store32(dst + dst_pitch + 32, _mm256_permute2x128_si256(bot_lo, bot_hi, 0x31));
}

// 16 color pixels into 96 result bytes per result row. Reads pixels 0 .. 16.
inline void interior_block16_color(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                   ptrdiff_t dst_pitch, __m256i one)
{
    const interior32 x = interior_step32<3>(src, pitch, one);
    const interior32 y = interior_step32<3>(src + 16, pitch, one);
    store32(dst, zip3_avx2<0>(x.s, y.s, x.right_avg, y.right_avg));
    store32(dst + 32, zip3_avx2<1>(x.s, y.s, x.right_avg, y.right_avg));
    store32(dst + 64, zip3_avx2<2>(x.s, y.s, x.right_avg, y.right_avg));
    uint8_t* const below = dst + dst_pitch;
    store32(below, zip3_avx2<0>(x.below_avg, y.below_avg, x.quad_avg, y.quad_avg));
    store32(below + 32, zip3_avx2<1>(x.below_avg, y.below_avg, x.quad_avg, y.quad_avg));
    store32(below + 64, zip3_avx2<2>(x.below_avg, y.below_avg, x.quad_avg, y.quad_avg));
}

inline void last_row_block32_gray(const uint8_t* src, uint8_t* dst)
{
    const __m256i s = load32(src);
    const __m256i lo = _mm256_unpacklo_epi8(s, s);
    const __m256i hi = _mm256_unpackhi_epi8(s, s);
    store32(dst, _mm256_permute2x128_si256(lo, hi, 0x20));
    store32(dst + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
}

// 16 color pixels of the last row, each twice. Reads pixels 0 .. 15.
inline void last_row_block16_color(const uint8_t* src, uint8_t* dst)
{
    const __m256i x = load32(src);
    const __m256i y = load32(src + 16);
    store32(dst, zip3_avx2<0>(x, y, x, y));
    store32(dst + 32, zip3_avx2<1>(x, y, x, y));
    store32(dst + 64, zip3_avx2<2>(x, y, x, y));
}

// Pixels per 32-byte block and the reach of one, as x86::block16.
template <int P>
struct block32 {
    static constexpr int pixels = P == 1 ? 32 : 16;
    static constexpr int interior_reach = pixels + 1;
    static constexpr int last_row_reach = pixels;
};

// ---- 4-pixel color steps for the end of a row, with 16-byte byte shuffles.

// Source bytes 0 .. 11 at p, four color pixels, in the low 12 bytes of a register.
inline __m128i load12(const uint8_t* p)
{
    return _mm_unpacklo_epi64(x86::load8(p), x86::load4(p + 8));
}

// Controls that interleave four pixels a with four averages b into 24 result bytes: chunk 0
// gives result bytes 0 .. 15, chunk 1 bytes 16 .. 23 in its low half.
struct zip3_quad_shuffles {
    int8_t a[2][16];
    int8_t b[2][16];
};

constexpr zip3_quad_shuffles make_zip3_quad_shuffles()
{
    zip3_quad_shuffles z{};
    for (int c = 0; c < 2; ++c) {
        for (int l = 0; l < 16; ++l) {
            const int j = 16 * c + l;
            const int within = j % 6;
            const auto pick = static_cast<int8_t>(3 * (j / 6) + within % 3);
            z.a[c][l] = j >= 24 || within >= 3 ? int8_t{-128} : pick;
            z.b[c][l] = j >= 24 || within < 3 ? int8_t{-128} : pick;
        }
    }
    return z;
}

alignas(16) constexpr zip3_quad_shuffles kZip3Quad = make_zip3_quad_shuffles();

template <int C>
inline __m128i zip3_quad(__m128i a, __m128i b)
{
    const __m128i ca = _mm_load_si128(reinterpret_cast<const __m128i*>(kZip3Quad.a[C]));
    const __m128i cb = _mm_load_si128(reinterpret_cast<const __m128i*>(kZip3Quad.b[C]));
    return _mm_or_si128(_mm_shuffle_epi8(a, ca), _mm_shuffle_epi8(b, cb));
}

// 4 color pixels into 24 result bytes per result row. Reads pixels 0 .. 4.
inline void interior_block4_color(const uint8_t* src, ptrdiff_t pitch, uint8_t* dst,
                                  ptrdiff_t dst_pitch, __m128i one)
{
    const __m128i s = load12(src);
    const __m128i r = load12(src + 3);
    const __m128i b = load12(src + pitch);
    const __m128i d = load12(src + pitch + 3);
    const __m128i sr = x86::avg2_down(s, r, one);
    const __m128i bd = x86::avg2_down(b, d, one);
    const __m128i sb = x86::avg2_down(s, b, one);
    const __m128i q = x86::avg4_down(s, r, b, d, sr, bd, one);
    x86::store16(dst, zip3_quad<0>(s, sr));
    x86::store8(dst + 16, zip3_quad<1>(s, sr));
    x86::store16(dst + dst_pitch, zip3_quad<0>(sb, q));
    x86::store8(dst + dst_pitch + 16, zip3_quad<1>(sb, q));
}

// 4 color pixels of the last row, each twice. Reads pixels 0 .. 3.
inline void last_row_block4_color(const uint8_t* src, uint8_t* dst)
{
    const __m128i s = load12(src);
    x86::store16(dst, zip3_quad<0>(s, s));
    x86::store8(dst + 16, zip3_quad<1>(s, s));
}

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
    // Narrower steps for what remains, before the plain row takes the last pixels: for gray
    // one of 16, 8 and 4 pixels each; for color 4-pixel steps, which shuffle bytes at a
    // fraction of the cost of the SSE2 8-pixel interleave.
    const __m128i one16 = _mm_set1_epi8(1);
    if constexpr (P == 1) {
        if (i + narrow::interior_reach <= count + 1) {
            x86::interior_block16<1>(src + i, src_pitch, dst + 2 * ptrdiff_t{i}, dst_pitch,
                                     one16);
            i += narrow::pixels;
        }
        i = x86::fill_interior_narrow_gray(src, src_pitch, dst, dst_pitch, i, count, one16);
    } else {
        for (; i + 5 <= count + 1; i += 4)
            interior_block4_color(src + ptrdiff_t{i} * 3, src_pitch, dst + ptrdiff_t{i} * 6,
                                  dst_pitch, one16);
    }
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
    if constexpr (P == 1) {
        if (i + narrow::last_row_reach <= count) {
            x86::last_row_block16<1>(src + i, dst + 2 * ptrdiff_t{i});
            i += narrow::pixels;
        }
        i = x86::repeat_last_row_narrow_gray(src, dst, i, count);
    } else {
        for (; i + 4 <= count; i += 4)
            last_row_block4_color(src + ptrdiff_t{i} * 3, dst + ptrdiff_t{i} * 6);
    }
    repeat_last_row_c<P>(src + ptrdiff_t{i} * P, dst + ptrdiff_t{i} * 2 * P, count - i);
}

template void fill_interior_rows_avx2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                         int) noexcept;
template void fill_interior_rows_avx2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                         int) noexcept;
template void repeat_last_row_avx2<1>(const uint8_t*, uint8_t*, int) noexcept;
template void repeat_last_row_avx2<3>(const uint8_t*, uint8_t*, int) noexcept;

}  // namespace qel
