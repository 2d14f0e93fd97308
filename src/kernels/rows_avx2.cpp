// The AVX2 path for both pixel sizes; this file alone is compiled for AVX2, and its code runs
// only when best_row_path() found the processor and the system ready for it.
#include <immintrin.h>

#include "rows.h"
#include "rows_c.h"
#include "rows_x86.h"
#include "steps128.h"
#include "vector_plane.h"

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

// As x86::averages, on 32 bytes.
struct averages32 {
    __m256i right, below, quad;
};

inline averages32 averages(__m256i s, __m256i r, __m256i b, __m256i d, __m256i one)
{
    const __m256i u = _mm256_avg_epu8(s, r);
    const __m256i v = _mm256_avg_epu8(b, d);
    const __m256i sr_diff = _mm256_xor_si256(s, r);
    const __m256i odd = _mm256_or_si256(_mm256_or_si256(sr_diff, _mm256_xor_si256(b, d)),
                                        _mm256_xor_si256(u, v));
    return {_mm256_sub_epi8(u, _mm256_and_si256(sr_diff, one)), avg2_down(s, b, one),
            _mm256_sub_epi8(_mm256_avg_epu8(u, v), _mm256_and_si256(odd, one))};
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
    const averages32 a = averages(s, r, b, d, one);
    return {s, a.right, a.below, a.quad};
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

// 16 color pixels of the last row, each twice. Reads pixels 0 .. 15.
inline void last_row_block16_color(const uint8_t* src, uint8_t* dst)
{
    const __m256i x = load32(src);
    const __m256i y = load32(src + 16);
    store32(dst, zip3_avx2<0>(x, y, x, y));
    store32(dst + 32, zip3_avx2<1>(x, y, x, y));
    store32(dst + 64, zip3_avx2<2>(x, y, x, y));
}

// ---- 4-pixel color steps for the end of a row, with 16-byte byte shuffles.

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
    const __m128i s = x86::load12(src);
    const __m128i r = x86::load12(src + 3);
    const __m128i b = x86::load12(src + pitch);
    const __m128i d = x86::load12(src + pitch + 3);
    const x86::averages16 a = x86::averages(s, r, b, d, one);
    x86::store16(dst, zip3_quad<0>(s, a.right));
    x86::store8(dst + 16, zip3_quad<1>(s, a.right));
    x86::store16(dst + dst_pitch, zip3_quad<0>(a.below, a.quad));
    x86::store8(dst + dst_pitch + 16, zip3_quad<1>(a.below, a.quad));
}

// 4 color pixels of the last row, each twice. Reads pixels 0 .. 3.
inline void last_row_block4_color(const uint8_t* src, uint8_t* dst)
{
    const __m128i s = x86::load12(src);
    x86::store16(dst, zip3_quad<0>(s, s));
    x86::store8(dst + 16, zip3_quad<1>(s, s));
}

void fill_interior_rows_color(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                              ptrdiff_t dst_pitch, int count) noexcept
{
    const __m256i one = _mm256_set1_epi8(1);
    int i = 0;
    for (; i + 17 <= count + 1; i += 16)
        interior_block16_color(src + ptrdiff_t{i} * 3, src_pitch, dst + ptrdiff_t{i} * 6,
                               dst_pitch, one);
    // 4-pixel steps for what remains, which shuffle bytes at a fraction of the cost of the SSE2
    // 8-pixel interleave, before the plain row takes the last pixels.
    const __m128i one16 = _mm_set1_epi8(1);
    for (; i + 5 <= count + 1; i += 4)
        interior_block4_color(src + ptrdiff_t{i} * 3, src_pitch, dst + ptrdiff_t{i} * 6,
                              dst_pitch, one16);
    fill_interior_rows_c<3>(src + ptrdiff_t{i} * 3, src_pitch, dst + ptrdiff_t{i} * 6, dst_pitch,
                            count - i);
}

void repeat_last_row_color(const uint8_t* src, uint8_t* dst, int count) noexcept
{
    int i = 0;
    for (; i + 16 <= count; i += 16)
        last_row_block16_color(src + ptrdiff_t{i} * 3, dst + ptrdiff_t{i} * 6);
    for (; i + 4 <= count; i += 4)
        last_row_block4_color(src + ptrdiff_t{i} * 3, dst + ptrdiff_t{i} * 6);
    repeat_last_row_c<3>(src + ptrdiff_t{i} * 3, dst + ptrdiff_t{i} * 6, count - i);
}

struct vec256 {
    using reg = __m256i;
    static reg avg(reg a, reg b) { return _mm256_avg_epu8(a, b); }
    static reg bxor(reg a, reg b) { return _mm256_xor_si256(a, b); }
    static reg bor(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg band(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_epi8(a, b); }
    static reg one() { return _mm256_set1_epi8(1); }
};

// 32 gray pixels per step, K row pairs per sweep, as gray_step128.
template <int K>
struct gray_step256 {
    static constexpr int pixels = 32;
    static constexpr int pixel_bytes = 1;
    static constexpr int pairs_per_sweep = K;
    using row = row_terms<vec256>;

    // 32 pixels with their 8-byte quarters in the order 0, 2, 1, 3: the unpacks interleave
    // within each 128-bit half, which then gives the result bytes in order. One permute per
    // loaded row serves the two result row pairs that the row takes part in.
    static __m256i load(const uint8_t* p) { return _mm256_permute4x64_epi64(load32(p), 0xD8); }

    // The 64 bytes that interleave a (even bytes) and b (odd ones), each loaded by load().
    static void store_zip(uint8_t* d, __m256i a, __m256i b)
    {
        store32(d, _mm256_unpacklo_epi8(a, b));
        store32(d + 32, _mm256_unpackhi_epi8(a, b));
    }

    static row load_row(const uint8_t* p) { return terms_of<vec256>(load(p), load(p + 1)); }

    static void store_pair(uint8_t* d, ptrdiff_t dp, const row& upper, const row& lower)
    {
        store_zip(d, upper.s, right_average(upper));
        store_zip(d + dp, below_average<vec256>(upper.s, lower.s), quad_average(upper, lower));
    }

    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        const __m256i s = load(p);
        store_zip(d0, s, s);
        store_zip(d1, s, s);
    }
};

}  // namespace

template <int P>
void fill_result_avx2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept
{
    if constexpr (P == 1) {
        // The widest step that fits the w - 1 interior pixels of a row.
        const int n = w - 1;
        if (n >= 32)
            fill_result_with<gray_step256<2>>(src, src_pitch, dst, dst_pitch, w, h);
        else if (n >= 16)
            fill_result_with<gray_step128<16, 2>>(src, src_pitch, dst, dst_pitch, w, h);
        else if (n >= 8)
            fill_result_with<gray_step128<8, 2>>(src, src_pitch, dst, dst_pitch, w, h);
        else if (n >= 4)
            fill_result_with<gray_step128<4, 2>>(src, src_pitch, dst, dst_pitch, w, h);
        else
            fill_result_c<1>(src, src_pitch, dst, dst_pitch, w, h);
    } else {
        fill_result_by_rows<3, fill_interior_rows_color, repeat_last_row_color>(
            src, src_pitch, dst, dst_pitch, w, h);
    }
}

template void fill_result_avx2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;
template void fill_result_avx2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;

}  // namespace qel
