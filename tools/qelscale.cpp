// qelscale: enlarges a PNG, TIFF, JPEG or BMP picture, or a region of it, through the Qelscale
// library's public API, and writes it in any of those formats.
//
// The tool is an ordinary host of the shared library: it includes only the public header and
// calls the four exported functions. Gray pictures go through the gray entry, RGB pictures
// through the color entry, and an alpha channel through the gray entry as a plane of its own.
#include <qelscale.h>

#include "bmp_file.h"
#include "jpeg_file.h"
#include "output_file.h"
#include "png_file.h"
#include "tiff_file.h"

#include <png.h>

#include <getopt.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace {

using qeltool::byte_buffer;
using qeltool::file_format;
using qeltool::picture;

// Exit statuses, listed in the help text.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;
constexpr int kExitOutput = 4;

// Enough doublings to pass any size the library accepts: 3 pixels doubled 30 times would
// already be 3 * 2^30 wide.
constexpr int kMaxTimes = 30;

const char kHelp[] =
    "Usage: qelscale [options] INPUT OUTPUT\n"
    "\n"
    "Doubles the width and the height of a picture, or of a region of it, with the Qelscale\n"
    "library. Each source pixel becomes a 2 x 2 block: the pixel, its averages with its right\n"
    "and lower neighbours, and the average of all four; the region's last column and last row\n"
    "are repeated. The input may be PNG, TIFF, JPEG or BMP, told by its content, never by\n"
    "its name; the output's format comes from its name (.png, .tif, .tiff, .jpg, .jpeg,\n"
    ".bmp, in any case) or from --format. Any of them may be written from any other.\n"
    "\n"
    "Options:\n"
    "  --region L,T,R,B  enlarge the pixels from column L, row T to column R, row B, both\n"
    "                    included, row 0 at the top; at least 3 x 3 pixels inside the\n"
    "                    picture (default: the whole picture); also --region=L,T,R,B;\n"
    "                    refused for a TIFF of several pages written as TIFF\n"
    "  --times N         double N times, 1 to 30, each result enlarged again (default 1)\n"
    "  --format NAME     write NAME (png, tiff, jpeg or bmp) whatever the output's name\n"
    "  --quality Q       JPEG output quality, 1 to 100 (default 95)\n"
    "  --max-pixels N    read pictures of at most N pixels (default 178956970, the largest\n"
    "                    colour picture whose enlargement fits 2^31 - 1 bytes); a larger\n"
    "                    one is refused from its header, before its pixels are read\n"
    "  --max-scans N     read progressive JPEG files of at most N scans (default 100)\n"
    "  -v, --verbose     print the geometry and the time of each step\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "Options may come before or after the file names, and a long one may be shortened to any\n"
    "unambiguous start (--reg, --verb); after --, every argument is a file name.\n"
    "\n"
    "What is enlarged:\n"
    "  8-bit gray goes through the library's gray entry, 8-bit RGB through its color entry.\n"
    "  Every other kind is converted to one of those on reading. An alpha channel is enlarged\n"
    "  as a gray picture of its own and put back, so transparency survives where the output\n"
    "  format has it (PNG, TIFF); a JPEG or BMP output drops it, with a warning.\n"
    "\n"
    "PNG:\n"
    "  read: every kind. Palette to RGB, or RGBA when the palette has transparency; 16-bit\n"
    "  samples to 8 bits, rounded to the nearest value; 1-, 2- and 4-bit gray to 8-bit gray;\n"
    "  tRNS transparency to an alpha channel; interlaced files are read. What libpng warns\n"
    "  about while reading is printed as a warning. A file that ends early is refused; its\n"
    "  rows are held as they come (an interlaced file's all at once), so a file that declares\n"
    "  a large picture and ends early costs what it held. libpng's own caps agree with the\n"
    "  tool's: a width or height past --max-pixels is refused as the header is read, and at\n"
    "  most 1000 colour chunks of up to 32 MiB each are kept (any other is dropped, with\n"
    "  libpng's warning).\n"
    "  written: 8-bit gray, gray+alpha, RGB or RGBA, not interlaced. From a PNG the colour\n"
    "  chunks gAMA, cHRM, sRGB and iCCP are copied byte for byte, in their order, whatever\n"
    "  they say; none is added. Other ancillary chunks (text, time, background, ...) are not\n"
    "  copied.\n"
    "TIFF (libtiff):\n"
    "  read: bilevel (to 8-bit gray, 0 and 255), 2-, 4-, 8- and 16-bit gray (to 8 bits;\n"
    "  16-bit rounded), MinIsBlack or MinIsWhite; 8- and 16-bit RGB, contiguous or planar;\n"
    "  1- to 8-bit palette (to RGB); a first extra sample as alpha (any further ones are\n"
    "  dropped, with a warning); strips or tiles; uncompressed, LZW, Deflate, PackBits,\n"
    "  CCITT and JPEG-compressed pages (JPEG YCbCr decoded to RGB). CMYK, Lab, signed and\n"
    "  floating-point samples are refused. A compressed page bigger than the file's bytes\n"
    "  could decode to, uncompressed strips or tiles that do not lie whole in the file, and\n"
    "  a CCITT page of other than one 1-bit sample a pixel are refused from the header,\n"
    "  before anything is allocated for them. The samples are decoded a row (or a tile) at\n"
    "  a time, so dropped extra samples cost one row. A strip or tile that decodes to fewer\n"
    "  bytes than it holds, or whose JPEG data ends early, is refused as corrupt; a Deflate\n"
    "  stream that decodes to more gives the strip's bytes, the rest ignored.\n"
    "  What libtiff warns about is printed as a warning (the first eight), and so is\n"
    "  what it reports as an error and reads past; its notes on tags it does not know are\n"
    "  left out (many writers add private tags, and none changes the pixels).\n"
    "  Every page is read in order: a TIFF output gets each page enlarged on its own (so\n"
    "  --region is refused when there are several), every page judged by its header before\n"
    "  the first is enlarged; any other output gets the first page only, with a warning,\n"
    "  and --region applies to it.\n"
    "  written: 8-bit gray, gray+alpha, RGB or RGBA, contiguous, in strips. From a TIFF,\n"
    "  gray keeps its MinIsWhite or MinIsBlack sense (the samples are enlarged as stored),\n"
    "  the ICC profile tag is copied, the alpha keeps its kind (associated or not), and the\n"
    "  compression is kept when it is lossless (none, LZW, Deflate, PackBits); any other\n"
    "  (JPEG, CCITT), and every picture from another format, is written with Deflate. A\n"
    "  MinIsWhite page written in another format is turned to black-is-zero first. The\n"
    "  Orientation tag is not applied: the pixels are enlarged as stored, and a TIFF output\n"
    "  carries the tag; another format cannot, and a warning says so.\n"
    "JPEG (libjpeg-turbo):\n"
    "  read: baseline and progressive, gray (enlarged as 8-bit gray) and colour (decoded to\n"
    "  RGB); CMYK and YCCK files are refused. A file that ends early is refused, not filled:\n"
    "  one whose data stops before the picture's last block, with the file or at a marker\n"
    "  (an EOI after a cut), or whose scans stop before every part of the picture is coded\n"
    "  in full. A progressive file of more scans than --max-scans allows (default 100) is\n"
    "  refused as the scan past the limit begins. Rows are held as they come, so a file that\n"
    "  declares a large picture and ends early costs what it held (a progressive one holds\n"
    "  the picture's coefficients, about 2 bytes a sample, while its scans are read).\n"
    "  written: baseline, gray or colour, at --quality, colour with no chroma subsampling\n"
    "  (4:4:4). JPEG output is lossy: it does not hold the library's exact result, only\n"
    "  something close to it; write PNG, TIFF or BMP for the exact samples.\n"
    "  From a JPEG, the APP1 (EXIF, XMP) and APP2 (ICC profile) segments are copied\n"
    "  unchanged. An EXIF orientation is not applied: the pixels are enlarged as stored and\n"
    "  the orientation copied with them, so viewers turn the result as they turned the input.\n"
    "BMP:\n"
    "  read: BITMAPINFOHEADER, V4 and V5 headers; 1-, 4- and 8-bit palette (a palette of\n"
    "  grays to 8-bit gray, any other to RGB), RLE4 and RLE8; 24-bit; 32-bit, with alpha when\n"
    "  its bit masks say so (and otherwise the fourth byte ignored); bottom-up and top-down.\n"
    "  16-bit pixels, other bit masks, an alpha mask with the 52-byte V2 header (which has\n"
    "  no place for it) and the old 12-byte header are refused. An 8-bit gray or a 24-bit\n"
    "  file is enlarged from its pixel array as it lies in the file. The pixels that RLE\n"
    "  codes skip (moves, ends of rows, an early end of the picture) take the palette's\n"
    "  first colour; a file whose codes leave more than 4194304 pixels unset and 1024 more\n"
    "  for each byte of its codes is refused, before its picture is allocated, whatever\n"
    "  --max-pixels says: a few bytes cannot stand for a picture of any size.\n"
    "  written: 8-bit with a gray palette for gray, 24-bit for colour, bottom-up.\n"
    "\n"
    "Resolution:\n"
    "  The resolution (PNG pHYs, TIFF XResolution and YResolution with their unit, JFIF\n"
    "  density, BMP pixels per metre) is doubled at each step, so a 300 dpi scan comes out\n"
    "  at 600 dpi. It is carried in its own unit through the library and converted to the\n"
    "  output's unit at the end, exactly where the units allow (per centimetre to per\n"
    "  metre, per metre to per centimetre when a whole number), otherwise rounded to the\n"
    "  nearest whole number (per inch to per metre, per metre to per inch; TIFF and JFIF\n"
    "  have no metre: per centimetre when exact, else per inch).\n"
    "  A TIFF or JFIF resolution keeps its unit, no unit (an aspect ratio) included. A TIFF\n"
    "  resolution is a fraction: a whole number of pixels per unit is kept exactly, any other\n"
    "  is rounded to the nearest whole number, with a warning. A resolution too large to\n"
    "  double in the library's signed 32-bit fields, or whose result the output's fields\n"
    "  cannot hold (JFIF's are 16-bit; a TIFF's is kept exact up to 2^24), or an aspect\n"
    "  ratio only for a BMP, is left out of the output with a warning.\n"
    "  Other metadata is copied only to an output of the input's own format.\n"
    "\n"
    "The output is written under a temporary name in its folder and renamed into place once\n"
    "complete: a failed run leaves no output file behind, and an existing one untouched. The\n"
    "output may not be the input file itself, under any name.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  2  usage error: unknown option, bad option value, missing or extra file name, an\n"
    "     output name whose format is unknown (without --format), an output that is the\n"
    "     input file, a region outside the picture or smaller than 3 x 3, or a region for\n"
    "     a TIFF of several pages written as TIFF\n"
    "  3  input error: the input cannot be opened or read, is of no format the tool reads,\n"
    "     is truncated or corrupt (a palette index past the palette's end included), is\n"
    "     smaller than 3 x 3, is too large to enlarge (every result must fit in 2^31 - 1\n"
    "     bytes; judged from the header, before the pixels are read), passes --max-pixels\n"
    "     or --max-scans, or memory runs out\n"
    "  4  output error: the output cannot be created or written\n";

