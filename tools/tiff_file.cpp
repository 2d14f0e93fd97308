// TIFF reading and writing for the qelscale tool, with libtiff's errors turned into messages.
//
// libtiff reports through handlers given to each open file, so nothing global is set; errors
// are kept for the one error line, warnings printed once the step they came in has succeeded.
#include "tiff_file.h"
#include "diagnostics.h"
#include "output_file.h"

#include <tiffio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace qeltool {

namespace {

// libtiff's text on one line: a text that spans lines is folded, each break and the blanks
// around it turned into one space.
std::string one_line(const char* text)
{
    std::string out;
    bool blank = false;
    for (const char* c = text; *c != '\0'; ++c) {
        const bool space = *c == ' ' || *c == '\t' || *c == '\n' || *c == '\r';
        if (space) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += *c;
    }
    return out;
}

std::string with_module(const char* module, const char* fmt, va_list ap)
{
    char text[400];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return module != nullptr && *module != '\0' ? std::string(module) + ": " + one_line(text)
                                                  : one_line(text);
}

// What libtiff said about one file. The errors are those of the libtiff call under way: a
// call that fails is reported with them, and the errors of one that succeeds did not stop
// it, so they become warnings (settle). Warnings are held until the step they came in
// ends: a step that fails says so in its one error line, and its warnings are dropped.
struct tiff_messages {
    const char* path = "";
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    int shown = 0;
    bool quiet = false;  // warnings dropped: another reader of the same file shows them
    // libjpeg's warning that a strip's or tile's JPEG data ends early, before it makes up
    // the rest: an error of the call, which the reader refuses as it refuses a short strip.
    bool ended_early = false;
    void settle()
    {
        warnings.insert(warnings.end(), errors.begin(), errors.end());
        errors.clear();
    }
    // The errors of the call that failed, on one line, and none kept for the next.
    std::string take_errors()
    {
        std::string text;
        for (const std::string& e : errors)
            text += (text.empty() ? "" : "; ") + e;
        errors.clear();
        ended_early = false;
        return text;
    }
    void show_warnings()
    {
        for (const std::string& w : warnings)
            if (!quiet && shown++ < 8)
                warn(path, w);
        warnings.clear();
    }
};

int on_tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<tiff_messages*>(user);
    // A few are enough to name the cause; a hostile file can give one per row.
    if (m->errors.size() < 4)
        m->errors.push_back(with_module(module, fmt, ap));
    return 1;
}

int on_tiff_warning(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<tiff_messages*>(user);
    std::string text = with_module(module, fmt, ap);
    // Tags libtiff does not know (private ones, which many writers add) are no concern of
    // the tool's: the pixels do not depend on them, and no output carries them.
    if (text.find("Unknown field with tag") != std::string::npos)
        return 1;
    if (text.find("Premature end of JPEG") != std::string::npos) {
        m->ended_early = true;
        if (m->errors.size() < 4)
            m->errors.push_back(std::move(text));
        return 1;
    }
    if (m->warnings.size() < 64)
        m->warnings.push_back(std::move(text));
    return 1;
}

