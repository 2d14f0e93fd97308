// qelscale: enlarges pictures, or a region of them, through the Qelscale library's public API,
// reading and writing every format of the registry (formats.h).
//
// The tool is an ordinary host of the shared library: it includes only the public header and
// calls the four exported functions. Gray pictures go through the gray entry, RGB pictures
// through the color entry, and an alpha channel through the gray entry as a plane of its own.
#include <qelscale.h>

#include "diagnostics.h"
#include "formats.h"
#include "output_file.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qeltool::byte_buffer;
using qeltool::format_record;
using qeltool::picture;

// Exit statuses, listed in the help text; with several inputs the largest of theirs.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;
constexpr int kExitOutput = 4;

// The most doublings any source allows: 3 x 3 gray pixels doubled 14 times would take
// 49152 x 49152 bytes, past the library's 2^31 - 1 byte results.
constexpr int kMaxTimes = 13;
constexpr int kMaxJobs = 64;

std::string help_text()
{
    std::string formats = qeltool::format_labels();
    std::string text =
        "Usage: qelscale [options] INPUT OUTPUT\n"
        "       qelscale [options] INPUT... -o FOLDER\n"
        "\n"
        "Doubles the width and the height of a picture, or of a region of it, with the Qelscale\n"
        "library: each pixel becomes a 2 x 2 block of itself and its averages with its right\n"
        "and lower neighbours; the region's last column and row are repeated.\n"
        "Reads " + formats + ", told by its content; writes the format that OUTPUT's\n"
        "extension or --format names. INPUT - is standard input; OUTPUT - is standard output\n"
        "(give --format).\n"
        "\n"
        "Options:\n"
        "  -o, --output-dir DIR  write each INPUT into DIR, named after it, in its own format\n"
        "                        or --format's (also: INPUT... DIR, with DIR a folder)\n"
        "  -f, --format NAME     write NAME: " + qeltool::format_names() + "\n"
        "      --region L,T,R,B  enlarge columns L to R of rows T to B, at least 3 x 3\n"
        "      --times N         double N times, 1 to " + std::to_string(kMaxTimes) +
        " (default 1)\n"
        "      --quality Q       JPEG quality, 1 to 100 (default 95); other formats ignore it\n"
        "      --max-pixels N    refuse a picture of more than N pixels, from its header\n"
        "                        (default " + std::to_string(qeltool::kDefaultMaxPixels) + ")\n"
        "      --max-scans N     refuse a progressive JPEG of more than N scans (default " +
        std::to_string(qeltool::kDefaultMaxScans) + ")\n"
        "  -n, --no-clobber      never replace an existing file\n"
        "  -j, --jobs N          enlarge N files at once, 1 to " + std::to_string(kMaxJobs) +
        " (default 1)\n"
        "  -q, --quiet           print no warnings and no progress\n"
        "  -v, --verbose         print the geometry and the time of each step\n"
        "  -h, --help            print this help and exit\n"
        "      --version         print the version and exit\n"
        "\n"
        "An output is written under a temporary name and renamed into place once complete: a\n"
        "failed run leaves none behind, and an existing file as it was.\n"
        "\n"
        "Exit status: 0 success; 2 usage error; 3 input error (cannot be read, corrupt, too\n"
        "large, past a limit, out of memory); 4 output error; for several inputs, the worst.\n"
        "\n"
        "The manual page, man qelscale, gives every option and each format's rules.\n";
    return text;
}

struct options {
    std::vector<std::string> inputs;
    std::string output;      // one input's output; "-" for standard output
    std::string output_dir;  // several inputs' folder
    bool has_region = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int times = 1;
    bool verbose = false;
    bool quiet = false;
    bool no_clobber = false;
    int jobs = 1;
    const format_record* format = nullptr;  // --format
    int quality = 95;
    qeltool::read_limits limits;
};

// One input and its output.
struct job {
    std::string input;
    std::string output;
    const format_record* format = nullptr;  // null: the input's own
};

int fail(int status, const std::string& file, const std::string& problem)
{
    qeltool::report(file, problem);
    return status;
}

int usage_error(const std::string& problem)
{
    return fail(kExitUsage, "", problem + " (see qelscale --help)");
}

// What messages call a file: standard input and output by that name.
std::string display_name(const std::string& path, bool is_output)
{
    return path == "-" ? (is_output ? "standard output" : "standard input") : path;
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
    kOptQuality,
    kOptMaxPixels,
    kOptMaxScans,
};
const struct option kLongOptions[] = {
    {"output-dir", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'f'},
    {"region", required_argument, nullptr, kOptRegion},
    {"times", required_argument, nullptr, kOptTimes},
    {"quality", required_argument, nullptr, kOptQuality},
    {"max-pixels", required_argument, nullptr, kOptMaxPixels},
    {"max-scans", required_argument, nullptr, kOptMaxScans},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};
