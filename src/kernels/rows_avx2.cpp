// The AVX2 path for both pixel sizes; this file alone is compiled for AVX2, and its code runs
// only when best_row_path() found the processor and the system ready for it.
#include <immintrin.h>

#include "row_averages.h"
#include "rows.h"
#include "steps_sse2.h"
#include "steps_ssse3.h"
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

struct vec256 {
    using reg = __m256i;
    static reg avg(reg a, reg b) { return _mm256_avg_epu8(a, b); }
    static reg bxor(reg a, reg b) { return _mm256_xor_si256(a, b); }
    static reg bor(reg a, reg b) { return _mm256_or_si256(a, b); }
    static reg band(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_epi8(a, b); }
    static reg one() { return _mm256_set1_epi8(1); }
};

// N = 32 gray pixels per step, K row pairs per sweep, as gray_step_sse2.
template <int N, int K>
struct gray_step_avx2 {
    static_assert(N == 32);
    static constexpr int pixels = N;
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

    static void store_upper(uint8_t* d, const row& upper)
    {
        store_zip(d, upper.s, right_average(upper));
    }

    static void store_lower(uint8_t* d, const row& upper, const row& lower)
    {
        store_zip(d, below_average<vec256>(upper.s, lower.s), quad_average(upper, lower));
    }

    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        const __m256i s = load(p);
        store_zip(d0, s, s);
        store_zip(d1, s, s);
    }
};


// N = 16 color pixels per step, K row pairs per sweep: the 96 bytes of a result row are three
// registers, each two chunks of steps_ssse3.h side by side, so that every shuffle stays
// within its 128-bit half and no byte crosses between halves.
template <int N, int K>
struct color_step_avx2 {
    static_assert(N == 16);
    static constexpr int pixels = N;
    static constexpr int pixel_bytes = 3;
    static constexpr int pairs_per_sweep = K;

    // Chunks 2U and 2U + 1 of the plan, whose windows are contiguous 16-byte loads.
    template <bool Doubled, int U>
    static __m256i window(const uint8_t* p)
    {
        constexpr const color_plan& plan = kColorPlan<16, Doubled>;
        static_assert(plan.chunk[2 * U].hi == plan.chunk[2 * U].lo + 8 &&
                      plan.chunk[2 * U + 1].hi == plan.chunk[2 * U + 1].lo + 8);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p + plan.chunk[2 * U].lo)),
                                       load16(p + plan.chunk[2 * U + 1].lo), 1);
    }

    static __m256i control(const int8_t* p)
    {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }

    template <int U>
    static row_terms<vec256> terms(const uint8_t* p)
    {
        const __m256i v = window<false, U>(p);
        return terms_of<vec256>(_mm256_shuffle_epi8(v, control(kColorPlan<16, false>.e + 32 * U)),
                                _mm256_shuffle_epi8(v, control(kColorPlan<16, false>.f + 32 * U)));
    }

    template <int U, int k = 0>
    [[gnu::always_inline]] static void sweep_register(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                                      ptrdiff_t dp, const row_terms<vec256>& upper)
    {
        // The upper result row first, as in sweep_pairs (vector_plane.h).
        store32(d + 32 * U, right_average(upper));
        const row_terms<vec256> lower = terms<U>(s + sp);
        store32(d + dp + 32 * U, quad_average(upper, lower));
        if constexpr (k + 1 < K)
            sweep_register<U, k + 1>(s + sp, sp, d + 2 * dp, dp, lower);
    }

    template <int Kn, int U = 0>
    [[gnu::always_inline]] static void sweep(const uint8_t* s, ptrdiff_t sp, uint8_t* d,
                                             ptrdiff_t dp)
    {
        static_assert(Kn == K || Kn == 1);
        color_step_avx2<N, Kn>::template sweep_register<U>(s, sp, d, dp, terms<U>(s));
        if constexpr (U < 2)
            sweep<Kn, U + 1>(s, sp, d, dp);
    }

    template <int U = 0>
    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        const __m256i v =
            _mm256_shuffle_epi8(window<true, U>(p), control(kColorPlan<16, true>.e + 32 * U));
        store32(d0 + 32 * U, v);
        store32(d1 + 32 * U, v);
        if constexpr (U < 2)
            store_doubled<U + 1>(d0, d1, p);
    }
};

// Row pairs per sweep of the AVX2 steps. The 64-bit target has sixteen vector registers. The
// 32-bit one has eight, and there a sweep of more than one pair spills row terms to the stack
// inside the loop; with one pair the only stack reads in the loop are of constants (the
// shuffle controls, the ones) that GCC keeps in stack slots, one load each, as reading them
// from their tables would be.
#if defined(__x86_64__)
constexpr int kGrayPairs = 2;
constexpr int kColorPairs = 4;
#else
constexpr int kGrayPairs = 1;
constexpr int kColorPairs = 1;
#endif

}  // namespace

template <int P>
void fill_result_avx2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept
{
    // Below a full AVX2 step, the 16-byte steps of the SSE2 (gray) and SSSE3 (color) paths.
    if constexpr (P == 1)
        fill_result_widest<gray_step_avx2<32, kGrayPairs>, gray_step_sse2<16, 2>,
                           gray_step_sse2<8, 2>, gray_step_sse2<4, 2>, gray_step_sse2<2, 2>>(
            src, src_pitch, dst, dst_pitch, w, h);
    else
        fill_result_widest<color_step_avx2<16, kColorPairs>, color_step_ssse3<8, 4>,
                           color_step_ssse3<4, 4>, color_step_ssse3<2, 4>>(
            src, src_pitch, dst, dst_pitch, w, h);
}

template void fill_result_avx2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;
template void fill_result_avx2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;

}  // namespace qel