// The handlers receive the address of `m`, so `m` must stay in place until the TIFF opened with
// these options is closed. Both classes meet this by keeping the messages in their heap-allocated
// state. Returns null when memory runs out.
TIFFOpenOptions* make_options(tiff_messages& m)
{
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    if (o == nullptr)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(o, on_tiff_error, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(o, on_tiff_warning, &m);
    return o;
}

// libtiff's I/O on a stdio stream, for the temporary output file.
tsize_t stream_read(thandle_t h, tdata_t buf, tsize_t size)
{
    // With an item size of 1, fread returns a byte count. A short count at the end of the file or
    // on an error is what libtiff checks for.
    return static_cast<tsize_t>(std::fread(buf, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}

tsize_t stream_write(thandle_t h, tdata_t buf, tsize_t size)
{
    // A failed write also leaves the stream's error flag set; write_page and finish look at that
    // flag to tell a disk problem from an encoding one.
    return static_cast<tsize_t>(std::fwrite(buf, 1, static_cast<size_t>(size), static_cast<FILE*>(h)));
}

// Returns the new absolute position, as libtiff expects from a seek, or all ones on failure.
// fseeko and ftello work with off_t, which can be wider than the long of fseek.
toff_t stream_seek(thandle_t h, toff_t off, int whence)
{
    FILE* f = static_cast<FILE*>(h);
    if (fseeko(f, static_cast<off_t>(off), whence) != 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(f));
}

// TIFFClose calls this. Closing the FILE here would leave the owner with a dead stream, and finish
// reads its error flag after TIFFClose.
int stream_close(thandle_t)
{
    return 0;  // the stream is closed by its owner
}

toff_t stream_size(thandle_t h)
{
    FILE* f = static_cast<FILE*>(h);
    // fstat sees only what has reached the file, so bytes still in the stdio buffer must be pushed
    // out first or the size would come out too small.
    std::fflush(f);
    struct stat st {};
    return fstat(fileno(f), &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// Returning 0 says that mapping is not possible, and libtiff then goes through the read and seek
// functions.
int no_map(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void no_unmap(thandle_t, tdata_t, toff_t) {}

// Used both for the description of an accepted page and for the message about a refused one, so it
// also names kinds that read_page_header turns away.
const char* photometric_name(int p)
{
    switch (p) {
    case PHOTOMETRIC_MINISWHITE: return "gray (MinIsWhite)";
    case PHOTOMETRIC_MINISBLACK: return "gray";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    default: return "unusual photometric";
    }
}

// Both Deflate codes get one name. A scheme not listed here is still described, just without its
// name.
const char* compression_name(int c)
{
    switch (c) {
    case COMPRESSION_NONE: return "uncompressed";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case COMPRESSION_PACKBITS: return "PackBits";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_CCITTFAX3: return "CCITT G3";
    case COMPRESSION_CCITTFAX4: return "CCITT G4";
    default: return "compressed";
    }
}

// Sample `i` of a row of `bits`-bit samples (16-bit ones in the host's order, as libtiff
// gives them), as an 8-bit value: 1-, 2- and 4-bit ones spread over 0..255, 16-bit ones
// rounded to the nearest.
int sample8(const uint8_t* row, int bits, size_t i)
{
    switch (bits) {
    case 8: return row[i];
    // Copied with memcpy because `row` is a byte pointer with no promise of 16-bit alignment.
    // Adding 32767, half the divisor, makes the division round: 128 gives 65407 / 65535 = 0, 129
    // gives 65662 / 65535 = 1, and 65535 gives 255.
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return (v * 255 + 32767) / 65535;
    }
    default: {
        // Samples are packed from the high bit down. For 2-bit samples and i = 5, bit is 10, so
        // the sample is in byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3. A value of 2
        // then becomes 2 * 255 / 3 = 170. The divisions are exact for 1, 2 and 4 bits, since 255
        // is a multiple of 1, 3 and 15.
        const size_t bit = i * static_cast<size_t>(bits);
        const int v = (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1 << bits) - 1);
        return v * 255 / ((1 << bits) - 1);
    }
    }
}

// Raw sample `i` (an index into a palette) of a row of `bits`-bit samples.
int raw_sample(const uint8_t* row, int bits, size_t i)
{
    if (bits == 8)
        return row[i];
    if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    const size_t bit = i * static_cast<size_t>(bits);
    return (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1 << bits) - 1);
}

// How many bytes of samples the compressed data in a file of `file_size` bytes can decode to,
// generously: PackBits turns 2 bytes into at most 128; Deflate's limit is 1032 to 1, LZW's
// about 1400, a JPEG's about 500 (a 16 x 16 block of three samples in 12 bits). CCITT fax
// codes a blank row in one bit, whatever its width, so only the rows are bounded (by the
// caller). A picture of up to 1 MiB is always allowed.
uint64_t most_decodable_bytes(int compression, uint64_t file_size)
{
    // Keeps tiny files with very compressible pictures from being refused. A 1000-byte PackBits
    // file may claim 64 * 1000 + 1048576 = 1112576 bytes of samples.
    constexpr uint64_t kSmall = uint64_t{1} << 20;
    switch (compression) {
    case COMPRESSION_PACKBITS: return 64 * file_size + kSmall;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    // Makes the caller's size comparison never true for fax data; the caller's separate test on
    // rows, height / 8 against the file size, applies instead.
    case COMPRESSION_CCITTFAX4: return UINT64_MAX;
    default: return 4096 * file_size + kSmall;
    }
}

// Must name the same four schemes as the unlimited case of most_decodable_bytes, because the row
// test that replaces the byte limit is chosen by this function.
bool is_fax(int compression)
{
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

}  // namespace

struct tiff_reader::state {
    tiff_messages messages;
    TIFFOpenOptions* options = nullptr;
    TIFF* tif = nullptr;
    bool black_is_zero = false;  // MinIsWhite pages turned to MinIsBlack: for another format
    int pages = 0;
    int page = 0;
    uint64_t file_size = 0;
    read_limits limits;
    // The current page's header.
    uint32_t width = 0, height = 0;
    int bits = 0, spp = 0, photometric = 0, planar = 0, compression = 0;
    int color_samples = 0;   // 1 or 3
    bool alpha = false;
    int alpha_kind = 0;      // the first extra sample's EXTRASAMPLE_ value
    int orientation = 1;
    int channels = 0;
    size_t row_bytes = 0;    // a stored row of one plane
};

namespace {

using tiff_state = tiff_reader::state;

std::string tiff_problem(tiff_state& d, const std::string& fallback)
{
    std::string text = d.messages.take_errors();
    if (text.empty())
        text = fallback;
    return "corrupt TIFF (" + text + ")";
}

// The current directory's header, judged before anything of its size is allocated.
// The page's samples: a photometric interpretation, depth and count the reader takes, the
// alpha and its kind, and the warnings of what is not applied or kept.
bool judge_samples(tiff_state& d, uint16_t sample_format, const std::string& page,
                   std::string& problem)
{
    TIFF* t = d.tif;
    const int bits = d.bits, spp = d.spp, photometric = d.photometric, compression = d.compression;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
        // libtiff's JPEG codec turns YCbCr into RGB itself.
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        d.photometric = PHOTOMETRIC_RGB;
    } else if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE &&
               photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_PALETTE) {
        problem = page + photometric_name(photometric) +
                  (photometric == PHOTOMETRIC_YCBCR ? " TIFF pages other than JPEG-compressed ones"
                                                    : " TIFF pages") +
                  " are not supported";
        return false;
    }
    d.color_samples = d.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const bool gray = d.photometric == PHOTOMETRIC_MINISBLACK || d.photometric == PHOTOMETRIC_MINISWHITE;
    const bool bits_ok = gray ? (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)
                         : d.photometric == PHOTOMETRIC_PALETTE ? (bits == 1 || bits == 2 || bits == 4 || bits == 8)
                                                                : (bits == 8 || bits == 16);
    if (sample_format != SAMPLEFORMAT_UINT) {
        problem = page + "TIFF pages of " +
                  (sample_format == SAMPLEFORMAT_IEEEFP ? "floating-point" : "signed") +
                  " samples are not supported";
        return false;
    }
    if (!bits_ok || spp < d.color_samples) {
        problem = page + "TIFF pages of " + std::to_string(bits) + "-bit " +
                  photometric_name(d.photometric) + " samples, " + std::to_string(spp) +
                  " a pixel, are not supported";
        return false;
    }
    d.alpha = spp > d.color_samples;
    d.alpha_kind = EXTRASAMPLE_UNASSALPHA;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    if (d.alpha && TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1 && extra_count > 0)
        d.alpha_kind = extra[0];
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    d.orientation = orientation;
    if (d.black_is_zero && orientation != ORIENTATION_TOPLEFT)
        d.messages.warnings.push_back(page + "its Orientation tag (" + std::to_string(orientation) +
                                      ") is not applied: the pixels are enlarged and written as "
                                      "stored, and only a TIFF output carries the tag");
    if (spp > d.color_samples + 1)
        d.messages.warnings.push_back(page + "only the first of " +
                                      std::to_string(spp - d.color_samples) +
                                      " extra samples is kept, as alpha");
    const int p = d.photometric == PHOTOMETRIC_PALETTE ? 3 : d.color_samples;
    d.channels = p + (d.alpha ? 1 : 0);
    return true;
}

// The samples as stored against what the file's bytes can hold, judged before anything is
// allocated for them.
bool judge_stored_size(tiff_state& d, const std::string& page, std::string& problem)
{
    TIFF* t = d.tif;
    const int bits = d.bits, spp = d.spp, planar = d.planar, compression = d.compression;
    // CCITT codes one 1-bit sample a pixel, and its rows cost next to nothing in the file
    // whatever their width (below): the samples are held to that.
    if (is_fax(compression) && (bits != 1 || spp != 1)) {
        problem = "corrupt TIFF (" + page + "CCITT codes one 1-bit sample a pixel, not " +
                  std::to_string(spp) + (spp == 1 ? " sample" : " samples") + " of " +
                  std::to_string(bits) + (bits == 1 ? " bit)" : " bits)");
        return false;
    }
    // The samples as stored are decoded a row (in strips) or a tile at a time and turned to
    // the tool's as they come, so that samples the tool drops (further extra samples) cost
    // no more than that row or tile; one row may take no more than a decoded picture may.
    const int planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const uint64_t row_bytes =
        (uint64_t{d.width} * static_cast<uint64_t>(bits) * static_cast<uint64_t>(spp / planes) + 7) / 8;
    if (row_bytes > kMaxDecodedBytes) {
        problem = page + "picture too large (" + std::to_string(d.width) + " x " +
                  std::to_string(d.height) + "): a row of its " + std::to_string(spp) +
                  " samples a pixel passes 2^31 - 1 bytes";
        return false;
    }
    d.row_bytes = static_cast<size_t>(row_bytes);
    // Every stored sample is decoded, those dropped too: all of them must come from the
    // file's bytes.
    const uint64_t stored = row_bytes * d.height * static_cast<uint64_t>(planes);
    if (compression == COMPRESSION_NONE) {
        // Uncompressed pixels must lie in the file, every plane's strips or tiles, which is
        // checked before anything is allocated for them. An uncompressed tile is stored
        // whole, also where it overhangs the picture.
        const bool tiled = TIFFIsTiled(t) != 0;
        const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        uint64_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = TIFFGetStrileOffset(t, i), size = TIFFGetStrileByteCount(t, i);
            if (at > d.file_size || size > d.file_size - at) {
                problem = "truncated TIFF (" + page + "its pixels pass the end of the file)";
                return false;
            }
            total += size;
        }
        // At most 2^32 tiles of at most 2^63 / 2^32 bytes each are counted.
        const uint64_t need = tiled ? std::min<uint64_t>(TIFFTileSize64(t), uint64_t{1} << 31) * count
                                    : stored;
        if (total < need) {
            problem = "truncated TIFF (" + page + "its pixels need " + std::to_string(need) +
                      " bytes, its " + (tiled ? "tiles" : "strips") + " hold " +
                      std::to_string(total) + ")";
            return false;
        }
    } else if (stored > most_decodable_bytes(compression, d.file_size) ||
               (is_fax(compression) && d.height / 8 > d.file_size)) {
        // Compressed pixels are judged by what the file's bytes could hold, so that a small
        // file cannot make the tool allocate for a picture it does not contain, nor decode
        // for long.
        problem = "corrupt TIFF (" + page + std::to_string(d.width) + " x " +
                  std::to_string(d.height) + " pixels cannot come from the " +
                  std::to_string(d.file_size) + " bytes of the file)";
        return false;
    }
    return true;
}

// The resolution, a whole number of pixels per unit, with a warning where it was not.
void read_resolution(tiff_state& d, const std::string& page, picture& pic)
{
    TIFF* t = d.tif;
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    const bool has_res = TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) == 1 &&
                         TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr) == 1;
    if (has_res && !(xr >= 0.5f && yr >= 0.5f && xr < 4.2e9f && yr < 4.2e9f)) {
        char text[160];
        std::snprintf(text, sizeof text, "resolution %g x %g is no whole number of pixels per "
                      "unit; the output has none", double{xr}, double{yr});
        d.messages.warnings.push_back(page + text);
    } else if (has_res) {
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        // libtiff gives the rationals as floats: a whole number of pixels per unit comes out
        // exact (up to 2^24), any other value is rounded to the nearest whole number.
        const double rx = std::round(double{xr}), ry = std::round(double{yr});
        if (rx != double{xr} || ry != double{yr}) {
            char text[160];
            std::snprintf(text, sizeof text, "resolution %g x %g is not a whole number; %g x %g "
                          "is doubled instead", double{xr}, double{yr}, rx, ry);
            d.messages.warnings.push_back(page + text);
        }
        pic.res = {true, static_cast<uint32_t>(rx), static_cast<uint32_t>(ry),
                   unit == RESUNIT_CENTIMETER ? kUnitCentimetre
                   : unit == RESUNIT_NONE     ? kUnitAspect
                                              : kUnitInch};
    }
}

