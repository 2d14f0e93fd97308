// TIFF files for the tool's tests, written and read with libtiff: any photometric, depth,
// sample count, planar layout, strips or tiles, compression, resolution and ICC profile, one
// or several pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

using bytes = std::vector<uint8_t>;

// One page as stored. `samples` holds the rows as libtiff reads them, top row first: for a
// contiguous page each row is ceil(width * bits * spp / 8) bytes; for a planar one every
// plane follows the one before, each row ceil(width * bits / 8) bytes. 16-bit samples are in
// the host's order.
struct tiff_page {
    uint32_t width = 0, height = 0;
    int bits = 8, spp = 1;
    int photometric = 1;   // PHOTOMETRIC_MINISBLACK
    int planar = 1;        // PLANARCONFIG_CONTIG
    int compression = 1;   // COMPRESSION_NONE
    int predictor = 1;     // PREDICTOR_NONE; 2 (horizontal) for LZW or Deflate
    bool tiled = false;
    uint32_t rows_per_strip = 3;
    std::vector<uint16_t> extra;     // extra sample kinds
    std::vector<uint16_t> colormap;  // red, green, blue tables of 2^bits entries each
    bool has_res = false;
    double x_res = 0, y_res = 0;
    int res_unit = 2;      // RESUNIT_INCH
    bytes icc;
    int orientation = 1;   // ORIENTATION_TOPLEFT
    // The file's byte order and whether it is a BigTIFF, taken from the first page; read
    // back, what the file is.
    bool big_endian = false, bigtiff = false;
    bytes samples;
    bool operator==(const tiff_page&) const = default;
};

bool write_tiff(const std::string& path, const std::vector<tiff_page>& pages, std::string& problem);

// Every page of `path` with its samples as libtiff decodes them (JPEG-compressed YCbCr as
// RGB), in the layout above, and its tags.
bool read_tiff(const std::string& path, std::vector<tiff_page>& pages, std::string& problem);

}  // namespace fixture
