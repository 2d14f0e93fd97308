// End-to-end tests of the qelscale tool: PNG fixtures of every kind run through the built
// program, its output decoded and compared with direct library calls and the plain model.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model.h"
#include "png_fixture.h"
#include "qelscale.h"
#include "sanitizer_build.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Running the tool

struct run_result {
    int status = -1;  // exit status, or 128 + signal number if it was killed
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Caps for the tool's process, 0 for none.
struct limits {
    rlim_t address_space = 0;
    rlim_t file_size = 0;
};

run_result run_tool(const std::vector<std::string>& args, const fs::path& scratch,
                    const limits& caps = {})
{
    const std::string out_path = (scratch / "stdout.txt").string();
    const std::string err_path = (scratch / "stderr.txt").string();
    std::vector<std::string> argv_text{QEL_TOOL_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        const rlimit as{caps.address_space, caps.address_space};
        if (caps.address_space != 0 && setrlimit(RLIMIT_AS, &as) != 0)
            _exit(125);
        const rlimit fsize{caps.file_size, caps.file_size};
        if (caps.file_size != 0 && setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            _exit(125);
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_result r;
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid)
        return r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

// A fresh folder per test, removed afterwards. Tool output goes under work(), the tool's
// stdout and stderr under a separate folder so that work() holds only what the tool made.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "qelscale_tool_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(work());
        fs::create_directory(root_ / "io");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path work() const { return root_ / "work"; }
    std::string at(const std::string& name) const { return (work() / name).string(); }
    run_result run(const std::vector<std::string>& args, const limits& caps = {})
    {
        return run_tool(args, root_ / "io", caps);
    }

    std::set<std::string> work_files() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work()))
            names.insert(e.path().filename().string());
        return names;
    }

private:
    fs::path root_;
};

// ---------------------------------------------------------------------------------------------
// Planes, the library and the model

// Tightly packed 8-bit samples, `p` per pixel.
struct plane {
    int width = 0, height = 0, p = 1;
    std::vector<uint8_t> samples;
    uint8_t at(int x, int y, int k) const
    {
        return samples[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                           static_cast<size_t>(p) + static_cast<size_t>(k)];
    }
};

struct region {
    int left, top, right, bottom;
};

region whole(const plane& pl)
{
    return {0, 0, pl.width - 1, pl.height - 1};
}

image_desc source_of(const plane& pl, const region& r)
{
    image_desc d{};
    d.data = const_cast<uint8_t*>(pl.samples.data());
    d.bits_per_pixel = pl.p * 8;
    d.line_bytes = pl.width * pl.p;
    d.left = r.left;
    d.top = r.top;
    d.right = r.right;
    d.bottom = r.bottom;
    return d;
}

plane packed_result(const image_desc& d, int p)
{
    plane out{d.width, d.height, p, {}};
    for (int y = 0; y < d.height; ++y) {
        const uint8_t* row = d.data + static_cast<ptrdiff_t>(y) * d.line_bytes;
        out.samples.insert(out.samples.end(), row, row + d.width * p);
    }
    return out;
}

// The library called directly, `times` times, each result fed back as the next source.
plane library_enlarge(const plane& pl, const region& r, int times)
{
    const scale_request req{QEL_SCALE_DOUBLE, 0};
    image_desc src = source_of(pl, r);
    image_desc prev{};
    for (int i = 0; i < times; ++i) {
        image_desc next{};
        const int32_t code = pl.p == 3 ? Qel_color_scale(&src, &req, &next, nullptr)
                                       : Qel_gray_scale(&src, &req, &next, nullptr);
        EXPECT_EQ(code, QEL_OK);
        Qel_gray_scale_free(nullptr, nullptr, &prev, nullptr);
        if (code != QEL_OK)
            return {};
        prev = next;
        src = next;
    }
    plane out = packed_result(prev, pl.p);
    Qel_gray_scale_free(nullptr, nullptr, &prev, nullptr);
    return out;
}

// The plain model applied `times` times.
plane model_enlarge(const plane& pl, const region& r, int times)
{
    plane cur = pl;
    region reg = r;
    for (int i = 0; i < times; ++i) {
        const image_desc d = source_of(cur, reg);
        const model::source_view view = model::source_view::of(d);
        plane next{2 * (reg.right - reg.left + 1), 2 * (reg.bottom - reg.top + 1), cur.p, {}};
        for (int v = 0; v < next.height; ++v)
            for (int u = 0; u < next.width; ++u)
                for (int k = 0; k < cur.p; ++k)
                    next.samples.push_back(model::expected_sample(view, u, v, k));
        cur = std::move(next);
        reg = whole(cur);
    }
    return cur;
}

// Sample k of pixel (x, y) of a decoded 8-bit picture with `channels` samples per pixel.
uint8_t decoded_at(const fixture::png_data& png, int channels, int x, int y, int k)
{
    return png.rows[static_cast<size_t>(y)][static_cast<size_t>(x * channels + k)];
}