constexpr const char* kShortOptions = ":o:f:nj:qvh";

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
        if (!name.empty() && std::strncmp(arg, "--", 2) == 0)  // a value it does not take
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

std::string version_text()
{
    std::string libraries;
    for (const format_record* f : qeltool::built_in_formats())
        if (f->library_version != nullptr)
            libraries += (libraries.empty() ? "" : ", ") + f->library_version();
    return std::string("qelscale ") + QEL_TOOL_VERSION + " (" + libraries + ")\n";
}

// The last part of a path.
std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The format an output's name gives by its extension, in any case, or null.
const format_record* format_of_name(const std::string& path, std::string& extension)
{
    const std::string base = base_name(path);
    const size_t dot = base.rfind('.');
    extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
    return extension.empty() ? nullptr : qeltool::format_named(extension);
}

bool is_folder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why `name` names no format: one this build leaves out, or none the tool knows.
std::string unknown_format(const std::string& name, const char* what)
{
    const std::string missing = qeltool::missing_format(name);
    if (!missing.empty())
        return missing;
    return std::string(what) + " takes " + qeltool::format_names() + ", not '" + name + "'";
}

// The output of each input, and its format: checked before any work, so that a batch whose
// outputs collide or cannot be told is refused at once. Returns -1 to go on, or the exit
// status with the message printed.
int plan_jobs(const options& o, std::vector<job>& jobs)
{
    if (o.output_dir.empty()) {
        const std::string& out = o.output;
        job j{o.inputs[0], out, o.format};
        if (out == "-") {
            if (o.format == nullptr)
                return usage_error("standard output as OUTPUT needs --format");
            if (isatty(STDOUT_FILENO) != 0)
                return fail(kExitUsage, "", "standard output is a terminal; send a picture "
                            "there through a pipe or into a file");
        } else if (is_folder(out)) {
            return fail(kExitOutput, out, "is a folder; give a file name, or -o " + out +
                        " to write into it");
        } else {
            std::string extension;
            const format_record* named = format_of_name(out, extension);
            if (o.format == nullptr && named == nullptr) {
                const std::string missing = qeltool::missing_format(extension);
                return fail(kExitUsage, out,
                            !missing.empty()
                                ? missing
                                : "cannot tell the output format from the name; name it " +
                                      qeltool::format_extensions() +
                                      ", or give --format (see qelscale --help)");
            }
            if (o.format != nullptr && named != nullptr && named != o.format)
                qeltool::warn(out, std::string("its name says ") + named->label + ", but " +
                              o.format->label + " is written (--format)");
            if (j.format == nullptr)
                j.format = named;
        }
        jobs.push_back(j);
        return -1;
    }

    if (!is_folder(o.output_dir))
        return fail(kExitOutput, o.output_dir, "is not a folder");
    std::map<std::string, std::string> claimed;  // output name -> the input it comes from
    for (const std::string& in : o.inputs) {
        if (in == "-")
            return usage_error("standard input has no name to name an output after; give it "
                               "as INPUT OUTPUT");
        std::string stem = base_name(in);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos && dot > 0)
            stem.resize(dot);
        if (stem.empty() || stem == "." || stem == "..")
            return fail(kExitUsage, in, "names no file to name an output after");
        // The extension is the output format's; without --format it is known only once the
        // input has been read, so the name is claimed without it.
        const auto [at, fresh] = claimed.emplace(stem, in);
        if (!fresh)
            return fail(kExitUsage, in, "would be written to the same output as " + at->second +
                        " (" + o.output_dir + "/" + stem + ".*)");
        jobs.push_back({in, o.output_dir + "/" + stem, o.format});
    }
    return -1;
}

