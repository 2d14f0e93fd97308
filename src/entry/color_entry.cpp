// The exported color pair: Qel_color_scale and Qel_color_scale_free.
#include "entry_common.h"
#include "kernels.h"

extern "C" {

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_color_scale(const image_desc* src, const scale_request* req,
                                         image_desc* dst, void* /*unused*/) noexcept
{
    return qel::scale_entry(src, req, dst, 24, enlarge_color_2x, true);
}

// Releasing does not depend on the pixel kind, so this is the gray release under another name.
QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_color_scale_free(const image_desc* src, const scale_request* req,
                                              image_desc* dst, void* unused) noexcept
{
    return Qel_gray_scale_free(src, req, dst, unused);
}

}  // extern "C"
