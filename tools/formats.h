// The qelscale tool's format registry: one record per file format built into it (names, how its
// files begin, its reader and writer, its resolution units, what it holds), looked up by name,
// by extension or by a file's first bytes. The tool itself knows no format by name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "picture.h"

namespace qeltool {

// The resolution units a format's fields hold, and the largest value they take.
struct resolution_units {
    bool metre = false;   // per metre; otherwise per inch and per centimetre
    bool aspect = false;  // no unit: only the pixels' aspect ratio
    uint64_t most = 0;
};

struct format_record {
    const char* label;  // "PNG", in messages
    // Lower-case names for --format and output extensions; the first one names outputs.
    std::span<const std::string_view> names;
    // How its files begin. A file shorter than a signature but agreeing with it as far as it
    // goes is taken for the format, whose reader then finds it truncated.
    std::span<const std::string_view> signatures;
    // A reader for an output of `same_format` (one that takes the file's metadata as it is);
    // a `quiet` one gives no warnings, as when a file is read twice.
    std::unique_ptr<picture_reader> (*make_reader)(bool same_format, bool quiet);
    std::unique_ptr<picture_writer> (*make_writer)();
    // "libpng 1.6.39", or null for a format the tool reads and writes itself.
    std::string (*library_version)();
    const char* resolution_label;  // what the format calls its resolution: "pHYs", ...
    bool label_names_unit;         // "pixels per metre": the label already says it
    resolution_units units;
    bool holds_alpha;
    int max_pages;                 // 1, or as many as a file may hold
};

// The formats built in, in the order their names are listed in messages.
std::span<const format_record* const> built_in_formats();

// The built-in format called `name` (any case), or null.
const format_record* format_named(std::string_view name);

// For a name of a format this build of the tool leaves out: "TIFF is not built into this
// qelscale (build it with libtiff-dev installed)". Empty for any other name.
std::string missing_format(std::string_view name);
// The same for a file that begins as such a format's files do.
std::string missing_format_of_head(const uint8_t* head, size_t size);

// The format whose signature the `size` first bytes of a file agree with, or null.
const format_record* format_of_head(const uint8_t* head, size_t size);

// "PNG, TIFF, JPEG or BMP": the built-in formats' labels.
std::string format_labels();
// "png, tiff, jpeg or bmp": a name of each, as --format takes them.
std::string format_names();
// ".png, .tif, .tiff, ...": every extension.
std::string format_extensions();

// "pHYs 2835 x 2835 per metre (72 x 72 dpi)", "no JFIF density", ...
std::string resolution_text(const resolution& r, const format_record& f);

// `r` in a unit `target` holds: exact where the units allow it, else rounded to the nearest
// whole number. False with `why` set when `target` cannot hold it.
bool resolution_for(const resolution& r, const format_record& target, resolution& out,
                    std::string& why);

}  // namespace qeltool
