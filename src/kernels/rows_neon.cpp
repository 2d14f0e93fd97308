// The NEON path for both pixel sizes: part of every 64-bit Arm processor, so chosen with no
// question asked of the processor.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "gray_step.h"
#include "rows.h"
#include "vector_plane.h"

namespace qel {
namespace {

// NEON has the rule's own arithmetic: its halving add is the truncating (a + b) >> 1, and the
// 4-sample sum fits a widening add and a narrowing shift. So the averages here are one or two
// instructions each, and the corrections of row_averages.h, which rebuild truncation from the
// rounding average of x86, have nothing to do.
//
//     s  r    ->    s                 vhadd(s, r)
//     b  d          vhadd(s, b)       ((s + r) + (b + d)) >> 2, the sums in 16 bits
//
// Two register widths: 16 samples (Q registers), and 8 samples (D registers), of which the
// narrow steps use the first 4 or 2.
struct q_lanes {
    using reg = uint8x16_t;
    struct wide {
        uint16x8_t lo, hi;
    };
    static reg half(reg a, reg b) { return vhaddq_u8(a, b); }
    static wide add_wide(reg a, reg b)
    {
        return {vaddl_u8(vget_low_u8(a), vget_low_u8(b)), vaddl_high_u8(a, b)};
    }
    static reg quarter(const wide& a, const wide& b)
    {
        return vshrn_high_n_u16(vshrn_n_u16(vaddq_u16(a.lo, b.lo), 2), vaddq_u16(a.hi, b.hi), 2);
    }
};

struct d_lanes {
    using reg = uint8x8_t;
    struct wide {
        uint16x8_t v;
    };
    static reg half(reg a, reg b) { return vhadd_u8(a, b); }
    static wide add_wide(reg a, reg b) { return {vaddl_u8(a, b)}; }
    static reg quarter(const wide& a, const wide& b) { return vshrn_n_u16(vaddq_u16(a.v, b.v), 2); }
};

template <int N>
using lanes_for = std::conditional_t<N == 16, q_lanes, d_lanes>;

// What one source row contributes at a position, worked out once for the result rows above and
// below it: the samples s, (s + r) >> 1 with the right neighbour r, and s + r in 16 bits.
template <class V>
struct row_sums {
    typename V::reg s, half;
    typename V::wide sum;
};

template <class V>
inline row_sums<V> sums_of(typename V::reg s, typename V::reg r)
{
    return {s, V::half(s, r), V::add_wide(s, r)};
}

// (s + b) >> 1 and (s + r + b + d) >> 2 from the sums of a row and of the row below it.
template <class V>
inline typename V::reg below_half(const row_sums<V>& upper, const row_sums<V>& lower)
{
    return V::half(upper.s, lower.s);
}

template <class V>
inline typename V::reg quad_quarter(const row_sums<V>& upper, const row_sums<V>& lower)
{
    return V::quarter(upper.sum, lower.sum);
}

// The lanes of the gray step (gray_step.h) of N pixels (16, 8, 4 or 2). A result row
// interleaves two source-layout rows a and b sample by sample, which is what a two-register
// store does.
template <int N>
struct gray_lanes_neon {
    static_assert(N == 16 || N == 8 || N == 4 || N == 2);
    static constexpr int pixels = N;
    using V = lanes_for<N>;
    using reg = typename V::reg;
    using row = row_sums<V>;

    static row row_of(reg s, reg r) { return sums_of<V>(s, r); }
    static reg right(const row& upper) { return upper.half; }
    static reg below(const row& upper, const row& lower) { return below_half(upper, lower); }
    static reg quad(const row& upper, const row& lower) { return quad_quarter(upper, lower); }

    // Loads read their own N bytes and no more.
    static reg load(const uint8_t* p)
    {
        if constexpr (N == 16) {
            return vld1q_u8(p);
        } else if constexpr (N == 8) {
            return vld1_u8(p);
        } else if constexpr (N == 4) {
            uint32_t v;
            std::memcpy(&v, p, sizeof v);
            return vreinterpret_u8_u32(vdup_n_u32(v));
        } else {
            uint16_t v;
            std::memcpy(&v, p, sizeof v);
            return vreinterpret_u8_u16(vdup_n_u16(v));
        }
    }

    // The 2N bytes a0 b0 a1 b1 ...
    static void store_zip(uint8_t* d, reg a, reg b)
    {
        if constexpr (N == 16) {
            vst2q_u8(d, (uint8x16x2_t{{a, b}}));
        } else if constexpr (N == 8) {
            vst2_u8(d, (uint8x8x2_t{{a, b}}));
        } else if constexpr (N == 4) {
            vst1_u8(d, vzip1_u8(a, b));
        } else {
            const uint32_t v = vget_lane_u32(vreinterpret_u32_u8(vzip1_u8(a, b)), 0);
            std::memcpy(d, &v, sizeof v);
        }
    }
};

// N color pixels (16, 8, 4 or 2) per step, K row pairs per sweep. A de-interleaving load splits
// the pixels into three planes of samples 0, 1 and 2, each averaged as gray; a result row then
// takes, plane by plane, the lanes of a and b alternately (a zip) and an interleaving store puts
// the three planes back together:
//
//     plane k of a   a0 a1 a2 ...    zip    a0 b0 a1 b1 a2 b2 ...   (result pixels 0, 1, 2, ...)
//     plane k of b   b0 b1 b2 ...
template <int N, int K>
struct color_step_neon : row_sweep<color_step_neon<N, K>> {
    static_assert(N == 16 || N == 8 || N == 4 || N == 2);
    static constexpr int pixels = N;
    static constexpr int pixel_bytes = 3;
    static constexpr int pairs_per_sweep = K;
    using V = lanes_for<N>;
    using reg = typename V::reg;
    using planes = std::conditional_t<N == 16, uint8x16x3_t, uint8x8x3_t>;
    struct row {
        row_sums<V> plane[3];
    };

