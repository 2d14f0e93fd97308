// The format registry: the built-in formats' records, each defined beside its reader and writer,
// and what the tool asks of them.
#include "formats.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "bmp_file.h"
#include "png_file.h"
#if defined(QEL_WITH_JPEG)
#include "jpeg_file.h"
#endif
#if defined(QEL_WITH_TIFF)
#include "tiff_file.h"
#endif

namespace qeltool {

namespace {

// The order counts beyond the messages: format_of_head() takes the first record that agrees, which
// decides when a very short file fits several signatures.
const format_record* const kBuiltIn[] = {
    &kPngFormat,
#if defined(QEL_WITH_TIFF)
    &kTiffFormat,
#endif
#if defined(QEL_WITH_JPEG)
    &kJpegFormat,
#endif
    &kBmpFormat,
};

// Formats a build may leave out: their labels, names and signatures as their records give
// them, and the package that brings them.
struct optional_format {
    const char* label;
    std::string_view names[2];
    std::string_view signatures[4];
    const char* package;
};
// Listed whether or not they are built in, since missing_format() rules out the built-in ones
// first. The TIFF signatures give their length because they contain a zero byte, at which a plain
// literal would end. Slots left over in `signatures` are empty views.
const optional_format kOptional[] = {
    {"TIFF", {"tif", "tiff"}, {{"II*\0", 4}, {"MM\0*", 4}, {"II+\0", 4}, {"MM\0+", 4}}, "libtiff-dev"},
    {"JPEG", {"jpg", "jpeg"}, {"\xff\xd8\xff"}, "libjpeg-dev"},
};

std::string lower(std::string_view text)
{
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which bytes above 127 can be as plain char.
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "a, b or c" of `items`.
template <typename Each>
std::string listed(const char* last_joint, Each each)
{
    std::string text;
    const auto formats = built_in_formats();
    for (size_t i = 0; i < formats.size(); ++i) {
        if (i > 0)
            text += i + 1 == formats.size() ? last_joint : ", ";
        text += each(*formats[i]);
    }
    return text;
}

// A value per inch as the nearest whole number per metre (1 inch = 0.0254 m exactly).
uint64_t inch_to_metre(uint64_t v)
{
    // Adding 127, half the divisor, rounds to nearest: 72 per inch gives 720127 / 254 = 2835 per
    // metre.
    return (v * 10000 + 127) / 254;
}

}  // namespace

const char* kind_name(int channels)
{
    switch (channels) {
    case 1: return "8-bit gray";
    case 2: return "8-bit gray+alpha";
    case 3: return "8-bit RGB";
    case 4: return "8-bit RGBA";
    default: return "unknown";
    }
}

std::span<const format_record* const> built_in_formats()
{
    return kBuiltIn;
}

const format_record* format_named(std::string_view name)
{
    // Only the asked name is lowered; the records' names have to be lower case already or they
    // never match.
    const std::string wanted = lower(name);
    for (const format_record* f : kBuiltIn)
        for (std::string_view n : f->names)
            if (n == wanted)
                return f;
    return nullptr;
}

std::string missing_format(std::string_view name)
{
    if (format_named(name) != nullptr)
        return "";
    const std::string wanted = lower(name);
    for (const optional_format& o : kOptional)
        for (std::string_view n : o.names)
            if (n == wanted)
                return std::string(o.label) + " is not built into this qelscale (build it with " +
                       o.package + " installed)";
    return "";
}

std::string missing_format_of_head(const uint8_t* head, size_t size)
{
    // A head that a built-in format claims needs no message. An empty file is stopped here because
    // a comparison of zero bytes would agree with every signature.
    if (size == 0 || format_of_head(head, size) != nullptr)
        return "";
    for (const optional_format& o : kOptional)
        for (std::string_view sig : o.signatures) {
            // An unused slot would also compare zero bytes and so match any file.
            if (sig.empty())
                continue;
            const size_t n = std::min(size, sig.size());
            if (std::memcmp(head, sig.data(), n) == 0)
                return missing_format(o.names[0]);
        }
    return "";
}

const format_record* format_of_head(const uint8_t* head, size_t size)
{
    if (size == 0)
        return nullptr;
    for (const format_record* f : kBuiltIn)
        for (std::string_view sig : f->signatures) {
            // Only the bytes both sides have are compared: a file holding just "II" is checked
            // against two bytes of a four-byte signature.
            const size_t n = std::min(size, sig.size());
            if (std::memcmp(head, sig.data(), n) == 0)
                return f;
        }
    return nullptr;
}

std::string format_labels()
{
    return listed(" or ", [](const format_record& f) { return std::string(f.label); });
}

std::string format_names()
{
    // The last name is the one shown, "jpeg" rather than "jpg"; a record must therefore have at
    // least one name.
    return listed(" or ", [](const format_record& f) { return std::string(f.names.back()); });
}

std::string format_extensions()
{
    return listed(" or ", [](const format_record& f) {
        std::string text;
        // A format's own extensions are always joined by commas; " or " comes only before the last
        // format's group.
        for (std::string_view n : f.names)
            text += (text.empty() ? "." : ", .") + std::string(n);
        return text;
    });
}

std::string resolution_text(const resolution& r, const format_record& f)
{
    if (!r.present)
        return std::string("no ") + f.resolution_label;
    std::string text = std::string(f.resolution_label) + " " + std::to_string(r.x) + " x " +
                       std::to_string(r.y);
    char dpi[64];
    switch (r.unit) {
    case kUnitMetre:
        // An inch is 0.0254 m, so 2835 per metre shows as 72 dpi. The unit is left out where the
        // label already ends with it.
        std::snprintf(dpi, sizeof dpi, "%s (%.0f x %.0f dpi)",
                      f.label_names_unit ? "" : " per metre", r.x * 0.0254, r.y * 0.0254);
        return text + dpi;
    case kUnitInch: return text + " per inch";
    case kUnitCentimetre:
        std::snprintf(dpi, sizeof dpi, " per cm (%.0f x %.0f dpi)", r.x * 2.54, r.y * 2.54);
        return text + dpi;
    default: return text + " (aspect ratio only)";
    }
}

bool resolution_for(const resolution& r, const format_record& target, resolution& out,
                    std::string& why)
{
    // 64 bits leave room for the factors below: a 32-bit value times 10000 still fits. `r.present`
    // is not consulted here, and success marks `out` as present.
    uint64_t x = r.x, y = r.y;
    int unit = r.unit;
    if (unit == kUnitAspect && !target.units.aspect) {
        why = std::string("a ") + target.label + " file holds no aspect ratio";
        return false;
    }
    // Going to metres, centimetres convert exactly and inches are rounded. A bare aspect ratio
    // that the target accepts passes through both branches unchanged.
    if (target.units.metre) {
        if (unit == kUnitCentimetre) {
            x *= 100;
            y *= 100;
            unit = kUnitMetre;
        } else if (unit == kUnitInch) {
            x = inch_to_metre(x);
            y = inch_to_metre(y);
            unit = kUnitMetre;
        }
    } else if (unit == kUnitMetre) {
        // Per centimetre when that is exact, per inch otherwise.
        if (x % 100 == 0 && y % 100 == 0) {
            x /= 100;
            y /= 100;
            unit = kUnitCentimetre;
        } else {
            x = (x * 254 + 5000) / 10000;
            y = (y * 254 + 5000) / 10000;
            unit = kUnitInch;
        }
    }
    // Tested after the conversion, which can push a value past the limit or round it to zero: 19
    // per metre gives 9826 / 10000 = 0 per inch. `out` is left untouched on failure.
    if (x > target.units.most || y > target.units.most || x == 0 || y == 0) {
        why = std::string("a ") + target.label + " file cannot hold it";
        return false;
    }
    // The narrowing keeps the value only as long as the target's `units.most` itself fits in 32
    // bits.
    out = {true, static_cast<uint32_t>(x), static_cast<uint32_t>(y), unit};
    return true;
}

}  // namespace qeltool
