// JPEG reading and writing for the qelscale tool, through libjpeg-turbo: gray and colour files
// decoded to 8-bit gray or RGB, 8-bit gray or RGB written at a chosen quality.
#pragma once

#include <memory>
#include <string>

#include "formats.h"
#include "picture.h"

namespace qeltool {

// A JPEG file (see picture_reader): baseline or progressive, gray or colour (CMYK and YCCK
// refused). The JFIF density is its resolution (unit 0: an aspect ratio); the APP1 (EXIF,
// XMP) and APP2 (ICC profile) segments are kept as metadata, unread.
class jpeg_reader final : public picture_reader {
public:
    jpeg_reader();
    jpeg_reader(const jpeg_reader&) = delete;
    jpeg_reader& operator=(const jpeg_reader&) = delete;
    ~jpeg_reader() override;

    bool open(FILE* file, const char* name, picture& pic, std::string& problem) override;
    bool read_pixels(picture& pic, std::string& problem) override;

    struct state;

private:
    std::unique_ptr<state> s_;
};

// A baseline JPEG of layout.quality, colour without chroma subsampling, with a JFIF density
// when the resolution is per inch, per centimetre or an aspect ratio, and the metadata's APP
// segments after it. The alpha plane is not written.
class jpeg_writer final : public one_picture_writer {
public:
    bool write_page(const layout& layout, std::string& problem) override;
};

// Writes `layout` to `path` with a jpeg_writer, through a temporary file.
bool write_jpeg(const char* path, const layout& layout, std::string& problem);

const char* jpeg_library_version();

extern const format_record kJpegFormat;

}  // namespace qeltool
