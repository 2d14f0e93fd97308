// BMP files for the tool's tests: any header variant, bit depth, palette and pixel array put
// together byte by byte, an RLE encoder, and a reader of the files the tool writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

using bytes = std::vector<uint8_t>;

// A BMP as stored: header values and the pixel array exactly as the file holds it (rows padded
// to 32 bits, bottom row first unless top_down, or an RLE stream).
struct bmp_data {
    int32_t width = 0, height = 0;  // height positive; top_down writes it negated
    bool top_down = false;
    int bits = 8;
    uint32_t compression = 0;
    uint32_t header_size = 40;       // 40, 52, 56, 108 or 124
    bytes palette;                   // blue, green, red, 0 quads
    uint32_t colors_used = 0;        // 0: the header says 0
    std::vector<uint32_t> masks;     // written in the header, or after a 40-byte one
    int32_t x_ppm = 0, y_ppm = 0;
    bytes pixels;
};

bytes encode_bmp(const bmp_data& bmp);

// One row of 1-, 4- or 8-bit indices, 24- or 32-bit samples, padded to 32 bits.
bytes padded_row(const bytes& samples, int bits, int width);

// RLE8 or RLE4 of rows of one index a byte, given bottom row first: runs of equal indices as
// encoded runs, other stretches in absolute mode, each row ended and the picture too.
bytes rle_encode(const std::vector<bytes>& rows_bottom_up, int bits);

// What a BMP the tool wrote holds: the header values, the palette and each row's samples as
// stored (blue, green, red for 24-bit), top row first.
struct bmp_read {
    int32_t width = 0, height = 0;
    int bits = 0;
    bool top_down = false;
    uint32_t header_size = 0, compression = 0, colors_used = 0;
    int32_t x_ppm = 0, y_ppm = 0;
    bytes palette;
    std::vector<bytes> rows;
    bool padding_zero = true;
};
bool read_bmp(const bytes& file, bmp_read& bmp, std::string& problem);

}  // namespace fixture
