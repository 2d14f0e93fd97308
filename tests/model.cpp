// The plain model of the 2x enlargement: slow, obviously right, sharing no code with the library.
#include "model.h"

#include <cstring>
#include <sstream>

namespace model {

namespace {

// Coordinates are absolute source positions, not offsets into the region, and nothing checks them.
// The offset is built in ptrdiff_t, so a negative pitch steps back through memory: with pitch -10,
// row 2 starts 20 bytes before data.
int sample_at(const source_view& src, int x, int y, int k)
{
    return src.data[static_cast<ptrdiff_t>(y) * src.pitch + static_cast<ptrdiff_t>(x) * src.pixel_bytes + k];
}

}  // namespace

// u and v count from 0 in the result, and halving them gives the source pixel whose 2 x 2 block
// they fall in. With w = 3 the result is 6 wide: u = 3 is the right half of column 1 and blends
// columns 1 and 2, while u = 4 and 5 both land on column 2 and repeat it.
uint8_t expected_sample(const source_view& src, int u, int v, int k)
{
    // The region's bounds are inclusive, hence the + 1.
    const int w = src.right - src.left + 1;
    const int h = src.bottom - src.top + 1;
    const int x = src.left + u / 2;
    const int y = src.top + v / 2;
    // The two bottom rows repeat the last source row, each pixel twice.
    if (v >= 2 * h - 2)
        return static_cast<uint8_t>(sample_at(src, x, src.bottom, k));
    // The two right columns repeat the last source column, in both rows of the block.
    if (u >= 2 * w - 2)
        return static_cast<uint8_t>(sample_at(src, src.right, y, k));
    // Both edge cases have returned by now, so x + 1 <= right and y + 1 <= bottom. Moving these
    // reads above those tests would take samples from outside the region.
    const int s = sample_at(src, x, y, k);
    const int r = sample_at(src, x + 1, y, k);
    const int b = sample_at(src, x, y + 1, k);
    const int d = sample_at(src, x + 1, y + 1, k);
    const bool right_half = u % 2 == 1;
    const bool lower_half = v % 2 == 1;
    if (!right_half && !lower_half)
        return static_cast<uint8_t>(s);
    // The samples are ints, so 255 + 255 does not wrap, and the division truncates: 0 and 1
    // average to 0.
    if (right_half && !lower_half)
        return static_cast<uint8_t>((s + r) / 2);
    if (!right_half && lower_half)
        return static_cast<uint8_t>((s + b) / 2);
    // One division of the whole sum, not an average of two averages. For s = 1, r = 0, b = 1, d =
    // 2 this gives 4 / 4 = 1, where truncating each row first would give 0.
    return static_cast<uint8_t>((s + r + b + d) / 4);
}

geometry expected_geometry(const source_view& src)
{
    const int w = src.right - src.left + 1;
    const int h = src.bottom - src.top + 1;
    const int row = 2 * w * src.pixel_bytes;
    // Rounds the row up to a multiple of four: 3 gray pixels make a row of 6 bytes and a line of
    // 8, 3 colour pixels a row of 18 and a line of 20.
    const int line_bytes = (row + 3) / 4 * 4;
    return {2 * w, 2 * h, line_bytes, line_bytes * 2 * h};
}

namespace {

::testing::AssertionResult geometry_matches(const image_desc& result, const geometry& g)
{
    // These fields must agree before any sample is compared, because row_matches takes its loop
    // bounds from the model but its row offsets from the result's own line_bytes.
    if (result.width != g.width || result.height != g.height ||
        result.line_bytes != g.line_bytes || result.image_bytes != g.image_bytes) {
        return ::testing::AssertionFailure()
               << "geometry " << result.width << "x" << result.height << " line_bytes "
               << result.line_bytes << " image_bytes " << result.image_bytes << ", expected "
               << g.width << "x" << g.height << " line_bytes " << g.line_bytes
               << " image_bytes " << g.image_bytes;
    }
    if (result.left != 0 || result.top != 0 || result.right != g.width - 1 ||
        result.bottom != g.height - 1) {
        return ::testing::AssertionFailure()
               << "region " << result.left << "," << result.top << "," << result.right << ","
               << result.bottom << " is not the whole result";
    }
    // Must pass before row_matches runs, which dereferences data without a check.
    if (result.data == nullptr)
        return ::testing::AssertionFailure() << "result data is null";
    return ::testing::AssertionSuccess();
}

// Every sample of result row v; on a difference, the first one and its source neighbourhood.
::testing::AssertionResult row_matches(const image_desc& result, const source_view& src,
                                       const geometry& g, int v)
{
    for (int u = 0; u < g.width; ++u) {
        for (int k = 0; k < src.pixel_bytes; ++k) {
            // Held as int, so that a failure prints a number and not a character.
            const int got = result.data[static_cast<ptrdiff_t>(v) * result.line_bytes +
                                        static_cast<ptrdiff_t>(u) * src.pixel_bytes + k];
            const int want = expected_sample(src, u, v, k);
            if (got == want)
                continue;
            const int x = src.left + u / 2;
            const int y = src.top + v / 2;
            std::ostringstream near;
            near << "source (" << x << "," << y << ") neighbourhood:";
            // The neighbourhood is clipped to the region, so a pixel in the last column or row
            // prints fewer than four samples and the bottom right corner just one.
            for (int dy = 0; dy < 2 && y + dy <= src.bottom; ++dy) {
                near << " [";
                for (int dx = 0; dx < 2 && x + dx <= src.right; ++dx)
                    near << " " << sample_at(src, x + dx, y + dy, k);
                near << " ]";
            }
            return ::testing::AssertionFailure()
                   << "result (" << u << "," << v << ") sample " << k << " is " << got
                   << ", expected " << want << "; " << near.str();
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult matches_model(const image_desc& result, const source_view& src)
{
    const geometry g = expected_geometry(src);
    // The geometry failure is returned as it is, before a row is indexed.
    if (::testing::AssertionResult ok = geometry_matches(result, g); !ok)
        return ok;
    for (int v = 0; v < g.height; ++v) {
        if (::testing::AssertionResult ok = row_matches(result, src, g, v); !ok)
            return ok;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult rows_match_model(const image_desc& result, const source_view& src,
                                            std::initializer_list<int> rows)
{
    const geometry g = expected_geometry(src);
    if (::testing::AssertionResult ok = geometry_matches(result, g); !ok)
        return ok;
    for (int v : rows) {
        // An index outside the result would read beyond its buffer, so it counts as a failure. An
        // empty list checks the geometry alone.
        if (v < 0 || v >= g.height)
            return ::testing::AssertionFailure() << "row " << v << " is not in the result";
        if (::testing::AssertionResult ok = row_matches(result, src, g, v); !ok)
            return ok;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult padding_is_clean(const image_desc& result)
{
    // Geometry and data are taken on trust here, so call this after one of the model checks has
    // passed. With 6 gray pixels in a line of 8, bytes 6 and 7 must be zero; a row that fills its
    // line has nothing to check.
    const int row = result.width * (result.bits_per_pixel / 8);
    for (int v = 0; v < result.height; ++v) {
        const uint8_t* line = result.data + static_cast<ptrdiff_t>(v) * result.line_bytes;
        for (int c = row; c < result.line_bytes; ++c) {
            if (line[c] != 0)
                return ::testing::AssertionFailure()
                       << "padding byte " << c << " of row " << v << " is " << int{line[c]};
        }
    }
    // Needs at least two rows, since it steps back one line from the last. The comparison covers
    // the whole line, padding included.
    const uint8_t* last = result.data + static_cast<ptrdiff_t>(result.height - 1) * result.line_bytes;
    if (std::memcmp(last, last - result.line_bytes, static_cast<size_t>(result.line_bytes)) != 0)
        return ::testing::AssertionFailure() << "the last row is not a copy of the one above";
    return ::testing::AssertionSuccess();
}

}  // namespace model
