// A plain model of the 2x enlargement, computed sample by sample from the rule: the test oracle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

#include "qelscale.h"

namespace model {

// A source as the library sees it: the region and the addressing, nothing else.
struct source_view {
    const uint8_t* data;
    ptrdiff_t pitch;   // may be zero or negative
    int pixel_bytes;   // 1 or 3
    int left, top, right, bottom;

    static source_view of(const image_desc& d)
    {
        return {d.data, d.line_bytes, d.bits_per_pixel / 8, d.left, d.top, d.right, d.bottom};
    }
};

// Sample k of result pixel (u, v), straight from the rule.
uint8_t expected_sample(const source_view& src, int u, int v, int k);

// The geometry the result of `src` must have.
struct geometry {
    int32_t width, height, line_bytes, image_bytes;
};
geometry expected_geometry(const source_view& src);

// Checks the geometry fields of `result` and every sample (row padding excluded) against the
// model. A failure names the first differing (u, v, k) and the 2 x 2 source neighbourhood.
::testing::AssertionResult matches_model(const image_desc& result, const source_view& src);

// The same for chosen result rows only, for results too large to compare whole; the geometry
// is checked as above.
::testing::AssertionResult rows_match_model(const image_desc& result, const source_view& src,
                                            std::initializer_list<int> rows);

// Row padding is cleared, and the last row is a full copy of the one above it.
::testing::AssertionResult padding_is_clean(const image_desc& result);

}  // namespace model