bool read_page_header(tiff_state& d, picture& pic, std::string& problem)
{
    TIFF* t = d.tif;
    uint16_t bits = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = 1;
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width) != 1 ||
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &d.height) != 1) {
        problem = tiff_problem(d, "no picture size");
        return false;
    }
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
        problem = tiff_problem(d, "no photometric interpretation");
        return false;
    }
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sample_format);
    d.bits = bits;
    d.spp = spp;
    d.photometric = photometric;
    d.planar = planar;
    d.compression = compression;
    const std::string page = d.pages > 1 ? "page " + std::to_string(d.page + 1) + ": " : "";
    if (!judge_samples(d, sample_format, page, problem))
        return false;
    if (d.width == 0 || d.height == 0) {
        problem = "corrupt TIFF (" + page + std::to_string(d.width) + " x " +
                  std::to_string(d.height) + " pixels)";
        return false;
    }
    if (!size_allowed(d.width, d.height, d.channels, d.limits, problem)) {
        problem = page + problem;
        return false;
    }
    if (!judge_stored_size(d, page, problem))
        return false;
    d.messages.settle();
    // libtiff's faster Deflate path takes a stream that decodes to more than the strip or
    // tile after writing only the bytes before the match that overruns it, and calls that a
    // success; zlib's fills the strip or tile from the stream, or fails.
    if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) {
        if (TIFFSetField(t, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB) != 1) {
            problem = tiff_problem(d, page + "its Deflate decoder cannot be set up");
            return false;
        }
    }

    pic = picture{};
    pic.width = static_cast<int>(d.width);
    pic.height = static_cast<int>(d.height);
    pic.channels = d.channels;
    std::string kind = std::to_string(bits) + "-bit " + photometric_name(photometric);
    if (bits == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE))
        kind = std::string("bilevel") + (photometric == PHOTOMETRIC_MINISWHITE ? " (MinIsWhite)" : "");
    if (d.alpha)
        kind += " with alpha";
    kind += std::string(", ") + compression_name(compression) +
            (TIFFIsTiled(t) ? ", tiles" : ", strips") +
            (planar == PLANARCONFIG_SEPARATE && spp > 1 ? ", planar" : "");
    if (d.pages > 1)
        kind += ", page " + std::to_string(d.page + 1) + " of " + std::to_string(d.pages);
    pic.stored_kind = kind;

    read_resolution(d, page, pic);
    return true;
}

