// The sets of entry points a fuzz target can drive: the shared library as a host loads it, and
// the library's entry logic with each row path this processor runs, so that every row path meets
// every input whatever the processor would pick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qelscale.h"
#include "rows.h"
#include "scale_with_path.h"

namespace fuzzentry {

using scale_fn = int32_t (*)(const image_desc*, const scale_request*, image_desc*, void*);

struct entries {
    const char* name;
    scale_fn gray_scale, gray_scale_free, color_scale, color_scale_free;
};

template <qel::row_path Path>
int32_t gray_scale_with(const image_desc* src, const scale_request* req, image_desc* dst, void*)
{
    return qel::gray_scale_with(Path, src, req, dst);
}

template <qel::row_path Path>
int32_t color_scale_with(const image_desc* src, const scale_request* req, image_desc* dst, void*)
{
    return qel::color_scale_with(Path, src, req, dst);
}

inline int32_t release_with(const image_desc*, const scale_request*, image_desc* dst, void*)
{
    return qel::release_result(dst);
}

template <qel::row_path Path>
void add_if_it_runs(std::vector<entries>& list, const char* name)
{
    if (qel::runs_here(Path))
        list.push_back({name, gray_scale_with<Path>, release_with, color_scale_with<Path>,
                        release_with});
}

// The library first, then each path this processor runs.
inline const std::vector<entries>& all()
{
    static const std::vector<entries> list = [] {
        std::vector<entries> l{{"library", Qel_gray_scale, Qel_gray_scale_free,
                                Qel_color_scale, Qel_color_scale_free}};
        add_if_it_runs<qel::row_path::c>(l, "plain");
        add_if_it_runs<qel::row_path::sse2>(l, "sse2");
        add_if_it_runs<qel::row_path::ssse3>(l, "ssse3");
        add_if_it_runs<qel::row_path::avx2>(l, "avx2");
        add_if_it_runs<qel::row_path::neon>(l, "neon");
        return l;
    }();
    return list;
}

inline const entries& pick(uint8_t selector)
{
    const std::vector<entries>& list = all();
    return list[selector % list.size()];
}

}  // namespace fuzzentry