// Returns -1 to go on, or the exit status (also for --help and --version).
int parse_args(int argc, char** argv, options& o)
{
    // A leading ':' has a missing value reported as ':' rather than '?'; the messages are the
    // tool's own (opterr 0), in its one-line form.
    opterr = 0;
    optind = 1;
    for (;;) {
        const int id = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (id == -1)
            break;
        long n = 0;
        switch (id) {
        case 'h': {
            const std::string text = help_text();
            std::fputs(text.c_str(), stdout);
            return kExitOk;
        }
        case kOptVersion: {
            const std::string text = version_text();
            std::fputs(text.c_str(), stdout);
            return kExitOk;
        }
        case 'v': o.verbose = true; break;
        case 'q': o.quiet = true; break;
        case 'n': o.no_clobber = true; break;
        case 'o': o.output_dir = optarg; break;
        case kOptRegion:
            if (!parse_region(optarg, o))
                return usage_error("--region takes four whole numbers L,T,R,B, not '" +
                                   std::string(optarg) + "'");
            if (o.right < o.left || o.bottom < o.top)
                return usage_error("--region " + std::string(optarg) + " has its corners "
                                   "reversed: L,T is the top left pixel and R,B the bottom right");
            break;
        case kOptTimes:
            if (!parse_int(optarg, 1, kMaxTimes, n))
                return usage_error("--times takes a whole number from 1 to " +
                                   std::to_string(kMaxTimes) + ", not '" + optarg +
                                   "': no result may pass 2^31 - 1 bytes, which 3 x 3 pixels "
                                   "doubled " + std::to_string(kMaxTimes + 1) + " times would");
            o.times = static_cast<int>(n);
            break;
        case kOptQuality:
            if (!parse_int(optarg, 1, 100, n))
                return usage_error(std::string("--quality takes a whole number from 1 to 100, not '") +
                                   optarg + "'");
            o.quality = static_cast<int>(n);
            break;
        case 'j':
            if (!parse_int(optarg, 1, kMaxJobs, n))
                return usage_error("--jobs takes a whole number from 1 to " +
                                   std::to_string(kMaxJobs) + ", not '" + optarg + "'");
            o.jobs = static_cast<int>(n);
            break;
        case kOptMaxPixels:
            // Past 2^31 - 1 pixels no picture could be read anyway (its samples would not fit).
            if (!parse_int(optarg, 1, INT32_MAX, n))
                return usage_error(std::string("--max-pixels takes a whole number from 1 to ") +
                                   std::to_string(INT32_MAX) + ", not '" + optarg + "'");
            o.limits.max_pixels = static_cast<uint64_t>(n);
            break;
        case kOptMaxScans:
            if (!parse_int(optarg, 1, INT32_MAX, n))
                return usage_error(std::string("--max-scans takes a whole number from 1 to ") +
                                   std::to_string(INT32_MAX) + ", not '" + optarg + "'");
            o.limits.max_scans = static_cast<int>(n);
            break;
        case 'f':
            o.format = qeltool::format_named(optarg);
            if (o.format == nullptr)
                return usage_error(unknown_format(optarg, "--format"));
            break;
        case ':':
            return usage_error((long_name(optopt).empty() ? "-" + std::string(1, static_cast<char>(optopt))
                                                          : long_name(optopt)) +
                               " needs a value");
        default:  // '?'
            return usage_error(refusal(optopt, argv[optind - 1]));
        }
    }
    // getopt_long has moved the operands behind the options, in their order.
    std::vector<std::string> operands(argv + optind, argv + argc);
    if (o.output_dir.empty() && operands.size() >= 3 && is_folder(operands.back())) {
        o.output_dir = operands.back();
        operands.pop_back();
    }
    if (!o.output_dir.empty()) {
        if (operands.empty())
            return usage_error("no input files given");
        o.inputs = operands;
        return -1;
    }
    if (operands.size() > 2)
        return usage_error("one input and one output file expected, got a third: " + operands[2] +
                           " (for several inputs, give -o FOLDER)");
    if (operands.size() < 2)
        return usage_error(operands.empty() ? "no input and output files given"
                                            : "no output file given");
    o.inputs = {operands[0]};
    o.output = operands[1];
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

// Whether `output` names the file `input` names (another spelling, a link to it): writing
// it would replace the picture being read.
bool same_file(const std::string& input, const std::string& output)
{
    struct stat in {}, out {};
    return input != "-" && output != "-" && stat(input.c_str(), &in) == 0 &&
           stat(output.c_str(), &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// An input opened once. A regular file is read where it lies; anything else (standard input,
// a pipe, a FIFO, a device) is first copied to an unlinked temporary file, so that a reader may
// seek in it, nothing waits on a second open, and no byte is read twice from its source.
class input_file {
public:
    input_file() = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    ~input_file()
    {
        if (stream_ != nullptr)
            std::fclose(stream_);
    }

    bool open(const std::string& name, std::string& problem)
    {
        const int fd = name == "-" ? dup(STDIN_FILENO) : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            problem = "cannot open: " + qeltool::errno_text(errno);
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            problem = "cannot read: " + qeltool::errno_text(S_ISDIR(st.st_mode) ? EISDIR : errno);
            close(fd);
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            stream_ = fdopen(fd, "rb");
            if (stream_ == nullptr)
                close(fd);
        } else {
            stream_ = spool(fd, problem);
            close(fd);
            if (stream_ == nullptr)
                return false;
        }
        if (stream_ == nullptr) {
            problem = "cannot read: " + qeltool::errno_text(errno);
            return false;
        }
        head_size_ = std::fread(head_, 1, sizeof head_, stream_);
        if (std::ferror(stream_) != 0) {
            problem = "cannot read: " + qeltool::errno_text(errno);
            return false;
        }
        return rewind(problem);
    }

    // Back to the start, for the next reader of the stream.
    bool rewind(std::string& problem)
    {
        if (std::fseek(stream_, 0, SEEK_SET) != 0) {
            problem = "cannot read: " + qeltool::errno_text(errno);
            return false;
        }
        return true;
    }

    FILE* stream() const { return stream_; }
    const uint8_t* head() const { return head_; }
    size_t head_size() const { return head_size_; }

private:
    // All that `fd` holds, copied to a temporary file; null with `problem` set on failure.
    static FILE* spool(int fd, std::string& problem)
    {
        FILE* copy = std::tmpfile();
        if (copy == nullptr) {
            problem = "cannot make a temporary copy of it: " + qeltool::errno_text(errno);
            return nullptr;
        }
        char chunk[1 << 16];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0)
                    problem = "cannot read: " + qeltool::errno_text(errno);
                else if (std::fflush(copy) != 0 || std::fseek(copy, 0, SEEK_SET) != 0)
                    problem = "cannot make a temporary copy of it: " + qeltool::errno_text(errno);
                else
                    return copy;
                std::fclose(copy);
                return nullptr;
            }
            if (std::fwrite(chunk, 1, static_cast<size_t>(n), copy) != static_cast<size_t>(n)) {
                problem = "cannot make a temporary copy of it: " + qeltool::errno_text(errno);
                std::fclose(copy);
                return nullptr;
            }
        }
    }

    FILE* stream_ = nullptr;
    uint8_t head_[8] = {};
    size_t head_size_ = 0;
};