    // Pixel I into lane I. One function per lane, since clang's lane intrinsics are macros
    // that a pack cannot be expanded through.
    template <int I>
    static void load_lane(const uint8_t* p, uint8x8x3_t& v)
    {
        v = vld3_lane_u8(p + 3 * I, v, I);
    }

    template <int I>
    static void store_lane(uint8_t* d, const uint8x8x3_t& v)
    {
        vst3_lane_u8(d + 3 * I, v, I);
    }

    template <int... I>
    static uint8x8x3_t load_lanes(const uint8_t* p, std::integer_sequence<int, I...>)
    {
        uint8x8x3_t v{{vdup_n_u8(0), vdup_n_u8(0), vdup_n_u8(0)}};
        (load_lane<I>(p, v), ...);
        return v;
    }

    // The N pixels at p as planes; reads their 3N bytes and no more.
    static planes load(const uint8_t* p)
    {
        if constexpr (N == 16)
            return vld3q_u8(p);
        else if constexpr (N == 8)
            return vld3_u8(p);
        else
            return load_lanes(p, std::make_integer_sequence<int, N>{});
    }

    template <int... I>
    static void store_lanes(uint8_t* d, const uint8x8x3_t& v, std::integer_sequence<int, I...>)
    {
        (store_lane<I>(d, v), ...);
    }

    // The 2N result pixels, 6N bytes, that interleave the pixels of a and b.
    static void store_zip3(uint8_t* d, const reg (&a)[3], const reg (&b)[3])
    {
        if constexpr (N == 16) {
            vst3q_u8(d, (uint8x16x3_t{{vzip1q_u8(a[0], b[0]), vzip1q_u8(a[1], b[1]),
                                       vzip1q_u8(a[2], b[2])}}));
            vst3q_u8(d + 48, (uint8x16x3_t{{vzip2q_u8(a[0], b[0]), vzip2q_u8(a[1], b[1]),
                                            vzip2q_u8(a[2], b[2])}}));
        } else {
            const uint8x8x3_t first{
                {vzip1_u8(a[0], b[0]), vzip1_u8(a[1], b[1]), vzip1_u8(a[2], b[2])}};
            if constexpr (N == 8) {
                vst3_u8(d, first);
                vst3_u8(d + 24, (uint8x8x3_t{{vzip2_u8(a[0], b[0]), vzip2_u8(a[1], b[1]),
                                              vzip2_u8(a[2], b[2])}}));
            } else if constexpr (N == 4) {
                vst3_u8(d, first);
            } else {
                store_lanes(d, first, std::make_integer_sequence<int, 2 * N>{});
            }
        }
    }

    static row load_row(const uint8_t* p)
    {
        const planes s = load(p);
        const planes r = load(p + 3);
        return {{sums_of<V>(s.val[0], r.val[0]), sums_of<V>(s.val[1], r.val[1]),
                 sums_of<V>(s.val[2], r.val[2])}};
    }

    static void store_upper(uint8_t* d, const row& u)
    {
        const reg a[3] = {u.plane[0].s, u.plane[1].s, u.plane[2].s};
        const reg b[3] = {u.plane[0].half, u.plane[1].half, u.plane[2].half};
        store_zip3(d, a, b);
    }

    static void store_lower(uint8_t* d, const row& u, const row& l)
    {
        const reg a[3] = {below_half(u.plane[0], l.plane[0]), below_half(u.plane[1], l.plane[1]),
                          below_half(u.plane[2], l.plane[2])};
        const reg b[3] = {quad_quarter(u.plane[0], l.plane[0]),
                          quad_quarter(u.plane[1], l.plane[1]),
                          quad_quarter(u.plane[2], l.plane[2])};
        store_zip3(d, a, b);
    }

    static void store_doubled(uint8_t* d0, uint8_t* d1, const uint8_t* p)
    {
        const planes s = load(p);
        const reg a[3] = {s.val[0], s.val[1], s.val[2]};
        store_zip3(d0, a, a);
        store_zip3(d1, a, a);
    }
};

}  // namespace

template <int P>
void fill_result_neon(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept
{
    // Row pairs per sweep, from instruction counts per result byte at 512 x 512
    // (bench/count_instructions.sh): gray 0.376, 0.320 and 0.295 for one, two and four pairs,
    // so four; color 0.355, 0.357 and 0.355, so one, since a color row's terms fill twelve
    // registers and more pairs only spill them.
    if constexpr (P == 1)
        fill_plane<gray_step<gray_lanes_neon<16>, 4>, gray_step<gray_lanes_neon<8>, 4>,
                   gray_step<gray_lanes_neon<4>, 4>, gray_step<gray_lanes_neon<2>, 4>>(
            src, src_pitch, dst, dst_pitch, w, h);
    else
        fill_plane<color_step_neon<16, 1>, color_step_neon<8, 1>, color_step_neon<4, 1>,
                   color_step_neon<2, 1>>(src, src_pitch, dst, dst_pitch, w, h);
}

template void fill_result_neon<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;
template void fill_result_neon<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;

}  // namespace qel