struct options {
    const char* input = nullptr;
    const char* output = nullptr;
    bool has_region = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int times = 1;
    bool verbose = false;
    bool has_format = false;
    file_format format = file_format::png;
    bool has_quality = false;
    int quality = 95;
    qeltool::read_limits limits;
};

// `text` on one line: a library's message may span several, or end in a line break, and a
// file's name may hold any byte. Every run of control characters, with the spaces around it,
// becomes one space.
std::string one_line(const std::string& text)
{
    std::string line;
    bool pending_space = false;
    for (const char c : text) {
        if (std::iscntrl(static_cast<unsigned char>(c)) != 0) {
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            pending_space = !line.empty();
            continue;
        }
        if (pending_space) {
            if (c == ' ')
                continue;
            line += ' ';
            pending_space = false;
        }
        line += c;
    }
    return line;
}

// One line on stderr: "qelscale: FILE: problem", or "qelscale: problem" without a file.
int fail(int status, const char* file, const std::string& problem)
{
    if (file != nullptr)
        std::fprintf(stderr, "qelscale: %s: %s\n", one_line(file).c_str(), one_line(problem).c_str());
    else
        std::fprintf(stderr, "qelscale: %s\n", one_line(problem).c_str());
    return status;
}

int usage_error(const std::string& problem)
{
    return fail(kExitUsage, nullptr, problem + " (see qelscale --help)");
}

