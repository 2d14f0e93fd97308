// The 8-bit gray enlargement kernel.
#include "enlarge_2x.h"
#include "kernels.h"

// Runs the shared 2x enlargement on single-byte pixels; the size fields are written before the
// allocation, so they are set even when it fails.
int32_t enlarge_gray_2x(qel::row_path path, const uint8_t* src, int32_t src_line_bytes,
                        int32_t left, int32_t top, int32_t right, int32_t bottom,
                        image_desc* result, int32_t* line_bytes, int32_t* width,
                        int32_t* height, int32_t* image_bytes, int32_t* res_left,
                        int32_t* res_top, int32_t* res_right, int32_t* res_bottom) noexcept
{
    // With P = 1, a region 5 pixels wide gives rows of 10 bytes, padded to 12.
    return qel::enlarge_2x<1>(path, src, src_line_bytes, left, top, right, bottom, result,
                              line_bytes, width, height, image_bytes, res_left, res_top,
                              res_right, res_bottom);
}
