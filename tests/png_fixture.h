// PNG files for the tool's tests: writing small fixtures of any kind, stored exactly as given,
// and reading a file back without any conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// Pixels per unit from a pHYs chunk (unit 1: metre, 0: aspect ratio only).
struct phys {
    bool present = false;
    uint32_t x = 0, y = 0;
    int unit = 0;
};

// A PNG as stored: IHDR values, the rows exactly as the file holds them once de-interlaced
// (samples packed below 8 bits, big-endian at 16), and the chunks the tests care about.
struct png_data {
    uint32_t width = 0, height = 0;
    int color_type = 0;  // a PNG_COLOR_TYPE_ value
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette;  // RGB triples, for palette pictures
    std::vector<uint8_t> trns;     // palette alpha values, or one gray / RGB 16-bit key
    phys res;
    // Colour chunks; values times 100000 as in the file.
    bool has_gamma = false;
    int32_t gamma = 0;
    bool has_chrm = false;
    int32_t chrm[8] = {};
    int srgb_intent = -1;  // -1: no sRGB chunk
    std::string icc_name;
    std::vector<uint8_t> icc_profile;  // empty: no iCCP chunk
};

// Writes `png` to `path`; returns false with `problem` set if libpng refuses.
bool write_png(const std::string& path, const png_data& png, std::string& problem);

// Reads `path` without transformations except de-interlacing.
bool read_png(const std::string& path, png_data& png, std::string& problem);

// The whole file as bytes, and back.
std::vector<uint8_t> file_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The CRC of a PNG chunk, over its type and data.
uint32_t chunk_crc(const uint8_t* type_and_data, size_t size);

}  // namespace fixture
