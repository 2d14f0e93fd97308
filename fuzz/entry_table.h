// The sets of entry points a fuzz target can drive: the shared library as a host loads it, and,
// where the build provides them, copies of the same code with one row path fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qelscale.h"

namespace fuzzentry {

using scale_fn = int32_t (*)(const image_desc*, const scale_request*, image_desc*, void*);

struct entries {
    const char* name;
    scale_fn gray_scale, gray_scale_free, color_scale, color_scale_free;
};

inline const entries kEntries[] = {
    {"library", Qel_gray_scale, Qel_gray_scale_free, Qel_color_scale, Qel_color_scale_free},
};

inline const entries& pick(uint8_t selector)
{
    return kEntries[selector % (sizeof kEntries / sizeof kEntries[0])];
}

}  // namespace fuzzentry