// Where verbose lines go: standard output, or standard error when that carries a picture.
FILE* g_info = stdout;
std::mutex g_info_lock;

void info(const std::string& line)
{
    const std::lock_guard<std::mutex> hold(g_info_lock);
    qeltool::clear_progress();
    std::fputs(line.c_str(), g_info);
}

std::string kind_text(const qeltool::layout& l)
{
    return qeltool::kind_name(l.color.pixel_bytes + (l.alpha.data ? 1 : 0));
}

// The progress of one file, drawn on the progress line as "FILE: step NN%" once it has run
// for a second: the steps are weighed by the bytes each makes.
class progress {
public:
    progress(std::string name, bool shown) : name_(std::move(name)), shown_(shown)
    {
        if (shown_)
            ticker_ = std::thread([this] { tick(); });
    }
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;
    ~progress()
    {
        if (shown_) {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                done_ = true;
            }
            wake_.notify_all();
            ticker_.join();
            if (drawn_)
                qeltool::clear_progress();
        }
    }

    // The steps to come, each with its weight.
    void plan(std::vector<std::pair<std::string, double>> steps)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        steps_ = std::move(steps);
        total_ = 0;
        for (const auto& s : steps_)
            total_ += s.second;
    }
    // Step `i` of the plan has begun.
    void begin(size_t i)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            current_ = i;
            within_ = 0;
            changed_ = true;
        }
        wake_.notify_all();
    }
    // The fraction of the current step done.
    void within(double fraction) { within_ = fraction; }

private:
    // Redraws the line every 200 ms and at each new step, once the file has taken a second,
    // or from the start for a large one.
    void tick()
    {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait_for(hold, std::chrono::milliseconds(200), [this] { return done_ || changed_; });
            if (done_)
                return;
            changed_ = false;
            const bool large = total_ >= kLargeBytes;
            if ((!large && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) ||
                current_ >= steps_.size())
                continue;
            double before = 0;
            for (size_t i = 0; i < current_; ++i)
                before += steps_[i].second;
            const double part = steps_[current_].second * std::clamp(within_.load(), 0.0, 1.0);
            const int percent = total_ > 0 ? static_cast<int>(100 * (before + part) / total_) : 0;
            qeltool::show_progress(name_ + ": " + steps_[current_].first + " " +
                                   std::to_string(std::min(percent, 99)) + "%");
            drawn_ = true;
        }
    }

    // The weighed bytes of a file whose progress is shown at once.
    static constexpr double kLargeBytes = 64.0 * (1 << 20);

    std::string name_;
    bool shown_;
    std::thread ticker_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    bool changed_ = false;
    bool drawn_ = false;
    std::vector<std::pair<std::string, double>> steps_;
    double total_ = 0;
    size_t current_ = 0;
    std::atomic<double> within_{0};
};