// The warnings libtiff gave while it read the directory are the page's, shown with those of
// its header once the header is judged fit.
bool open_page(tiff_state& d, picture& pic, std::string& problem)
{
    d.messages.settle();
    if (!read_page_header(d, pic, problem))
        return false;
    d.messages.show_warnings();
    return true;
}

// A tiled page, tile by tile, each row of each tile handed to `put` (see read_pixels);
// `failed` makes the message of a tile that cannot be read.
template <typename Put, typename Failed>
bool read_tiles(tiff_state& d, int per_plane, int kept_planes, const Put& put, const Failed& failed,
                std::string& problem)
{
    TIFF* t = d.tif;
    const size_t row_bytes = d.row_bytes;
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tile_size = TIFFTileSize(t);
    const size_t tile_row = static_cast<size_t>(TIFFTileRowSize(t));
    if (tw == 0 || th == 0 || tile_size <= 0 ||
        (uint64_t{tw} * static_cast<uint64_t>(d.bits * per_plane)) % 8 != 0 ||
        tile_row < (size_t{tw} * static_cast<size_t>(d.bits * per_plane) + 7) / 8 ||
        static_cast<uint64_t>(tile_size) < uint64_t{tile_row} * th)
        return failed("bad tile size");
    // A tile may overhang the picture, but one far larger than it is a hostile header.
    const uint64_t plane_bytes = uint64_t{row_bytes} * d.height;
    if (static_cast<uint64_t>(tile_size) > std::min<uint64_t>(4 * plane_bytes + (uint64_t{1} << 20),
                                                              kMaxDecodedBytes))
        return failed(std::to_string(tw) + " x " + std::to_string(th) +
                      " tiles, far larger than the picture");
    byte_buffer tile(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(tile_size))));
    if (!tile) {
        problem = "not enough memory to decode it";
        return false;
    }
    for (int p = 0; p < kept_planes; ++p)
        for (uint32_t y = 0; y < d.height; y += th)
            for (uint32_t x = 0; x < d.width; x += tw) {
                const uint32_t index = TIFFComputeTile(t, x, y, 0, static_cast<uint16_t>(p));
                std::memset(tile.get(), 0, static_cast<size_t>(tile_size));
                if (TIFFReadEncodedTile(t, index, tile.get(), tile_size) != tile_size ||
                    d.messages.ended_early)
                    return failed("tile " + std::to_string(index) + " cannot be read");
                d.messages.settle();
                const uint32_t n = std::min(tw, d.width - x);
                for (uint32_t r = 0; r < th && y + r < d.height; ++r)
                    put(tile.get() + r * tile_row, x, n, y + r, p);
            }
    return true;
}

