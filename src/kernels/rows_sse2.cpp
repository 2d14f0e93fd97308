// The SSE2 path for both pixel sizes: the x86 baseline, on 64-bit and 32-bit targets alike.
#include "rows.h"
#include "rows_c.h"
#include "rows_x86.h"
#include "steps128.h"
#include "vector_plane.h"

namespace qel {
namespace {

void fill_interior_rows_color(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                              ptrdiff_t dst_pitch, int count) noexcept
{
    using blk = x86::block16<3>;
    const __m128i one = _mm_set1_epi8(1);
    int i = 0;
    for (; i + blk::interior_reach <= count + 1; i += blk::pixels)
        x86::interior_block16<3>(src + ptrdiff_t{i} * 3, src_pitch, dst + ptrdiff_t{i} * 6,
                                 dst_pitch, one);
    i = x86::fill_interior_narrow_color(src, src_pitch, dst, dst_pitch, i, count, one);
    fill_interior_rows_c<3>(src + ptrdiff_t{i} * 3, src_pitch, dst + ptrdiff_t{i} * 6, dst_pitch,
                            count - i);
}

void repeat_last_row_color(const uint8_t* src, uint8_t* dst, int count) noexcept
{
    using blk = x86::block16<3>;
    int i = 0;
    for (; i + blk::last_row_reach <= count; i += blk::pixels)
        x86::last_row_block16<3>(src + ptrdiff_t{i} * 3, dst + ptrdiff_t{i} * 6);
    i = x86::repeat_last_row_narrow_color(src, dst, i, count);
    repeat_last_row_c<3>(src + ptrdiff_t{i} * 3, dst + ptrdiff_t{i} * 6, count - i);
}

}  // namespace

template <int P>
void fill_result_sse2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst, ptrdiff_t dst_pitch,
                      int w, int h) noexcept
{
    if constexpr (P == 1) {
        // The widest step that fits the w - 1 interior pixels of a row.
        const int n = w - 1;
        if (n >= 16)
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

template void fill_result_sse2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;
template void fill_result_sse2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int,
                                  int) noexcept;

}  // namespace qel