// One input's run: its pictures read, enlarged and written.
class file_run {
public:
    file_run(const options& o, const job& j, bool show_progress)
        : o_(o), job_(j), in_name_(display_name(j.input, false)),
          out_name_(display_name(j.output, true)), progress_(in_name_, show_progress)
    {
    }

    int run();

private:
    int open_input(input_file& in, picture& pic);
    std::string page_label(int page) const;
    int judge_pages(qeltool::picture_reader& judge, input_file& in);
    int write_pages(FILE* file, picture& pic, std::string& why);
    int page_region(const picture& pic, const std::string& page, int32_t& left, int32_t& top,
                    int32_t& right, int32_t& bottom);
    int enlarge_page(picture& pic, const std::string& page,
                     const std::function<int(qeltool::layout&)>& sink);
    int double_planes(plane_chain* chains, int chain_count, const std::string& page,
                      picture& pic, byte_buffer& alpha_plane);
    void plan_progress(const picture& pic, int pages);

    const options& o_;
    job job_;
    size_t page_base_ = 0;  // the progress step where the current page begins
    std::string in_name_, out_name_;
    const format_record* in_format_ = nullptr;
    const format_record* out_format_ = nullptr;
    std::unique_ptr<qeltool::picture_reader> reader_;
    int pages_ = 1;  // the pages written: the output format's most, or all
    struct {
        std::string kind;
        int width = 0, height = 0;
        qeltool::resolution res;
    } written_;      // the last page written, for the verbose line
    progress progress_;
};

// The region to enlarge in the open page, checked against its size, and each step's result
// checked against the library's limit: -1 if all is well, or the exit status with the message
// printed. `page` starts the messages about this page ("page 2: "), empty for a file of one
// picture.
int file_run::page_region(const picture& pic, const std::string& page, int32_t& left,
                          int32_t& top, int32_t& right, int32_t& bottom)
{
    const int pixel_bytes = pic.channels >= 3 ? 3 : 1;
    left = 0;
    top = 0;
    right = pic.width - 1;
    bottom = pic.height - 1;
    if (o_.has_region) {
        left = o_.left;
        top = o_.top;
        right = o_.right;
        bottom = o_.bottom;
        char text[160];
        std::snprintf(text, sizeof text, "region %" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32,
                      left, top, right, bottom);
        if (left < 0 || top < 0 || right >= pic.width || bottom >= pic.height)
            return fail(kExitUsage, in_name_,
                        page + text + " lies outside the " + std::to_string(pic.width) +
                            " x " + std::to_string(pic.height) + " picture");
        if (int64_t{right} - left + 1 < 3 || int64_t{bottom} - top + 1 < 3)
            return fail(kExitUsage, in_name_,
                        page + text + " is smaller than the 3 x 3 pixels the library needs");
    } else if (pic.width < 3 || pic.height < 3) {
        return fail(kExitInput, in_name_,
                    page + "the picture is " + std::to_string(pic.width) + " x " +
                        std::to_string(pic.height) + ", smaller than the 3 x 3 pixels the library needs");
    }

    int64_t big_w = 0, big_h = 0;
    if (const int step = first_oversized_step(int64_t{right} - left + 1, int64_t{bottom} - top + 1,
                                              pixel_bytes, o_.times, big_w, big_h)) {
        return fail(kExitInput, in_name_,
                    page + "too large to enlarge: step " + std::to_string(step) + " would give " +
                        std::to_string(big_w) + " x " + std::to_string(big_h) +
                        " pixels, more than the library's 2^31 - 1 bytes");
    }
    return -1;
}

