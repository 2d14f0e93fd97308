// The qelscale tool's format-neutral types: a decoded picture, what to write, resolutions in
// their units, and the reader every file format implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qeltool {

struct free_deleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using byte_buffer = std::unique_ptr<uint8_t, free_deleter>;

// The units a resolution may be given in. 0 and 1 are PNG's own pHYs unit values.
enum resolution_unit : int {
    kUnitAspect = 0,  // no unit: the two values only give the pixels' aspect ratio
    kUnitMetre = 1,
    kUnitInch = 2,
    kUnitCentimetre = 3,
};

// Pixels per unit in x and y, whole numbers, as the library's resolution fields take them.
struct resolution {
    bool present = false;
    uint32_t x = 0, y = 0;
    int unit = kUnitAspect;
    bool operator==(const resolution&) const = default;
};

// A PNG chunk as a file holds it: its four-letter type and its data (the length and the CRC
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

// A JPEG marker segment as a file holds it: its marker code (0xE1 for APP1, ...) and its data.
struct jpeg_marker {
    int code = 0;
    std::vector<uint8_t> data;
    bool operator==(const jpeg_marker&) const = default;
};

// What a file carries besides its pixels, copied to an output of the same format; an output
// of another format gets none of it (only the resolution crosses formats).
struct metadata {
    std::vector<raw_chunk> png_chunks;     // the colour chunks, in the file's order
    std::vector<jpeg_marker> jpeg_markers; // APP1 (EXIF) and APP2 (ICC) segments, in order
    std::vector<uint8_t> icc_profile;      // a TIFF's ICC profile tag
    bool min_is_white = false;             // a TIFF's gray samples: 0 is white
    int tiff_compression = 0;              // a TIFF's compression scheme, 0 if none read
    int tiff_alpha_kind = 0;               // its first extra sample's kind, 0 if no alpha
    int tiff_orientation = 1;              // its Orientation tag, 1 (top-left) if none
    bool operator==(const metadata&) const = default;
};

// A picture: its header, and once read, its 8-bit samples, `channels` per pixel (1 gray,
// 2 gray+alpha, 3 RGB, 4 RGBA). Row y starts at origin + y * pitch, top row first; the pitch
// may be negative (a bottom-up file read as it lies) and is at least width * channels bytes.
// With `bgr` the colour samples are in blue, green, red order, as a BMP stores them; the
// library treats the three samples alike, so they are enlarged in that order and put right
// when written.
struct picture {
    int width = 0, height = 0;
    int channels = 0;          // after the conversion to 8-bit gray, gray+alpha, RGB or RGBA
    std::string stored_kind;   // the file's own kind, e.g. "16-bit RGB, interlaced"
    resolution res;
    byte_buffer pixels;        // owns the samples; set with origin and pitch once read
    uint8_t* origin = nullptr;
    ptrdiff_t pitch = 0;
    bool bgr = false;
    metadata meta;             // set once the pixels are read
};

// The most bytes a decoded picture may take: every row and plane must be addressable through
// the library's 32-bit line_bytes, and a larger source could not be enlarged anyway.
inline constexpr uint64_t kMaxDecodedBytes = INT32_MAX;

// The default cap on a picture's pixels: the largest colour picture whose enlargement fits the
// library's 2^31 - 1 byte result (3 bytes a pixel, 4 result pixels each). A larger one could
// only be enlarged in part or as gray, so it takes a deliberate --max-pixels.
inline constexpr uint64_t kDefaultMaxPixels = kMaxDecodedBytes / 12;
// The default cap on a progressive JPEG's scans. Encoders write about ten (a dozen or two for
// the most thorough scripts); each scan costs a pass over the whole picture.
inline constexpr int kDefaultMaxScans = 100;

// What a reader may be asked to decode. A picture of more pixels is refused from its header,
// before anything of its size is allocated; a JPEG of more scans when the scan past the limit
// begins.
struct read_limits {
    uint64_t max_pixels = kDefaultMaxPixels;
    int max_scans = kDefaultMaxScans;
};

