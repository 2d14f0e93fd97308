// The SSE2 path for both pixel sizes: the x86 baseline, on 64-bit and 32-bit targets alike.
#include <emmintrin.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "row_averages.h"
#include "rows.h"
#include "rows_c.h"
#include "steps_sse2.h"
#include "vector_plane.h"

namespace qel {
namespace {

// 3-byte pixels with SSE2 alone: no byte shuffle, so the interleave is built from shifts.
//
// A result row of 3-byte pixels interleaves two source-layout rows a and b pixel by pixel
// (a = s and b = (s+r)>>1 for the upper result row, and so on):
//
//     source   a0 a1 a2 a3 ...       result   a0 b0 a1 b1 a2 b2 ...   (each a 3-byte pixel)
//              b0 b1 b2 b3 ...
//
// Pixel i of a moves from byte 3i to byte 6i, pixel i of b from 3i to 6i + 3: pixel i + 1 of a
// and pixel i of b move by the same 3i + 3 bytes. So a and b are first blended, e holding a's
// even pixels and b's odd ones and f the rest:
//
//     e   a0 b1 a2 b3 ...            f   b0 a1 b2 a3 ...
//
// and each shift distance then moves an a pixel and the b pixel before it in one register.
// Every 16-byte result register is a few shifted, masked copies of windows of e and f, ORed.

// How the result bytes of N pixels (N = 16, 8 or 4) are built from the source side: cut into
// pieces of B bytes (16, or 8 for the paired rows below), each piece the OR of a few terms, a
// term being a source piece of B bytes of e or f, shifted and masked.
struct zip3_term {
    alignas(16) uint8_t mask[16];
    int side;     // 0: e, 1: f
    int window;   // the source piece
    int shift;    // bytes toward the end of the piece; negative: toward its start
    bool masked;  // false where the shift alone leaves exactly the wanted bytes
};

struct zip3_pieces {
    static constexpr int kMaxTerms = 8;
    int count;
    int terms[12];
    zip3_term term[12][kMaxTerms];
    bool fits;   // every term found room in kMaxTerms
};

// The 6N result bytes in pieces of B bytes from the source pieces of B bytes that start at
// start[0 .. sources - 1]. Pieces of 8 bytes are paired: the mask also covers the same bytes of
// the register's high half.
constexpr zip3_pieces plan_zip3_pieces(int n, int piece_bytes, const int* start, int sources)
{
    const int B = piece_bytes;
    zip3_pieces z{};
    z.count = (6 * n + B - 1) / B;
    z.fits = true;
    for (int k = 0; k < z.count; ++k) {
        for (int l = 0; l < B && B * k + l < 6 * n; ++l) {
            const int j = B * k + l;       // result byte
            const int i = j / 6;           // source pixel
            const bool from_b = j % 6 >= 3;
            const int p = 3 * i + j % 3;   // its source byte
            const int side = (i % 2 == 0) != from_b ? 0 : 1;
            // The source piece holding p with the shortest shift.
            int window = -1;
            int shift = 0;
            for (int w = 0; w < sources; ++w) {
                const int q = p - start[w];
                if (q < 0 || q >= B)
                    continue;
                const int d = l - q;
                if (window < 0 || (d < 0 ? -d : d) < (shift < 0 ? -shift : shift)) {
                    window = w;
                    shift = d;
                }
            }
            int t = 0;
            while (t < z.terms[k] && (z.term[k][t].side != side || z.term[k][t].window != window ||
                                      z.term[k][t].shift != shift))
                ++t;
            if (t == z.terms[k]) {
                if (t == zip3_pieces::kMaxTerms) {
                    z.fits = false;
                    return z;
                }
                z.term[k][t].side = side;
                z.term[k][t].window = window;
                z.term[k][t].shift = shift;
                ++z.terms[k];
            }
            z.term[k][t].mask[l] = 0xff;
            if (B == 8)
                z.term[k][t].mask[l + 8] = 0xff;
        }
        for (int t = 0; t < z.terms[k]; ++t) {
            zip3_term& m = z.term[k][t];
            m.masked = false;
            for (int l = 0; l < B; ++l) {
                const bool shifted_in = l - m.shift >= 0 && l - m.shift < B;
                if ((m.mask[l] != 0) != shifted_in)
                    m.masked = true;
            }
        }
    }
    return z;
}

// The source windows whose averages are computed (offsets in bytes), and the two ways of
// building the result from them: 16-byte registers of one result row from the windows, and
// (N = 16 or 8) paired 8-byte pieces of both rows from the windows' 8-byte chunks.
struct zip3_plan {
    int windows;
    int offset[3];
    alignas(16) uint8_t even[3][16];   // 0xff where a window byte belongs to an even pixel
    zip3_pieces registers;
    int chunks;   // chunk c is bytes 0 .. 7 (c even) or 8 .. 15 (c odd) of window c / 2
    zip3_pieces pairs;
};

constexpr zip3_plan make_zip3_plan(int n)
{
    zip3_plan z{};
    z.windows = n == 16 ? 3 : n == 8 ? 2 : 1;
    for (int w = 0; w < z.windows; ++w) {
        z.offset[w] = n == 16 ? 16 * w : 8 * w;
        for (int q = 0; q < 16; ++q)
            z.even[w][q] = (z.offset[w] + q) / 3 % 2 == 0 ? 0xff : 0;
    }
    z.registers = plan_zip3_pieces(n, 16, z.offset, z.windows);
    z.chunks = 2 * z.windows;
    int chunk_start[6] = {};
    for (int c = 0; c < z.chunks; ++c)
        chunk_start[c] = z.offset[c / 2] + 8 * (c % 2);
    z.pairs = plan_zip3_pieces(n, 8, chunk_start, z.chunks);
    return z;
}

template <int N>
inline constexpr zip3_plan kZip3Plan = make_zip3_plan(N);

static_assert(kZip3Plan<16>.registers.fits && kZip3Plan<8>.registers.fits &&
              kZip3Plan<4>.registers.fits);
static_assert(kZip3Plan<16>.pairs.fits && kZip3Plan<8>.pairs.fits);

// Term T of piece H: shifted by whole bytes of the register, or, for the paired pieces, of
// each 64-bit lane on its own.
template <int N, bool Paired, int H, int T>
[[gnu::always_inline]] inline __m128i zip3_term_of(const __m128i* e, const __m128i* f)
{
    constexpr const zip3_pieces& z = Paired ? kZip3Plan<N>.pairs : kZip3Plan<N>.registers;
    constexpr const zip3_term& t = z.term[H][T];
    __m128i v = t.side == 0 ? e[t.window] : f[t.window];
    // A byte shift takes an immediate: the count is a constant of its own, so that it stays
    // one without optimisation, not only once this function has been inlined.
    constexpr int shift = t.shift;
    if constexpr (Paired && shift > 0)
        v = _mm_slli_epi64(v, 8 * shift);
    else if constexpr (Paired && shift < 0)
        v = _mm_srli_epi64(v, -8 * shift);
    else if constexpr (shift > 0)
        v = _mm_slli_si128(v, shift);
    else if constexpr (shift < 0)
        v = _mm_srli_si128(v, -shift);
    if constexpr (t.masked)
        v = _mm_and_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(t.mask)));
    return v;
}

