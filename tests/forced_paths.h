// The single-path copies of the four entry points that the tests and the benchmark link: the
// library's own code, with the row functions of one path fixed when the copy was compiled.
#pragma once

#include "qelscale.h"

#define QEL_DECLARE_PATH_ENTRIES(path)                                                          \
    int32_t qel_##path##_gray_scale(const image_desc*, const scale_request*, image_desc*,       \
                                    void*) noexcept;                                            \
    int32_t qel_##path##_gray_scale_free(const image_desc*, const scale_request*, image_desc*,  \
                                         void*) noexcept;                                       \
    int32_t qel_##path##_color_scale(const image_desc*, const scale_request*, image_desc*,      \
                                     void*) noexcept;                                           \
    int32_t qel_##path##_color_scale_free(const image_desc*, const scale_request*, image_desc*, \
                                          void*) noexcept;

extern "C" {
QEL_DECLARE_PATH_ENTRIES(c)
#if defined(QEL_HAVE_X86_ROWS)
QEL_DECLARE_PATH_ENTRIES(sse2)
QEL_DECLARE_PATH_ENTRIES(avx2)
#endif
}

namespace forced {

using scale_fn = int32_t (*)(const image_desc*, const scale_request*, image_desc*,
                             void*) noexcept;

// One path's entry points, by the name the path has in rows.h.
struct path_entries {
    const char* name;
    int path;   // qel::row_path as an int
    scale_fn gray_scale, gray_scale_free, color_scale, color_scale_free;
};

#define QEL_PATH_ENTRIES(path, index)                                                           \
    path_entries{#path, index, qel_##path##_gray_scale, qel_##path##_gray_scale_free,           \
                 qel_##path##_color_scale, qel_##path##_color_scale_free}

inline const path_entries kPaths[] = {
    QEL_PATH_ENTRIES(c, 0),
#if defined(QEL_HAVE_X86_ROWS)
    QEL_PATH_ENTRIES(sse2, 1),
    QEL_PATH_ENTRIES(avx2, 2),
#endif
};

}  // namespace forced