// A page in strips, row by row: libtiff decodes a strip's rows in order, so that only one row
// of all the samples is held, however many rows a strip has.
template <typename Put, typename Failed>
bool read_rows(tiff_state& d, int kept_planes, const Put& put, const Failed& failed,
               std::string& problem)
{
    TIFF* t = d.tif;
    const size_t row_bytes = d.row_bytes;
    // Row by row: libtiff decodes a strip's rows in order, so that only one row of all
    // the samples is held, however many rows a strip has.
    if (TIFFScanlineSize64(t) != row_bytes)
        return failed("rows of " + std::to_string(TIFFScanlineSize64(t)) + " bytes, not " +
                      std::to_string(row_bytes));
    byte_buffer row(static_cast<uint8_t*>(std::calloc(row_bytes, 1)));
    if (!row) {
        problem = "not enough memory to decode it";
        return false;
    }
    for (int p = 0; p < kept_planes; ++p)
        for (uint32_t y = 0; y < d.height; ++y) {
            if (TIFFReadScanline(t, row.get(), y, static_cast<uint16_t>(p)) != 1 ||
                d.messages.ended_early)
                return failed("row " + std::to_string(y) + " cannot be read");
            d.messages.settle();
            put(row.get(), 0, d.width, y, p);
        }
    return true;
}

}  // namespace

tiff_reader::tiff_reader(bool to_tiff, bool quiet) : s_(std::make_unique<state>())
{
    s_->black_is_zero = !to_tiff;
    s_->messages.quiet = quiet;
}

// The TIFF is closed in the body, while the messages its handlers point to still exist; `s_` is
// destroyed only afterwards. Both pointers may be null after a failed open.
tiff_reader::~tiff_reader()
{
    if (s_->tif != nullptr)
        TIFFClose(s_->tif);
    if (s_->options != nullptr)
        TIFFOpenOptionsFree(s_->options);
}

