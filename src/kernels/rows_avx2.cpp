// The AVX2 path for both pixel sizes; this file alone is compiled for AVX2, and its code runs
// only when best_row_path() found the processor and the system ready for it.
#include <immintrin.h>

#include "gray_step.h"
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

// The lanes of the gray step (gray_step.h) of 32 pixels.
struct gray_lanes_avx2 : averages<vec256> {
    static constexpr int pixels = 32;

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
};

// The lanes of the color step (steps_ssse3.h) of 16 pixels: the 96 bytes of a result row are
// three registers, each two chunks of the plan side by side, so that every shuffle stays within
// its 128-bit half and no byte crosses between halves.
struct color_lanes_avx2 {
    using vec = vec256;
    static constexpr int pixels = 16;
    static constexpr int bytes = 32;
    static constexpr int units = 3;
    static_assert(kColorPlan<16, false>.chunks == 2 * units);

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

    static __m256i shuffle(__m256i v, const int8_t* control)
    {
        return _mm256_shuffle_epi8(
            v, _mm256_load_si256(reinterpret_cast<const __m256i*>(control)));
    }

    template <int U>
    static void store(uint8_t* d, __m256i v)
    {
        store32(d + 32 * U, v);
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
        fill_plane<gray_step<gray_lanes_avx2, kGrayPairs>, gray_step_sse2<16, 2>,
                   gray_step_sse2<8, 2>, gray_step_sse2<4, 2>, gray_step_sse2<2, 2>>(
            src, src_pitch, dst, dst_pitch, w, h);
    else
        fill_plane<color_step<color_lanes_avx2, kColorPairs>, color_step_ssse3<8, 4>,
                   color_step_ssse3<4, 4>, color_step_ssse3<2, 4>>(src, src_pitch, dst,
                                                                   dst_pitch, w, h);
}

template void fill_result_avx2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;
template void fill_result_avx2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;

}  // namespace qel
