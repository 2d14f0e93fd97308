// What the exported functions and the entry logic share: the stack alignment of the exports and
// the pinned layout of the records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelscale.h"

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
