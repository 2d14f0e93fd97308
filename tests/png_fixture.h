// PNG files for the tool's tests: small fixtures of any kind, stored exactly as given, files
// put together chunk by chunk, and reading a file back without any conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "png_file.h"

namespace fixture {

using bytes = std::vector<uint8_t>;

// A PNG as stored: IHDR values, the rows exactly as the file holds them once de-interlaced
// (samples packed below 8 bits, big-endian at 16), and the chunks the tests care about.
struct png_data {
    uint32_t width = 0, height = 0;
    int color_type = 0;  // a PNG_COLOR_TYPE_ value
    int bit_depth = 8;
    bool interlaced = false;
    std::vector<bytes> rows;
    bytes palette;  // RGB triples, for palette pictures; indices past its end are written too
    bytes trns;     // palette alpha values, or one gray / RGB 16-bit key
    qeltool::resolution res;
};

// The file's bytes for `png`; empty with `problem` set if libpng refuses.
bytes encode_png(const png_data& png, std::string& problem);
// The same, written to `path`.
bool write_png(const std::string& path, const png_data& png, std::string& problem);

// Reads `path` without transformations except de-interlacing.
bool read_png(const std::string& path, png_data& png, std::string& problem);

// The whole file as bytes, and back.
bytes file_bytes(const std::string& path);
void write_bytes(const std::string& path, const bytes& data);

// Files chunk by chunk: the signature, one chunk with its length and CRC, and the chunks of a
// file in their order (those after the first IDAT marked as after the pixels).
bytes signature();
bytes chunk(const std::string& type, const bytes& data);
std::vector<qeltool::raw_chunk> chunks_of(const bytes& file);
// Offset of the first chunk of `type` (its length field), or 0 if there is none.
size_t find_chunk(const bytes& file, const std::string& type);
// `file` with `extra` (whole chunks) put in front of its first chunk of type `before`.
bytes insert_before(const bytes& file, const std::string& before, const bytes& extra);
// An IHDR chunk.
bytes ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type, bool interlaced = false);

}  // namespace fixture