// The steps of the progress line: reading, each doubling and writing, weighed by the bytes
// they make and by what a byte costs them (a doubling runs at memory speed, a codec does not).
void file_run::plan_progress(const picture& pic, int pages)
{
    std::vector<std::pair<std::string, double>> steps;
    double bytes = double(pic.width) * pic.height * pic.channels;
    steps.emplace_back("reading", bytes);
    for (int s = 1; s <= o_.times; ++s) {
        bytes *= 4;
        steps.emplace_back(o_.times == 1 ? "enlarging"
                                          : "enlarging (step " + std::to_string(s) + " of " +
                                                std::to_string(o_.times) + ")",
                           bytes / 8);
    }
    steps.emplace_back("writing", bytes);
    // Pages after the first are taken to be like it.
    std::vector<std::pair<std::string, double>> all;
    for (int p = 0; p < pages; ++p)
        for (const auto& s : steps)
            all.emplace_back(pages > 1 ? "page " + std::to_string(p + 1) + ", " + s.first : s.first,
                             s.second);
    progress_.plan(std::move(all));
}

// Doubles the page's planes `o_.times` times, each result the next step's source, the first
// step's sources given back as soon as their results exist. -1, or the exit status with the
// message printed.
int file_run::double_planes(plane_chain* chains, int chain_count, const std::string& page,
                            picture& pic, byte_buffer& alpha_plane)
{
    const scale_request request{QEL_SCALE_DOUBLE, 0};
    for (int step = 1; step <= o_.times; ++step) {
        progress_.begin(page_base_ + static_cast<size_t>(step));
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
                return fail(kExitInput, in_name_,
                            page + "the library could not enlarge step " + std::to_string(step) + " (" +
                                chain.label + ", result code " + std::to_string(code) +
                                "): not enough memory for " + geometry_text(next.record()));
            }
            if (o_.verbose) {
                char text[64];
                std::snprintf(text, sizeof text, "step %d %-5s region ", step, chain.label);
                char ms[48];
                std::snprintf(ms, sizeof ms, ", %.3f ms\n",
                              std::chrono::duration<double, std::milli>(stop - start).count());
                info(text + region_text(src) + " -> " + geometry_text(next.record()) + ms);
            }
            chain.current.swap(next);  // the previous result is given back as `next` ends
        }
        // The first step's sources are no longer needed once their results exist.
        if (step == 1) {
            alpha_plane.reset();
            pic.pixels.reset();
        }
    }
    return -1;
}

// Checks the open page's region and sizes, reads its pixels, enlarges them and hands the
// result to `sink`. Returns -1 to go on, or an exit status with the message printed (the
// sink's status as it returns it).
int file_run::enlarge_page(picture& pic, const std::string& page,
                           const std::function<int(qeltool::layout&)>& sink)
{
    const bool color = pic.channels >= 3;
    const int pixel_bytes = color ? 3 : 1;
    // Only some formats hold an alpha channel; for the others it is neither enlarged nor
    // written.
    const bool in_alpha = pic.channels == 2 || pic.channels == 4;
    const bool has_alpha = in_alpha && out_format_->holds_alpha;

    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (const int status = page_region(pic, page, left, top, right, bottom); status != -1)
        return status;

    std::string problem;
    progress_.begin(page_base_);
    const auto read_start = std::chrono::steady_clock::now();
    if (!reader_->read_pixels(pic, problem))
        return fail(kExitInput, in_name_, page + problem);
    if (o_.verbose) {
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - read_start).count();
        char text[96];
        std::snprintf(text, sizeof text, ", %.3f ms", ms);
        info("read " + in_name_ + ": " + in_format_->label + " " + pic.stored_kind + ", " +
             std::to_string(pic.width) + " x " + std::to_string(pic.height) + ", enlarged as " +
             qeltool::kind_name(pic.channels) + ", " +
             qeltool::resolution_text(pic.res, *in_format_) + text + "\n");
    }
    if (in_alpha && !has_alpha)
        qeltool::warn(out_name_, std::string("a ") + out_format_->label +
                      " file holds no alpha channel; the output has none");

    // The library's resolution fields are signed 32-bit and doubled by a shift; a value that
    // would not survive the doublings is left out of the output instead of wrapping.
    bool pass_res = pic.res.present;
    if (pic.res.present && (pic.res.x > (uint32_t{INT32_MAX} >> o_.times) ||
                            pic.res.y > (uint32_t{INT32_MAX} >> o_.times))) {
        qeltool::warn(in_name_, std::string(in_format_->resolution_label) + " " +
                      std::to_string(pic.res.x) + " x " + std::to_string(pic.res.y) +
                      " is too large to double " + std::to_string(o_.times) +
                      (o_.times == 1 ? " time" : " times") + "; the output has none");
        pass_res = false;
    }

    byte_buffer alpha_plane;
    if (in_alpha && !split_alpha(pic, alpha_plane))
        return fail(kExitInput, in_name_, page + "not enough memory to split off the alpha channel");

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

    if (const int status = double_planes(chains, chain_count, page, pic, alpha_plane); status != -1)
        return status;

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
        if (!qeltool::resolution_for(doubled, *out_format_, layout.res, why))
            qeltool::warn(in_name_, std::string("the doubled ") + in_format_->resolution_label +
                          ", " + qeltool::resolution_text(doubled, *in_format_) +
                          ", is left out: " + why);
    }
    if (in_format_ == out_format_)
        layout.meta = &pic.meta;
    layout.quality = o_.quality;
    return sink(layout);
}

