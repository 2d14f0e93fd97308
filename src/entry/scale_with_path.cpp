// The entry logic behind the exported functions, with the row path as an argument.
#include "scale_with_path.h"

#include "entry_common.h"
#include "kernels.h"

namespace qel {

int32_t gray_scale_with(row_path path, const image_desc* src, const scale_request* req,
                        image_desc* dst) noexcept
{
    // The gray entry leaves the result's color_attr as the caller had it.
    return scale_entry(path, src, req, dst, 8, enlarge_gray_2x, false);
}

int32_t color_scale_with(row_path path, const image_desc* src, const scale_request* req,
                         image_desc* dst) noexcept
{
    return scale_entry(path, src, req, dst, 24, enlarge_color_2x, true);
}

int32_t release_result(image_desc* dst) noexcept
{
    if (dst != nullptr)
        release_pixels(dst);
    return QEL_OK;
}

}  // namespace qel