// Compares `first` samples from `offset` of each pixel of the decoded output with `want`.
::testing::AssertionResult same_samples(const fixture::png_data& got, int channels, int offset,
                                        const plane& want, const char* what)
{
    if (static_cast<int>(got.width) != want.width || static_cast<int>(got.height) != want.height)
        return ::testing::AssertionFailure() << what << ": output is " << got.width << " x "
                                             << got.height << ", expected " << want.width << " x "
                                             << want.height;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int k = 0; k < want.p; ++k) {
                const int g = decoded_at(got, channels, x, y, offset + k);
                const int w = want.at(x, y, k);
                if (g != w)
                    return ::testing::AssertionFailure()
                           << what << ": pixel (" << x << "," << y << ") sample " << k << " is "
                           << g << ", expected " << w;
            }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Fixtures of every PNG kind

struct kind_case {
    const char* name;
    int color_type;
    int bit_depth;
    bool interlaced;
    bool trns;
    int out_color_type;
};

// What the tool should see once the file is decoded: a gray or RGB plane and maybe an alpha one.
struct decoded {
    plane color;
    plane alpha;  // empty: none
};

struct generator {
    uint32_t state;
    int next(int range)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % static_cast<uint32_t>(range));
    }
};

void put_sample(std::vector<uint8_t>& row, int depth, int index, int value)
{
    if (depth == 16) {
        row[static_cast<size_t>(2 * index)] = static_cast<uint8_t>(value >> 8);
        row[static_cast<size_t>(2 * index + 1)] = static_cast<uint8_t>(value);
    } else if (depth == 8) {
        row[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
    } else {
        const int per_byte = 8 / depth;
        const int shift = 8 - depth * (index % per_byte + 1);
        row[static_cast<size_t>(index / per_byte)] |= static_cast<uint8_t>(value << shift);
    }
}

// 16-bit samples become the nearest 8-bit value.
int to_8_bits(int v16)
{
    return (v16 * 255 + 32767) / 65535;
}

// Builds a fixture of the given kind, `w` x `h`, and what it must decode to.
fixture::png_data make_fixture(const kind_case& kc, int w, int h, uint32_t seed, decoded& dec)
{
    fixture::png_data png;
    png.width = static_cast<uint32_t>(w);
    png.height = static_cast<uint32_t>(h);
    png.color_type = kc.color_type;
    png.bit_depth = kc.bit_depth;
    png.interlaced = kc.interlaced;
    generator g{seed};

    const bool palette = kc.color_type == PNG_COLOR_TYPE_PALETTE;
    const int stored_channels = palette ? 1
                                : kc.color_type == PNG_COLOR_TYPE_GRAY       ? 1
                                : kc.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                : kc.color_type == PNG_COLOR_TYPE_RGB        ? 3
                                                                             : 4;
    const bool color = palette || stored_channels >= 3;
    const bool alpha = kc.trns || stored_channels == 2 || stored_channels == 4;
    const int p = color ? 3 : 1;
    dec.color = {w, h, p, {}};
    dec.alpha = {alpha ? w : 0, alpha ? h : 0, 1, {}};

    std::vector<uint8_t> palette_alpha;
    if (palette) {
        for (int i = 0; i < 3 * 16; ++i)
            png.palette.push_back(static_cast<uint8_t>(g.next(256)));
        if (kc.trns) {
            // Fewer alpha values than entries: the rest are opaque.
            for (int i = 0; i < 10; ++i)
                palette_alpha.push_back(static_cast<uint8_t>(g.next(256)));
            png.trns = palette_alpha;
        }
    }
    // A gray or RGB key for tRNS, made to occur on every third pixel.
    const int max = (1 << kc.bit_depth) - 1;
    std::vector<int> key;
    if (kc.trns && !palette) {
        for (int k = 0; k < stored_channels; ++k)
            key.push_back(g.next(max + 1));
        for (int k = 0; k < stored_channels; ++k) {
            png.trns.push_back(static_cast<uint8_t>(key[static_cast<size_t>(k)] >> 8));
            png.trns.push_back(static_cast<uint8_t>(key[static_cast<size_t>(k)]));
        }
        if (stored_channels == 1)
            png.trns.resize(2);
    }

    const size_t row_bytes = (static_cast<size_t>(w) * static_cast<size_t>(stored_channels * kc.bit_depth) + 7) / 8;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row(row_bytes, 0);
        for (int x = 0; x < w; ++x) {
            const bool keyed = !key.empty() && (x + y) % 3 == 0;
            if (palette) {
                const int index = g.next(16);
                put_sample(row, kc.bit_depth, x, index);
                for (int k = 0; k < 3; ++k)
                    dec.color.samples.push_back(png.palette[static_cast<size_t>(3 * index + k)]);
                if (alpha)
                    dec.alpha.samples.push_back(index < 10 ? palette_alpha[static_cast<size_t>(index)] : 255);
                continue;
            }
            for (int k = 0; k < stored_channels; ++k) {
                const int v = keyed ? key[static_cast<size_t>(k)] : g.next(max + 1);
                put_sample(row, kc.bit_depth, x * stored_channels + k, v);
                const int v8 = kc.bit_depth == 16 ? to_8_bits(v) : v * (255 / max);
                if (k < p)
                    dec.color.samples.push_back(static_cast<uint8_t>(v8));
                else
                    dec.alpha.samples.push_back(static_cast<uint8_t>(v8));
            }
            if (kc.trns) {
                // Random samples may match the key by chance too.
                bool matches = true;
                for (int k = 0; k < stored_channels; ++k) {
                    const size_t at = static_cast<size_t>(x * stored_channels + k);
                    const int v = kc.bit_depth == 16 ? (row[2 * at] << 8 | row[2 * at + 1]) : row[at];
                    matches = matches && v == key[static_cast<size_t>(k)];
                }
                dec.alpha.samples.push_back(matches ? 0 : 255);
            }
        }
        png.rows.push_back(std::move(row));
    }
    return png;
}