// Opens the input once, tells its format, judges every page to be written and opens the
// reader for the pass that writes them: -1 to go on, or the exit status with the message
// printed.
int file_run::open_input(input_file& in, picture& pic)
{
    std::string problem;
    if (!in.open(job_.input, problem))
        return fail(kExitInput, in_name_, problem);
    in_format_ = qeltool::format_of_head(in.head(), in.head_size());
    if (in_format_ == nullptr) {
        const std::string missing = qeltool::missing_format_of_head(in.head(), in.head_size());
        return fail(kExitInput, in_name_,
                    !missing.empty() ? "cannot be read: " + missing
                                     : "not a " + qeltool::format_labels() + " file" +
                                           (in.head_size() == 0 ? " (it is empty)" : ""));
    }
    out_format_ = job_.format != nullptr ? job_.format : in_format_;
    if (!o_.output_dir.empty()) {
        job_.output += "." + std::string(out_format_->names.front());
        out_name_ = job_.output;
        if (same_file(job_.input, job_.output))
            return fail(kExitUsage, out_name_,
                        "is the input file " + job_.input + "; the output must be another file");
    }
    const bool same_format = in_format_ == out_format_;
    // A file of several pages written to a format of several is judged page by page first, by
    // a reader that keeps its warnings to itself; the stream is then read again from the start.
    if (in_format_->max_pages > 1 && out_format_->max_pages > 1) {
        const std::unique_ptr<qeltool::picture_reader> judge = in_format_->make_reader(same_format, true);
        if (const int s = judge_pages(*judge, in); s != -1)
            return s;
        if (!in.rewind(problem))
            return fail(kExitInput, in_name_, problem);
    }
    reader_ = in_format_->make_reader(same_format, false);
    reader_->limits = o_.limits;
    if (!reader_->open(in.stream(), in_name_.c_str(), pic, problem))
        return fail(kExitInput, in_name_, problem);
    pages_ = std::min(reader_->page_count(), out_format_->max_pages);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    return page_region(pic, page_label(0), left, top, right, bottom);
}

std::string file_run::page_label(int page) const
{
    return pages_ > 1 ? "page " + std::to_string(page + 1) + ": " : std::string();
}

// Every page to be written judged by its header before the output is made: a page that
// cannot be enlarged costs no work on the pages before it. -1 if all can be.
int file_run::judge_pages(qeltool::picture_reader& judge, input_file& in)
{
    judge.limits = o_.limits;
    picture header;
    std::string problem;
    if (!judge.open(in.stream(), in_name_.c_str(), header, problem))
        return fail(kExitInput, in_name_, problem);
    pages_ = std::min(judge.page_count(), out_format_->max_pages);
    // Pages may differ in size, so one region cannot stand for them all.
    if (pages_ > 1 && o_.has_region)
        return fail(kExitUsage, in_name_,
                    "has " + std::to_string(judge.page_count()) + " pages, all of which a " +
                        out_format_->label + " output takes; --region applies to one page, so "
                        "it is refused here (write a format of one picture for a region of the "
                        "first page)");
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    for (int page = 0; page < pages_; ++page) {
        if (page > 0 && !judge.open_next(header, problem))
            return fail(kExitInput, in_name_, problem);
        if (const int s = page_region(header, page_label(page), left, top, right, bottom); s != -1)
            return s;
    }
    return -1;
}