bool tiff_reader::open(FILE* file, const char* name, picture& pic, std::string& problem)
{
    state& d = *s_;
    d.messages.path = name;
    d.limits = limits;
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) {
        problem = "cannot read: " + errno_text(errno);
        return false;
    }
    d.file_size = static_cast<uint64_t>(st.st_size);
    d.options = make_options(d.messages);
    if (d.options == nullptr) {
        problem = "not enough memory to decode it";
        return false;
    }
    // Nothing libtiff allocates for one tag or strip may pass what a picture may take.
    TIFFOpenOptionsSetMaxSingleMemAlloc(d.options, static_cast<tmsize_t>(2 * kMaxDecodedBytes));
    // Read through the caller's stream; libtiff seeks before each read, and maps nothing.
    d.tif = TIFFClientOpenExt(name, "rm", file, stream_read, stream_write, stream_seek,
                              stream_close, stream_size, no_map, no_unmap, d.options);
    if (d.tif == nullptr) {
        if (d.file_size < 8)
            problem = "truncated TIFF (the file ends in its header)";
        else
            problem = tiff_problem(d, "cannot read its header");
        return false;
    }
    const tdir_t pages = TIFFNumberOfDirectories(d.tif);
    if (pages < 1) {
        problem = tiff_problem(d, "no pages");
        return false;
    }
    // A TIFF numbers its pages in 16 bits.
    if (pages > 65535) {
        problem = "TIFF files of more than 65535 pages are not supported";
        return false;
    }
    d.pages = static_cast<int>(pages);
    d.page = 0;
    return open_page(d, pic, problem);
}

int tiff_reader::page_count() const
{
    return s_->pages;
}

// Moves forward one page at a time, with no way back. Reading the current page's pixels first is
// not required.
bool tiff_reader::open_next(picture& pic, std::string& problem)
{
    state& d = *s_;
    if (d.page + 1 >= d.pages || TIFFReadDirectory(d.tif) != 1) {
        // One added for the next page and one for counting from 1: a failure after the first page,
        // where d.page is 0, names page 2.
        problem = tiff_problem(d, "page " + std::to_string(d.page + 2) + " cannot be read");
        return false;
    }
    // Advanced before open_page, because the header code builds its messages and description from
    // d.page.
    ++d.page;
    return open_page(d, pic, problem);
}

bool tiff_reader::read_pixels(picture& pic, std::string& problem)
{
    state& d = *s_;
    TIFF* t = d.tif;
    const std::string page = d.pages > 1 ? "page " + std::to_string(d.page + 1) + ": " : "";
    const int planes = d.planar == PLANARCONFIG_SEPARATE ? d.spp : 1;
    const int per_plane = planes == 1 ? d.spp : 1;  // samples a pixel in each plane
    // Only the planes the tool keeps: the colour samples and the first extra one.
    const int kept_planes = planes == 1 ? 1 : d.color_samples + (d.alpha ? 1 : 0);
    const auto failed = [&](const std::string& what) {
        // A read that comes short is the file's end, when that is the first thing libtiff
        // says; a strip said to be larger than the file ends short too, but is corrupt.
        const bool short_read = !d.messages.errors.empty() &&
                                d.messages.errors[0].find("Read error") != std::string::npos;
        const std::string text = d.messages.take_errors();
        if (short_read)
            problem = "truncated TIFF (" + page + "the file ends in its pixels)";
        else
            problem = "corrupt TIFF (" + page + (text.empty() ? what : text) + ")";
        return false;
    };

    const bool palette = d.photometric == PHOTOMETRIC_PALETTE;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (palette && TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
        return failed("no colour map");
    const int colors = 1 << d.bits;
    // Colour maps are 16-bit, but some writers put 8-bit values in them; a map none of whose
    // values passes 255 is taken for one of those, as libtiff's own tools do.
    int map_shift = 0;
    if (palette) {
        bool small = true;
        for (int i = 0; i < colors && small; ++i)
            small = red[i] < 256 && green[i] < 256 && blue[i] < 256;
        if (small) {
            map_shift = 8;
            d.messages.warnings.push_back(page + "its colour map holds 8-bit values, taken as such");
        }
    }
    const auto map8 = [&](uint16_t v) {
        return static_cast<uint8_t>(map_shift != 0 ? v : (v * 255 + 32767) / 65535);
    };
    const bool invert = d.black_is_zero && d.photometric == PHOTOMETRIC_MINISWHITE;
    const size_t w = d.width;
    const int ch = d.channels;
    // 8-bit samples, interleaved, as the tool keeps them: taken as libtiff gives them.
    const bool as_read = planes == 1 && d.bits == 8 && !palette && !invert && d.spp == ch;
    // Every byte of the result is written below from what a decoder wrote; it starts cleared
    // all the same, so that a decoder that claims more than it wrote cannot pass on what the
    // memory held before.
    byte_buffer out(static_cast<uint8_t*>(std::calloc(w * d.height, static_cast<size_t>(ch))));
    if (!out) {
        problem = "not enough memory to decode it";
        return false;
    }
    // Turns `n` pixels of a stored row of plane `p` (every sample of a pixel when contiguous),
    // the first of them pixel `x`, into row `y` of the result.
    const auto put = [&](const uint8_t* row, uint32_t x, uint32_t n, uint32_t y, int p) {
        uint8_t* o = out.get() + (size_t{y} * w + x) * static_cast<size_t>(ch);
        if (as_read) {
            std::memcpy(o, row, size_t{n} * static_cast<size_t>(ch));
            return;
        }
        for (size_t i = 0; i < n; ++i, o += ch) {
            const size_t at = i * static_cast<size_t>(per_plane);
            // The samples of this pixel in this row: all of them, or plane p's one.
            const int first = planes == 1 ? 0 : p, last = planes == 1 ? d.spp - 1 : p;
            for (int k = first; k <= std::min(last, d.color_samples); ++k) {
                const size_t s = at + static_cast<size_t>(k - first);
                if (k == d.color_samples) {
                    if (d.alpha)
                        o[ch - 1] = static_cast<uint8_t>(sample8(row, d.bits, s));
                } else if (palette) {
                    // Below 2^bits, and libtiff holds a colour map of 2^bits entries.
                    const int index = raw_sample(row, d.bits, s);
                    o[0] = map8(red[index]);
                    o[1] = map8(green[index]);
                    o[2] = map8(blue[index]);
                } else {
                    const int v = sample8(row, d.bits, s);
                    o[k] = static_cast<uint8_t>(invert ? 255 - v : v);
                }
            }
        }
    };
    const bool read = TIFFIsTiled(t) ? read_tiles(d, per_plane, kept_planes, put, failed, problem)
                                     : read_rows(d, kept_planes, put, failed, problem);
    if (!read)
        return false;

    pic.pixels = std::move(out);
    pic.origin = pic.pixels.get();
    pic.pitch = static_cast<ptrdiff_t>(w) * ch;
    pic.bgr = false;
    uint32_t icc_size = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1 && icc != nullptr)
        pic.meta.icc_profile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_size);
    pic.meta.min_is_white = d.photometric == PHOTOMETRIC_MINISWHITE && !invert;
    pic.meta.tiff_compression = d.compression;
    pic.meta.tiff_alpha_kind = d.alpha ? d.alpha_kind : 0;
    pic.meta.tiff_orientation = d.orientation;
    d.messages.show_warnings();
    return true;
}

