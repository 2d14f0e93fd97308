// The entry logic with a given row path: what the tests, the fuzz targets and the benchmark call
// to run each path whatever the processor would choose. Internal, never installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "qelscale.h"
#include "rows.h"

namespace qel {

// What Qel_gray_scale (P = 1) and Qel_color_scale (P = 3) run, with `path` in place of
// best_row_path(): the same checks, rows and result fields. The path must be one this processor
// runs (runs_here(path)).
template <int P>
int32_t scale_with(row_path path, const image_desc* src, const scale_request* req,
                   image_desc* dst) noexcept;

// What both release entry points run: dst->data back to its heap; a null record or data does
// nothing. Returns QEL_OK.
int32_t release_result(image_desc* dst) noexcept;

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

// Each path's entry logic in the shape of the exports, for the tables of entry points of the
// benchmark and the fuzz targets: one row of kPathExports per row of kRowPaths.
using export_fn = int32_t (*)(const image_desc*, const scale_request*, image_desc*, void*);

struct path_exports {
    const char* name;
    row_path path;
    export_fn gray_scale, color_scale, release;
};

template <int P, row_path Path>
int32_t scale_export(const image_desc* src, const scale_request* req, image_desc* dst,
                     void* /*unused*/) noexcept
{
    return scale_with<P>(Path, src, req, dst);
}

inline int32_t release_export(const image_desc* /*src*/, const scale_request* /*req*/,
                              image_desc* dst, void* /*unused*/) noexcept
{
    return release_result(dst);
}

template <size_t... I>
constexpr std::array<path_exports, sizeof...(I)> make_path_exports(std::index_sequence<I...>)
{
    return {{{kRowPaths[I].name, kRowPaths[I].path, scale_export<1, kRowPaths[I].path>,
              scale_export<3, kRowPaths[I].path>, release_export}...}};
}

inline constexpr std::array<path_exports, std::size(kRowPaths)> kPathExports =
    make_path_exports(std::make_index_sequence<std::size(kRowPaths)>{});

}  // namespace qel