// Reads, enlarges and writes every page to `file`, each page before the next is read, so that
// only one is held at a time. -1 if all went well, or the exit status (with the message printed
// unless it is an output error, left in `why`).
int file_run::write_pages(FILE* file, picture& pic, std::string& why)
{
    const std::unique_ptr<qeltool::picture_writer> writer = out_format_->make_writer();
    if (!writer->begin(file, out_name_.c_str(), pages_, why))
        return kExitOutput;
    const size_t steps_per_page = static_cast<size_t>(o_.times) + 2;
    for (int page = 0; page < pages_; ++page) {
        page_base_ = static_cast<size_t>(page) * steps_per_page;
        std::string problem;
        if (page > 0 && !reader_->open_next(pic, problem))
            return fail(kExitInput, in_name_, problem);
        const int status = enlarge_page(pic, page_label(page), [&](qeltool::layout& layout) {
            progress_.begin(page_base_ + steps_per_page - 1);
            const std::function<void(int)> rows = [&](int y) {
                progress_.within(double(y) / std::max(layout.height, 1));
            };
            layout.on_row = &rows;
            if (!writer->write_page(layout, why))
                return kExitOutput;
            written_ = {kind_text(layout), layout.width, layout.height, layout.res};
            if (o_.verbose && pages_ > 1)
                info("wrote " + out_name_ + ": page " + std::to_string(page + 1) + ", " +
                     out_format_->label + " " + written_.kind + ", " + std::to_string(layout.width) +
                     " x " + std::to_string(layout.height) + ", " +
                     qeltool::resolution_text(layout.res, *out_format_) + "\n");
            return -1;
        });
        if (status != -1)
            return status;
    }
    return writer->finish(why) ? -1 : kExitOutput;
}

int file_run::run()
{
    if (same_file(job_.input, job_.output))
        return fail(kExitUsage, out_name_,
                    "is the input file " + job_.input + "; the output must be another file");
    // The picture is judged by its header first: nothing of its size is allocated before the
    // region and every step's result are known to fit.
    input_file in;
    picture pic;
    if (const int s = open_input(in, pic); s != -1)
        return s;
    plan_progress(pic, pages_);

    const auto start = std::chrono::steady_clock::now();
    int status = -1;
    const auto encode = [&](FILE* file, std::string& why) {
        status = write_pages(file, pic, why);
        return status == -1;
    };
    std::string problem;
    const bool ok = job_.output == "-"
                        ? qeltool::write_to_stream(stdout, encode, problem)
                        : qeltool::write_through_temp(job_.output.c_str(), encode, problem,
                                                      {o_.no_clobber});
    if (!ok)
        return status == -1 || status == kExitOutput ? fail(kExitOutput, out_name_, problem) : status;
    if (reader_->page_count() > pages_)
        qeltool::warn(in_name_, "only the first of its " + std::to_string(reader_->page_count()) +
                      " pages is written: a " + out_format_->label + " file holds one picture");
    if (o_.verbose) {
        char ms[48];
        std::snprintf(ms, sizeof ms, ", %.3f ms\n",
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                start).count());
        info("wrote " + out_name_ + ": " +
             (pages_ > 1 ? std::to_string(pages_) + " pages"
                         : std::string(out_format_->label) + " " + written_.kind + ", " +
                               std::to_string(written_.width) + " x " +
                               std::to_string(written_.height) + ", " +
                               qeltool::resolution_text(written_.res, *out_format_)) +
             ms);
    }
    return kExitOk;
}

// Runs every job, `o.jobs` at a time, each on its own: a failure is reported and the others go
// on. Returns the worst status.
int run_all(const options& o, const std::vector<job>& jobs)
{
    const bool show_progress = qeltool::progress_enabled() && o.jobs == 1;
    std::atomic<size_t> next{0};
    std::atomic<int> worst{kExitOk};
    const auto work = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            int status = kExitInput;
            try {
                file_run run(o, jobs[i], show_progress);
                status = run.run();
            } catch (const std::bad_alloc&) {
                // Only the messages and small bookkeeping use the C++ heap; the pixels are
                // malloc'ed.
                status = fail(kExitInput, display_name(jobs[i].input, false), "not enough memory");
            }
            for (int w = worst; status > w && !worst.compare_exchange_weak(w, status);) {
            }
        }
    };
    const int threads = std::min<int>(o.jobs, static_cast<int>(jobs.size()));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    return worst;
}

}  // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit, a write should fail with EFBIG and be reported like a full disk,
    // not kill the tool with its temporary file left behind; a closed pipe likewise.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    options o;
    try {
        const int status = parse_args(argc, argv, o);
        if (status >= 0)
            return status;
        qeltool::set_quiet(o.quiet);
        qeltool::enable_progress(!o.quiet && isatty(STDERR_FILENO) != 0);
        std::vector<job> jobs;
        if (const int planned = plan_jobs(o, jobs); planned >= 0)
            return planned;
        if (!o.output.empty() && o.output == "-")
            g_info = stderr;
        return run_all(o, jobs);
    } catch (const std::bad_alloc&) {
        return fail(kExitInput, o.inputs.empty() ? "" : display_name(o.inputs[0], false),
                    "not enough memory");
    }
}
