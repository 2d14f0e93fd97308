// PNG reading and writing for the qelscale tool: every PNG kind decoded to 8-bit planes, and
// 8-bit gray, gray+alpha, RGB or RGBA written through a temporary file renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qeltool {

struct free_deleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<uint8_t, free_deleter>;

// Pixels per unit from a pHYs chunk; unit 1 is the metre, 0 an aspect ratio only.
struct resolution {
    bool present = false;
    uint32_t x = 0, y = 0;
    int unit = 0;
};

// The chunks that say how samples map to colours: gamma, chromaticities, sRGB intent and an
// ICC profile. The enlargement only averages neighbouring samples, so they stay true for the
// result and are copied unchanged.
struct color_space {
    bool has_gamma = false;
    int32_t gamma = 0;  // times 100000
    bool has_chromaticities = false;
    int32_t chromaticities[8] = {};  // white x, y, red x, y, green x, y, blue x, y; times 100000
    bool has_srgb = false;
    int srgb_intent = 0;
    std::string icc_name;
    std::vector<uint8_t> icc_profile;  // empty: none
};

// A decoded picture: 8-bit samples, `channels` per pixel (1 gray, 2 gray+alpha, 3 RGB,
// 4 RGBA), rows of width * channels bytes, top row first.
struct picture {
    int width = 0, height = 0;
    int channels = 0;
    byte_buffer pixels;
    resolution res;
    color_space colors;
    std::string stored_kind;  // the file's own kind, e.g. "16-bit RGB, interlaced"
};

// Reads `path` into `pic`. On failure returns false and sets `problem` to a short phrase
// (without the file name), e.g. "not a PNG file".
bool read_png(const char* path, picture& pic, std::string& problem);

// One plane of samples to write: `pixel_bytes` interleaved samples per pixel.
struct plane {
    const uint8_t* data = nullptr;
    ptrdiff_t pitch = 0;
    int pixel_bytes = 0;
};

// What to write: a gray (1) or RGB (3) plane, and an optional alpha plane put after it.
struct png_layout {
    int width = 0, height = 0;
    plane color;
    plane alpha;  // data null: no alpha channel
    resolution res;
    const color_space* colors = nullptr;  // null: none
};

// Writes `layout` to `path` as a non-interlaced 8-bit PNG. The file is first written under a
// temporary name in the same folder and renamed over `path` only once it is complete, so on
// failure `path` is left as it was. Returns false with `problem` set on failure.
bool write_png(const char* path, const png_layout& layout, std::string& problem);

// "8-bit gray", "8-bit RGBA", ... for a channel count.
const char* kind_name(int channels);

}  // namespace qeltool