// A whole decimal number in [lo, hi], nothing else.
bool parse_int(const char* text, long lo, long hi, long& value)
{
    if (*text == '\0' || *text == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool parse_region(const char* text, options& o)
{
    int32_t* fields[] = {&o.left, &o.top, &o.right, &o.bottom};
    std::string rest = text;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = rest.find(',');
        if ((comma == std::string::npos) != (i == 3))
            return false;
        const std::string part = rest.substr(0, comma);
        long v = 0;
        if (!parse_int(part.c_str(), INT32_MIN, INT32_MAX, v))
            return false;
        *fields[i] = static_cast<int32_t>(v);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    o.has_region = true;
    return true;
}

// The long options; each one's value is what getopt_long returns for it.
enum option_id : int {
    kOptRegion = 1000,
    kOptTimes,
    kOptVersion,
    kOptFormat,
    kOptQuality,
    kOptMaxPixels,
    kOptMaxScans,
};
const struct option kLongOptions[] = {
    {"region", required_argument, nullptr, kOptRegion},
    {"times", required_argument, nullptr, kOptTimes},
    {"format", required_argument, nullptr, kOptFormat},
    {"quality", required_argument, nullptr, kOptQuality},
    {"max-pixels", required_argument, nullptr, kOptMaxPixels},
    {"max-scans", required_argument, nullptr, kOptMaxScans},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

struct format_name {
    const char* name;
    file_format format;
    bool written;  // the tool writes it
};
// Names for --format and output extensions, lower case.
const format_name kFormatNames[] = {
    {"png", file_format::png, true},
    {"bmp", file_format::bmp, true},
    {"tif", file_format::tiff, true},
    {"tiff", file_format::tiff, true},
    {"jpg", file_format::jpeg, true},
    {"jpeg", file_format::jpeg, true},
};

const char* format_label(file_format f)
{
    switch (f) {
    case file_format::png: return "PNG";
    case file_format::tiff: return "TIFF";
    case file_format::jpeg: return "JPEG";
    case file_format::bmp: return "BMP";
    }
    return "?";
}

// The format of lower-cased `name`, if the tool writes it.
const format_name* find_format(const std::string& name)
{
    for (const format_name& f : kFormatNames) {
        if (name == f.name)
            return &f;
    }
    return nullptr;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "--region", "--verbose", ... for an option's value as getopt_long returns it.
std::string long_name(int id)
{
    for (const struct option& o : kLongOptions) {
        if (o.name != nullptr && o.val == id)
            return std::string("--") + o.name;
    }
    return "";
}

// Why getopt_long refused an option: `id` is what it left in optopt, `arg` the argument it
// stopped at, when that was a long option.
std::string refusal(int id, const char* arg)
{
    if (id != 0) {
        const std::string name = long_name(id);
        if (!name.empty())  // a known option given a value it does not take
            return name + " takes no value";
        return "unknown option -" + std::string(1, static_cast<char>(id));
    }
    const std::string text = arg;
    const std::string prefix = text.substr(2, text.find('=') - 2);
    std::string matches;
    int count = 0;
    for (const struct option& o : kLongOptions) {
        if (o.name != nullptr && !prefix.empty() && std::string(o.name).rfind(prefix, 0) == 0) {
            matches += (count++ == 0 ? "--" : " or --") + std::string(o.name);
        }
    }
    if (count > 1)
        return "ambiguous option " + text + " (" + matches + "?)";
    return "unknown option " + text;
}

// Returns -1 to go on, or the exit status (also for --help and --version).
int parse_args(int argc, char** argv, options& o)
{
    // A leading ':' has a missing value reported as ':' rather than '?'; the messages are the
    // tool's own (opterr 0), in its one-line form.
    opterr = 0;
    optind = 1;
    for (;;) {
        const int id = getopt_long(argc, argv, ":vh", kLongOptions, nullptr);
        if (id == -1)
            break;
        switch (id) {
        case 'h':
            std::fputs(kHelp, stdout);
            return kExitOk;
        case kOptVersion:
            std::printf("qelscale %s (libpng %s, %s, %s)\n", QEL_TOOL_VERSION,
                        png_get_libpng_ver(nullptr), qeltool::jpeg_library_version(),
                        qeltool::tiff_library_version().c_str());
            return kExitOk;
        case 'v':
            o.verbose = true;
            break;
        case kOptRegion:
            if (!parse_region(optarg, o))
                return usage_error("--region takes four whole numbers L,T,R,B, not '" +
                                   std::string(optarg) + "'");
            break;
        case kOptTimes: {
            long n = 0;
            if (!parse_int(optarg, 1, kMaxTimes, n))
                return usage_error("--times takes a whole number from 1 to " +
                                   std::to_string(kMaxTimes) + ", not '" + optarg + "'");
            o.times = static_cast<int>(n);
            break;
        }
        case kOptQuality: {
            long q = 0;
            if (!parse_int(optarg, 1, 100, q))
                return usage_error(std::string("--quality takes a whole number from 1 to 100, not '") +
                                   optarg + "'");
            o.quality = static_cast<int>(q);
            o.has_quality = true;
            break;
        }
        case kOptMaxPixels: {
            // Past 2^31 - 1 pixels no picture could be read anyway (its samples would not fit).
            long n = 0;
            if (!parse_int(optarg, 1, INT32_MAX, n))
                return usage_error(std::string("--max-pixels takes a whole number from 1 to ") +
                                   std::to_string(INT32_MAX) + ", not '" + optarg + "'");
            o.limits.max_pixels = static_cast<uint64_t>(n);
            break;
        }
        case kOptMaxScans: {
            long n = 0;
            if (!parse_int(optarg, 1, INT32_MAX, n))
                return usage_error(std::string("--max-scans takes a whole number from 1 to ") +
                                   std::to_string(INT32_MAX) + ", not '" + optarg + "'");
            o.limits.max_scans = static_cast<int>(n);
            break;
        }
        case kOptFormat: {
            const format_name* f = find_format(lower(optarg));
            if (f == nullptr || !f->written)
                return usage_error(std::string("--format takes png, tiff, jpeg or bmp, not '") + optarg + "'");
            o.format = f->format;
            o.has_format = true;
            break;
        }
        case ':':
            return usage_error(long_name(optopt) + " needs a value");
        default:  // '?'
            return usage_error(refusal(optopt, argv[optind - 1]));
        }
    }
    // getopt_long has moved the operands behind the options, in their order.
    const int operands = argc - optind;
    if (operands > 2)
        return usage_error(std::string("one input and one output file expected, got a third: ") +
                           argv[optind + 2]);
    if (operands < 2)
        return usage_error(operands == 0 ? "no input and output files given"
                                         : "no output file given");
    o.input = argv[optind];
    o.output = argv[optind + 1];
    if (!o.has_format) {
        // The output's format from its extension, in any case; its folders play no part.
        const std::string out = o.output;
        const size_t slash = out.rfind('/');
        const std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
        const size_t dot = base.rfind('.');
        const format_name* f =
            dot == std::string::npos || dot == 0 ? nullptr : find_format(lower(base.substr(dot + 1)));
        if (f == nullptr || !f->written)
            return fail(kExitUsage, o.output,
                        std::string(f == nullptr ? "cannot tell the output format from the name"
                                                 : "this tool does not write ") +
                            (f == nullptr ? "" : format_label(f->format)) +
                            "; name it .png, .tif, .tiff, .jpg, .jpeg or .bmp, or give --format (see qelscale --help)");
        o.format = f->format;
    }
    if (o.has_quality && o.format != file_format::jpeg)
        return usage_error("--quality applies to JPEG output only");
    return -1;
}

// A result record of the library, given back to it when it goes out of scope.
class library_result {
public:
    library_result() = default;
    library_result(const library_result&) = delete;
    library_result& operator=(const library_result&) = delete;
    ~library_result() { release(); }

    image_desc& record() { return d_; }
    const image_desc& record() const { return d_; }
    void release()
    {
        Qel_gray_scale_free(nullptr, nullptr, &d_, nullptr);
        d_ = image_desc{};
    }
    void swap(library_result& other) noexcept { std::swap(d_, other.d_); }

private:
    image_desc d_{};
};

// One chain of enlargements: the color plane (gray or RGB) or the alpha plane.
struct plane_chain {
    const char* label = "";
    bool color = false;   // through the color entry (24 bits per pixel)
    image_desc source{};  // the first step's source
    library_result current;
};

std::string geometry_text(const image_desc& d)
{
    char text[160];
    std::snprintf(text, sizeof text, "width %" PRId32 " height %" PRId32 " line_bytes %" PRId32
                  " image_bytes %" PRId32, d.width, d.height, d.line_bytes, d.image_bytes);
    return text;
}

std::string region_text(const image_desc& d)
{
    char text[120];
    std::snprintf(text, sizeof text, "%" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32 " (%" PRId64
                  " x %" PRId64 ")", d.left, d.top, d.right, d.bottom,
                  int64_t{d.right} - d.left + 1, int64_t{d.bottom} - d.top + 1);
    return text;
}

// The result size of each step, worked out before any work is done, so that a picture too
// large to enlarge is refused at once. Returns the first step that would pass the library's
// 2^31 - 1 byte limit, or 0.
int first_oversized_step(int64_t w, int64_t h, int pixel_bytes, int times, int64_t& w_out,
                         int64_t& h_out)
{
    for (int step = 1; step <= times; ++step) {
        w *= 2;
        h *= 2;
        const int64_t line_bytes = (w * pixel_bytes + 3) / 4 * 4;
        if (w > INT32_MAX || h > INT32_MAX || line_bytes > INT32_MAX ||
            line_bytes * h > INT32_MAX) {
            w_out = w;
            h_out = h;
            return step;
        }
    }
    return 0;
}

// Splits interleaved color+alpha samples: the color samples are packed to the front of each
// row where it lies, the alpha samples go to a buffer of their own, so that the split costs
// one byte a pixel more than the decoded picture.
bool split_alpha(picture& pic, byte_buffer& alpha)
{
    const int p = pic.channels - 1;
    const size_t w = static_cast<size_t>(pic.width);
    alpha.reset(static_cast<uint8_t*>(std::malloc(w * static_cast<size_t>(pic.height))));
    if (!alpha)
        return false;
    uint8_t* a = alpha.get();
    for (int y = 0; y < pic.height; ++y) {
        // Front to back, each write lands at or before the read it follows.
        uint8_t* row = pic.origin + static_cast<ptrdiff_t>(y) * pic.pitch;
        const uint8_t* in = row;
        uint8_t* c = row;
        for (size_t i = 0; i < w; ++i) {
            for (int k = 0; k < p; ++k)
                *c++ = *in++;
            *a++ = *in++;
        }
    }
    return true;
}

// What each format calls its resolution, for messages.
const char* resolution_label(file_format f)
{
    switch (f) {
    case file_format::png: return "pHYs";
    case file_format::bmp: return "pixels per metre";
    case file_format::jpeg: return "JFIF density";
    case file_format::tiff: return "resolution";
    }
    return "resolution";
}

std::string resolution_text(const qeltool::resolution& r, file_format f)
{
    if (!r.present)
        return std::string("no ") + resolution_label(f);
    std::string text = std::string(resolution_label(f)) + " " + std::to_string(r.x) + " x " +
                       std::to_string(r.y);
    char dpi[64];
    switch (r.unit) {
    case qeltool::kUnitMetre:
        // A BMP's label already names its unit.
        std::snprintf(dpi, sizeof dpi, "%s (%.0f x %.0f dpi)",
                      f == file_format::bmp ? "" : " per metre", r.x * 0.0254, r.y * 0.0254);
        return text + dpi;
    case qeltool::kUnitInch: return text + " per inch";
    case qeltool::kUnitCentimetre:
        std::snprintf(dpi, sizeof dpi, " per cm (%.0f x %.0f dpi)", r.x * 2.54, r.y * 2.54);
        return text + dpi;
    default: return text + " (aspect ratio only)";
    }
}

// A value per inch as the nearest whole number per metre (1 inch = 0.0254 m exactly).
uint64_t inch_to_metre(uint64_t v)
{
    return (v * 10000 + 127) / 254;
}

// The doubled resolution `r` in a unit `target` holds: exact where the units allow it, else
// rounded to the nearest whole number. False with `why` set when `target` cannot hold it.
bool resolution_for(const qeltool::resolution& r, file_format target, qeltool::resolution& out,
                    std::string& why)
{
    uint64_t x = r.x, y = r.y;
    int unit = r.unit;
    uint64_t most = INT32_MAX;  // PNG's 31-bit values, BMP's signed 32-bit ones
    if (target == file_format::png || target == file_format::bmp) {
        if (unit == qeltool::kUnitAspect && target == file_format::bmp) {
            why = "a BMP file holds no aspect ratio";
            return false;
        }
        if (unit == qeltool::kUnitCentimetre) {
            x *= 100;
            y *= 100;
            unit = qeltool::kUnitMetre;
        } else if (unit == qeltool::kUnitInch) {
            x = inch_to_metre(x);
            y = inch_to_metre(y);
            unit = qeltool::kUnitMetre;
        }
    }
    if (target == file_format::jpeg || target == file_format::tiff) {
        // JFIF's fields are 16-bit; libtiff keeps a TIFF's rationals as floats, which hold
        // every whole number up to 2^24 exactly.
        most = target == file_format::jpeg ? 65535 : uint64_t{1} << 24;
        if (unit == qeltool::kUnitMetre) {
            // Per centimetre when that is exact, per inch otherwise: JFIF and TIFF have no
            // metre.
            if (x % 100 == 0 && y % 100 == 0) {
                x /= 100;
                y /= 100;
                unit = qeltool::kUnitCentimetre;
            } else {
                x = (x * 254 + 5000) / 10000;
                y = (y * 254 + 5000) / 10000;
                unit = qeltool::kUnitInch;
            }
        }
    }
    if (x > most || y > most || x == 0 || y == 0) {
        why = std::string("a ") + format_label(target) + " file cannot hold it";
        return false;
    }
    out = {true, static_cast<uint32_t>(x), static_cast<uint32_t>(y), unit};
    return true;
}

// Input formats by their first bytes. A file shorter than a signature but agreeing with it
// as far as it goes is taken for that format, whose reader then finds it truncated.
struct signature {
    const char* bytes;
    size_t size;
    file_format format;
};
const signature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", 8, file_format::png},
    {"BM", 2, file_format::bmp},
    {"\xff\xd8\xff", 3, file_format::jpeg},
    {"II*\0", 4, file_format::tiff},
    {"MM\0*", 4, file_format::tiff},
    {"II+\0", 4, file_format::tiff},  // BigTIFF
    {"MM\0+", 4, file_format::tiff},
};

// The reader of the file's format; a TIFF's read for a TIFF output when `to_tiff` (see
// tiff_reader).
std::unique_ptr<qeltool::picture_reader> reader_for(const char* path, bool to_tiff,
                                                    file_format& format, std::string& problem)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        problem = "cannot open: " + qeltool::errno_text(errno);
        return nullptr;
    }
    unsigned char head[8];
    const size_t got = std::fread(head, 1, sizeof head, file);
    const int read_errno = errno;
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        problem = "cannot read: " + qeltool::errno_text(read_errno);
        return nullptr;
    }
    for (const signature& sig : kSignatures) {
        const size_t n = std::min(got, sig.size);
        if (n > 0 && std::memcmp(head, sig.bytes, n) == 0) {
            format = sig.format;
            switch (sig.format) {
            case file_format::bmp: return std::make_unique<qeltool::bmp_reader>();
            case file_format::jpeg: return std::make_unique<qeltool::jpeg_reader>();
            case file_format::tiff:
                return std::make_unique<qeltool::tiff_reader>(to_tiff);
            default: return std::make_unique<qeltool::png_reader>();
            }
        }
    }
    problem = got == 0 ? "not a PNG, TIFF, JPEG or BMP file (it is empty)" : "not a PNG, TIFF, JPEG or BMP file";
    return nullptr;
}