// Piece H of N interleaved pixels, from the blended windows (or chunks) e and f.
template <int N, bool Paired, int H, int T = 0>
[[gnu::always_inline]] inline __m128i zip3_piece(const __m128i* e, const __m128i* f)
{
    constexpr const zip3_pieces& z = Paired ? kZip3Plan<N>.pairs : kZip3Plan<N>.registers;
    const __m128i v = zip3_term_of<N, Paired, H, T>(e, f);
    if constexpr (T + 1 < z.terms[H])
        return _mm_or_si128(v, zip3_piece<N, Paired, H, T + 1>(e, f));
    else
        return v;
}

// Stores the 6N result bytes that interleave a and b, given as their blended windows.
template <int N, int... K>
[[gnu::always_inline]] inline void store_zip3(uint8_t* dst, const __m128i* e, const __m128i* f,
                                              std::integer_sequence<int, K...>)
{
    if constexpr (N == 4) {
        store16(dst, zip3_piece<4, false, 0>(e, f));
        store8(dst + 16, zip3_piece<4, false, 1>(e, f));
    } else {
        (store16(dst + 16 * K, zip3_piece<N, false, K>(e, f)), ...);
    }
}

template <int N>
[[gnu::always_inline]] inline void store_zip3(uint8_t* dst, const __m128i* e, const __m128i* f)
{
    store_zip3<N>(dst, e, f, std::make_integer_sequence<int, kZip3Plan<N>.registers.count>{});
}

