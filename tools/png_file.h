// PNG reading and writing for the qelscale tool: every PNG kind decoded to 8-bit planes, and
// 8-bit gray, gray+alpha, RGB or RGBA written through a temporary file renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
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
    bool operator==(const resolution&) const = default;
};

// A chunk as a file holds it: its four-letter type and its data (the length and the CRC
// follow from these), and whether it came after the pixel data.
struct raw_chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool after_pixels = false;
    bool operator==(const raw_chunk&) const = default;
};

// The chunks that say how samples map to colours. The enlargement only averages neighbouring
// samples, so what they say stays true of the result, and they are copied as they are, byte
// for byte, without libpng judging or rewriting them.
inline constexpr const char* kColorChunkTypes[] = {"gAMA", "cHRM", "sRGB", "iCCP"};

// A picture: its header, and once read, its 8-bit samples, `channels` per pixel (1 gray,
// 2 gray+alpha, 3 RGB, 4 RGBA), rows of width * channels bytes, top row first.
struct picture {
    int width = 0, height = 0;
    int channels = 0;          // after the conversion to 8-bit gray, gray+alpha, RGB or RGBA
    std::string stored_kind;   // the file's own kind, e.g. "16-bit RGB, interlaced"
    resolution res;
    byte_buffer pixels;                  // set by png_reader::read_pixels
    std::vector<raw_chunk> color_chunks; // set by png_reader::read_pixels, in the file's order
};

// A PNG file read in two steps, so that a picture can be judged by its header before any
// buffer of its size exists: open() reads everything up to the pixel data, read_pixels() the
// rest. What libpng warns about goes to stderr as "qelscale: FILE: warning: ...", or into
// the problem when it explains a failure.
class png_reader {
public:
    png_reader();
    png_reader(const png_reader&) = delete;
    png_reader& operator=(const png_reader&) = delete;
    ~png_reader();

    // Fills everything of `pic` but the pixels and colour chunks. A picture whose decoded
    // samples would pass 2^31 - 1 bytes is refused here. On failure returns false and sets
    // `problem` to a short phrase without the file name, e.g. "not a PNG file".
    bool open(const char* path, picture& pic, std::string& problem);

    // Decodes the pixels into `pic` and closes the file, whether it succeeds or not.
    bool read_pixels(picture& pic, std::string& problem);

    struct state;

private:
    std::unique_ptr<state> s_;
};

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
    std::span<const raw_chunk> chunks;  // written as they are, before or after the pixels
};

// Writes `layout` to `path` as a non-interlaced 8-bit PNG. The file is first written under a
// temporary name in the same folder and renamed over `path` only once it is complete, so on
// failure `path` is left as it was. Returns false with `problem` set on failure.
bool write_png(const char* path, const png_layout& layout, std::string& problem);

// "8-bit gray", "8-bit RGBA", ... for a channel count.
const char* kind_name(int channels);

}  // namespace qeltool