// Whether `output` names the file `input` names (another spelling, a link to it): writing
// it would replace the picture being read.
bool same_file(const char* input, const char* output)
{
    struct stat in {}, out {};
    return stat(input, &in) == 0 && stat(output, &out) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

bool write_output(file_format f, const char* path, const qeltool::layout& l, std::string& problem)
{
    switch (f) {
    case file_format::bmp: return qeltool::write_bmp(path, l, problem);
    case file_format::jpeg: return qeltool::write_jpeg(path, l, problem);
    default: return qeltool::write_png(path, l, problem);
    }
}

// Checks the open page's region and sizes, reads its pixels, enlarges them and hands the
// result to `sink`. Returns -1 to go on, or an exit status with the message printed (the
// sink's status as it returns it).
// `page` starts the messages about this page ("page 2: "), empty for a file of one picture.
// The region to enlarge in the open page, checked against its size, and each step's result
// checked against the library's limit: -1 if all is well, or the exit status with the message
// printed. `page` as for enlarge_page.
int page_region(const options& o, const picture& pic, const std::string& page, int32_t& left,
                int32_t& top, int32_t& right, int32_t& bottom)
{
    const int pixel_bytes = pic.channels >= 3 ? 3 : 1;
    left = 0;
    top = 0;
    right = pic.width - 1;
    bottom = pic.height - 1;
    if (o.has_region) {
        left = o.left;
        top = o.top;
        right = o.right;
        bottom = o.bottom;
        char text[160];
        std::snprintf(text, sizeof text, "region %" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32,
                      left, top, right, bottom);
        if (left < 0 || top < 0 || right >= pic.width || bottom >= pic.height)
            return fail(kExitUsage, o.input,
                        page + text + " lies outside the " + std::to_string(pic.width) +
                            " x " + std::to_string(pic.height) + " picture");
        if (int64_t{right} - left + 1 < 3 || int64_t{bottom} - top + 1 < 3)
            return fail(kExitUsage, o.input,
                        page + text + " is smaller than the 3 x 3 pixels the library needs");
    } else if (pic.width < 3 || pic.height < 3) {
        return fail(kExitInput, o.input,
                    page + "the picture is " + std::to_string(pic.width) + " x " +
                        std::to_string(pic.height) + ", smaller than the 3 x 3 pixels the library needs");
    }

    int64_t big_w = 0, big_h = 0;
    if (const int step = first_oversized_step(int64_t{right} - left + 1, int64_t{bottom} - top + 1,
                                              pixel_bytes, o.times, big_w, big_h)) {
        return fail(kExitInput, o.input,
                    page + "too large to enlarge: step " + std::to_string(step) + " would give " +
                        std::to_string(big_w) + " x " + std::to_string(big_h) +
                        " pixels, more than the library's 2^31 - 1 bytes");
    }
    return -1;
}

int enlarge_page(const options& o, qeltool::picture_reader& reader, picture& pic,
                 file_format in_format, const std::string& page,
                 const std::function<int(const qeltool::layout&)>& sink)
{
    const bool color = pic.channels >= 3;
    const int pixel_bytes = color ? 3 : 1;
    // Only PNG and TIFF hold an alpha channel; for the others it is neither enlarged nor
    // written.
    const bool in_alpha = pic.channels == 2 || pic.channels == 4;
    const bool has_alpha = in_alpha && (o.format == file_format::png || o.format == file_format::tiff);

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (const int status = page_region(o, pic, page, left, top, right, bottom); status != -1)
        return status;

    std::string problem;
    if (!reader.read_pixels(pic, problem))
        return fail(kExitInput, o.input, problem);
    if (o.verbose)
        std::printf("read %s: %s %s, %d x %d, enlarged as %s, %s\n", o.input,
                    format_label(in_format), pic.stored_kind.c_str(), pic.width, pic.height,
                    qeltool::kind_name(pic.channels), resolution_text(pic.res, in_format).c_str());
    if (in_alpha && !has_alpha)
        std::fprintf(stderr, "qelscale: %s: warning: a %s file holds no alpha channel; the "
                     "output has none\n", o.output, format_label(o.format));

    // The library's resolution fields are signed 32-bit and doubled by a shift; a value that
    // would not survive the doublings is left out of the output instead of wrapping.
    bool pass_res = pic.res.present;
    if (pic.res.present && (pic.res.x > (uint32_t{INT32_MAX} >> o.times) ||
                            pic.res.y > (uint32_t{INT32_MAX} >> o.times))) {
        std::fprintf(stderr, "qelscale: %s: warning: %s %u x %u is too large to double %d %s; "
                     "the output has none\n", o.input, resolution_label(in_format), pic.res.x,
                     pic.res.y, o.times, o.times == 1 ? "time" : "times");
        pass_res = false;
    }

    byte_buffer alpha_plane;
    if (in_alpha && !split_alpha(pic, alpha_plane))
        return fail(kExitInput, o.input, page + "not enough memory to split off the alpha channel");

    plane_chain chains[2];
    const int chain_count = has_alpha ? 2 : 1;
    chains[0].label = color ? "color" : "gray";
    chains[0].color = color;
    chains[1].label = "alpha";
    for (int c = 0; c < chain_count; ++c) {
        image_desc& s = chains[c].source;
        s.data = c == 0 ? pic.origin : alpha_plane.get();
        s.bits_per_pixel = chains[c].color ? 24 : 8;
        s.line_bytes = static_cast<int32_t>(c == 0 ? pic.pitch : pic.width);
        s.width = pic.width;
        s.height = pic.height;
        s.left = left;
        s.top = top;
        s.right = right;
        s.bottom = bottom;
        if (c == 0 && pass_res) {
            s.x_resolution = static_cast<int32_t>(pic.res.x);
            s.y_resolution = static_cast<int32_t>(pic.res.y);
        }
    }

    const scale_request request{QEL_SCALE_DOUBLE, 0};
    for (int step = 1; step <= o.times; ++step) {
        for (int c = 0; c < chain_count; ++c) {
            plane_chain& chain = chains[c];
            library_result next;
            const image_desc& src = step == 1 ? chain.source : chain.current.record();
            const auto start = std::chrono::steady_clock::now();
            const int32_t code = chain.color
                                     ? Qel_color_scale(&src, &request, &next.record(), nullptr)
                                     : Qel_gray_scale(&src, &request, &next.record(), nullptr);
            const auto stop = std::chrono::steady_clock::now();
            if (code != QEL_OK) {
                // Sizes were checked above, so only memory can run out here.
                return fail(kExitInput, o.input,
                            page + "the library could not enlarge step " + std::to_string(step) + " (" +
                                chain.label + ", result code " + std::to_string(code) +
                                "): not enough memory for " + geometry_text(next.record()));
            }
            if (o.verbose) {
                const double ms = std::chrono::duration<double, std::milli>(stop - start).count();
                std::printf("step %d %-5s region %s -> %s, %.3f ms\n", step, chain.label,
                            region_text(src).c_str(), geometry_text(next.record()).c_str(), ms);
            }
            chain.current.swap(next);  // the previous result is given back as `next` ends
        }
        // The first step's sources are no longer needed once their results exist.
        if (step == 1) {
            alpha_plane.reset();
            pic.pixels.reset();
        }
    }

    const image_desc& out = chains[0].current.record();
    qeltool::layout layout;
    layout.width = out.width;
    layout.height = out.height;
    layout.color = {out.data, out.line_bytes, pixel_bytes};
    layout.bgr = pic.bgr;
    if (has_alpha) {
        const image_desc& a = chains[1].current.record();
        layout.alpha = {a.data, a.line_bytes, 1};
    }
    if (pass_res) {
        qeltool::resolution doubled{true, static_cast<uint32_t>(out.x_resolution),
                                    static_cast<uint32_t>(out.y_resolution), pic.res.unit};
        std::string why;
        if (!resolution_for(doubled, o.format, layout.res, why))
            std::fprintf(stderr, "qelscale: %s: warning: the doubled %s, %s, is left out: %s\n",
                         o.input, resolution_label(in_format),
                         resolution_text(doubled, in_format).c_str(), why.c_str());
    }
    if (in_format == o.format)
        layout.meta = &pic.meta;
    layout.quality = o.quality;
    return sink(layout);
}

int run(const options& o)
{
    if (same_file(o.input, o.output))
        return fail(kExitUsage, o.output,
                    std::string("is the input file ") + o.input +
                        "; the output must be another file");

    // The picture is judged by its header first: nothing of its size is allocated before the
    // region and every step's result are known to fit.
    picture pic;
    std::string problem;
    file_format in_format = file_format::png;
    const std::unique_ptr<qeltool::picture_reader> reader =
        reader_for(o.input, o.format == file_format::tiff, in_format, problem);
    if (!reader)
        return fail(kExitInput, o.input, problem);
    reader->limits = o.limits;
    if (!reader->open(o.input, pic, problem))
        return fail(kExitInput, o.input, problem);
    const int pages = reader->page_count();
    // A TIFF output takes every page, and pages may differ in size, so one region cannot
    // stand for them all; any other output takes the first page, which the region applies to.
    if (pages > 1 && o.has_region && o.format == file_format::tiff)
        return fail(kExitUsage, o.input,
                    "has " + std::to_string(pages) + " pages, all of which a TIFF output takes; "
                    "--region applies to one page, so it is refused here (write another format "
                    "for a region of the first page)");

    if (o.format != file_format::tiff) {
        const int status = enlarge_page(o, *reader, pic, in_format, "", [&](const qeltool::layout& layout) {
            const auto start = std::chrono::steady_clock::now();
            std::string why;
            if (!write_output(o.format, o.output, layout, why))
                return fail(kExitOutput, o.output, why);
            if (pages > 1)
                std::fprintf(stderr, "qelscale: %s: warning: only the first of its %d pages is "
                             "written: a %s file holds one picture\n", o.input, pages,
                             format_label(o.format));
            if (o.verbose) {
                const auto stop = std::chrono::steady_clock::now();
                std::printf("wrote %s: %s %s, %d x %d, %s, %.3f ms\n", o.output,
                            format_label(o.format),
                            qeltool::kind_name(layout.color.pixel_bytes + (layout.alpha.data ? 1 : 0)),
                            layout.width, layout.height,
                            resolution_text(layout.res, o.format).c_str(),
                            std::chrono::duration<double, std::milli>(stop - start).count());
            }
            return -1;
        });
        return status == -1 ? kExitOk : status;
    }

    // A TIFF output takes every page, each enlarged on its own and written before the next
    // is read, so that only one page is held at a time. Every page is judged by its header
    // first, before the output is created, as the other formats' one picture is: a page that
    // cannot be enlarged costs no work on the pages before it.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (const int first = page_region(o, pic, pages > 1 ? "page 1: " : "", left, top, right, bottom);
        first != -1)
        return first;
    if (pages > 1) {
        qeltool::tiff_reader judge(true, true);
        judge.limits = o.limits;
        picture header;
        if (!judge.open(o.input, header, problem))
            return fail(kExitInput, o.input, problem);
        for (int page = 1; page < pages; ++page) {
            if (!judge.open_next(header, problem))
                return fail(kExitInput, o.input, problem);
            const std::string label = "page " + std::to_string(page + 1) + ": ";
            if (const int s = page_region(o, header, label, left, top, right, bottom); s != -1)
                return s;
        }
    }
    int status = -1;
    const bool ok = qeltool::write_through_temp(o.output, [&](FILE* file, std::string& why) {
        qeltool::tiff_writer writer(file, o.output, pages);
        for (int page = 0; page < pages; ++page) {
            std::string in_problem;
            if (page > 0 && !reader->open_next(pic, in_problem)) {
                status = fail(kExitInput, o.input, in_problem);
                return false;
            }
            const std::string label = pages > 1 ? "page " + std::to_string(page + 1) + ": " : "";
            status = enlarge_page(o, *reader, pic, in_format, label, [&](const qeltool::layout& layout) {
                if (!writer.write_page(layout, why))
                    return kExitOutput;
                if (o.verbose)
                    std::printf("wrote %s: %sTIFF %s, %d x %d, %s\n", o.output,
                                pages > 1 ? ("page " + std::to_string(page + 1) + ", ").c_str() : "",
                                qeltool::kind_name(layout.color.pixel_bytes + (layout.alpha.data ? 1 : 0)),
                                layout.width, layout.height,
                                resolution_text(layout.res, o.format).c_str());
                return -1;
            });
            if (status != -1)
                return false;
        }
        if (!writer.finish(why)) {
            status = kExitOutput;
            return false;
        }
        return true;
    }, problem);
    if (ok)
        return kExitOk;
    if (status == -1 || status == kExitOutput)
        return fail(kExitOutput, o.output, problem);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit, a write should fail with EFBIG and be reported like a full disk,
    // not kill the tool with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    options o;
    try {
        const int status = parse_args(argc, argv, o);
        if (status >= 0)
            return status;
        return run(o);
    } catch (const std::bad_alloc&) {
        // Only the messages and small bookkeeping use the C++ heap; the pixels are malloc'ed.
        return fail(kExitInput, o.input, "not enough memory");
    }
}