// Both result rows at once: 64-bit lanes shift on their own, so a register can carry 8 bytes of
// the upper result row in its low half and the same 8 bytes of the lower one in its high half,
// and each shift, mask and OR then serves both rows. The source side is cut into 8-byte chunks
// of e and f in the same pairing; two 8-byte result pieces make a 16-byte store per row.
template <int N, int... K>
[[gnu::always_inline]] inline void store_zip3_pair(uint8_t* dst, ptrdiff_t dst_pitch,
                                                   const __m128i* e, const __m128i* f,
                                                   std::integer_sequence<int, K...>)
{
    const auto store = [&](auto k) {
        const __m128i first = zip3_piece<N, true, 2 * k>(e, f);
        const __m128i second = zip3_piece<N, true, 2 * k + 1>(e, f);
        store16(dst + 16 * k, _mm_unpacklo_epi64(first, second));
        store16(dst + dst_pitch + 16 * k, _mm_unpackhi_epi64(first, second));
    };
    (store(std::integral_constant<int, K>{}), ...);
}

// Chunks of e and f from the windows of both rows, then the 6N result bytes of each row.
template <int N, int... C>
[[gnu::always_inline]] inline void store_zip3_pair(uint8_t* dst, ptrdiff_t dst_pitch,
                                                   const __m128i* e_top, const __m128i* f_top,
                                                   const __m128i* e_bottom,
                                                   const __m128i* f_bottom,
                                                   std::integer_sequence<int, C...>)
{
    const auto chunk = [](__m128i top, __m128i bottom, int c) {
        return c % 2 == 0 ? _mm_unpacklo_epi64(top, bottom) : _mm_unpackhi_epi64(top, bottom);
    };
    const __m128i e[] = {chunk(e_top[C / 2], e_bottom[C / 2], C)...};
    const __m128i f[] = {chunk(f_top[C / 2], f_bottom[C / 2], C)...};
    store_zip3_pair<N>(dst, dst_pitch, e, f,
                       std::make_integer_sequence<int, kZip3Plan<N>.pairs.count / 2>{});
}

// e and f of window w from its bytes of a and of b.
template <int N>
[[gnu::always_inline]] inline void blend_zip3(int w, __m128i a, __m128i b, __m128i* e,
                                              __m128i* f)
{
    const __m128i even =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kZip3Plan<N>.even[w]));
    // a ^ b on even pixels, zero on odd ones: it turns b into e and a into f.
    const __m128i flip = _mm_and_si128(_mm_xor_si128(a, b), even);
    e[w] = _mm_xor_si128(b, flip);
    f[w] = _mm_xor_si128(a, flip);
}

// Source bytes 0 .. 11 at p, four color pixels, in the low 12 bytes of a register.
inline __m128i load12(const uint8_t* p)
{
    return _mm_unpacklo_epi64(load8(p), load4(p + 8));
}

template <int N>
[[gnu::always_inline]] inline __m128i load_window(const uint8_t* p)
{
    if constexpr (N == 4)
        return load12(p);
    else
        return load16(p);
}

// The averages of source window w, blended for both result rows.
template <int N, int W>
[[gnu::always_inline]] inline void interior_window_color(const uint8_t* src, ptrdiff_t pitch,
                                                         __m128i* e_top, __m128i* f_top,
                                                         __m128i* e_bottom, __m128i* f_bottom)
{
    const uint8_t* p = src + kZip3Plan<N>.offset[W];
    const row_terms<vec128> upper = terms_of<vec128>(load_window<N>(p), load_window<N>(p + 3));
    const row_terms<vec128> lower =
        terms_of<vec128>(load_window<N>(p + pitch), load_window<N>(p + pitch + 3));
    blend_zip3<N>(W, upper.s, right_average(upper), e_top, f_top);
    blend_zip3<N>(W, below_average<vec128>(upper.s, lower.s), quad_average(upper, lower),
                  e_bottom, f_bottom);
}

