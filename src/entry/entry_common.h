// What the gray and color entry points share: the checks, the kernel call and the fields the
// kernel does not know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelscale.h"
#include "rows.h"

// Hosts built by other compilers for 32-bit x86 keep the stack only 4-byte aligned, while the
// vector rows spill 16-byte values to it: the exported functions realign it on entry.
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define QEL_ALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define QEL_ALIGN_STACK
#endif

// Hosts poke these fields directly, so the layout is pinned for 32- and 64-bit targets alike:
// a pointer followed by twelve int32 fields, padded to the pointer's alignment.
static_assert(sizeof(int32_t) == 4);
static_assert(offsetof(image_desc, data) == 0);
static_assert(offsetof(image_desc, bits_per_pixel) == sizeof(void*));
static_assert(offsetof(image_desc, color_attr) == sizeof(void*) + 4);
static_assert(offsetof(image_desc, width) == sizeof(void*) + 8);
static_assert(offsetof(image_desc, height) == sizeof(void*) + 12);
static_assert(offsetof(image_desc, line_bytes) == sizeof(void*) + 16);
static_assert(offsetof(image_desc, image_bytes) == sizeof(void*) + 20);
static_assert(offsetof(image_desc, x_resolution) == sizeof(void*) + 24);
static_assert(offsetof(image_desc, y_resolution) == sizeof(void*) + 28);
static_assert(offsetof(image_desc, left) == sizeof(void*) + 32);
static_assert(offsetof(image_desc, top) == sizeof(void*) + 36);
static_assert(offsetof(image_desc, right) == sizeof(void*) + 40);
static_assert(offsetof(image_desc, bottom) == sizeof(void*) + 44);
static_assert(sizeof(image_desc) == (sizeof(void*) == 4 ? 52 : 56));
static_assert(offsetof(scale_request, scale_code) == 0);
static_assert(offsetof(scale_request, scale_extra) == 4);
static_assert(sizeof(scale_request) == 8);

namespace qel {

using kernel_fn = int32_t (*)(row_path, const uint8_t*, int32_t, int32_t, int32_t, int32_t,
                              int32_t, image_desc*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                              int32_t*, int32_t*, int32_t*) noexcept;

// Doubling is a 32-bit left shift: it wraps like the host's int32 arithmetic would (0x40000000
// gives INT32_MIN) without the undefined behaviour of shifting a signed value.
inline int32_t double_resolution(int32_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value) << 1);
}

// Checks the request, runs the kernel and completes the result. `src` and `dst` may be the same
// record: the kernel gets every source field it needs as a value before it writes anything, and
// it never writes the fields read back here afterwards.
inline int32_t scale_entry(row_path path, const image_desc* src, const scale_request* req,
                           image_desc* dst, int32_t bits_per_pixel, kernel_fn kernel,
                           bool copy_color_attr) noexcept
{
    if (src == nullptr || req == nullptr || dst == nullptr)
        return QEL_UNSUPPORTED;
    if (src->bits_per_pixel != bits_per_pixel)
        return QEL_UNSUPPORTED;
    if (req->scale_code != QEL_SCALE_DOUBLE)
        return QEL_UNSUPPORTED;

    const int32_t rc = kernel(path, src->data, src->line_bytes, src->left, src->top, src->right,
                              src->bottom, dst, &dst->line_bytes, &dst->width, &dst->height,
                              &dst->image_bytes, &dst->left, &dst->top, &dst->right,
                              &dst->bottom);

    // Written whatever the kernel returned, failures included.
    dst->x_resolution = double_resolution(src->x_resolution);
    dst->y_resolution = double_resolution(src->y_resolution);
    dst->bits_per_pixel = bits_per_pixel;
    if (copy_color_attr)
        dst->color_attr = src->color_attr;
    return rc;
}

}  // namespace qel
