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

using scale_fn = qel::export_fn;

struct entries {
    const char* name;
    scale_fn gray_scale, gray_scale_free, color_scale, color_scale_free;
};

// The library first, then each path this processor runs.
inline const std::vector<entries>& all()
{
    static const std::vector<entries> list = [] {
        std::vector<entries> l{{"library", Qel_gray_scale, Qel_gray_scale_free,
                                Qel_color_scale, Qel_color_scale_free}};
        for (const qel::path_exports& p : qel::kPathExports)
            if (qel::runs_here(p.path))
                l.push_back({p.name, p.gray_scale, p.release, p.color_scale, p.release});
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