struct tiff_writer::state {
    tiff_messages messages;
    TIFFOpenOptions* options = nullptr;
    TIFF* tif = nullptr;
    int pages = 1;
    // Counts from 0 and moves on only after a page is written completely; it goes into the
    // PageNumber tag.
    int page = 0;
    // One output row, kept here so that its memory is reused from page to page.
    std::vector<uint8_t> row;
};

tiff_writer::tiff_writer() : s_(std::make_unique<state>()) {}

bool tiff_writer::begin(FILE* file, const char* name, int pages, std::string& problem)
{
    state& d = *s_;
    d.messages.path = name;
    d.pages = pages;
    d.options = make_options(d.messages);
    if (d.options != nullptr)
        d.tif = TIFFClientOpenExt(name, "w", file, stream_read, stream_write, stream_seek,
                                  stream_close, stream_size, no_map, no_unmap, d.options);
    if (d.tif == nullptr) {
        const int error = errno;
        const std::string text = d.messages.take_errors();
        problem = d.options == nullptr ? "not enough memory to encode it"
                                       : "cannot write: " + (text.empty() ? errno_text(error) : text);
        return false;
    }
    return true;
}

// After finish, `tif` is null and only the options are left to free. Without finish, TIFFClose may
// still write to the stream, so the stream has to be open at that point.
tiff_writer::~tiff_writer()
{
    if (s_->tif != nullptr)
        TIFFClose(s_->tif);
    if (s_->options != nullptr)
        TIFFOpenOptionsFree(s_->options);
}

