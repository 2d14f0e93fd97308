// TIFF reading and writing for the qelscale tool, through libtiff: every page of a file, gray
// of 1 to 16 bits, RGB, palette and alpha, in strips or tiles, written one page at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "formats.h"
#include "picture.h"

namespace qeltool {

// A TIFF file (see picture_reader), page by page. Gray (MinIsBlack or MinIsWhite, 1, 2, 4,
// 8 or 16 bits), RGB (8 or 16 bits, contiguous or planar), palette and JPEG-compressed YCbCr
// pages are read, with a first extra sample as alpha. For a TIFF output (`to_tiff`) gray
// samples are kept as stored, MinIsWhite or not, and the Orientation tag is carried; for
// another format, which knows only black as 0, a MinIsWhite page is turned to MinIsBlack,
// and an Orientation other than top-left is warned about, as it is not applied.
class tiff_reader final : public picture_reader {
public:
    // `quiet` drops the warnings, for a reader that only judges the pages' headers.
    explicit tiff_reader(bool to_tiff, bool quiet = false);
    tiff_reader(const tiff_reader&) = delete;
    tiff_reader& operator=(const tiff_reader&) = delete;
    ~tiff_reader() override;

    bool open(FILE* file, const char* name, picture& pic, std::string& problem) override;
    bool read_pixels(picture& pic, std::string& problem) override;
    int page_count() const override;
    bool open_next(picture& pic, std::string& problem) override;

    struct state;

private:
    std::unique_ptr<state> s_;
};

// Writes pages, one directory each: 8-bit gray or RGB, with the alpha plane as an extra
// sample; the metadata's photometric sense, ICC profile and (lossless) compression when it is
// a TIFF's, else Deflate. libtiff seeks in what it writes: the stream must be a file.
class tiff_writer final : public picture_writer {
public:
    tiff_writer();
    tiff_writer(const tiff_writer&) = delete;
    tiff_writer& operator=(const tiff_writer&) = delete;
    ~tiff_writer() override;

    bool begin(FILE* file, const char* name, int pages, std::string& problem) override;
    bool write_page(const layout& layout, std::string& problem) override;
    bool finish(std::string& problem) override;

    struct state;

private:
    std::unique_ptr<state> s_;
};

std::string tiff_library_version();

extern const format_record kTiffFormat;

}  // namespace qeltool
