// The four exported functions: each scale function runs the entry logic with the row path this
// processor runs best, and both release functions run the same code.
#include "entry_common.h"
#include "scale_with_path.h"

extern "C" {

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_gray_scale(const image_desc* src,
                                                        const scale_request* req,
                                                        image_desc* dst,
                                                        void* /*unused*/) noexcept
{
    return qel::scale_with<1>(qel::best_row_path(), src, req, dst);
}

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_gray_scale_free(const image_desc* /*src*/,
                                                             const scale_request* /*req*/,
                                                             image_desc* dst,
                                                             void* /*unused*/) noexcept
{
    return qel::release_result(dst);
}

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_color_scale(const image_desc* src,
                                                         const scale_request* req,
                                                         image_desc* dst,
                                                         void* /*unused*/) noexcept
{
    return qel::scale_with<3>(qel::best_row_path(), src, req, dst);
}

// Releasing does not depend on the pixel kind.
QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_color_scale_free(const image_desc* /*src*/,
                                                              const scale_request* /*req*/,
                                                              image_desc* dst,
                                                              void* /*unused*/) noexcept
{
    return qel::release_result(dst);
}

}  // extern "C"
