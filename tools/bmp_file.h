// BMP reading and writing for the qelscale tool: palette, 24- and 32-bit and RLE files read,
// 8-bit gray and 24-bit files written bottom-up.
#pragma once

#include <cstdio>
#include <string>

#include "formats.h"
#include "picture.h"

namespace qeltool {

// A BMP file (see picture_reader) with a BITMAPINFOHEADER, V2 to V5 header. The pixel array
// of an 8-bit file with a palette of grays (each index turned to its gray where it lies) and
// of any 24- or 32-bit file is fed to the library as it was read, bottom-up rows with a
// negative pitch and colour in blue, green, red order.
class bmp_reader final : public picture_reader {
public:
    bmp_reader() = default;
    bmp_reader(const bmp_reader&) = delete;
    bmp_reader& operator=(const bmp_reader&) = delete;
    ~bmp_reader() override;

    bool open(FILE* file, const char* name, picture& pic, std::string& problem) override;
    bool read_pixels(picture& pic, std::string& problem) override;

private:
    // The parts of open() after the header's fixed fields.
    bool read_masks(const uint8_t* info, uint32_t info_size, size_t got, int64_t& table_at,
                    std::string& problem);
    bool read_palette(int64_t table_at, uint32_t colors_used, std::string& problem);
    bool pixels_in_file(int64_t table_at, bool rle, std::string& problem) const;
    // The pixel array, uncompressed or RLE: read_pixels' two halves.
    bool read_array(picture& pic, std::string& problem);
    bool read_rle(picture& pic, std::string& problem);

    FILE* file_ = nullptr;
    long file_size_ = 0;
    int width_ = 0, height_ = 0;
    bool top_down_ = false;
    int bits_ = 0;
    int compression_ = 0;
    bool alpha_ = false;
    uint32_t offset_ = 0;
    uint32_t masks_[4] = {};
    int palette_size_ = 0;
    uint8_t palette_[256][4] = {};  // blue, green, red, unused: as the file holds them
    bool gray_palette_ = false;
};

// A bottom-up BMP: 8-bit with a gray palette for a gray plane, 24-bit for RGB. The resolution
// must be per metre (or absent); the alpha plane is not written.
class bmp_writer final : public one_picture_writer {
public:
    bool write_page(const layout& layout, std::string& problem) override;
};

// Writes `layout` to `path` with a bmp_writer, through a temporary file.
bool write_bmp(const char* path, const layout& layout, std::string& problem);

extern const format_record kBmpFormat;

}  // namespace qeltool