const kind_case kKinds[] = {
    {"Gray8", PNG_COLOR_TYPE_GRAY, 8, false, false, PNG_COLOR_TYPE_GRAY},
    {"Gray2", PNG_COLOR_TYPE_GRAY, 2, false, false, PNG_COLOR_TYPE_GRAY},
    {"Gray16", PNG_COLOR_TYPE_GRAY, 16, false, false, PNG_COLOR_TYPE_GRAY},
    {"Gray8Trns", PNG_COLOR_TYPE_GRAY, 8, false, true, PNG_COLOR_TYPE_GRAY_ALPHA},
    {"GrayAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, PNG_COLOR_TYPE_GRAY_ALPHA},
    {"GrayAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, PNG_COLOR_TYPE_GRAY_ALPHA},
    {"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, PNG_COLOR_TYPE_RGB},
    {"Rgb16", PNG_COLOR_TYPE_RGB, 16, false, false, PNG_COLOR_TYPE_RGB},
    {"Rgb16Trns", PNG_COLOR_TYPE_RGB, 16, false, true, PNG_COLOR_TYPE_RGB_ALPHA},
    {"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, PNG_COLOR_TYPE_RGB_ALPHA},
    {"Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, PNG_COLOR_TYPE_RGB_ALPHA},
    {"Palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false, PNG_COLOR_TYPE_RGB},
    {"Palette4Trns", PNG_COLOR_TYPE_PALETTE, 4, false, true, PNG_COLOR_TYPE_RGB_ALPHA},
    {"Gray8Interlaced", PNG_COLOR_TYPE_GRAY, 8, true, false, PNG_COLOR_TYPE_GRAY},
    {"Gray16Interlaced", PNG_COLOR_TYPE_GRAY, 16, true, false, PNG_COLOR_TYPE_GRAY},
    {"Rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, PNG_COLOR_TYPE_RGB},
    {"Rgba8Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, PNG_COLOR_TYPE_RGB_ALPHA},
};

// Checks a decoded output against the library called directly and the model, plane by plane.
void expect_output(const fixture::png_data& out, int out_color_type, const decoded& dec,
                   const region& r, int times)
{
    ASSERT_EQ(out.bit_depth, 8);
    ASSERT_EQ(out.color_type, out_color_type);
    ASSERT_FALSE(out.interlaced);
    const int channels = dec.color.p + (dec.alpha.samples.empty() ? 0 : 1);
    EXPECT_TRUE(same_samples(out, channels, 0, library_enlarge(dec.color, r, times), "library"));
    EXPECT_TRUE(same_samples(out, channels, 0, model_enlarge(dec.color, r, times), "model"));
    if (!dec.alpha.samples.empty()) {
        EXPECT_TRUE(same_samples(out, channels, dec.color.p, library_enlarge(dec.alpha, r, times),
                                 "alpha, library"));
        EXPECT_TRUE(same_samples(out, channels, dec.color.p, model_enlarge(dec.alpha, r, times),
                                 "alpha, model"));
    }
}

void PrintTo(const kind_case& c, std::ostream* os)
{
    *os << c.name;
}

class ToolKinds : public ToolTest, public ::testing::WithParamInterface<kind_case> {};

// Every kind of PNG, enlarged whole and through a region away from the origin, once and twice.
TEST_P(ToolKinds, OutputIsWhatTheLibraryComputes)
{
    const kind_case& kc = GetParam();
    struct variant {
        std::vector<std::string> args;
        region r;
        int times;
    };
    // 9 x 7: odd sizes leave row padding for gray (18 -> 20) and color (54 -> 56).
    const variant variants[] = {
        {{}, {0, 0, 8, 6}, 1},
        {{"--region", "2,1,6,4"}, {2, 1, 6, 4}, 1},
        {{"--times", "2"}, {0, 0, 8, 6}, 2},
        {{"--region=1,2,5,6", "--times=2"}, {1, 2, 5, 6}, 2},
    };
    decoded dec;
    std::string problem;
    ASSERT_TRUE(fixture::write_png(at("in.png"), make_fixture(kc, 9, 7, 7u, dec), problem)) << problem;
    for (const variant& v : variants) {
        SCOPED_TRACE(::testing::PrintToString(v.args));
        std::vector<std::string> args = v.args;
        args.push_back(at("in.png"));
        args.push_back(at("out.png"));
        const run_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        expect_output(out, kc.out_color_type, dec, v.r, v.times);
        EXPECT_EQ(work_files(), (std::set<std::string>{"in.png", "out.png"}));
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ToolKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Resolution

TEST_F(ToolTest, PhysIsDoubledAtEachStep)
{
    struct phys_case {
        fixture::phys in;
        int times;
        fixture::phys out;
    };
    const phys_case cases[] = {
        {{true, 11811, 5906, PNG_RESOLUTION_METER}, 1, {true, 23622, 11812, PNG_RESOLUTION_METER}},
        {{true, 11811, 5906, PNG_RESOLUTION_METER}, 2, {true, 47244, 23624, PNG_RESOLUTION_METER}},
        {{true, 1, 2, PNG_RESOLUTION_UNKNOWN}, 3, {true, 8, 16, PNG_RESOLUTION_UNKNOWN}},
        {{false, 0, 0, 0}, 1, {false, 0, 0, 0}},
        // The largest value that survives one doubling in the library's signed 32-bit fields.
        {{true, 0x3FFFFFFF, 3, PNG_RESOLUTION_METER}, 1, {true, 0x7FFFFFFE, 6, PNG_RESOLUTION_METER}},
    };
    const kind_case rgb{"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, PNG_COLOR_TYPE_RGB};
    for (const phys_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in.x << " x " << c.in.y << ", times " << c.times);
        decoded dec;
        fixture::png_data png = make_fixture(rgb, 5, 4, 3u, dec);
        png.res = c.in;
        std::string problem;
        ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
        const run_result r = run({"--times", std::to_string(c.times), at("in.png"), at("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        EXPECT_EQ(out.res.present, c.out.present);
        EXPECT_EQ(out.res.x, c.out.x);
        EXPECT_EQ(out.res.y, c.out.y);
        EXPECT_EQ(out.res.unit, c.out.unit);
    }
}

// A resolution that would wrap in the library's 32-bit fields is left out, with a warning.
TEST_F(ToolTest, PhysTooLargeToDoubleIsLeftOut)
{
    const kind_case gray{"Gray8", PNG_COLOR_TYPE_GRAY, 8, false, false, PNG_COLOR_TYPE_GRAY};
    decoded dec;
    fixture::png_data png = make_fixture(gray, 5, 4, 3u, dec);
    png.res = {true, 0x40000000, 100, PNG_RESOLUTION_METER};
    std::string problem;
    ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
    const run_result r = run({at("in.png"), at("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("in.png") +
                         ": warning: pHYs 1073741824 x 100 is too large to double 1 time; "
                         "the output has none\n");
    fixture::png_data out;
    ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
    EXPECT_FALSE(out.res.present);
    expect_output(out, PNG_COLOR_TYPE_GRAY, dec, {0, 0, 4, 3}, 1);
}

// A small ICC profile libpng accepts, for RGB or gray: a header, a white point and a private
// tag of noise. The noise keeps the compressed chunk above the 92 bytes below which this
// libpng takes an iCCP chunk for a broken one.
std::vector<uint8_t> small_icc_profile(bool color)
{
    std::vector<uint8_t> p(272, 0);
    const auto put32 = [&p](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, 272);                               // profile size
    put32(8, 0x02100000);                        // version 2.1
    put32(12, 0x6D6E7472);                       // 'mntr'
    put32(16, color ? 0x52474220 : 0x47524159);  // 'RGB ' or 'GRAY'
    put32(20, 0x58595A20);                       // 'XYZ '
    put32(36, 0x61637370);                       // 'acsp'
    put32(68, 0x0000F6D6);                       // D50 illuminant
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 2);                               // two tags:
    put32(132, 0x77747074);                      // 'wtpt', 20 bytes at 156
    put32(136, 156);
    put32(140, 20);
    put32(144, 0x71656C73);                      // 'qels', 96 bytes at 176
    put32(148, 176);
    put32(152, 96);
    put32(156, 0x58595A20);                      // 'XYZ ' type, then D50
    put32(164, 0x0000F6D6);
    put32(168, 0x00010000);
    put32(172, 0x0000D32D);
    generator g{color ? 1u : 2u};
    for (size_t i = 176; i < 272; ++i)
        p[i] = static_cast<uint8_t>(g.next(256));
    return p;
}

// The colour chunks come out as they went in.
TEST_F(ToolTest, ColourChunksAreCopied)
{
    struct colour_case {
        const char* name;
        kind_case kind;
        void (*set)(fixture::png_data&);
    };
    const kind_case rgb{"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, PNG_COLOR_TYPE_RGB};
    const kind_case gray_alpha{"GrayAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false,
                               PNG_COLOR_TYPE_GRAY_ALPHA};
    const kind_case palette{"Palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false, PNG_COLOR_TYPE_RGB};
    const colour_case cases[] = {
        {"none", rgb, [](fixture::png_data&) {}},
        {"gAMA", gray_alpha, [](fixture::png_data& p) { p.has_gamma = true, p.gamma = 100000; }},
        {"gAMA and cHRM", rgb,
         [](fixture::png_data& p) {
             p.has_gamma = true;
             p.gamma = 55555;
             p.has_chrm = true;
             const int32_t c[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
             std::copy(std::begin(c), std::end(c), p.chrm);
         }},
        {"sRGB", palette, [](fixture::png_data& p) { p.srgb_intent = PNG_sRGB_INTENT_PERCEPTUAL; }},
        {"iCCP, color", rgb,
         [](fixture::png_data& p) {
             p.icc_name = "test profile";
             p.icc_profile = small_icc_profile(true);
         }},
        {"iCCP, gray", gray_alpha,
         [](fixture::png_data& p) {
             p.icc_name = "gray";
             p.icc_profile = small_icc_profile(false);
         }},
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.name);
        decoded dec;
        fixture::png_data png = make_fixture(c.kind, 5, 4, 11u, dec);
        c.set(png);
        std::string problem;
        ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
        fixture::png_data in;
        ASSERT_TRUE(fixture::read_png(at("in.png"), in, problem)) << problem;
        const run_result r = run({at("in.png"), at("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        expect_output(out, c.kind.out_color_type, dec, {0, 0, 4, 3}, 1);
        // The input holds what the fixture meant (an sRGB chunk implies its gamma) ...
        EXPECT_EQ(in.has_gamma, png.has_gamma || png.srgb_intent >= 0);
        EXPECT_EQ(in.srgb_intent, png.srgb_intent);
        EXPECT_EQ(in.icc_profile, png.icc_profile);
        if (png.has_gamma) {
            EXPECT_EQ(in.gamma, png.gamma);
        }
        // ... and the output holds the same.
        EXPECT_EQ(out.has_gamma, in.has_gamma);
        EXPECT_EQ(out.gamma, in.gamma);
        EXPECT_EQ(out.has_chrm, in.has_chrm);
        EXPECT_TRUE(std::equal(std::begin(out.chrm), std::end(out.chrm), std::begin(in.chrm)));
        EXPECT_EQ(out.srgb_intent, in.srgb_intent);
        EXPECT_EQ(out.icc_name, png.icc_name);
        EXPECT_EQ(out.icc_profile, png.icc_profile);
    }
}

// ---------------------------------------------------------------------------------------------
// Errors: one line on stderr naming the file, a distinct status, and no output file

std::vector<uint8_t> valid_png_bytes(const std::string& scratch_path, int w, int h)
{
    const kind_case rgb{"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, PNG_COLOR_TYPE_RGB};
    decoded dec;
    std::string problem;
    EXPECT_TRUE(fixture::write_png(scratch_path, make_fixture(rgb, w, h, 5u, dec), problem));
    std::vector<uint8_t> bytes = fixture::file_bytes(scratch_path);
    fs::remove(scratch_path);
    return bytes;
}

// Offset of the first chunk of `type` (its length field), or 0.
size_t find_chunk(const std::vector<uint8_t>& png, const char* type)
{
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 |
                                uint32_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at;
        at += 12 + length;
    }
    return 0;
}

// Rewrites IHDR's width and height and fixes its CRC, so that only the values are wrong.
std::vector<uint8_t> with_ihdr_size(std::vector<uint8_t> png, uint32_t w, uint32_t h)
{
    const size_t at = find_chunk(png, "IHDR");
    for (int i = 0; i < 4; ++i) {
        png[at + 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(w >> (24 - 8 * i));
        png[at + 12 + static_cast<size_t>(i)] = static_cast<uint8_t>(h >> (24 - 8 * i));
    }
    const uint32_t crc = fixture::chunk_crc(&png[at + 4], 4 + 13);
    for (int i = 0; i < 4; ++i)
        png[at + 21 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return png;
}

struct error_case {
    const char* name;
    // Prepares the work folder; returns the arguments, with IN and OUT for the two paths.
    std::vector<std::string> (*setup)(const fs::path& work);
    int status;
    const char* names;    // which path the message names: "IN", "OUT" or "" (none)
    const char* message;  // text the one line must contain
};

std::vector<std::string> in_out(std::vector<std::string> options = {})
{
    options.push_back("IN");
    options.push_back("OUT");
    return options;
}

void put(const fs::path& work, const std::vector<uint8_t>& bytes)
{
    fixture::write_bytes((work / "in.png").string(), bytes);
}

const error_case kErrors[] = {
    {"MissingInput", [](const fs::path&) { return in_out(); }, 3, "IN",
     "cannot open: No such file or directory"},
    {"InputIsAFolder",
     [](const fs::path& w) {
         fs::create_directory(w / "in.png");
         return in_out();
     },
     3, "IN", "cannot read: Is a directory"},
    {"EmptyInput",
     [](const fs::path& w) {
         put(w, {});
         return in_out();
     },
     3, "IN", "not a PNG file (it is empty)"},
    {"NotAPng",
     [](const fs::path& w) {
         put(w, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
         return in_out();
     },
     3, "IN", "not a PNG file"},
    {"TruncatedSignature",
     [](const fs::path& w) {
         std::vector<uint8_t> png = valid_png_bytes((w / "x").string(), 9, 7);
         png.resize(5);
         put(w, png);
         return in_out();
     },
     3, "IN", "truncated PNG (the file ends early)"},
    {"TruncatedInPixels",
     [](const fs::path& w) {
         std::vector<uint8_t> png = valid_png_bytes((w / "x").string(), 40, 30);
         png.resize(find_chunk(png, "IDAT") + 8 + 40);
         put(w, png);
         return in_out();
     },
     3, "IN", "truncated PNG (the file ends early)"},
    {"CorruptPixelData",
     [](const fs::path& w) {
         std::vector<uint8_t> png = valid_png_bytes((w / "x").string(), 9, 7);
         png[find_chunk(png, "IDAT") + 8 + 5] ^= 0x55;
         put(w, png);
         return in_out();
     },
     3, "IN", "corrupt PNG (IDAT: "},
    {"BadChecksum",
     [](const fs::path& w) {
         std::vector<uint8_t> png = valid_png_bytes((w / "x").string(), 9, 7);
         const size_t idat = find_chunk(png, "IDAT");
         const size_t length = size_t{png[idat + 2]} << 8 | png[idat + 3];
         png[idat + 8 + length] ^= 1;
         put(w, png);
         return in_out();
     },
     3, "IN", "corrupt PNG (IDAT: CRC error)"},
    {"CorruptHeader",
     [](const fs::path& w) {
         put(w, with_ihdr_size(valid_png_bytes((w / "x").string(), 9, 7), 0, 7));
         return in_out();
     },
     3, "IN", "corrupt PNG ("},
    {"DecodedSizeTooLarge",
     [](const fs::path& w) {
         put(w, with_ihdr_size(valid_png_bytes((w / "x").string(), 9, 7), 40000, 30000));
         return in_out();
     },
     3, "IN", "picture too large (40000 x 30000): its decoded size passes 2^31 - 1 bytes"},
    {"PictureSmallerThan3x3",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 2, 7));
         return in_out();
     },
     3, "IN", "the picture is 2 x 7, smaller than the 3 x 3 pixels the library needs"},
    {"ResultTooLargeForTheLibrary",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 9, 7));
         return in_out({"--times", "13"});
     },
     3, "IN",
     "too large to enlarge: step 12 would give 36864 x 28672 pixels, more than the library's "
     "2^31 - 1 bytes"},
    {"RegionOutsideThePicture",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 9, 7));
         return in_out({"--region", "2,2,9,6"});
     },
     2, "IN", "region 2,2,9,6 lies outside the 9 x 7 picture"},
    {"RegionWithNegativeLeft",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 9, 7));
         return in_out({"--region", "-1,0,4,4"});
     },
     2, "IN", "region -1,0,4,4 lies outside the 9 x 7 picture"},
    {"RegionSmallerThan3x3",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 9, 7));
         return in_out({"--region", "1,1,5,2"});
     },
     2, "IN", "region 1,1,5,2 is smaller than the 3 x 3 pixels the library needs"},
    {"RegionReversed",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 9, 7));
         return in_out({"--region", "5,1,1,5"});
     },
     2, "IN", "region 5,1,1,5 is smaller than the 3 x 3 pixels"},
    {"RegionSyntax", [](const fs::path&) { return in_out({"--region", "1,2,3"}); }, 2, "",
     "--region takes four whole numbers L,T,R,B, not '1,2,3'"},
    {"RegionNotANumber", [](const fs::path&) { return in_out({"--region=1,2,3,x"}); }, 2, "",
     "--region takes four whole numbers L,T,R,B, not '1,2,3,x'"},
    {"TimesZero", [](const fs::path&) { return in_out({"--times", "0"}); }, 2, "",
     "--times takes a whole number from 1 to 30, not '0'"},
    {"TimesNotANumber", [](const fs::path&) { return in_out({"--times", "2x"}); }, 2, "",
     "--times takes a whole number from 1 to 30, not '2x'"},
    {"OptionWithoutValue", [](const fs::path&) { return std::vector<std::string>{"IN", "OUT", "--times"}; },
     2, "", "--times needs a value"},
    {"UnknownOption", [](const fs::path&) { return in_out({"--scale", "3"}); }, 2, "",
     "unknown option --scale"},
    {"NoOutput", [](const fs::path&) { return std::vector<std::string>{"IN"}; }, 2, "",
     "no output file given"},
    {"NoFiles", [](const fs::path&) { return std::vector<std::string>{}; }, 2, "",
     "no input and output files given"},
    {"ThreeFiles", [](const fs::path&) { return std::vector<std::string>{"IN", "OUT", "more.png"}; },
     2, "", "one input and one output file expected, got a third: more.png"},
    {"OutputFolderMissing",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 9, 7));
         return std::vector<std::string>{"IN", (w / "nowhere" / "out.png").string()};
     },
     4, "", "cannot create a file in "},
    {"OutputIsAFolder",
     [](const fs::path& w) {
         put(w, valid_png_bytes((w / "x").string(), 9, 7));
         fs::create_directory(w / "out.png");
         return in_out();
     },
     4, "OUT", "is a folder"},
};

void PrintTo(const error_case& c, std::ostream* os)
{
    *os << c.name;
}

class ToolErrors : public ToolTest, public ::testing::WithParamInterface<error_case> {};

TEST_P(ToolErrors, OneLineStatusAndNoOutput)
{
    const error_case& ec = GetParam();
    std::vector<std::string> args = ec.setup(work());
    const std::set<std::string> before = work_files();
    for (std::string& a : args) {
        if (a == "IN")
            a = at("in.png");
        else if (a == "OUT")
            a = at("out.png");
    }
    const run_result r = run(args);
    EXPECT_EQ(r.status, ec.status) << r.err;
    EXPECT_EQ(r.out, "");
    // One line, starting with the program's name, naming the file when there is one.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("qelscale: ", 0), 0u) << r.err;
    const std::string names = ec.names;
    if (!names.empty()) {
        EXPECT_EQ(r.err.rfind("qelscale: " + at(names == "IN" ? "in.png" : "out.png") + ": ", 0), 0u)
            << r.err;
    }
    EXPECT_NE(r.err.find(ec.message), std::string::npos) << r.err;
    // Nothing was added: no output and no temporary file; an output folder is still empty.
    EXPECT_EQ(work_files(), before);
    if (fs::is_directory(work() / "out.png")) {
        EXPECT_TRUE(fs::is_empty(work() / "out.png"));
    } else {
        EXPECT_FALSE(fs::exists(work() / "out.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolErrors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// The library's own allocation failing (-1 with the geometry written) is reported as such:
// the tool runs with an address space that holds the decoded picture but not its result.
TEST_F(ToolTest, LibraryOutOfMemoryIsAnInputError)
{
#if defined(QEL_TEST_UNDER_ASAN)
    GTEST_SKIP() << "needs an address-space limit, which this build cannot use";
#else
    // 4096 x 3400 RGB: 41.8 MB decoded, a 167 MB result; one color compresses to little.
    fixture::png_data png;
    png.width = 4096;
    png.height = 3400;
    png.color_type = PNG_COLOR_TYPE_RGB;
    png.rows.assign(png.height, std::vector<uint8_t>(png.width * 3, 90));
    std::string problem;
    ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
    png.rows.clear();
    const run_result r = run({at("in.png"), at("out.png")}, {rlim_t{120} << 20, 0});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("in.png") +
                         ": the library could not enlarge step 1 (color, result code -1): not "
                         "enough memory for width 8192 height 6800 line_bytes 24576 image_bytes "
                         "167116800\n");
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.png"}));
#endif
}

// A write that fails part-way (here at a file-size limit, as on a full disk) is an output
// error, and the partly written temporary file is removed.
TEST_F(ToolTest, WriteFailingPartWayLeavesNoFile)
{
    const kind_case rgb{"Rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, PNG_COLOR_TYPE_RGB};
    decoded dec;
    std::string problem;
    // Noise barely compresses: the input is about 3 KB, the output about 12 KB.
    ASSERT_TRUE(fixture::write_png(at("in.png"), make_fixture(rgb, 32, 32, 4u, dec), problem));
    ASSERT_LT(fs::file_size(at("in.png")), 6000u);
    const run_result r = run({at("in.png"), at("out.png")}, {0, 6000});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("out.png") + ": cannot write: File too large\n");
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.png"}));
}

// A failed run leaves an existing output file exactly as it was.
TEST_F(ToolTest, FailureLeavesAnExistingOutputAlone)
{
    fixture::write_bytes(at("out.png"), {'o', 'l', 'd'});
    fixture::write_bytes(at("in.png"), {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    const run_result r = run({at("in.png"), at("out.png")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fixture::file_bytes(at("out.png")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.png", "out.png"}));
}

// A successful run replaces an existing output, keeping its permissions.
TEST_F(ToolTest, SuccessReplacesAnExistingOutput)
{
    const kind_case gray{"Gray8", PNG_COLOR_TYPE_GRAY, 8, false, false, PNG_COLOR_TYPE_GRAY};
    decoded dec;
    std::string problem;
    ASSERT_TRUE(fixture::write_png(at("in.png"), make_fixture(gray, 4, 3, 9u, dec), problem));
    fixture::write_bytes(at("out.png"), {'o', 'l', 'd'});
    fs::permissions(at("out.png"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const run_result r = run({at("in.png"), at("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    fixture::png_data out;
    ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
    expect_output(out, PNG_COLOR_TYPE_GRAY, dec, {0, 0, 3, 2}, 1);
    EXPECT_EQ(fs::status(at("out.png")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.png", "out.png"}));
}

// ---------------------------------------------------------------------------------------------
// Help, version, verbose

TEST_F(ToolTest, HelpListsTheExitStatuses)
{
    for (const char* flag : {"--help", "-h"}) {
        const run_result r = run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: qelscale [options] INPUT.png OUTPUT.png\n", 0), 0u);
        for (const char* line : {"\n  0  success\n", "\n  2  usage error", "\n  3  input error",
                                 "\n  4  output error", "--region L,T,R,B", "--times N",
                                 "-v, --verbose", "--version", "palette", "16-bit"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
}

TEST_F(ToolTest, VersionIsTheLibraryVersion)
{
    const run_result r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("qelscale 3.0.0.1 (libpng ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

// The verbose lines give each step's region and result geometry, as the library wrote them.
TEST_F(ToolTest, VerboseShowsTheGeometryOfEachStep)
{
    const kind_case rgba{"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, PNG_COLOR_TYPE_RGB_ALPHA};
    decoded dec;
    std::string problem;
    ASSERT_TRUE(fixture::write_png(at("in.png"), make_fixture(rgba, 9, 7, 2u, dec), problem));
    const run_result r = run({"-v", "--times", "2", "--region", "1,1,7,5", at("in.png"), at("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const char* const steps[] = {
        "step 1 color region 1,1,7,5 (7 x 5) -> width 14 height 10 line_bytes 44 image_bytes 440, ",
        "step 1 alpha region 1,1,7,5 (7 x 5) -> width 14 height 10 line_bytes 16 image_bytes 160, ",
        "step 2 color region 0,0,13,9 (14 x 10) -> width 28 height 20 line_bytes 84 image_bytes 1680, ",
        "step 2 alpha region 0,0,13,9 (14 x 10) -> width 28 height 20 line_bytes 28 image_bytes 560, ",
    };
    size_t from = 0;
    for (const char* step : steps) {
        const size_t at_step = r.out.find(std::string("\n") + step, from);
        ASSERT_NE(at_step, std::string::npos) << step << "\n" << r.out;
        const size_t ms = r.out.find(" ms\n", at_step + 1);
        EXPECT_LT(ms, r.out.find('\n', at_step + 1) + 1) << "no time on: " << step;
        from = at_step + 1;
    }
    EXPECT_EQ(r.out.rfind("read " + at("in.png") + ": 8-bit RGBA, 9 x 7, enlarged as 8-bit RGBA", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("\nwrote " + at("out.png") + ": 8-bit RGBA, 28 x 20, no pHYs, "),
              std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------------
// The bundled sample

plane decoded_plane(const fixture::png_data& png, int p)
{
    plane pl{static_cast<int>(png.width), static_cast<int>(png.height), p, {}};
    for (const auto& row : png.rows)
        pl.samples.insert(pl.samples.end(), row.begin(), row.end());
    return pl;
}

// The committed charts hold what the generator draws, and the tool enlarges them as the
// library does.
TEST_F(ToolTest, SampleChartsAreTheGeneratorsAndEnlargeAsTheLibraryDoes)
{
    pid_t pid = fork();
    if (pid == 0) {
        const std::string folder = work().string();
        execl(QEL_MAKE_CHART_PATH, QEL_MAKE_CHART_PATH, folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);

    for (const auto& [name, p] : {std::pair<std::string, int>{"chart_gray.png", 1}, {"chart_color.png", 3}}) {
        SCOPED_TRACE(name);
        const std::string committed = std::string(QEL_SAMPLE_DIR) + "/" + name;
        fixture::png_data drawn, bundled, out;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at(name), drawn, problem)) << problem;
        ASSERT_TRUE(fixture::read_png(committed, bundled, problem)) << problem;
        EXPECT_EQ(bundled.color_type, p == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(bundled.bit_depth, 8);
        EXPECT_EQ(drawn.rows, bundled.rows);
        EXPECT_LT(fs::file_size(committed), 40u * 1024u);

        const run_result r = run({committed, at("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        const plane src = decoded_plane(bundled, p);
        EXPECT_TRUE(same_samples(out, p, 0, library_enlarge(src, whole(src), 1), "library"));
        EXPECT_EQ(out.res.x, bundled.res.x * 2);
    }
}

}  // namespace
