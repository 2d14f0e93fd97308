// The exported gray pair: Qel_gray_scale and Qel_gray_scale_free.
#include "entry_common.h"
#include "scale_with_path.h"

extern "C" {

// Enlarges a gray region twofold on the widest row path the processor runs. The buffer left in
// dst->data must go back through Qel_gray_scale_free, because it starts past the base of its heap
// block.
QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_gray_scale(const image_desc* src,
                                                        const scale_request* req,
                                                        image_desc* dst,
                                                        void* /*unused*/) noexcept
{
    return qel::gray_scale_with(qel::best_row_path(), src, req, dst);
}

QEL_API QEL_ALIGN_STACK int32_t QEL_CALL Qel_gray_scale_free(const image_desc* /*src*/,
                                                             const scale_request* /*req*/,
                                                             image_desc* dst,
                                                             void* /*unused*/) noexcept
{
    // dst->data keeps its old address afterwards, so each result may be released only once.
    return qel::release_result(dst);
}

}  // extern "C"
