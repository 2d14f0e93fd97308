// The SSSE3 path for color: byte shuffles build the interleave that SSE2 makes from shifts, on
// processors without AVX2. Gray gains nothing from a shuffle and keeps the SSE2 rows.
#include "steps_ssse3.h"
#include "rows.h"
#include "vector_plane.h"

namespace qel {

void fill_result_ssse3_color(const uint8_t* src, ptrdiff_t src_pitch, uint8_t* dst,
                             ptrdiff_t dst_pitch, int w, int h) noexcept
{
    fill_plane<color_step_ssse3<16, 4>, color_step_ssse3<8, 4>, color_step_ssse3<4, 4>,
               color_step_ssse3<2, 4>>(src, src_pitch, dst, dst_pitch, w, h);
}

}  // namespace qel