// Whether a picture of `width` x `height` pixels decoded to `channels` samples each may be
// read: within `limits` and the decoded-size limit. Sets `problem` when not.
inline bool size_allowed(uint32_t width, uint32_t height, int channels, const read_limits& limits,
                         std::string& problem)
{
    const uint64_t pixels = uint64_t{width} * height;
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (pixels > kMaxDecodedBytes / static_cast<uint64_t>(channels)) {
        problem = "picture too large (" + size + "): its decoded size passes 2^31 - 1 bytes";
        return false;
    }
    if (pixels > limits.max_pixels) {
        problem = "picture too large (" + size + "): more than the " +
                  std::to_string(limits.max_pixels) + " pixels allowed (--max-pixels raises it)";
        return false;
    }
    return true;
}

// A file read in two steps, so that a picture can be judged by its header before any buffer
// of its size exists: open() reads everything up to the pixel data, read_pixels() the rest.
// A format's warnings go to the diagnostics sink as "qelscale: NAME: warning: ...".
class picture_reader {
public:
    virtual ~picture_reader() = default;
    // Reads `file` from its start: a stream the caller opened once and keeps, seekable (a
    // regular file, or a copy of what was not one), which the reader neither closes nor reads
    // after read_pixels() of the last page or its own end. `name` is the file's in messages,
    // and is kept. Fills everything of `pic` but the pixels and the metadata. A picture past
    // the limits is refused here. On failure returns false and sets `problem` to a short
    // phrase without the file name, e.g. "not a PNG file".
    virtual bool open(FILE* file, const char* name, picture& pic, std::string& problem) = 0;
    // Decodes the pixels into `pic`, whether it succeeds or not the end of the reader's use of
    // the stream for a file of one picture.
    virtual bool read_pixels(picture& pic, std::string& problem) = 0;
    // The number of pictures in the file (a TIFF's pages), known once open() has succeeded.
    virtual int page_count() const { return 1; }
    // After read_pixels, opens the next page as open() opens the first.
    virtual bool open_next(picture&, std::string& problem)
    {
        problem = "no more pages";
        return false;
    }

    // Set before open(); every page is held to them.
    read_limits limits;
};

// One plane of samples to write: `pixel_bytes` interleaved samples per pixel.
struct plane {
    const uint8_t* data = nullptr;
    ptrdiff_t pitch = 0;
    int pixel_bytes = 0;
};

// What to write: a gray (1) or RGB (3) plane, and an optional alpha plane put after it.
struct layout {
    int width = 0, height = 0;
    plane color;
    bool bgr = false;  // the colour plane's samples are blue, green, red
    plane alpha;       // data null: no alpha channel
    resolution res;    // in a unit the output format holds
    const metadata* meta = nullptr;  // copied as it is, when of the output's format
    int quality = 95;                // JPEG output
    // Called by the writer with the row it is at, every so many rows, when set.
    const std::function<void(int)>* on_row = nullptr;
};

// Tells `l`'s progress callback, if any, that row `y` is being written.
inline void report_row(const layout& l, int y)
{
    if (l.on_row != nullptr && y % 64 == 0)
        (*l.on_row)(y);
}

// A file written in three steps, as a picture_reader reads one: begin() with the number of
// pages to come, write_page() for each of them, finish() once they are all written. The stream
// is opened, and closed or renamed into place, by the caller; `name` is for messages. Each
// returns false with `problem` set on failure.
class picture_writer {
public:
    virtual ~picture_writer() = default;
    virtual bool begin(FILE* file, const char* name, int pages, std::string& problem) = 0;
    virtual bool write_page(const layout& l, std::string& problem) = 0;
    virtual bool finish(std::string& problem) = 0;
};

// The writer of a format that holds one picture: the stream kept by begin(), the picture
// encoded by write_page().
class one_picture_writer : public picture_writer {
public:
    bool begin(FILE* file, const char* name, int, std::string&) override
    {
        file_ = file;
        name_ = name;
        return true;
    }
    bool finish(std::string&) override { return true; }

protected:
    FILE* file_ = nullptr;
    const char* name_ = "";
};

// "8-bit gray", "8-bit RGBA", ... for a channel count.
const char* kind_name(int channels);

}  // namespace qeltool
