// qelscale: enlarges a PNG picture, or a region of it, through the Qelscale library's public API.
//
// The tool is an ordinary host of the shared library: it includes only the public header and
// calls the four exported functions. Gray pictures go through the gray entry, RGB pictures
// through the color entry, and an alpha channel through the gray entry as a plane of its own.
#include <qelscale.h>

#include "png_file.h"

#include <png.h>

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace {

using qeltool::byte_buffer;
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
    "Usage: qelscale [options] INPUT.png OUTPUT.png\n"
    "\n"
    "Doubles the width and the height of a PNG picture, or of a region of it, with the\n"
    "Qelscale library. Each source pixel becomes a 2 x 2 block: the pixel, its averages with\n"
    "its right and lower neighbours, and the average of all four; the region's last column\n"
    "and last row are repeated.\n"
    "\n"
    "Options:\n"
    "  --region L,T,R,B  enlarge the pixels from column L, row T to column R, row B, both\n"
    "                    included, row 0 at the top; at least 3 x 3 pixels inside the\n"
    "                    picture (default: the whole picture); also --region=L,T,R,B\n"
    "  --times N         double N times, 1 to 30, each result enlarged again (default 1)\n"
    "  -v, --verbose     print the geometry and the time of each step\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "Options may come before or after the file names, and a long one may be shortened to any\n"
    "unambiguous start (--reg, --verb); after --, every argument is a file name.\n"
    "\n"
    "Kinds of PNG:\n"
    "  8-bit gray is enlarged through the library's gray entry, 8-bit RGB through its color\n"
    "  entry. Other kinds are converted on reading:\n"
    "    palette                 to RGB, or RGBA when the palette has transparency\n"
    "    16-bit samples          to 8 bits, rounded to the nearest value\n"
    "    1-, 2- and 4-bit gray   to 8-bit gray\n"
    "    tRNS transparency       to an alpha channel\n"
    "  An alpha channel (gray+alpha, RGBA) is enlarged as a gray picture of its own and put\n"
    "  back, so transparency survives. Interlaced input is read. The output is 8-bit and not\n"
    "  interlaced, and keeps the input's kind otherwise: gray, gray+alpha, RGB or RGBA.\n"
    "  A pHYs resolution is doubled at each step, so a 300 dpi scan comes out at 600 dpi.\n"
    "  The colour chunks gAMA, cHRM, sRGB and iCCP are copied byte for byte, in their order,\n"
    "  whatever they say; none is added. Other ancillary chunks (text, time, background,\n"
    "  ...) are not copied. What libpng warns about while reading is printed as a warning.\n"
    "\n"
    "The output is written under a temporary name in its folder and renamed into place once\n"
    "complete: a failed run leaves no output file behind, and an existing one untouched. The\n"
    "output may not be the input file itself, under any name.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  2  usage error: unknown option, bad option value, missing or extra file name, an\n"
    "     output that is the input file, or a region outside the picture or smaller than\n"
    "     3 x 3\n"
    "  3  input error: the input cannot be opened or read, is not a PNG, is truncated or\n"
    "     corrupt (a palette index past the palette's end included), is smaller than 3 x 3,\n"
    "     is too large to enlarge (every result must fit in 2^31 - 1 bytes; judged from the\n"
    "     header, before the pixels are read), or memory runs out\n"
    "  4  output error: the output cannot be created or written\n";

struct options {
    const char* input = nullptr;
    const char* output = nullptr;
    bool has_region = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int times = 1;
    bool verbose = false;
};

// One line on stderr: "qelscale: FILE: problem", or "qelscale: problem" without a file.
int fail(int status, const char* file, const std::string& problem)
{
    if (file != nullptr)
        std::fprintf(stderr, "qelscale: %s: %s\n", file, problem.c_str());
    else
        std::fprintf(stderr, "qelscale: %s\n", problem.c_str());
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
enum option_id : int { kOptRegion = 1000, kOptTimes, kOptVersion };
const struct option kLongOptions[] = {
    {"region", required_argument, nullptr, kOptRegion},
    {"times", required_argument, nullptr, kOptTimes},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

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
            std::printf("qelscale %s (libpng %s)\n", QEL_TOOL_VERSION, png_get_libpng_ver(nullptr));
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

// Splits interleaved color+alpha samples: the color samples are packed to the front of the
// picture's own buffer, the alpha samples go to a buffer of their own, so that the split
// costs one byte a pixel more than the decoded picture.
bool split_alpha(picture& pic, byte_buffer& alpha)
{
    const int p = pic.channels - 1;
    const size_t pixels = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height);
    alpha.reset(static_cast<uint8_t*>(std::malloc(pixels)));
    if (!alpha)
        return false;
    // Front to back, each write lands at or before the read it follows.
    const uint8_t* in = pic.pixels.get();
    uint8_t* c = pic.pixels.get();
    uint8_t* a = alpha.get();
    for (size_t i = 0; i < pixels; ++i) {
        for (int k = 0; k < p; ++k)
            *c++ = *in++;
        *a++ = *in++;
    }
    return true;
}

std::string resolution_text(const qeltool::resolution& r)
{
    if (!r.present)
        return "no pHYs";
    std::string text = "pHYs " + std::to_string(r.x) + " x " + std::to_string(r.y);
    if (r.unit == PNG_RESOLUTION_METER) {
        char dpi[64];
        std::snprintf(dpi, sizeof dpi, " per metre (%.0f x %.0f dpi)", r.x * 0.0254, r.y * 0.0254);
        text += dpi;
    } else {
        text += " (aspect ratio only)";
    }
    return text;
}

// Whether `output` names the file `input` names (another spelling, a link to it): writing
// it would replace the picture being read.
bool same_file(const char* input, const char* output)
{
    struct stat in {}, out {};
    return stat(input, &in) == 0 && stat(output, &out) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

int run(const options& o)
{
    if (same_file(o.input, o.output))
        return fail(kExitUsage, o.output,
                    std::string("is the input file ") + o.input +
                        "; the output must be another file");

    // The picture is judged by its header first: nothing of its size is allocated before the
    // region and every step's result are known to fit.
    qeltool::png_reader reader;
    picture pic;
    std::string problem;
    if (!reader.open(o.input, pic, problem))
        return fail(kExitInput, o.input, problem);

    const bool has_alpha = pic.channels == 2 || pic.channels == 4;
    const bool color = pic.channels >= 3;
    const int pixel_bytes = color ? 3 : 1;

    int32_t left = 0, top = 0, right = pic.width - 1, bottom = pic.height - 1;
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
                        std::string(text) + " lies outside the " + std::to_string(pic.width) +
                            " x " + std::to_string(pic.height) + " picture");
        if (int64_t{right} - left + 1 < 3 || int64_t{bottom} - top + 1 < 3)
            return fail(kExitUsage, o.input,
                        std::string(text) + " is smaller than the 3 x 3 pixels the library needs");
    } else if (pic.width < 3 || pic.height < 3) {
        return fail(kExitInput, o.input,
                    "the picture is " + std::to_string(pic.width) + " x " +
                        std::to_string(pic.height) + ", smaller than the 3 x 3 pixels the library needs");
    }

    int64_t big_w = 0, big_h = 0;
    if (const int step = first_oversized_step(int64_t{right} - left + 1, int64_t{bottom} - top + 1,
                                              pixel_bytes, o.times, big_w, big_h)) {
        return fail(kExitInput, o.input,
                    "too large to enlarge: step " + std::to_string(step) + " would give " +
                        std::to_string(big_w) + " x " + std::to_string(big_h) +
                        " pixels, more than the library's 2^31 - 1 bytes");
    }

    if (!reader.read_pixels(pic, problem))
        return fail(kExitInput, o.input, problem);
    if (o.verbose)
        std::printf("read %s: %s, %d x %d, enlarged as %s, %s\n", o.input, pic.stored_kind.c_str(),
                    pic.width, pic.height, qeltool::kind_name(pic.channels),
                    resolution_text(pic.res).c_str());

    // The library's resolution fields are signed 32-bit and doubled by a shift; a pHYs value
    // that would not survive the doublings is left out of the output instead of wrapping.
    qeltool::resolution out_res = pic.res;
    if (pic.res.present && (pic.res.x > (uint32_t{INT32_MAX} >> o.times) ||
                            pic.res.y > (uint32_t{INT32_MAX} >> o.times))) {
        std::fprintf(stderr, "qelscale: %s: warning: pHYs %u x %u is too large to double %d %s; "
                     "the output has none\n", o.input, pic.res.x, pic.res.y, o.times,
                     o.times == 1 ? "time" : "times");
        out_res.present = false;
    }

    byte_buffer alpha_plane;
    if (has_alpha && !split_alpha(pic, alpha_plane))
        return fail(kExitInput, o.input, "not enough memory to split off the alpha channel");
    const uint8_t* color_data = pic.pixels.get();

    plane_chain chains[2];
    const int chain_count = has_alpha ? 2 : 1;
    chains[0].label = color ? "color" : "gray";
    chains[0].color = color;
    chains[1].label = "alpha";
    for (int c = 0; c < chain_count; ++c) {
        image_desc& s = chains[c].source;
        s.data = const_cast<uint8_t*>(c == 0 ? color_data : alpha_plane.get());
        s.bits_per_pixel = chains[c].color ? 24 : 8;
        s.line_bytes = pic.width * (chains[c].color ? 3 : 1);
        s.width = pic.width;
        s.height = pic.height;
        s.left = left;
        s.top = top;
        s.right = right;
        s.bottom = bottom;
        if (c == 0 && out_res.present) {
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
                            "the library could not enlarge step " + std::to_string(step) + " (" +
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
    qeltool::png_layout layout;
    layout.width = out.width;
    layout.height = out.height;
    layout.color = {out.data, out.line_bytes, pixel_bytes};
    if (has_alpha) {
        const image_desc& a = chains[1].current.record();
        layout.alpha = {a.data, a.line_bytes, 1};
    }
    layout.res = out_res;
    layout.chunks = pic.color_chunks;
    if (out_res.present) {
        layout.res.x = static_cast<uint32_t>(out.x_resolution);
        layout.res.y = static_cast<uint32_t>(out.y_resolution);
    }
    const auto start = std::chrono::steady_clock::now();
    if (!qeltool::write_png(o.output, layout, problem))
        return fail(kExitOutput, o.output, problem);
    if (o.verbose) {
        const auto stop = std::chrono::steady_clock::now();
        std::printf("wrote %s: %s, %d x %d, %s, %.3f ms\n", o.output,
                    qeltool::kind_name(pixel_bytes + (has_alpha ? 1 : 0)), layout.width,
                    layout.height, resolution_text(layout.res).c_str(),
                    std::chrono::duration<double, std::milli>(stop - start).count());
    }
    return kExitOk;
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
