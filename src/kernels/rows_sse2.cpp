// The SSE2 rows for both pixel sizes: the x86 baseline, on 64-bit and 32-bit targets alike.
#include "rows.h"
#include "rows_c.h"
#include "rows_x86.h"

namespace qel {

template <int P>
void fill_interior_rows_sse2(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                             ptrdiff_t dst_pitch, int count) noexcept
{
    using blk = x86::block16<P>;
    const __m128i one = _mm_set1_epi8(1);
    int i = 0;
    for (; i + blk::interior_reach <= count + 1; i += blk::pixels)
        x86::interior_block16<P>(src + ptrdiff_t{i} * P, src_pitch, dst + ptrdiff_t{i} * 2 * P,
                                 dst_pitch, one);
    if constexpr (P == 1)
        i = x86::fill_interior_narrow_gray(src, src_pitch, dst, dst_pitch, i, count, one);
    fill_interior_rows_c<P>(src + ptrdiff_t{i} * P, src_pitch, dst + ptrdiff_t{i} * 2 * P,
                            dst_pitch, count - i);
}

template <int P>
void repeat_last_row_sse2(const uint8_t* src, uint8_t* dst, int count) noexcept
{
    using blk = x86::block16<P>;
    int i = 0;
    for (; i + blk::last_row_reach <= count; i += blk::pixels)
        x86::last_row_block16<P>(src + ptrdiff_t{i} * P, dst + ptrdiff_t{i} * 2 * P);
    if constexpr (P == 1)
        i = x86::repeat_last_row_narrow_gray(src, dst, i, count);
    repeat_last_row_c<P>(src + ptrdiff_t{i} * P, dst + ptrdiff_t{i} * 2 * P, count - i);
}

template void fill_interior_rows_sse2<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                         int) noexcept;
template void fill_interior_rows_sse2<3>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t,
                                         int) noexcept;
template void repeat_last_row_sse2<1>(const uint8_t*, uint8_t*, int) noexcept;
template void repeat_last_row_sse2<3>(const uint8_t*, uint8_t*, int) noexcept;

}  // namespace qel
