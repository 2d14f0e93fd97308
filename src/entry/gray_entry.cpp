// The exported gray pair: Qel_gray_scale and Qel_gray_scale_free.
#include "entry_common.h"
#include "kernels.h"

extern "C" {

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_gray_scale(const image_desc* src, const scale_request* req,
                                        image_desc* dst, void* /*unused*/) noexcept
{
    // The gray entry leaves the result's color_attr as the caller had it.
    return qel::scale_entry(src, req, dst, 8, enlarge_gray_2x, false);
}

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_gray_scale_free(const image_desc* /*src*/,
                                             const scale_request* /*req*/, image_desc* dst,
                                             void* /*unused*/) noexcept
{
    if (dst != nullptr)
        release_pixels(dst);
    return QEL_OK;
}

}  // extern "C"
