// The sets of entry points a fuzz target can drive: the shared library as a host loads it, and,
// where the build provides them, the copies of the same code with one row path fixed, so that
// every row path meets every input whatever the processor would pick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qelscale.h"

#if defined(QEL_FUZZ_ROW_PATHS)
#include "forced_paths.h"
#include "rows.h"
#endif

namespace fuzzentry {

using scale_fn = int32_t (*)(const image_desc*, const scale_request*, image_desc*, void*);

struct entries {
    const char* name;
    scale_fn gray_scale, gray_scale_free, color_scale, color_scale_free;
};

// The library first, then each fixed-path copy this processor runs.
inline const std::vector<entries>& all()
{
    static const std::vector<entries> list = [] {
        std::vector<entries> l{{"library", Qel_gray_scale, Qel_gray_scale_free,
                                Qel_color_scale, Qel_color_scale_free}};
#if defined(QEL_FUZZ_ROW_PATHS)
        for (const forced::path_entries& p : forced::kPaths) {
            if (p.path <= static_cast<int>(qel::best_row_path()))
                l.push_back({p.name, p.gray_scale, p.gray_scale_free, p.color_scale,
                             p.color_scale_free});
        }
#endif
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