bool tiff_writer::write_page(const layout& l, std::string& problem)
{
    state& d = *s_;
    TIFF* t = d.tif;
    const int p = l.color.pixel_bytes;
    const bool alpha = l.alpha.data != nullptr;
    const int spp = p + (alpha ? 1 : 0);
    const metadata* m = l.meta;
    int compression = COMPRESSION_ADOBE_DEFLATE;
    if (m != nullptr && (m->tiff_compression == COMPRESSION_NONE || m->tiff_compression == COMPRESSION_LZW ||
                         m->tiff_compression == COMPRESSION_PACKBITS ||
                         m->tiff_compression == COMPRESSION_ADOBE_DEFLATE ||
                         m->tiff_compression == COMPRESSION_DEFLATE))
        compression = m->tiff_compression == COMPRESSION_DEFLATE ? COMPRESSION_ADOBE_DEFLATE
                                                                 : m->tiff_compression;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(l.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(l.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p == 3 ? PHOTOMETRIC_RGB
                                         : m != nullptr && m->min_is_white ? PHOTOMETRIC_MINISWHITE
                                                                           : PHOTOMETRIC_MINISBLACK);
    if (alpha) {
        // PNG's alpha is unassociated; a TIFF's keeps its own kind.
        const uint16_t extra = m != nullptr && m->tiff_alpha_kind != 0
                                   ? static_cast<uint16_t>(m->tiff_alpha_kind)
                                   : uint16_t{EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (l.res.present) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(l.res.x));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(l.res.y));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, l.res.unit == kUnitCentimetre ? RESUNIT_CENTIMETER
                                                : l.res.unit == kUnitInch ? RESUNIT_INCH
                                                                          : RESUNIT_NONE);
    }
    if (m != nullptr && m->tiff_orientation != ORIENTATION_TOPLEFT)
        TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(m->tiff_orientation));
    if (m != nullptr && !m->icc_profile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(m->icc_profile.size()),
                     m->icc_profile.data());
    if (d.pages > 1) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(d.page), static_cast<uint16_t>(d.pages));
    }
    d.row.assign(static_cast<size_t>(l.width) * static_cast<size_t>(spp), 0);
    for (int y = 0; y < l.height; ++y) {
        report_row(l, y);
        const uint8_t* c = l.color.data + static_cast<ptrdiff_t>(y) * l.color.pitch;
        const uint8_t* a = alpha ? l.alpha.data + static_cast<ptrdiff_t>(y) * l.alpha.pitch : nullptr;
        uint8_t* out = d.row.data();
        for (int x = 0; x < l.width; ++x) {
            for (int k = 0; k < p; ++k)
                *out++ = c[x * p + (l.bgr && p == 3 ? 2 - k : k)];
            if (alpha)
                *out++ = a[x];
        }
        if (TIFFWriteScanline(t, d.row.data(), static_cast<uint32_t>(y), 0) != 1) {
            problem = std::ferror(static_cast<FILE*>(TIFFClientdata(t))) != 0
                          ? "cannot write: " + errno_text(errno)
                          : "cannot encode: " + d.messages.take_errors();
            return false;
        }
    }
    if (TIFFWriteDirectory(t) != 1) {
        problem = std::ferror(static_cast<FILE*>(TIFFClientdata(t))) != 0
                      ? "cannot write: " + errno_text(errno)
                      : "cannot encode: " + d.messages.take_errors();
        return false;
    }
    ++d.page;
    d.messages.show_warnings();
    return true;
}

// Called after the last page. It succeeds with nothing to do if no TIFF is open, and a second call
// is harmless for the same reason.
bool tiff_writer::finish(std::string& problem)
{
    state& d = *s_;
    if (d.tif == nullptr)
        return true;
    // Fetched before TIFFClose, which frees the handle it is read from.
    FILE* f = static_cast<FILE*>(TIFFClientdata(d.tif));
    TIFFClose(d.tif);
    d.tif = nullptr;
    // TIFFClose returns no result, so the stream's flag is the only sign that its last writes
    // failed. Bytes still in the stdio buffer are not covered; the stream's owner learns about
    // those on flushing or closing it.
    if (std::ferror(f) != 0) {
        problem = "cannot write: " + errno_text(errno);
        return false;
    }
    return true;
}

std::string tiff_library_version()
{
    // "LIBTIFF, Version 4.5.0" and a copyright notice
    const std::string text = TIFFGetVersion();
    // "Version " is 8 characters long. In the text above it is found at 9, so the number starts at
    // 17 and, with the line ending at 22, is 22 - 9 - 8 = 5 characters: "4.5.0". Should the word
    // be missing, the whole text is used.
    const size_t at = text.find("Version ");
    return "libtiff " + (at == std::string::npos ? text : text.substr(at + 8, text.find('\n') - at - 8));
}

namespace {
constexpr std::string_view kTiffNames[] = {"tif", "tiff"};
constexpr std::string_view kTiffSignatures[] = {
    {"II*\0", 4}, {"MM\0*", 4}, {"II+\0", 4}, {"MM\0+", 4},  // classic TIFF and BigTIFF
};
}  // namespace

// libtiff keeps a resolution as a float, which holds every whole number up to 2^24 exactly.
const format_record kTiffFormat = {
    "TIFF", kTiffNames, kTiffSignatures,
    [](bool same_format, bool quiet) -> std::unique_ptr<picture_reader> {
        return std::make_unique<tiff_reader>(same_format, quiet);
    },
    []() -> std::unique_ptr<picture_writer> { return std::make_unique<tiff_writer>(); },
    tiff_library_version,
    "resolution", false, {false, true, uint64_t{1} << 24}, true, 65535,
};

}  // namespace qeltool
