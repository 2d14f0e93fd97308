// Internal prototypes of the enlargement kernels and of the result-buffer heap; never installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelscale.h"
#include "rows.h"

// Both kernels take the source as plain values and write the result through pointers to the
// result record's fields, so that the entry point may pass one record as source and result.
// They return QEL_OK or QEL_FAILED and never touch the resolutions, bits_per_pixel or color_attr.
// `path` is the code that fills the result: best_row_path() for the exported entry points.
int32_t enlarge_gray_2x(qel::row_path path, const uint8_t* src, int32_t src_line_bytes,
                        int32_t left, int32_t top, int32_t right, int32_t bottom,
                        image_desc* result, int32_t* line_bytes, int32_t* width,
                        int32_t* height, int32_t* image_bytes, int32_t* res_left,
                        int32_t* res_top, int32_t* res_right, int32_t* res_bottom) noexcept;

int32_t enlarge_color_2x(qel::row_path path, const uint8_t* src, int32_t src_line_bytes,
                         int32_t left, int32_t top, int32_t right, int32_t bottom,
                         image_desc* result, int32_t* line_bytes, int32_t* width,
                         int32_t* height, int32_t* image_bytes, int32_t* res_left,
                         int32_t* res_top, int32_t* res_right, int32_t* res_bottom) noexcept;

// Returns result->data to the heap it came from; a null data does nothing. Changes no field.
int32_t release_pixels(image_desc* result) noexcept;

// The library's heap for result buffers: the only place that allocates, paired with
// release_pixels. Returns null when the memory cannot be had.
uint8_t* allocate_pixels(size_t bytes) noexcept;