template <int N, int... W>
[[gnu::always_inline]] inline void interior_block_color(const uint8_t* src, ptrdiff_t pitch,
                                                        uint8_t* dst, ptrdiff_t dst_pitch,
                                                        std::integer_sequence<int, W...>)
{
    __m128i e_top[3], f_top[3], e_bottom[3], f_bottom[3];
    (interior_window_color<N, W>(src, pitch, e_top, f_top, e_bottom, f_bottom), ...);
    if constexpr (N == 4) {
        store_zip3<N>(dst, e_top, f_top);
        store_zip3<N>(dst + dst_pitch, e_bottom, f_bottom);
    } else {
        store_zip3_pair<N>(dst, dst_pitch, e_top, f_top, e_bottom, f_bottom,
                           std::make_integer_sequence<int, kZip3Plan<N>.chunks>{});
    }
}

// N color pixels: 6N result bytes in each of the two result rows. The averages are computed
// once per source window. Reads pixels 0 .. N.
template <int N>
[[gnu::always_inline]] inline void interior_block_color(const uint8_t* src, ptrdiff_t pitch,
                                                        uint8_t* dst, ptrdiff_t dst_pitch)
{
    interior_block_color<N>(src, pitch, dst, dst_pitch,
                            std::make_integer_sequence<int, kZip3Plan<N>.windows>{});
}

template <int N, int... W>
[[gnu::always_inline]] inline void last_row_block_color(const uint8_t* src, uint8_t* dst0,
                                                        uint8_t* dst1,
                                                        std::integer_sequence<int, W...>)
{
    const __m128i s[] = {load_window<N>(src + kZip3Plan<N>.offset[W])...};
    store_zip3<N>(dst0, s, s);
    store_zip3<N>(dst1, s, s);
}

// N color pixels per step (16, 8 or 4) for the plane loop. Each row pair is built from its own
// four loads: a row's averages in source layout, for all of a step's windows, take more
// registers than could be kept for the next pair. So a sweep fills one pair (K = 1): two pairs
// per sweep only added write streams, and took 1.6x as long at 1920 x 1080 in the benchmark.
template <int N, int K>
struct color_step_sse2 {
    static constexpr int pixels = N;
    static constexpr int pixel_bytes = 3;
    static constexpr int pairs_per_sweep = K;

    template <int Kn>
    [[gnu::always_inline]] static void sweep(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                             ptrdiff_t dp)
    {
        for (int k = 0; k < Kn; ++k)
            interior_block_color<N>(s + k * sp, sp, d + 2 * k * dp, dp);
    }

    // The last row, each pixel twice, into both last result rows: the interleave of the row
    // with itself, so e and f are both the row. Reads pixels 0 .. N - 1.
    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        last_row_block_color<N>(p, d0, d1,
                                std::make_integer_sequence<int, kZip3Plan<N>.windows>{});
    }
};

}  // namespace

template <int P>
void fill_result_sse2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept
{
    if constexpr (P == 1) {
        fill_plane<gray_step_sse2<16, 2>, gray_step_sse2<8, 2>, gray_step_sse2<4, 2>,
                   gray_step_sse2<2, 2>>(src, src_pitch, dst, dst_pitch, w, h);
    } else {
        // Color steps come down to 4 pixels; narrower regions take the plain rows.
        if (w - 1 >= 4)
            fill_plane<color_step_sse2<16, 1>, color_step_sse2<8, 1>, color_step_sse2<4, 1>>(
                src, src_pitch, dst, dst_pitch, w, h);
        else
            fill_result_c<3>(src, src_pitch, dst, dst_pitch, w, h);
    }
}

template void fill_result_sse2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;
template void fill_result_sse2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;

}  // namespace qel
