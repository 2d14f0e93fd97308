// The entry logic with a given row path: what the tests, the fuzz targets and the benchmark call
// to run each path whatever the processor would choose. Internal, never installed.
#pragma once

#include <cstdint>

#include "qelscale.h"
#include "rows.h"

namespace qel {

// What Qel_gray_scale and Qel_color_scale run, with `path` in place of best_row_path(): the
// same checks, kernel and result fields. The path must be one this processor runs
// (runs_here(path)).
int32_t gray_scale_with(row_path path, const image_desc* src, const scale_request* req,
                        image_desc* dst) noexcept;
int32_t color_scale_with(row_path path, const image_desc* src, const scale_request* req,
                         image_desc* dst) noexcept;

// Each path by the name the tests and the benchmark give it, in the order of row_path.
struct named_path {
    const char* name;
    row_path path;
};
inline constexpr named_path kRowPaths[] = {{"plain", row_path::c},
                                           {"sse2", row_path::sse2},
                                           {"ssse3", row_path::ssse3},
                                           {"avx2", row_path::avx2},
                                           {"neon", row_path::neon}};

// The plain rows run everywhere; an x86 path where the processor runs it and every x86 path
// before it; NEON on 64-bit Arm.
inline bool runs_here(row_path path) noexcept
{
    if (path == row_path::c)
        return true;
#if defined(QEL_HAVE_X86_ROWS)
    return path != row_path::neon && static_cast<int>(path) <= static_cast<int>(best_row_path());
#elif defined(QEL_HAVE_NEON_ROWS)
    return path == row_path::neon;
#else
    return false;
#endif
}

// What both release entry points run: dst->data back to its heap; a null record or data does
// nothing. Returns QEL_OK.
int32_t release_result(image_desc* dst) noexcept;

}  // namespace qel
