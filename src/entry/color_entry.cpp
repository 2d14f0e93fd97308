// The exported color pair: Qel_color_scale and Qel_color_scale_free.
#include "entry_common.h"
#include "scale_with_path.h"

extern "C" {

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_color_scale(const image_desc* src,
                                                         const scale_request* req,
                                                         image_desc* dst,
                                                         void* /*unused*/) noexcept
{
    return qel::color_scale_with(qel::best_row_path(), src, req, dst);
}

// Releasing does not depend on the pixel kind: both release functions run the same code.
QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_color_scale_free(const image_desc* /*src*/,
                                                              const scale_request* /*req*/,
                                                              image_desc* dst,
                                                              void* /*unused*/) noexcept
{
    return qel::release_result(dst);
}

}  // extern "C"
