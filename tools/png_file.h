// PNG reading and writing for the qelscale tool: every PNG kind decoded to 8-bit planes, and
// 8-bit gray, gray+alpha, RGB or RGBA written through a temporary file renamed into place.
#pragma once

#include <memory>
#include <string>

#include "formats.h"
#include "picture.h"

namespace qeltool {

// A PNG file (see picture_reader). What libpng warns about goes to stderr, or into the
// problem when it explains a failure. The colour chunks are kept as metadata.
class png_reader final : public picture_reader {
public:
    png_reader();
    png_reader(const png_reader&) = delete;
    png_reader& operator=(const png_reader&) = delete;
    ~png_reader() override;

    bool open(FILE* file, const char* name, picture& pic, std::string& problem) override;
    bool read_pixels(picture& pic, std::string& problem) override;

    struct state;

private:
    std::unique_ptr<state> s_;
};

// A non-interlaced 8-bit PNG of one picture. The resolution must be per metre or an aspect
// ratio.
class png_writer final : public one_picture_writer {
public:
    bool write_page(const layout& layout, std::string& problem) override;
};

// Writes `layout` to `path` with a png_writer, through a temporary file (see
// write_through_temp).
bool write_png(const char* path, const layout& layout, std::string& problem);

extern const format_record kPngFormat;

}  // namespace qeltool
