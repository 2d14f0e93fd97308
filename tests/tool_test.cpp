// End-to-end tests of the qelscale tool: PNG, TIFF, JPEG and BMP fixtures of every kind, and
// hostile ones, run through the built program, its output decoded and compared with direct
// library calls.
#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "bmp_file.h"
#include "bmp_fixture.h"
#include "jpeg_fixture.h"
#include "png_fixture.h"
#include "qelscale.h"
#include "tiff_fixture.h"
#include "sanitizer_build.h"
#include "tool_harness.h"

namespace fs = std::filesystem;
using fixture::bytes;

// gtest finds a type's printer in the type's namespace.
namespace qeltool {
void PrintTo(const raw_chunk& c, std::ostream* os)
{
    *os << c.type << "(" << c.data.size() << " bytes" << (c.after_pixels ? ", after IDAT" : "")
        << ")";
}
}  // namespace qeltool

namespace {

using namespace tooltest;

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
        for (int i = 0; i < 3 * std::min(16, 1 << kc.bit_depth); ++i)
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
                const int index = g.next(std::min(16, 1 << kc.bit_depth));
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
    {"Gray1", PNG_COLOR_TYPE_GRAY, 1, false, false, PNG_COLOR_TYPE_GRAY},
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
    {"Palette2", PNG_COLOR_TYPE_PALETTE, 2, false, false, PNG_COLOR_TYPE_RGB},
    {"Palette4Trns", PNG_COLOR_TYPE_PALETTE, 4, false, true, PNG_COLOR_TYPE_RGB_ALPHA},
    {"Palette8Trns", PNG_COLOR_TYPE_PALETTE, 8, false, true, PNG_COLOR_TYPE_RGB_ALPHA},
    {"Gray8Interlaced", PNG_COLOR_TYPE_GRAY, 8, true, false, PNG_COLOR_TYPE_GRAY},
    {"Gray16Interlaced", PNG_COLOR_TYPE_GRAY, 16, true, false, PNG_COLOR_TYPE_GRAY},
    {"Rgb8Interlaced", PNG_COLOR_TYPE_RGB, 8, true, false, PNG_COLOR_TYPE_RGB},
    {"Rgba8Interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, PNG_COLOR_TYPE_RGB_ALPHA},
    {"Palette1Interlaced", PNG_COLOR_TYPE_PALETTE, 1, true, false, PNG_COLOR_TYPE_RGB},
    {"Palette8TrnsInterlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true, PNG_COLOR_TYPE_RGB_ALPHA},
};

// The row of kKinds called `name`.
const kind_case& kind(const std::string& name)
{
    for (const kind_case& k : kKinds) {
        if (name == k.name)
            return k;
    }
    ADD_FAILURE() << "no kind " << name;
    return kKinds[0];
}

// A fixture of kind `name`, w x h, as file bytes, and what it decodes to in `dec`.
bytes fixture_bytes(const std::string& name, int w, int h, uint32_t seed, decoded& dec)
{
    std::string problem;
    const bytes file = fixture::encode_png(make_fixture(kind(name), w, h, seed, dec), problem);
    EXPECT_FALSE(file.empty()) << problem;
    return file;
}

bytes fixture_bytes(const std::string& name, int w, int h, uint32_t seed = 5u)
{
    decoded dec;
    return fixture_bytes(name, w, h, seed, dec);
}

// Checks a decoded output against the library called directly, plane by plane.
void expect_output(const fixture::png_data& out, int out_color_type, const decoded& dec,
                   const region& r, int times)
{
    ASSERT_EQ(out.bit_depth, 8);
    ASSERT_EQ(out.color_type, out_color_type);
    ASSERT_FALSE(out.interlaced);
    const int channels = dec.color.p + (dec.alpha.samples.empty() ? 0 : 1);
    EXPECT_TRUE(same_samples(out, channels, 0, library_enlarge(dec.color, r, times), "color"));
    if (!dec.alpha.samples.empty()) {
        EXPECT_TRUE(same_samples(out, channels, dec.color.p, library_enlarge(dec.alpha, r, times),
                                 "alpha"));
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
        {{"IN", "OUT"}, {0, 0, 8, 6}, 1},
        {{"--region", "2,1,6,4", "IN", "OUT"}, {2, 1, 6, 4}, 1},
        {{"--times", "2", "IN", "OUT"}, {0, 0, 8, 6}, 2},
        {{"--region=1,2,5,6", "--times=2", "IN", "OUT"}, {1, 2, 5, 6}, 2},
    };
    decoded dec;
    fixture::write_bytes(at("in.png"), fixture_bytes(kc.name, 9, 7, 7u, dec));
    for (const variant& v : variants) {
        SCOPED_TRACE(::testing::PrintToString(v.args));
        const run_result r = run(v.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        expect_output(out, kc.out_color_type, dec, v.r, v.times);
        EXPECT_EQ(work_files(), (std::set<std::string>{"in.png", "out.png"}));
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ToolKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Options go before, between or after the file names, long ones shortened or with '=', and
// after "--" a name that starts with '-' is a file.
TEST_F(ToolTest, OptionsAnywhereInTheirUsualForms)
{
    decoded dec;
    fixture::write_bytes(at("in.png"), fixture_bytes("Rgb8", 9, 7, 3u, dec));
    fixture::write_bytes(at("-in.png"), fixture_bytes("Rgb8", 9, 7, 3u));
    const std::vector<std::string> forms[] = {
        {"--times", "2", "--region", "1,2,5,6", "IN", "OUT"},
        {"IN", "OUT", "--times=2", "--region=1,2,5,6"},
        {"IN", "--tim", "2", "OUT", "--reg=1,2,5,6"},
        {"-v", "--times=2", "--region", "1,2,5,6", "--", "WORK/-in.png", "OUT"},
    };
    for (const auto& args : forms) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const run_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        expect_output(out, PNG_COLOR_TYPE_RGB, dec, {1, 2, 5, 6}, 2);
        fs::remove(at("out.png"));
    }
}

// ---------------------------------------------------------------------------------------------
// Resolution

TEST_F(ToolTest, PhysIsDoubledAtEachStep)
{
    struct phys_case {
        qeltool::resolution in;
        int times;
        qeltool::resolution out;
    };
    const phys_case cases[] = {
        {{true, 11811, 5906, PNG_RESOLUTION_METER}, 1, {true, 23622, 11812, PNG_RESOLUTION_METER}},
        {{true, 11811, 5906, PNG_RESOLUTION_METER}, 2, {true, 47244, 23624, PNG_RESOLUTION_METER}},
        {{true, 1, 2, PNG_RESOLUTION_UNKNOWN}, 3, {true, 8, 16, PNG_RESOLUTION_UNKNOWN}},
        {{false, 0, 0, 0}, 1, {false, 0, 0, 0}},
        // The largest value that survives one doubling in the library's signed 32-bit fields.
        {{true, 0x3FFFFFFF, 3, PNG_RESOLUTION_METER}, 1, {true, 0x7FFFFFFE, 6, PNG_RESOLUTION_METER}},
    };
    for (const phys_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in.x << " x " << c.in.y << ", times " << c.times);
        decoded dec;
        fixture::png_data png = make_fixture(kind("Rgb8"), 5, 4, 3u, dec);
        png.res = c.in;
        std::string problem;
        ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
        const run_result r = run({"--times", std::to_string(c.times), "IN", "OUT"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        EXPECT_EQ(out.res, c.out);
    }
}

// A resolution that would wrap in the library's 32-bit fields is left out, with a warning.
TEST_F(ToolTest, PhysTooLargeToDoubleIsLeftOut)
{
    struct too_large_case {
        uint32_t x;
        int times;
        const char* warning;
    };
    const too_large_case cases[] = {
        {0x40000000, 1, "pHYs 1073741824 x 100 is too large to double 1 time; the output has none"},
        {0x20000000, 2, "pHYs 536870912 x 100 is too large to double 2 times; the output has none"},
    };
    for (const too_large_case& c : cases) {
        SCOPED_TRACE(c.warning);
        decoded dec;
        fixture::png_data png = make_fixture(kind("Gray8"), 5, 4, 3u, dec);
        png.res = {true, c.x, 100, PNG_RESOLUTION_METER};
        std::string problem;
        ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
        const run_result r = run({"--times", std::to_string(c.times), "IN", "OUT"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "qelscale: " + at("in.png") + ": warning: " + c.warning + "\n");
        fixture::png_data out;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        EXPECT_FALSE(out.res.present);
        expect_output(out, PNG_COLOR_TYPE_GRAY, dec, {0, 0, 4, 3}, c.times);
    }
}

// ---------------------------------------------------------------------------------------------
// Colour chunks

bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

bytes joined(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A small ICC profile for RGB or gray: a header, a white point and a private tag of noise,
// with the given rendering intent (0 to 3 are the valid ones).
bytes small_icc_profile(bool color, uint32_t intent = 0)
{
    bytes p(272, 0);
    const auto put32 = [&p](size_t at, uint32_t v) {
        const bytes b = be32(v);
        std::copy(b.begin(), b.end(), p.begin() + static_cast<ptrdiff_t>(at));
    };
    put32(0, 272);                               // profile size
    put32(8, 0x02100000);                        // version 2.1
    put32(12, 0x6D6E7472);                       // 'mntr'
    put32(16, color ? 0x52474220 : 0x47524159);  // 'RGB ' or 'GRAY'
    put32(20, 0x58595A20);                       // 'XYZ '
    put32(36, 0x61637370);                       // 'acsp'
    put32(64, intent);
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

// An iCCP chunk's data: the name, a zero, the compression method 0 and the zlib stream.
bytes iccp_data(const std::string& name, const bytes& profile)
{
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    bytes z(size);
    EXPECT_EQ(compress(z.data(), &size, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
    z.resize(size);
    bytes out(name.begin(), name.end());
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

// The colour chunks of a file, in its order.
std::vector<qeltool::raw_chunk> color_chunks_of(const bytes& file)
{
    std::vector<qeltool::raw_chunk> out;
    for (const qeltool::raw_chunk& c : fixture::chunks_of(file)) {
        if (std::find_if(std::begin(qeltool::kColorChunkTypes), std::end(qeltool::kColorChunkTypes),
                         [&](const char* t) { return c.type == t; }) !=
            std::end(qeltool::kColorChunkTypes))
            out.push_back(c);
    }
    return out;
}


// The colour chunks come out byte for byte as they went in, in their order and place, whatever
// libpng makes of them, and nothing is added.
TEST_F(ToolTest, ColourChunksAreCopiedByteForByte)
{
    const bytes chrm_d65 = joined({be32(31270), be32(32900), be32(64000), be32(33000), be32(30000),
                                   be32(60000), be32(15000), be32(6000)});
    const bytes chrm_odd = joined({be32(34567), be32(35850), be32(70000), be32(29000), be32(21000),
                                   be32(71000), be32(14000), be32(8000)});
    struct colour_case {
        const char* name;
        const char* kind;
        const char* before;  // the chunk they are put in front of
        bytes chunks;
        bytes after_pixels;  // chunks put in front of IEND
    };
    const colour_case cases[] = {
        {"none", "Rgb8", "IDAT", {}, {}},
        // libpng alone would add gAMA and cHRM for an sRGB chunk.
        {"sRGB alone", "Palette8", "PLTE", fixture::chunk("sRGB", {0}), {}},
        {"sRGB after the palette", "Palette8", "IDAT", fixture::chunk("sRGB", {1}), {}},
        {"gAMA and cHRM", "Rgb8", "IDAT",
         joined({fixture::chunk("gAMA", be32(55555)), fixture::chunk("cHRM", chrm_odd)}), {}},
        // libpng alone would rewrite this cHRM with the sRGB values.
        {"sRGB, gAMA and a cHRM that disagrees", "Rgb16", "IDAT",
         joined({fixture::chunk("sRGB", {2}), fixture::chunk("gAMA", be32(45455)),
                 fixture::chunk("cHRM", chrm_odd)}), {}},
        {"iCCP, color", "Rgba8", "IDAT",
         fixture::chunk("iCCP", iccp_data("test profile", small_icc_profile(true))), {}},
        {"iCCP, gray", "GrayAlpha16", "IDAT",
         fixture::chunk("iCCP", iccp_data("gray", small_icc_profile(false))), {}},
        // libpng alone would drop this profile for its rendering intent.
        {"iCCP with a bad rendering intent", "Rgb8", "IDAT",
         fixture::chunk("iCCP", iccp_data("bad intent", small_icc_profile(true, 9))), {}},
        {"values libpng refuses", "Gray8", "IDAT",
         joined({fixture::chunk("gAMA", be32(0)), fixture::chunk("sRGB", {7}),
                 fixture::chunk("cHRM", bytes(32, 0xFF))}), {}},
        {"an unusual order", "Rgb8Interlaced", "IDAT",
         joined({fixture::chunk("cHRM", chrm_d65), fixture::chunk("iCCP", iccp_data("p", small_icc_profile(true))),
                 fixture::chunk("gAMA", be32(100000))}), {}},
        {"a gAMA after the pixels", "Gray16", "IDAT", fixture::chunk("gAMA", be32(45455)),
         fixture::chunk("gAMA", be32(100000))},
        // Above libpng's usual 8 MB cap on a chunk, and not even a zlib stream.
        {"a 9 MB iCCP", "Rgb8", "IDAT",
         fixture::chunk("iCCP", joined({{'b', 'i', 'g', 0, 0}, bytes(9'000'000, 0x55)})), {}},
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.name);
        decoded dec;
        bytes file = fixture_bytes(c.kind, 5, 4, 11u, dec);
        file = fixture::insert_before(file, c.before, c.chunks);
        file = fixture::insert_before(file, "IEND", c.after_pixels);
        fixture::write_bytes(at("in.png"), file);
        const run_result r = run({"IN", "OUT"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        expect_output(out, kind(c.kind).out_color_type, dec, {0, 0, 4, 3}, 1);
        const std::vector<qeltool::raw_chunk> in_chunks = color_chunks_of(file);
        EXPECT_EQ(in_chunks.size(),
                  fixture::chunks_of(joined({fixture::signature(), c.chunks, c.after_pixels})).size());
        EXPECT_EQ(color_chunks_of(fixture::file_bytes(at("out.png"))), in_chunks);
    }
}

// What libpng warns about while reading is passed on, and the picture is still enlarged.
TEST_F(ToolTest, LibpngWarningsAreShown)
{
    bytes bad_text = fixture::chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    bad_text.back() ^= 1;
    struct warning_case {
        const char* name;
        bytes chunk;
        const char* warning;
    };
    const warning_case cases[] = {
        {"an ancillary chunk with a bad CRC", bad_text, "tEXt: CRC error"},
        {"a pHYs of the wrong length", fixture::chunk("pHYs", bytes(5, 1)), "pHYs: invalid"},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.name);
        decoded dec;
        const bytes file = fixture_bytes("Rgb8", 5, 4, 11u, dec);
        fixture::write_bytes(at("in.png"), fixture::insert_before(file, "IDAT", c.chunk));
        const run_result r = run({"IN", "OUT"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "qelscale: " + at("in.png") + ": warning: " + c.warning + "\n");
        fixture::png_data out;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        expect_output(out, PNG_COLOR_TYPE_RGB, dec, {0, 0, 4, 3}, 1);
    }
}

// libpng keeps as many colour chunks as the tool says, 1000, and drops any past them with its
// warning: 1000 gAMA chunks come out all, of 1001 the first 1000.
TEST_F(ToolTest, ColourChunksKeptUpToTheirCount)
{
    for (const int count : {1000, 1001}) {
        SCOPED_TRACE(count);
        bytes chunks;
        std::vector<qeltool::raw_chunk> want;
        for (int i = 0; i < count; ++i) {
            const bytes gama = be32(45455 + static_cast<uint32_t>(i));
            const bytes one = fixture::chunk("gAMA", gama);
            chunks.insert(chunks.end(), one.begin(), one.end());
            if (i < 1000)
                want.push_back({"gAMA", gama, false});
        }
        decoded dec;
        const bytes file = fixture_bytes("Gray8", 5, 4, 11u, dec);
        fixture::write_bytes(at("in.png"), fixture::insert_before(file, "IDAT", chunks));
        const run_result r = run({"IN", "OUT"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, count > 1000 ? "qelscale: " + at("in.png") +
                                            ": warning: gAMA: no space in chunk cache\n"
                                      : std::string());
        EXPECT_EQ(color_chunks_of(fixture::file_bytes(at("out.png"))), want);
    }
}

// ---------------------------------------------------------------------------------------------
// Errors: one line on stderr naming the file, a distinct status, and no output file

bytes truncated(bytes file, size_t size)
{
    file.resize(size);
    return file;
}

// `file` with the byte `offset` into the data of its first `type` chunk flipped by `mask`,
// or, at offset -1, the last byte of its CRC.
bytes flipped(bytes file, const std::string& type, ptrdiff_t offset, uint8_t mask)
{
    const size_t at = fixture::find_chunk(file, type);
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    file[offset < 0 ? at + 8 + length + 3 : at + 8 + static_cast<size_t>(offset)] ^= mask;
    return file;
}

// `file` with another IHDR, its CRC right, so that only its values are wrong.
bytes with_ihdr(bytes file, uint32_t w, uint32_t h, int depth, int color_type)
{
    const bytes header = fixture::ihdr(w, h, depth, color_type);
    std::copy(header.begin(), header.end(), file.begin() + 8);
    return file;
}

// A file of a header and nothing to decode: an empty IDAT.
bytes header_only(uint32_t w, uint32_t h, int depth, int color_type)
{
    return joined({fixture::signature(), fixture::ihdr(w, h, depth, color_type),
                   fixture::chunk("IDAT", {}), fixture::chunk("IEND", {})});
}

// A palette picture of `entries` colours whose pixel (x, y) holds `index`.
bytes palette_with_index(int depth, int entries, int x, int y, int index, bool trns,
                         bool interlaced)
{
    fixture::png_data png;
    png.width = 9;
    png.height = 7;
    png.color_type = PNG_COLOR_TYPE_PALETTE;
    png.bit_depth = depth;
    png.interlaced = interlaced;
    for (int i = 0; i < 3 * entries; ++i)
        png.palette.push_back(static_cast<uint8_t>(40 + i));
    if (trns)
        png.trns = {10, 20, 30};
    const size_t row_bytes = (9 * static_cast<size_t>(depth) + 7) / 8;
    for (int r = 0; r < 7; ++r) {
        std::vector<uint8_t> row(row_bytes, 0);
        if (r == y)
            put_sample(row, depth, x, index);
        png.rows.push_back(row);
    }
    std::string problem;
    const bytes file = fixture::encode_png(png, problem);
    EXPECT_FALSE(file.empty()) << problem;
    return file;
}

// The first `rows` rows of a `width` x `height` 8-bit picture of `color_type`, deflated in
// an IDAT that the file ends after: a header declaring a large picture and a file that ends
// early.
bytes first_rows_only(uint32_t width, uint32_t height, int color_type, int channels, int rows)
{
    bytes raw;
    for (int y = 0; y < rows; ++y) {
        raw.push_back(0);  // filter: none
        for (uint32_t x = 0; x < width * static_cast<uint32_t>(channels); ++x)
            raw.push_back(static_cast<uint8_t>((x * 3 + static_cast<uint32_t>(y) * 29) % 253));
    }
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    bytes idat(deflateBound(&z, static_cast<uLong>(raw.size())) + 64);
    z.next_in = raw.data();
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = idat.data();
    z.avail_out = static_cast<uInt>(idat.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    idat.resize(idat.size() - z.avail_out);
    deflateEnd(&z);
    return joined({fixture::signature(), fixture::ihdr(width, height, 8, color_type),
                   fixture::chunk("IDAT", idat)});
}

enum class entry { none, file, folder, link_to_input, hard_link_to_input };

struct error_case {
    const char* name;
    std::vector<std::string> args;  // IN, OUT and WORK/ as ToolTest::resolve takes them
    entry in;
    bytes in_bytes;   // the input file, for entry::file
    entry out;        // what is at OUT beforehand
    int status;
    const char* names;    // the path the message names: IN, OUT, another argument, or ""
    std::string message;  // text the one line must contain
    rlim_t memory = 0;    // the tool's memory cap (see limits), 0 for none
};

const std::vector<std::string> kInOut{"IN", "OUT"};
// For the checks behind the pixel limit: the largest limit there is.
const std::vector<std::string> kNoPixelLimit{"--max-pixels", "2147483647", "IN", "OUT"};
constexpr rlim_t kMiB = rlim_t{1} << 20;

std::vector<error_case> error_cases()
{
    const bytes valid = fixture_bytes("Rgb8", 9, 7);
    const bytes valid_40x30 = fixture_bytes("Rgb8", 40, 30);
    const std::string too_large = "too large to enlarge: step ";
    return {
        {"MissingInput", kInOut, entry::none, {}, entry::none, 3, "IN",
         "cannot open: No such file or directory"},
        // A name is printed on one line, whatever bytes it holds.
        {"InputNameWithALineBreak", {"WORK/two\nlines.png", "OUT"}, entry::none, {}, entry::none,
         3, "", "WORK/two lines.png: cannot open: No such file or directory"},
        {"InputIsAFolder", kInOut, entry::folder, {}, entry::none, 3, "IN", "cannot read: Is a directory"},
        {"EmptyInput", kInOut, entry::file, {}, entry::none, 3, "IN", "not a PNG, TIFF, JPEG or BMP file (it is empty)"},
        {"NotAPng", kInOut, entry::file, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0},
         entry::none, 3, "IN", "not a PNG, TIFF, JPEG or BMP file"},
        {"TruncatedSignature", kInOut, entry::file, truncated(valid, 5), entry::none, 3, "IN",
         "truncated PNG (the file ends early)"},
        {"TruncatedInPixels", kInOut, entry::file,
         truncated(valid_40x30, fixture::find_chunk(valid_40x30, "IDAT") + 8 + 40), entry::none, 3,
         "IN", "truncated PNG (the file ends early)"},
        // A picture declared large, whose file ends after a few rows, costs what it held: in
        // 64 MiB, 169 MB of gray and 168 MB of RGBA declared.
        {"TruncatedLargeGrayCostsWhatItHeld", kInOut, entry::file,
         first_rows_only(13000, 13000, PNG_COLOR_TYPE_GRAY, 1, 3), entry::none, 3, "IN",
         "truncated PNG (the file ends early)", 64 * kMiB},
        {"TruncatedLargeRgbaCostsWhatItHeld", kInOut, entry::file,
         first_rows_only(6000, 7000, PNG_COLOR_TYPE_RGB_ALPHA, 4, 2), entry::none, 3, "IN",
         "truncated PNG (the file ends early)", 64 * kMiB},
        {"CorruptPixelData", kInOut, entry::file, flipped(valid, "IDAT", 5, 0x55), entry::none, 3,
         "IN", "corrupt PNG (IDAT: "},
        {"BadChecksum", kInOut, entry::file, flipped(valid, "IDAT", -1, 1), entry::none, 3, "IN",
         "corrupt PNG (IDAT: CRC error)"},
        // libpng explains this error in a warning before it, which becomes part of the line.
        {"CorruptHeader", kInOut, entry::file, with_ihdr(valid, 0, 7, 8, PNG_COLOR_TYPE_RGB),
         entry::none, 3, "IN", "corrupt PNG (Image width is zero in IHDR; Invalid IHDR data)"},
        {"DecodedSizeTooLarge", kInOut, entry::file,
         with_ihdr(valid, 40000, 30000, 8, PNG_COLOR_TYPE_RGB), entry::none, 3, "IN",
         "picture too large (40000 x 30000): its decoded size passes 2^31 - 1 bytes"},
        // Pictures too large are refused from their header, before any buffer of their size
        // exists: these run in 50 MiB.
        {"HugeGrayFromItsHeader", kInOut, entry::file, header_only(2147483647, 3, 8, PNG_COLOR_TYPE_GRAY),
         entry::none, 3, "IN",
         "picture too large (2147483647 x 3): its decoded size passes 2^31 - 1 bytes", 50 * kMiB},
        {"HugeGrayAlphaFromItsHeader", kInOut, entry::file,
         header_only(2147483647, 3, 8, PNG_COLOR_TYPE_GRAY_ALPHA), entry::none, 3, "IN",
         "picture too large (2147483647 x 3): its decoded size passes 2^31 - 1 bytes", 50 * kMiB},
        {"SecondStepTooLargeFromTheHeader", {"--times", "2", "--max-pixels", "2147483647", "IN", "OUT"},
         entry::file,
         header_only(20000, 20000, 8, PNG_COLOR_TYPE_GRAY), entry::none, 3, "IN",
         too_large + "2 would give 80000 x 80000 pixels, more than the library's 2^31 - 1 bytes",
         50 * kMiB},
        {"RegionTooLargeFromTheHeader",
         {"--region", "100,100,29999,29999", "--max-pixels", "2147483647", "IN", "OUT"},
         entry::file, header_only(30000, 30000, 16, PNG_COLOR_TYPE_GRAY), entry::none, 3, "IN",
         too_large + "1 would give 59800 x 59800 pixels, more than the library's 2^31 - 1 bytes",
         50 * kMiB},
        // The pixel limit, from the header: by default the largest colour picture that can be
        // enlarged whole, or as given.
        {"PixelLimitFromTheHeader", kInOut, entry::file,
         header_only(13378, 13378, 8, PNG_COLOR_TYPE_GRAY), entry::none, 3, "IN",
         "picture too large (13378 x 13378): more than the 178956970 pixels allowed "
         "(--max-pixels raises it)", 50 * kMiB},
        {"PixelLimitGiven", {"--max-pixels", "62", "IN", "OUT"}, entry::file, valid, entry::none, 3,
         "IN", "picture too large (9 x 7): more than the 62 pixels allowed (--max-pixels raises it)"},
        // A width or a height past the pixel limit on its own, which libpng's own cap refuses
        // as it reads the header: the same refusal.
        {"WidthPastThePixelLimit", kInOut, entry::file,
         header_only(178956971, 1, 8, PNG_COLOR_TYPE_GRAY), entry::none, 3, "IN",
         "picture too large (178956971 x 1): more than the 178956970 pixels allowed "
         "(--max-pixels raises it)", 50 * kMiB},
        {"HeightPastAGivenPixelLimit", {"--max-pixels", "62", "IN", "OUT"}, entry::file,
         with_ihdr(valid, 9, 63, 8, PNG_COLOR_TYPE_RGB), entry::none, 3, "IN",
         "picture too large (9 x 63): more than the 62 pixels allowed (--max-pixels raises it)"},
        // 16000000 x 3 RGBA at 16 bits: libpng's row buffers alone take 256 MB. Running out of
        // memory is no corrupt file.
        {"LibpngOutOfMemory", kInOut, entry::file,
         truncated(header_only(16000000, 3, 16, PNG_COLOR_TYPE_RGB_ALPHA), 8 + 25 + 8),
         entry::none, 3, "IN", "not enough memory to decode it", 64 * kMiB},
        {"PictureSmallerThan3x3", kInOut, entry::file, fixture_bytes("Rgb8", 2, 7), entry::none, 3,
         "IN", "the picture is 2 x 7, smaller than the 3 x 3 pixels the library needs"},
        {"ResultTooLargeForTheLibrary", {"--times", "13", "IN", "OUT"}, entry::file, valid,
         entry::none, 3, "IN",
         too_large + "12 would give 36864 x 28672 pixels, more than the library's 2^31 - 1 bytes"},
        {"PaletteIndexPastTheEnd", kInOut, entry::file,
         palette_with_index(8, 16, 4, 2, 200, false, false), entry::none, 3, "IN",
         "corrupt PNG (pixel 4,2 has palette index 200, past the end of its 16-entry palette)"},
        {"PaletteIndexPastTheEnd4Bit", kInOut, entry::file,
         palette_with_index(4, 10, 8, 6, 15, false, false), entry::none, 3, "IN",
         "corrupt PNG (pixel 8,6 has palette index 15, past the end of its 10-entry palette)"},
        {"PaletteIndexPastTheEndWithTrns", kInOut, entry::file,
         palette_with_index(2, 3, 0, 0, 3, true, false), entry::none, 3, "IN",
         "corrupt PNG (pixel 0,0 has palette index 3, past the end of its 3-entry palette)"},
        {"PaletteIndexPastTheEndInterlaced", kInOut, entry::file,
         palette_with_index(8, 16, 5, 3, 16, false, true), entry::none, 3, "IN",
         "corrupt PNG (pixel 5,3 has palette index 16, past the end of its 16-entry palette)"},
        {"RegionOutsideThePicture", {"--region", "2,2,9,6", "IN", "OUT"}, entry::file, valid,
         entry::none, 2, "IN", "region 2,2,9,6 lies outside the 9 x 7 picture"},
        {"RegionWithNegativeLeft", {"--region", "-1,0,4,4", "IN", "OUT"}, entry::file, valid,
         entry::none, 2, "IN", "region -1,0,4,4 lies outside the 9 x 7 picture"},
        {"RegionSmallerThan3x3", {"--region", "1,1,5,2", "IN", "OUT"}, entry::file, valid,
         entry::none, 2, "IN", "region 1,1,5,2 is smaller than the 3 x 3 pixels the library needs"},
        {"RegionReversed", {"--region", "5,1,1,5", "IN", "OUT"}, entry::file, valid, entry::none,
         2, "", "--region 5,1,1,5 has its corners reversed: L,T is the top left pixel"},
        {"RegionSyntax", {"--region", "1,2,3", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--region takes four whole numbers L,T,R,B, not '1,2,3'"},
        {"RegionNotANumber", {"--region=1,2,3,x", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--region takes four whole numbers L,T,R,B, not '1,2,3,x'"},
        {"TimesZero", {"--times", "0", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--times takes a whole number from 1 to 13, not '0': no result may pass 2^31 - 1 "
         "bytes, which 3 x 3 pixels doubled 14 times would"},
        {"TimesNotANumber", {"--times", "2x", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--times takes a whole number from 1 to 13, not '2x'"},
        {"MaxPixelsZero", {"--max-pixels", "0", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--max-pixels takes a whole number from 1 to 2147483647, not '0'"},
        {"MaxScansNotANumber", {"--max-scans=ten", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--max-scans takes a whole number from 1 to 2147483647, not 'ten'"},
        {"OptionWithoutValue", {"IN", "OUT", "--times"}, entry::none, {}, entry::none, 2, "",
         "--times needs a value"},
        {"UnknownOption", {"--scale", "3", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "unknown option --scale"},
        {"UnknownShortOption", {"-vx", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "unknown option -x"},
        {"AmbiguousOption", {"--ver", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "ambiguous option --ver (--verbose or --version?)"},
        {"OptionTakesNoValue", {"--verbose=yes", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--verbose takes no value"},
        {"NoOutput", {"IN"}, entry::none, {}, entry::none, 2, "", "no output file given"},
        {"NoFiles", {}, entry::none, {}, entry::none, 2, "", "no input and output files given"},
        {"ThreeFiles", {"IN", "OUT", "more.png"}, entry::none, {}, entry::none, 2, "",
         "one input and one output file expected, got a third: more.png"},
        {"OutputFolderMissing", {"IN", "WORK/nowhere/out.png"}, entry::file, valid, entry::none, 4,
         "", "cannot create a file in "},
        {"OutputIsAFolder", kInOut, entry::file, valid, entry::folder, 4, "OUT", "is a folder"},
        // The output may not be the input under any name: writing it would replace the picture.
        {"OutputIsTheInput", {"IN", "IN"}, entry::file, valid, entry::none, 2, "IN",
         "is the input file " + std::string("WORK/in.png") + "; the output must be another file"},
        {"OutputIsTheInputSpeltOtherwise", {"IN", "WORK/../work/./in.png"}, entry::file, valid,
         entry::none, 2, "WORK/../work/./in.png", "is the input file WORK/in.png"},
        {"OutputIsALinkToTheInput", kInOut, entry::file, valid, entry::link_to_input, 2, "OUT",
         "is the input file WORK/in.png"},
        {"OutputIsAHardLinkToTheInput", kInOut, entry::file, valid, entry::hard_link_to_input, 2,
         "OUT", "is the input file WORK/in.png"},
    };
}

void PrintTo(const error_case& c, std::ostream* os)
{
    *os << c.name;
}

class ToolErrors : public ToolTest, public ::testing::WithParamInterface<error_case> {};

TEST_P(ToolErrors, OneLineStatusAndNoOutput)
{
    const error_case& ec = GetParam();
    if (ec.in == entry::file)
        fixture::write_bytes(at("in.png"), ec.in_bytes);
    if (ec.in == entry::folder)
        fs::create_directory(at("in.png"));
    if (ec.out == entry::folder)
        fs::create_directory(at("out.png"));
    if (ec.out == entry::link_to_input)
        fs::create_symlink("in.png", at("out.png"));
    if (ec.out == entry::hard_link_to_input)
        fs::create_hard_link(at("in.png"), at("out.png"));
    const std::set<std::string> before = work_files();

    const run_result r = run(ec.args, {ec.memory, 0});
    EXPECT_EQ(r.status, ec.status) << r.err;
    EXPECT_EQ(r.out, "");
    // One line, starting with the program's name, naming the file when there is one.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("qelscale: ", 0), 0u) << r.err;
    const std::string names = ec.names;
    if (!names.empty()) {
        EXPECT_EQ(r.err.rfind("qelscale: " + resolve(names) + ": ", 0), 0u) << r.err;
    }
    std::string message = ec.message;
    for (size_t at_work; (at_work = message.find("WORK/")) != std::string::npos;)
        message.replace(at_work, 4, work().string());
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // Nothing was added or removed: no output and no temporary file; the input is as it was,
    // an output folder still empty.
    EXPECT_EQ(work_files(), before);
    if (ec.in == entry::file) {
        EXPECT_EQ(fixture::file_bytes(at("in.png")), ec.in_bytes);
    }
    if (ec.out == entry::folder) {
        EXPECT_TRUE(fs::is_empty(at("out.png")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolErrors, ::testing::ValuesIn(error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Memory

// The library's own allocation failing (-1 with the geometry written) is reported as such:
// the tool runs with an address space that holds the decoded picture but not its result.
TEST_F(ToolTest, LibraryOutOfMemoryIsAnInputError)
{
#if defined(QEL_TEST_UNDER_ASAN)
    GTEST_SKIP() << "the result is a mapping of its own, which only an address-space limit makes "
                    "fail, and this build cannot use one";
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
    const run_result r = run({"IN", "OUT"}, {rlim_t{120} << 20, 0});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("in.png") +
                         ": the library could not enlarge step 1 (color, result code -1): not "
                         "enough memory for width 8192 height 6800 line_bytes 24576 image_bytes "
                         "167116800\n");
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.png"}));
#endif
}

// A gray picture 3 pixels wide and 8 million rows high, its rows a pattern of `y`, as a file:
// rows filtered with "none" and deflated as they are made, so that neither the rows nor a
// table of them is ever held.
bytes tall_gray_file(uint32_t height)
{
    bytes idat;
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    uint8_t out[65536];
    uint8_t rows[4 * 1024];
    for (uint32_t y = 0; y < height;) {
        uInt n = 0;
        for (; n < sizeof rows && y < height; n += 4, ++y) {
            rows[n] = 0;  // filter: none
            for (uint32_t x = 0; x < 3; ++x)
                rows[n + 1 + x] = static_cast<uint8_t>((y * 7 + x * 50) % 251);
        }
        z.next_in = rows;
        z.avail_in = n;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = out;
            z.avail_out = sizeof out;
            deflate(&z, flush);
            idat.insert(idat.end(), out, out + (sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return joined({fixture::signature(), fixture::ihdr(3, height, 8, PNG_COLOR_TYPE_GRAY),
                   fixture::chunk("IDAT", idat), fixture::chunk("IEND", {})});
}

// What a picture costs stays what its pixels and results take: a picture a few columns wide
// and millions of rows high is read without a table of row pointers (8 bytes a row, against
// its 3 bytes of pixels). 24 MB decoded, 64 MB for a table of rows; the tool runs in 64 MiB.
TEST_F(ToolTest, TallNarrowPictureCostsAboutItsPixels)
{
    constexpr uint32_t kHeight = 8'000'000;
    fixture::write_bytes(at("in.png"), tall_gray_file(kHeight));
    const run_result r = run({"--region", "0,5,2,7", "IN", "OUT"}, {64 * kMiB, 0});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    plane source{3, 3, 1, {}};
    for (uint32_t y = 5; y < 8; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            source.samples.push_back(static_cast<uint8_t>((y * 7 + x * 50) % 251));
    fixture::png_data out;
    std::string problem;
    ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
    EXPECT_TRUE(same_samples(out, 1, 0, library_enlarge(source, whole(source), 1), "gray"));
}

// Ancillary chunks the tool does not copy cost nothing: 200 compressed text chunks that
// would come to 1.4 GB are skipped unread, in 64 MiB and without a warning.
TEST_F(ToolTest, UncopiedChunksAreNotDecompressed)
{
    const bytes text(7'000'000, 'q');
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    bytes z(size);
    ASSERT_EQ(compress2(z.data(), &size, text.data(), static_cast<uLong>(text.size()), 9), Z_OK);
    z.resize(size);
    const bytes ztxt = fixture::chunk("zTXt", joined({{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}, z}));
    bytes chunks;
    for (int i = 0; i < 200; ++i)
        chunks.insert(chunks.end(), ztxt.begin(), ztxt.end());
    decoded dec;
    const bytes file = fixture_bytes("Gray8", 5, 4, 3u, dec);
    fixture::write_bytes(at("in.png"), fixture::insert_before(file, "IDAT", chunks));
    const run_result r = run({"IN", "OUT"}, {64 * kMiB, 0});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    fixture::png_data out;
    std::string problem;
    ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
    expect_output(out, PNG_COLOR_TYPE_GRAY, dec, {0, 0, 4, 3}, 1);
}

// A write that fails part-way (here at a file-size limit, as on a full disk) is an output
// error, and the partly written temporary file is removed.
TEST_F(ToolTest, WriteFailingPartWayLeavesNoFile)
{
    // Noise barely compresses: the input is about 3 KB, the output about 12 KB.
    fixture::write_bytes(at("in.png"), fixture_bytes("Rgb8", 32, 32, 4u));
    ASSERT_LT(fs::file_size(at("in.png")), 6000u);
    for (const char* name : {"out.png", "out.tif", "out.bmp", "out.jpg"}) {
        SCOPED_TRACE(name);
        const run_result r = run({"--format", fs::path(name).extension().string().substr(1), "IN",
                                  at(name)}, {0, 6000});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_EQ(r.err, "qelscale: " + at(name) + ": cannot write: File too large\n");
        EXPECT_EQ(work_files(), (std::set<std::string>{"in.png"}));
    }
}

// A failed run leaves an existing output file exactly as it was.
TEST_F(ToolTest, FailureLeavesAnExistingOutputAlone)
{
    fixture::write_bytes(at("out.png"), {'o', 'l', 'd'});
    fixture::write_bytes(at("in.png"), {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    const run_result r = run({"IN", "OUT"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fixture::file_bytes(at("out.png")), (bytes{'o', 'l', 'd'}));
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.png", "out.png"}));
}

// A successful run replaces an existing output, keeping its permissions.
TEST_F(ToolTest, SuccessReplacesAnExistingOutput)
{
    decoded dec;
    fixture::write_bytes(at("in.png"), fixture_bytes("Gray8", 4, 3, 9u, dec));
    fixture::write_bytes(at("out.png"), {'o', 'l', 'd'});
    fs::permissions(at("out.png"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const run_result r = run({"IN", "OUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    fixture::png_data out;
    std::string problem;
    ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
    expect_output(out, PNG_COLOR_TYPE_GRAY, dec, {0, 0, 3, 2}, 1);
    EXPECT_EQ(fs::status(at("out.png")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.png", "out.png"}));
}

// ---------------------------------------------------------------------------------------------
// Signals

// A signal the tool was started with ignored (SIGHUP under nohup, SIGINT and SIGQUIT in a
// background job) stays ignored once the tool sets up the removal of its temporary file. The
// signal is sent when the tool is past the rename and held in its last write: its stdout is a
// pipe filled to the brim beforehand, which stdio only writes to at exit.
TEST_F(ToolTest, IgnoredSignalsStayIgnored)
{
    fixture::write_bytes(at("in.png"), fixture_bytes("Rgb8", 9, 7));
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const int flags = fcntl(pipe_ends[1], F_GETFL);
        ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, flags | O_NONBLOCK), 0);
        const std::string filler(4096, 'x');
        while (write(pipe_ends[1], filler.data(), filler.size()) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, flags), 0);

        std::vector<std::string> argv_text{QEL_TOOL_PATH, "-v", at("in.png"), at("out.png")};
        std::vector<char*> argv = argv_of(argv_text);
        const pid_t pid = fork();
        if (pid == 0) {
            std::signal(sig, SIG_IGN);
            if (dup2(pipe_ends[1], 1) < 0)
                _exit(126);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        close(pipe_ends[1]);
        // The output appears once the tool is past the rename; it cannot exit before its
        // stdout is read.
        int wstatus = 0;
        pid_t ended = 0;
        for (int polls = 0; !fs::exists(at("out.png")) && ended == 0 && polls < 600000; ++polls) {
            usleep(100);
            ended = waitpid(pid, &wstatus, WNOHANG);
        }
        if (ended == 0) {
            EXPECT_TRUE(fs::exists(at("out.png")));
            kill(pid, sig);
            char drain[65536];
            while (read(pipe_ends[0], drain, sizeof drain) > 0) {
            }
            ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        }
        close(pipe_ends[0]);
        EXPECT_EQ(status_of(wstatus), 0);
        EXPECT_EQ(work_files(), (std::set<std::string>{"in.png", "out.png"}));
        fs::remove(at("out.png"));
    }
}

// ---------------------------------------------------------------------------------------------
// Help, version, verbose

// The help is a summary that fits a terminal: every option and the exit statuses, and where
// the rest is (the manual page).
TEST_F(ToolTest, HelpSummarisesEveryOptionAndTheExitStatuses)
{
    for (const char* flag : {"--help", "-h", "--he"}) {
        const run_result r = run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: qelscale [options] INPUT OUTPUT\n", 0), 0u);
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 40) << r.out;
        for (const char* text :
             {"-o, --output-dir DIR", "-f, --format NAME", "--region L,T,R,B", "--times N",
              "--quality Q", "--max-pixels N", "--max-scans N", "-n, --no-clobber",
              "-j, --jobs N", "-q, --quiet", "-v, --verbose", "-h, --help", "--version",
              "INPUT - is standard input", "0 success", "2 usage error", "3 input error",
              "4 output error", "man qelscale", "png, tiff, jpeg or bmp", "(default 178956970)"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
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
    fixture::write_bytes(at("in.png"), fixture_bytes("Rgba8", 9, 7, 2u));
    const run_result r = run({"-v", "--times", "2", "--region", "1,1,7,5", "IN", "OUT"});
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
    EXPECT_EQ(r.out.rfind("read " + at("in.png") + ": PNG 8-bit RGBA, 9 x 7, enlarged as 8-bit RGBA", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("\nwrote " + at("out.png") + ": PNG 8-bit RGBA, 28 x 20, no pHYs, "),
              std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------------------------
// BMP

struct bmp_kind {
    const char* name;
    int bits;
    uint32_t compression;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha
    uint32_t header_size;
    bool top_down;
    int palette_entries;   // for 1-, 4- and 8-bit pixels
    bool gray;             // a palette of grays
    bool identity;         // the gray palette maps each index to itself
    bool alpha;            // 32-bit with an alpha mask
};

// A BMP of the given kind, its rows of random pixels, and what the tool must decode.
fixture::bmp_data make_bmp(const bmp_kind& k, int w, int h, uint32_t seed, decoded& dec)
{
    fixture::bmp_data bmp;
    bmp.width = w;
    bmp.height = h;
    bmp.top_down = k.top_down;
    bmp.bits = k.bits;
    bmp.compression = k.compression;
    bmp.header_size = k.header_size;
    bmp.x_ppm = 3780;
    bmp.y_ppm = 3780;
    generator g{seed};
    const bool palette = k.bits <= 8;
    const int p = palette ? (k.gray ? 1 : 3) : 3;
    dec.color = {w, h, p, {}};
    dec.alpha = {k.alpha ? w : 0, k.alpha ? h : 0, 1, {}};
    if (palette) {
        bmp.colors_used = k.palette_entries == (1 << k.bits) ? 0u
                                                             : static_cast<uint32_t>(k.palette_entries);
        for (int i = 0; i < k.palette_entries; ++i) {
            const int v = k.identity ? i : g.next(256);
            const uint8_t quad[4] = {static_cast<uint8_t>(k.gray ? v : g.next(256)),
                                     static_cast<uint8_t>(k.gray ? v : g.next(256)),
                                     static_cast<uint8_t>(k.gray ? v : g.next(256)), 0};
            bmp.palette.insert(bmp.palette.end(), quad, quad + 4);
        }
    }
    // Three masks after a 40-byte header for bit fields, four for bit fields with alpha; three
    // in a 52-byte header, four in any longer one.
    if (k.compression == 3 || k.compression == 6 || (k.bits == 32 && k.header_size >= 56))
        bmp.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, k.alpha ? 0xFF000000u : 0u};
    if ((k.compression == 3 && k.header_size == 40) || k.header_size == 52)
        bmp.masks.resize(3);
    std::vector<bytes> rows;  // top row first: indices, or samples as stored
    for (int y = 0; y < h; ++y) {
        bytes row;
        for (int x = 0; x < w; ++x) {
            if (palette) {
                // Runs of equal indices now and then, so that RLE has runs to encode.
                const int i = x > 0 && g.next(3) == 0 ? row.back() : g.next(k.palette_entries);
                row.push_back(static_cast<uint8_t>(i));
                const uint8_t* q = &bmp.palette[static_cast<size_t>(4 * i)];
                if (p == 1)
                    dec.color.samples.push_back(q[0]);
                else
                    dec.color.samples.insert(dec.color.samples.end(), {q[2], q[1], q[0]});
                continue;
            }
            const uint8_t b = static_cast<uint8_t>(g.next(256)), gr = static_cast<uint8_t>(g.next(256)),
                          r = static_cast<uint8_t>(g.next(256));
            row.insert(row.end(), {b, gr, r});
            dec.color.samples.insert(dec.color.samples.end(), {r, gr, b});
            if (k.bits == 32) {
                // Without an alpha mask the fourth byte is noise the tool must ignore.
                const uint8_t a = static_cast<uint8_t>(g.next(256));
                row.push_back(a);
                if (k.alpha)
                    dec.alpha.samples.push_back(a);
            }
        }
        rows.push_back(row);
    }
    if (!k.top_down)
        std::reverse(rows.begin(), rows.end());
    if (k.compression == 1 || k.compression == 2) {
        bmp.pixels = fixture::rle_encode(rows, k.bits);
    } else {
        for (const bytes& row : rows) {
            const bytes padded = fixture::padded_row(row, k.bits, w);
            bmp.pixels.insert(bmp.pixels.end(), padded.begin(), padded.end());
        }
    }
    return bmp;
}

const bmp_kind kBmpKinds[] = {
    {"Gray1", 1, 0, 40, false, 2, true, false, false},
    {"Palette1", 1, 0, 40, false, 2, false, false, false},
    {"Palette4", 4, 0, 40, false, 11, false, false, false},
    {"Gray4TopDown", 4, 0, 40, true, 16, true, false, false},
    {"Gray8Identity", 8, 0, 40, false, 256, true, true, false},
    {"Gray8IdentityTopDown", 8, 0, 40, true, 256, true, true, false},
    {"Gray8OwnPalette", 8, 0, 40, false, 200, true, false, false},
    {"Palette8", 8, 0, 40, false, 256, false, false, false},
    {"Palette8V5", 8, 0, 124, false, 37, false, false, false},
    {"Rle8", 8, 1, 40, false, 21, false, false, false},
    {"Rle8Gray", 8, 1, 108, false, 256, true, true, false},
    {"Rle4", 4, 2, 40, false, 16, false, false, false},
    {"Rle4Gray", 4, 2, 40, false, 9, true, false, false},
    {"Bgr24", 24, 0, 40, false, 0, false, false, false},
    {"Bgr24TopDown", 24, 0, 40, true, 0, false, false, false},
    {"Bgr24V4", 24, 0, 108, false, 0, false, false, false},
    {"Bgrx32", 32, 0, 40, false, 0, false, false, false},
    {"Bgrx32Bitfields", 32, 3, 40, true, 0, false, false, false},
    {"Bgra32V5", 32, 3, 124, false, 0, false, false, true},
    {"Bgra32V4Rgb", 32, 0, 108, true, 0, false, false, true},
    {"Bgra32V4Bitfields", 32, 3, 108, false, 0, false, false, true},
    {"Bgrx32V2Bitfields", 32, 3, 52, false, 0, false, false, false},
    {"Bgra32AlphaBitfields", 32, 6, 40, false, 0, false, false, true},
    {"Bgrx32AlphaBitfieldsNoAlpha", 32, 6, 40, true, 0, false, false, false},
    {"Bgra32V3AlphaBitfields", 32, 6, 56, false, 0, false, false, true},
};

void PrintTo(const bmp_kind& c, std::ostream* os)
{
    *os << c.name;
}

// A BMP the tool wrote, as the PNG reader gives a picture: gray or RGB rows, top row first.
// The palette must be the gray ramp and the padding zero.
fixture::png_data bmp_as_png(const bytes& file)
{
    fixture::bmp_read bmp;
    std::string problem;
    fixture::png_data out;
    EXPECT_TRUE(fixture::read_bmp(file, bmp, problem)) << problem;
    EXPECT_EQ(bmp.header_size, 40u);
    EXPECT_EQ(bmp.compression, 0u);
    EXPECT_FALSE(bmp.top_down);
    EXPECT_TRUE(bmp.padding_zero);
    out.width = static_cast<uint32_t>(bmp.width);
    out.height = static_cast<uint32_t>(bmp.height);
    out.res = {bmp.x_ppm != 0, static_cast<uint32_t>(bmp.x_ppm), static_cast<uint32_t>(bmp.y_ppm),
               bmp.x_ppm != 0 ? 1 : 0};
    if (bmp.bits == 8) {
        out.color_type = PNG_COLOR_TYPE_GRAY;
        bytes ramp;
        for (int i = 0; i < 256; ++i)
            ramp.insert(ramp.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                     static_cast<uint8_t>(i), 0});
        EXPECT_EQ(bmp.palette, ramp);
        EXPECT_EQ(bmp.colors_used, 256u);
        out.rows = bmp.rows;
    } else {
        EXPECT_EQ(bmp.bits, 24);
        out.color_type = PNG_COLOR_TYPE_RGB;
        for (bytes row : bmp.rows) {
            for (size_t x = 0; x + 2 < row.size(); x += 3)
                std::swap(row[x], row[x + 2]);
            out.rows.push_back(row);
        }
    }
    return out;
}

class BmpKinds : public ToolTest, public ::testing::WithParamInterface<bmp_kind> {};

// Every kind of BMP, enlarged whole and through a region, once and twice, written as PNG and
// as BMP: both hold what the library computes from the decoded samples.
TEST_P(BmpKinds, OutputIsWhatTheLibraryComputes)
{
    const bmp_kind& k = GetParam();
    struct variant {
        std::vector<std::string> args;
        region r;
        int times;
    };
    const variant variants[] = {
        {{}, {0, 0, 8, 6}, 1},
        {{"--region", "2,1,6,4"}, {2, 1, 6, 4}, 1},
        {{"--region=1,2,5,6", "--times=2"}, {1, 2, 5, 6}, 2},
    };
    decoded dec;
    fixture::write_bytes(at("in.bmp"), fixture::encode_bmp(make_bmp(k, 9, 7, 5u, dec)));
    const int png_type = dec.color.p == 1 ? (k.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                          : (k.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    for (const variant& v : variants) {
        SCOPED_TRACE(::testing::PrintToString(v.args));
        for (const char* out_name : {"out.png", "OUT.BMP"}) {
            SCOPED_TRACE(out_name);
            std::vector<std::string> args = v.args;
            args.insert(args.end(), {at("in.bmp"), at(out_name)});
            const run_result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const bool to_bmp = std::string(out_name) == "OUT.BMP";
            if (to_bmp && k.alpha)
                EXPECT_EQ(r.err, "qelscale: " + at(out_name) + ": warning: a BMP file holds no "
                                 "alpha channel; the output has none\n");
            else
                EXPECT_EQ(r.err, "");
            fixture::png_data out;
            if (to_bmp) {
                out = bmp_as_png(fixture::file_bytes(at(out_name)));
                decoded no_alpha{dec.color, {}};
                expect_output(out, dec.color.p == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                              no_alpha, v.r, v.times);
            } else {
                std::string problem;
                ASSERT_TRUE(fixture::read_png(at(out_name), out, problem)) << problem;
                expect_output(out, png_type, dec, v.r, v.times);
            }
            // 3780 per metre, doubled at each step, whichever format holds it.
            const uint32_t ppm = 3780u << v.times;
            EXPECT_EQ(out.res, (qeltool::resolution{true, ppm, ppm, qeltool::kUnitMetre}));
            fs::remove(at(out_name));
        }
        EXPECT_EQ(work_files(), (std::set<std::string>{"in.bmp"}));
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, BmpKinds, ::testing::ValuesIn(kBmpKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// `file` with the `n`-byte little-endian field at `at` set to `value`.
bytes patched(bytes file, size_t at, uint32_t value, int n = 4)
{
    for (int i = 0; i < n; ++i)
        file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return file;
}

bytes bmp_file(const std::string& kind_name, int w = 9, int h = 7)
{
    for (const bmp_kind& k : kBmpKinds) {
        if (kind_name == k.name) {
            decoded dec;
            return fixture::encode_bmp(make_bmp(k, w, h, 5u, dec));
        }
    }
    ADD_FAILURE() << "no BMP kind " << kind_name;
    return {};
}

// An RLE file of `w` x `h` pixels whose data is `rle` as it is, with a full palette of colours
// or of grays.
bytes rle_file(int bits, int32_t w, int32_t h, const bytes& rle, bool gray = false)
{
    fixture::bmp_data bmp;
    bmp.width = w;
    bmp.height = h;
    bmp.bits = bits;
    bmp.compression = bits == 8 ? 1 : 2;
    for (int i = 0; i < (1 << bits); ++i)
        bmp.palette.insert(bmp.palette.end(),
                           {static_cast<uint8_t>(i), static_cast<uint8_t>(gray ? i : i * 3),
                            static_cast<uint8_t>(i), 0});
    bmp.pixels = rle;
    return fixture::encode_bmp(bmp);
}

// `code` repeated `n` times, then `tail`.
bytes repeated(const bytes& code, size_t n, const bytes& tail)
{
    bytes out;
    out.reserve(code.size() * n + tail.size());
    for (size_t i = 0; i < n; ++i)
        out.insert(out.end(), code.begin(), code.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// The BMP header fields, as offsets into the file.
constexpr size_t kBmpOffset = 10, kBmpInfoSize = 14, kBmpWidth = 18, kBmpHeight = 22,
                 kBmpPlanes = 26, kBmpBits = 28, kBmpCompression = 30, kBmpColorsUsed = 46;

std::vector<error_case> bmp_error_cases()
{
    const bytes bgr = bmp_file("Bgr24");
    const bytes pal8 = bmp_file("Palette8");
    const bytes pal4 = bmp_file("Palette4");  // 11 entries
    const bytes bgra = bmp_file("Bgra32V5");
    const bytes bgrx = bmp_file("Bgrx32");
    // A 4-bit picture whose last pixel of the top row has index 15 of 11.
    bytes bad_index;
    {
        fixture::bmp_data bmp;
        bmp.width = 9;
        bmp.height = 7;
        bmp.bits = 4;
        for (int i = 0; i < 11; ++i)
            bmp.palette.insert(bmp.palette.end(), {static_cast<uint8_t>(i), 0, 0, 0});
        bmp.colors_used = 11;
        for (int y = 0; y < 7; ++y) {
            bytes row(9, 1);
            if (y == 6)  // the file's last row is the picture's top one
                row[8] = 15;
            const bytes padded = fixture::padded_row(row, 4, 9);
            bmp.pixels.insert(bmp.pixels.end(), padded.begin(), padded.end());
        }
        bad_index = fixture::encode_bmp(bmp);
    }
    const std::string too_large = "too large to enlarge: step ";
    const std::string sparse = "BMP RLE data too sparse (its ";
    // A small part of a picture too large to enlarge whole.
    const std::vector<std::string> part_of_any_size{"--max-pixels", "2147483647", "--region",
                                                    "0,0,9,9", "IN", "OUT"};
    return {
        {"BmpTruncatedInItsHeader", kInOut, entry::file, truncated(bgr, 30), entry::none, 3, "IN",
         "truncated BMP (the file ends in its header)"},
        {"BmpTruncatedInItsPixels", kInOut, entry::file, truncated(bgr, bgr.size() - 1), entry::none,
         3, "IN", "truncated BMP (its pixels need 196 bytes from byte 54, the file has 195)"},
        {"BmpTruncatedInItsPalette", kInOut, entry::file, truncated(pal8, 54 + 500), entry::none, 3,
         "IN", "truncated BMP (its 256-entry palette passes the end of the file)"},
        // A header that claims 2147483647 x 3 pixels is refused against the file's size, in
        // 50 MiB, before anything of its size is allocated.
        {"BmpHugeFromItsHeader", kInOut, entry::file, patched(bgr, kBmpWidth, 0x7FFFFFFF),
         entry::none, 3, "IN", "truncated BMP (its pixels need 45097156608 bytes from byte 54, the file has 196)",
         50 * kMiB},
        // The largest header of all: (2^33 - 4) x (2^31 - 1) bytes of 32-bit pixels, and the
        // 24-bit ones, reckoned without overflow.
        {"Bmp32BitLargestFromItsHeader", kInOut, entry::file,
         patched(patched(bgrx, kBmpWidth, 0x7FFFFFFF), kBmpHeight, 0x7FFFFFFF), entry::none, 3, "IN",
         "truncated BMP (its pixels need 18446744056529682436 bytes from byte 54, the file has 252)",
         50 * kMiB},
        {"Bmp24BitLargestFromItsHeader", kInOut, entry::file,
         patched(patched(bgr, kBmpWidth, 0x7FFFFFFF), kBmpHeight, 0x7FFFFFFF), entry::none, 3, "IN",
         "truncated BMP (its pixels need 13835058048839712768 bytes from byte 54, the file has 196)",
         50 * kMiB},
        {"BmpPaletteCountPastItsBits", kInOut, entry::file, patched(pal4, kBmpColorsUsed, 17),
         entry::none, 3, "IN", "corrupt BMP (a palette of 17 entries for 4-bit pixels)"},
        {"BmpPaletteCountPastTheFile", kInOut, entry::file,
         patched(patched(bgr, kBmpBits, 8, 2), kBmpColorsUsed, 0), entry::none, 3, "IN",
         "truncated BMP (its 256-entry palette passes the end of the file)"},
        {"BmpPaletteRunsIntoThePixels", kInOut, entry::file, patched(pal8, kBmpOffset, 154),
         entry::none, 3, "IN", "corrupt BMP (its palette runs into the pixels at byte 154)"},
        {"BmpPixelsPastTheFile", kInOut, entry::file, patched(bgr, kBmpOffset, 1000000000),
         entry::none, 3, "IN", "corrupt BMP (its pixels are said to start at byte 1000000000 of a "},
        {"BmpPixelsInItsHeader", kInOut, entry::file, patched(bgr, kBmpOffset, 20), entry::none, 3,
         "IN", "corrupt BMP (its pixels are said to start at byte 20 of a "},
        {"BmpZeroWidth", kInOut, entry::file, patched(bgr, kBmpWidth, 0), entry::none, 3, "IN",
         "corrupt BMP (0 x 7 pixels)"},
        {"BmpNegativeWidth", kInOut, entry::file, patched(bgr, kBmpWidth, 0xFFFFFFF7u), entry::none,
         3, "IN", "corrupt BMP (-9 x 7 pixels)"},
        {"BmpLowestHeight", kInOut, entry::file, patched(bgr, kBmpHeight, 0x80000000u), entry::none,
         3, "IN", "corrupt BMP (9 x -2147483648 pixels)"},
        {"BmpTwoPlanes", kInOut, entry::file, patched(bgr, kBmpPlanes, 2, 2), entry::none, 3, "IN",
         "corrupt BMP (2 planes)"},
        {"BmpOddBits", kInOut, entry::file, patched(bgr, kBmpBits, 7, 2), entry::none, 3, "IN",
         "corrupt BMP (7 bits per pixel)"},
        {"Bmp16Bit", kInOut, entry::file, patched(bgr, kBmpBits, 16, 2), entry::none, 3, "IN",
         "BMP files of 16-bit pixels with compression 0 are not supported"},
        {"BmpEmbeddedJpeg", kInOut, entry::file, patched(bgr, kBmpCompression, 4), entry::none, 3,
         "IN", "BMP files of 24-bit pixels with compression 4 are not supported"},
        {"BmpRle8OnA24BitPicture", kInOut, entry::file, patched(bgr, kBmpCompression, 1), entry::none,
         3, "IN", "BMP files of 24-bit pixels with compression 1 are not supported"},
        {"BmpCoreHeader", kInOut, entry::file, patched(bgr, kBmpInfoSize, 12), entry::none, 3, "IN",
         "BMP files with the old 12-byte core header are not supported"},
        {"BmpOddHeaderSize", kInOut, entry::file, patched(bgr, kBmpInfoSize, 64), entry::none, 3,
         "IN", "corrupt BMP (an info header of 64 bytes)"},
        // A 52-byte header holds three masks; where a fourth would be is the first pixel.
        {"BmpV2HeaderWithAnAlphaMask", kInOut, entry::file,
         patched(bmp_file("Bgrx32V2Bitfields"), kBmpCompression, 6), entry::none, 3, "IN",
         "BMP files with a BITMAPV2INFOHEADER and an alpha bit mask are not supported (the header "
         "has no place for it)"},
        {"BmpOtherBitMasks", kInOut, entry::file, patched(bgra, 14 + 40, 0x0000FF00), entry::none, 3,
         "IN", "BMP files with bit masks other than 8 bits per sample"},
        {"BmpPaletteIndexPastTheEnd", kInOut, entry::file, bad_index, entry::none, 3, "IN",
         "corrupt BMP (pixel 8,0 has palette index 15, past the end of its 11-entry palette)"},
        {"BmpRleRunPastTheRow", kInOut, entry::file, rle_file(8, 9, 7, {9, 1, 1, 2, 0, 1}),
         entry::none, 3, "IN", "corrupt BMP (an RLE run passes the end of row 6)"},
        {"BmpRleAbsoluteRunPastTheRow", kInOut, entry::file,
         rle_file(4, 9, 7, {0, 10, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 1}), entry::none, 3, "IN",
         "corrupt BMP (an RLE run passes the end of row 6)"},
        {"BmpRleMovePastThePicture", kInOut, entry::file, rle_file(8, 9, 7, {0, 2, 3, 8, 0, 1}),
         entry::none, 3, "IN", "corrupt BMP (an RLE move leaves the picture)"},
        {"BmpRleWithoutItsEnd", kInOut, entry::file, rle_file(8, 9, 7, {9, 1, 0, 0, 9, 2}),
         entry::none, 3, "IN", "truncated BMP (the RLE data ends before its end-of-picture code)"},
        {"BmpRleAbsoluteRunPastTheData", kInOut, entry::file, rle_file(8, 9, 7, {0, 8, 1, 2, 3}),
         entry::none, 3, "IN", "truncated BMP (the RLE data ends before its end-of-picture code)"},
        {"BmpRleTopDown", kInOut, entry::file, rle_file(8, 9, -7, {0, 1}), entry::none, 3, "IN",
         "corrupt BMP (a top-down picture cannot be RLE-compressed)"},
        // RLE data a few bytes long may stand for a large picture; its size is judged from the
        // header all the same.
        {"BmpRleColourDecodedSizeTooLarge", kInOut, entry::file, rle_file(4, 40000, 30000, {0, 1}),
         entry::none, 3, "IN",
         "picture too large (40000 x 30000): its decoded size passes 2^31 - 1 bytes", 50 * kMiB},
        {"BmpRleResultTooLarge", kNoPixelLimit, entry::file,
         rle_file(8, 20000, 20000, {0, 1}), entry::none, 3, "IN",
         too_large + "1 would give 40000 x 40000 pixels, more than the library's 2^31 - 1 bytes",
         50 * kMiB},
        // A few bytes of RLE codes that stand for a large picture, setting nothing or little:
        // refused from the codes, before the picture is allocated, within the pixel limit or
        // past it.
        {"BmpRle8EndsAtOnce", kInOut, entry::file, rle_file(8, 13377, 13377, {0, 1}), entry::none,
         3, "IN",
         sparse + "2 bytes of codes set 0 of 178944129 pixels; they may leave at most 4196352 unset)",
         50 * kMiB},
        {"BmpRle4EndsAtOnce", part_of_any_size, entry::file, rle_file(4, 23170, 23170, {0, 1}, true),
         entry::none, 3, "IN",
         sparse + "2 bytes of codes set 0 of 536848900 pixels; they may leave at most 4196352 unset)",
         50 * kMiB},
        {"BmpRle4EndsEveryRow", kInOut, entry::file,
         rle_file(4, 13377, 13377, repeated({2, 0x12, 0, 0}, 13377, {0, 1})), entry::none, 3, "IN",
         sparse + "53510 bytes of codes set 26754 of 178944129 pixels; they may leave at most "
                  "58988544 unset)",
         50 * kMiB},
        {"BmpRle8MovesUp", part_of_any_size, entry::file,
         rle_file(8, 23170, 23170, repeated({0, 2, 0, 255}, 90, {0, 1}), true), entry::none, 3,
         "IN",
         sparse + "362 bytes of codes set 0 of 536848900 pixels; they may leave at most 4564992 unset)",
         50 * kMiB},
        {"BmpRle8MovesRight", part_of_any_size, entry::file,
         rle_file(8, 46340, 46340, repeated({0, 2, 255, 0}, 181, {0, 1}), true), entry::none, 3,
         "IN",
         sparse + "726 bytes of codes set 0 of 2147395600 pixels; they may leave at most 4937728 unset)",
         50 * kMiB},
        {"BmpEmpty", kInOut, entry::file, {'B', 'M'}, entry::none, 3, "IN",
         "truncated BMP (the file ends in its header)"},
        // The output's format comes from its name, or from --format.
        {"UnknownOutputExtension", {"IN", "WORK/out.gif"}, entry::file, bgr, entry::none, 2,
         "WORK/out.gif", "cannot tell the output format from the name; name it"},
        {"NoOutputExtension", {"IN", "WORK/out"}, entry::file, bgr, entry::none, 2, "WORK/out",
         "cannot tell the output format from the name"},
        {"OutputExtensionOnTheFolder", {"IN", "WORK/x.png/out"}, entry::file, bgr, entry::none, 2,
         "WORK/x.png/out", "cannot tell the output format from the name"},
        {"UnknownFormat", {"--format", "gif", "IN", "OUT"}, entry::none, {}, entry::none, 2, "",
         "--format takes png, tiff, jpeg or bmp, not 'gif'"},
    };
}

INSTANTIATE_TEST_SUITE_P(Bmp, ToolErrors, ::testing::ValuesIn(bmp_error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The pixels that RLE codes skip, by a move, the end of a row or of the picture, take the
// palette's first colour, in gray and colour pictures alike.
TEST_F(ToolTest, BmpRleSkippedPixelsTakeThePalettesFirstColour)
{
    struct skip_case {
        const char* name;
        int bits;
        bool gray;
        bytes rle;
    };
    // File rows, the bottom one first: a run of three, a move of 2 right and 1 up, three
    // indices as they are, the end of that row, a run of two and the end of the picture.
    const skip_case cases[] = {
        {"Rle8", 8, false, {3, 5, 0, 2, 2, 1, 0, 3, 7, 8, 9, 0, 0, 0, 2, 4, 0, 1}},
        {"Rle8Gray", 8, true, {3, 5, 0, 2, 2, 1, 0, 3, 7, 8, 9, 0, 0, 0, 2, 4, 0, 1}},
        {"Rle4", 4, false, {3, 0x56, 0, 2, 2, 1, 0, 3, 0x78, 0x90, 0, 0, 2, 0x44, 0, 1}},
        {"Rle4Gray", 4, true, {3, 0x56, 0, 2, 2, 1, 0, 3, 0x78, 0x90, 0, 0, 2, 0x44, 0, 1}},
    };
    for (const skip_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<bytes> rows_bottom_up = {
            {5, static_cast<uint8_t>(c.bits == 8 ? 5 : 6), 5, 0, 0, 0, 0, 0, 0},
            {0, 0, 0, 0, 0, 7, 8, 9, 0},
            {4, 4, 0, 0, 0, 0, 0, 0, 0},
            bytes(9, 0), bytes(9, 0), bytes(9, 0), bytes(9, 0)};
        fixture::bmp_data bmp;
        bmp.width = 9;
        bmp.height = 7;
        bmp.bits = c.bits;
        bmp.compression = c.bits == 8 ? 1 : 2;
        bmp.colors_used = 16;
        for (int i = 0; i < 16; ++i) {
            const uint8_t v = static_cast<uint8_t>(250 - 9 * i);
            if (c.gray)
                bmp.palette.insert(bmp.palette.end(), {v, v, v, 0});
            else
                bmp.palette.insert(bmp.palette.end(), {static_cast<uint8_t>(10 + i),
                                                       static_cast<uint8_t>(100 + 5 * i), v, 0});
        }
        bmp.pixels = c.rle;
        decoded dec;
        dec.color = {9, 7, c.gray ? 1 : 3, {}};
        for (int y = 6; y >= 0; --y)
            for (const uint8_t i : rows_bottom_up[static_cast<size_t>(y)]) {
                const uint8_t* q = &bmp.palette[4 * size_t{i}];
                if (c.gray)
                    dec.color.samples.push_back(q[0]);
                else
                    dec.color.samples.insert(dec.color.samples.end(), {q[2], q[1], q[0]});
            }
        fixture::write_bytes(at("in.bmp"), fixture::encode_bmp(bmp));
        const run_result r = run({at("in.bmp"), at("out.png")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        expect_output(out, c.gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, dec, whole(dec.color), 1);
    }
}

// An RLE file may leave unset 4194304 pixels and 1024 more for each byte of its codes: a
// picture of 2049 x 2049 pixels and four bytes of codes may leave all but one unset, not one
// more.
TEST_F(ToolTest, BmpRleUnsetPixelsUpToTheAllowance)
{
    const int side = 2049;
    fixture::write_bytes(at("in.bmp"), rle_file(8, side, side, {1, 3, 0, 1}));
    const run_result r = run({"--region", "0,2041,8,2048", at("in.bmp"), at("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    decoded dec;
    dec.color = {side, side, 3, bytes(size_t{side} * side * 3, 0)};
    // The bottom row's first pixel has index 3: blue 3, green 9, red 3.
    const size_t bottom_left = size_t{side - 1} * side * 3;
    dec.color.samples[bottom_left] = 3;
    dec.color.samples[bottom_left + 1] = 9;
    dec.color.samples[bottom_left + 2] = 3;
    fixture::png_data out;
    std::string problem;
    ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
    expect_output(out, PNG_COLOR_TYPE_RGB, dec, {0, 2041, 8, 2048}, 1);
    fs::remove(at("out.png"));

    fixture::write_bytes(at("in.bmp"), rle_file(8, side, side, {0, 0, 0, 1}));
    const run_result refused = run({at("in.bmp"), at("out.png")});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "qelscale: " + at("in.bmp") + ": BMP RLE data too sparse (its 4 bytes "
                           "of codes set 0 of 4198401 pixels; they may leave at most 4198400 unset)\n");
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.bmp"}));
}

// A run or a move that would pass the end of a row 2^31 - 1 pixels wide, after moves to
// within 127 pixels of it: refused as past the row, the reckoning in 64 bits, and before the
// picture's 2 GiB are allocated. The tool cannot be given such a picture (it would be too
// large or too small to enlarge), so the reader is called on its own, as a fuzz target does.
TEST_F(ToolTest, BmpReaderRleCodesNearAWidthOf2To31)
{
    // 8421504 moves of 255 pixels right, to column 2147483520.
    const bytes moves = repeated({0, 2, 255, 0}, 8421504, {});
    struct far_case {
        const char* name;
        bytes last;
        std::string message;
    };
    const far_case cases[] = {
        {"Run", {255, 1, 0, 1}, "corrupt BMP (an RLE run passes the end of row 0)"},
        {"AbsoluteRun", {0, 200, 1}, "corrupt BMP (an RLE run passes the end of row 0)"},
        {"Move", {0, 2, 255, 0, 0, 1}, "corrupt BMP (an RLE move leaves the picture)"},
    };
    for (const far_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes rle = moves;
        rle.insert(rle.end(), c.last.begin(), c.last.end());
        fixture::write_bytes(at("in.bmp"), rle_file(8, INT32_MAX, 1, rle, true));
        qeltool::bmp_reader reader;
        reader.limits.max_pixels = UINT64_MAX;
        qeltool::picture pic;
        std::string problem;
        const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(at("in.bmp").c_str(), "rb"),
                                                         std::fclose);
        ASSERT_TRUE(file);
        ASSERT_TRUE(reader.open(file.get(), "in.bmp", pic, problem)) << problem;
        EXPECT_EQ(pic.width, INT32_MAX);
        EXPECT_FALSE(reader.read_pixels(pic, problem));
        EXPECT_EQ(problem, c.message);
        EXPECT_EQ(pic.pixels, nullptr);
    }
}

// The palette-index check at its boundary, for every way a pixel gets its index: the last
// entry is read, one past it refused.
TEST_F(ToolTest, BmpPaletteIndexAtThePalettesEnd)
{
    struct index_case {
        const char* name;
        int bits;
        int entries;
        bool gray;
        int x, y;                // the pixel of the index, in the picture, top row 0
        bytes (*rle)(int index);  // the RLE codes, or null for an uncompressed file
    };
    const index_case cases[] = {
        {"Array1", 1, 1, false, 8, 0, nullptr},
        {"Array4", 4, 11, false, 8, 0, nullptr},
        {"Array8Gray", 8, 200, true, 8, 0, nullptr},
        {"Array8", 8, 37, false, 3, 4, nullptr},
        {"Rle8Run", 8, 21, false, 8, 6,
         [](int i) { return bytes{8, 0, 1, static_cast<uint8_t>(i), 0, 1}; }},
        {"Rle8Absolute", 8, 21, true, 2, 6,
         [](int i) { return bytes{0, 3, 0, 0, static_cast<uint8_t>(i), 0, 0, 1}; }},
        {"Rle4RunFirst", 4, 9, false, 0, 6,
         [](int i) { return bytes{1, static_cast<uint8_t>(i << 4), 0, 1}; }},
        {"Rle4RunSecond", 4, 9, true, 1, 6,
         [](int i) { return bytes{2, static_cast<uint8_t>(i), 0, 1}; }},
        {"Rle4Absolute", 4, 9, false, 2, 6,
         [](int i) { return bytes{0, 3, 0, static_cast<uint8_t>(i << 4), 0, 1}; }},
    };
    for (const index_case& c : cases) {
        for (const int index : {c.entries - 1, c.entries}) {
            SCOPED_TRACE(std::string(c.name) + " index " + std::to_string(index));
            fixture::bmp_data bmp;
            bmp.width = 9;
            bmp.height = 7;
            bmp.bits = c.bits;
            bmp.colors_used = static_cast<uint32_t>(c.entries);
            for (int i = 0; i < c.entries; ++i) {
                const uint8_t v = static_cast<uint8_t>(255 - i);
                bmp.palette.insert(bmp.palette.end(),
                                   {static_cast<uint8_t>(c.gray ? v : i), v,
                                    static_cast<uint8_t>(c.gray ? v : 100 + i / 2), 0});
            }
            if (c.rle != nullptr) {
                bmp.compression = c.bits == 8 ? 1 : 2;
                bmp.pixels = c.rle(index);
            } else {
                for (int y = 6; y >= 0; --y) {
                    bytes row(9, 0);
                    if (y == c.y)
                        row[static_cast<size_t>(c.x)] = static_cast<uint8_t>(index);
                    const bytes padded = fixture::padded_row(row, c.bits, 9);
                    bmp.pixels.insert(bmp.pixels.end(), padded.begin(), padded.end());
                }
            }
            fixture::write_bytes(at("in.bmp"), fixture::encode_bmp(bmp));
            const run_result r = run({at("in.bmp"), at("out.png")});
            if (index == c.entries) {
                EXPECT_EQ(r.status, 3);
                EXPECT_EQ(r.err, "qelscale: " + at("in.bmp") + ": corrupt BMP (pixel " +
                                     std::to_string(c.x) + "," + std::to_string(c.y) +
                                     " has palette index " + std::to_string(index) +
                                     ", past the end of its " + std::to_string(c.entries) +
                                     "-entry palette)\n");
                EXPECT_EQ(work_files(), (std::set<std::string>{"in.bmp"}));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            // The enlargement keeps each source pixel at twice its place.
            fixture::png_data out;
            std::string problem;
            ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
            const uint8_t* q = &bmp.palette[4 * static_cast<size_t>(index)];
            const bytes want = c.gray ? bytes{q[0]} : bytes{q[2], q[1], q[0]};
            const bytes& row = out.rows[static_cast<size_t>(2 * c.y)];
            const size_t at_x = static_cast<size_t>(2 * c.x) * want.size();
            EXPECT_EQ(bytes(row.begin() + static_cast<ptrdiff_t>(at_x),
                            row.begin() + static_cast<ptrdiff_t>(at_x + want.size())),
                      want);
            fs::remove(at("out.png"));
        }
    }
}

// The input's format comes from its content, whatever its name says; the output's from its
// name in any case, or from --format over the name.
TEST_F(ToolTest, FormatsFromContentAndName)
{
    struct format_case {
        std::string in_name;
        bool in_bmp;
        std::vector<std::string> args;
        std::string out_name;
        bool out_bmp;
        std::string warning;  // on stderr
    };
    const format_case cases[] = {
        {"picture.png", true, {}, "out.png", false, ""},
        {"picture.bmp", false, {}, "out.BMP", true, ""},
        {"picture", true, {}, "out.Png", false, ""},
        {"picture.bmp", true, {"--format", "PNG"}, "out.bmp", false,
         "qelscale: " + at("out.bmp") + ": warning: its name says BMP, but PNG is written (--format)\n"},
        {"picture.png", false, {"--format=bmp"}, "out", true, ""},
        {"picture.png", false, {"-f", "bmp"}, "out.x", true, ""},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.in_name + " -> " + c.out_name);
        decoded dec;
        const bmp_kind bgr24{"Bgr24", 24, 0, 40, false, 0, false, false, false};
        if (c.in_bmp)
            fixture::write_bytes(at(c.in_name), fixture::encode_bmp(make_bmp(bgr24, 9, 7, 5u, dec)));
        else
            fixture::write_bytes(at(c.in_name), fixture_bytes("Rgb8", 9, 7, 5u, dec));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {at(c.in_name), at(c.out_name)});
        const run_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warning);
        const bytes out = fixture::file_bytes(at(c.out_name));
        fixture::png_data png;
        std::string problem;
        if (c.out_bmp)
            png = bmp_as_png(out);
        else
            ASSERT_TRUE(fixture::read_png(at(c.out_name), png, problem)) << problem;
        expect_output(png, PNG_COLOR_TYPE_RGB, dec, {0, 0, 8, 6}, 1);
        fs::remove(at(c.in_name));
        fs::remove(at(c.out_name));
    }
}

// PNG kinds written as BMP: gray and RGB as they are, alpha dropped with a warning, palette
// pictures as RGB.
TEST_F(ToolTest, PngKindsWrittenAsBmp)
{
    for (const char* name : {"Gray8", "Gray16", "Rgb8", "Palette2", "GrayAlpha8", "Rgba16"}) {
        SCOPED_TRACE(name);
        decoded dec;
        fixture::write_bytes(at("in.png"), fixture_bytes(name, 9, 7, 3u, dec));
        const run_result r = run({"IN", "--times", "2", at("out.bmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        const bool alpha = !dec.alpha.samples.empty();
        EXPECT_EQ(r.err, alpha ? "qelscale: " + at("out.bmp") +
                                     ": warning: a BMP file holds no alpha channel; the output has none\n"
                               : "");
        const fixture::png_data out = bmp_as_png(fixture::file_bytes(at("out.bmp")));
        expect_output(out, dec.color.p == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                      {dec.color, {}}, {0, 0, 8, 6}, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// JPEG

// Gradients with sharp-edged blocks and some noise: JPEG at a high quality keeps them close,
// and an enlargement that is wrong by one pixel or averages the wrong neighbours shows.
fixture::jpeg_data jpeg_picture(int w, int h, int components, uint32_t seed)
{
    fixture::jpeg_data j;
    j.width = w;
    j.height = h;
    j.components = components;
    j.density_unit = 1;  // 72 dpi
    j.x_density = 72;
    j.y_density = 72;
    generator g{seed};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k) {
                const int block = ((x / 3 + y / 2) % 3) * 50;
                const int v = 40 + block + (x * 40 + y * 25 * (k + 1)) / (w + h) + g.next(5);
                j.samples.push_back(static_cast<uint8_t>(std::min(v, 255)));
            }
    return j;
}

// The samples of a decoded JPEG as a plane.
plane jpeg_plane(const fixture::jpeg_data& j)
{
    return {j.width, j.height, j.components, j.samples};
}

struct jpeg_kind {
    const char* name;
    int components;
    bool progressive;
    int h_samp, v_samp;
};

const jpeg_kind kJpegKinds[] = {
    {"Gray", 1, false, 1, 1},
    {"GrayProgressive", 1, true, 1, 1},
    {"Color444", 3, false, 1, 1},
    {"Color420", 3, false, 2, 2},
    {"Color422Progressive", 3, true, 2, 1},
    {"Color420Progressive", 3, true, 2, 2},
};

void PrintTo(const jpeg_kind& c, std::ostream* os)
{
    *os << c.name;
}

class JpegKinds : public ToolTest, public ::testing::WithParamInterface<jpeg_kind> {};

// Every kind of JPEG the tool reads, enlarged to the lossless formats: the output holds what
// the library computes from the samples libjpeg decodes, byte for byte.
TEST_P(JpegKinds, OutputIsWhatTheLibraryComputes)
{
    const jpeg_kind& k = GetParam();
    fixture::jpeg_data in = jpeg_picture(19, 13, k.components, 3u);
    in.progressive = k.progressive;
    in.h_samp = k.h_samp;
    in.v_samp = k.v_samp;
    const bytes file = fixture::encode_jpeg(in);
    ASSERT_FALSE(file.empty());
    fixture::write_bytes(at("in.jpg"), file);
    fixture::jpeg_data decoded_in;
    std::string problem;
    ASSERT_TRUE(fixture::decode_jpeg(file, decoded_in, problem)) << problem;
    ASSERT_EQ(decoded_in.progressive, k.progressive);
    const decoded dec{jpeg_plane(decoded_in), {}};
    const int type = k.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
    struct variant {
        std::vector<std::string> args;
        region r;
        int times;
    };
    const variant variants[] = {
        {{}, {0, 0, 18, 12}, 1},
        {{"--region", "3,2,15,9"}, {3, 2, 15, 9}, 1},
        {{"--times", "2", "--region=1,1,9,9"}, {1, 1, 9, 9}, 2},
    };
    for (const variant& v : variants) {
        SCOPED_TRACE(::testing::PrintToString(v.args));
        for (const char* out_name : {"out.png", "out.bmp"}) {
            std::vector<std::string> args = v.args;
            args.insert(args.end(), {at("in.jpg"), at(out_name)});
            const run_result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            fixture::png_data out;
            if (std::string(out_name) == "out.bmp")
                out = bmp_as_png(fixture::file_bytes(at(out_name)));
            else
                ASSERT_TRUE(fixture::read_png(at(out_name), out, problem)) << problem;
            expect_output(out, type, dec, v.r, v.times);
            fs::remove(at(out_name));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, JpegKinds, ::testing::ValuesIn(kJpegKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// How far a decoded JPEG is from the samples it should hold: the largest and the mean
// difference over all samples.
::testing::AssertionResult close_to(const fixture::jpeg_data& got, const plane& want,
                                    int max_diff, double max_mean)
{
    if (got.width != want.width || got.height != want.height || got.components != want.p)
        return ::testing::AssertionFailure() << "output is " << got.width << " x " << got.height
                                             << " x " << got.components << ", expected "
                                             << want.width << " x " << want.height << " x " << want.p;
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < want.samples.size(); ++i) {
        const int d = std::abs(int{got.samples[i]} - int{want.samples[i]});
        worst = std::max(worst, d);
        sum += d;
    }
    const double mean = sum / static_cast<double>(want.samples.size());
    if (worst > max_diff || mean > max_mean)
        return ::testing::AssertionFailure() << "largest difference " << worst << ", mean " << mean;
    return ::testing::AssertionSuccess() << "largest difference " << worst << ", mean " << mean;
}

// Each source pixel repeated into its 2 x 2 block: an enlargement the tolerance must refuse.
plane repeated_pixels(const plane& src)
{
    plane out{2 * src.width, 2 * src.height, src.p, {}};
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int k = 0; k < src.p; ++k)
                out.samples.push_back(src.at(x / 2, y / 2, k));
    return out;
}

// JPEG output is lossy, so it is checked two ways: decoded, it is close to what the library
// computes (a tolerance that a wrong enlargement does not meet), and it is exactly what
// libjpeg makes of the library's result with the tool's settings (quality, 4:4:4), so the
// samples the tool encoded were the library's own.
TEST_F(ToolTest, JpegOutputIsTheLibrarysResultEncoded)
{
    // At quality 80 and above these pictures come back within about 16 and a mean of 3.2; a
    // wrong enlargement of them is off by a mean of 11 and more.
    constexpr int kMaxDiff = 24;
    constexpr double kMaxMean = 4.0;
    struct out_case {
        const char* name;
        int components;
        const char* in;  // the input's format
        std::vector<std::string> args;
        int quality;
        int times;
    };
    const out_case cases[] = {
        {"colour from PNG", 3, "png", {}, 95, 1},
        {"gray from PNG", 1, "png", {}, 95, 1},
        {"colour from BMP, twice", 3, "bmp", {"--times", "2"}, 95, 2},
        {"colour from JPEG at quality 80", 3, "jpg", {"--quality", "80"}, 80, 1},
        {"gray from JPEG at quality 100", 1, "jpg", {"--quality=100"}, 100, 1},
    };
    for (const out_case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixture::jpeg_data pic = jpeg_picture(21, 14, c.components, 9u);
        plane src = jpeg_plane(pic);
        const std::string in = at(std::string("in.") + c.in);
        std::string problem;
        if (std::string(c.in) == "png") {
            fixture::png_data png;
            png.width = 21;
            png.height = 14;
            png.color_type = c.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
            for (int y = 0; y < 14; ++y)
                png.rows.emplace_back(src.samples.begin() + y * 21 * c.components,
                                      src.samples.begin() + (y + 1) * 21 * c.components);
            ASSERT_TRUE(fixture::write_png(in, png, problem)) << problem;
        } else if (std::string(c.in) == "bmp") {
            fixture::bmp_data bmp;
            bmp.width = 21;
            bmp.height = 14;
            bmp.bits = 24;
            for (int y = 13; y >= 0; --y) {
                bytes row;
                for (int x = 0; x < 21; ++x)
                    row.insert(row.end(), {src.at(x, y, 2), src.at(x, y, 1), src.at(x, y, 0)});
                const bytes padded = fixture::padded_row(row, 24, 21);
                bmp.pixels.insert(bmp.pixels.end(), padded.begin(), padded.end());
            }
            fixture::write_bytes(in, fixture::encode_bmp(bmp));
        } else {
            const bytes file = fixture::encode_jpeg(pic);
            fixture::jpeg_data back;
            ASSERT_TRUE(fixture::decode_jpeg(file, back, problem)) << problem;
            src = jpeg_plane(back);
            fixture::write_bytes(in, file);
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {in, at("out.jpg")});
        const run_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        fixture::jpeg_data out;
        bool all_full = false;
        ASSERT_TRUE(fixture::decode_jpeg(fixture::file_bytes(at("out.jpg")), out, problem, &all_full))
            << problem;
        EXPECT_FALSE(out.progressive);
        EXPECT_TRUE(all_full) << "chroma subsampled";
        const plane want = library_enlarge(src, whole(src), c.times);
        EXPECT_TRUE(close_to(out, want, kMaxDiff, kMaxMean));
        // The tolerance is tight enough to catch an enlargement that repeats pixels, or one
        // that is right but shifted by a column.
        if (c.times == 1) {
            EXPECT_FALSE(close_to(out, repeated_pixels(src), kMaxDiff, kMaxMean));
            plane shifted = want;
            for (int y = 0; y < want.height; ++y)
                for (int x = 0; x < want.width; ++x)
                    for (int k = 0; k < want.p; ++k)
                        shifted.samples[static_cast<size_t>((y * want.width + x) * want.p + k)] =
                            want.at(std::min(x + 1, want.width - 1), y, k);
            EXPECT_FALSE(close_to(out, shifted, kMaxDiff, kMaxMean));
        }

        fixture::jpeg_data same;
        same.width = want.width;
        same.height = want.height;
        same.components = want.p;
        same.samples = want.samples;
        same.quality = c.quality;
        fixture::jpeg_data expected;
        ASSERT_TRUE(fixture::decode_jpeg(fixture::encode_jpeg(same), expected, problem)) << problem;
        EXPECT_EQ(out.samples, expected.samples);
    }
}

// An APP1 segment with EXIF, orientation 6 (turned), in the little-endian TIFF layout.
bytes exif_segment()
{
    bytes e = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,  // header, IFD at 8
               1, 0,                                                  // one entry
               0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,              // Orientation = 6
               0, 0, 0, 0};                                           // no next IFD
    return e;
}

// An APP2 segment holding an ICC profile in one chunk.
bytes icc_segment(const bytes& profile)
{
    bytes s = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    s.insert(s.end(), profile.begin(), profile.end());
    return s;
}

// The APP1 (EXIF, and XMP) and APP2 (ICC) segments of a JPEG are copied unchanged and in
// their order to a JPEG output; the EXIF orientation is not applied to the pixels.
TEST_F(ToolTest, JpegExifAndIccAreCopiedUnchanged)
{
    const bytes xmp = [] {
        const std::string text = "http://ns.adobe.com/xap/1.0/";
        bytes b(text.begin(), text.end());
        b.push_back(0);
        const std::string body = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }();
    struct meta_case {
        const char* name;
        int components;
        std::vector<qeltool::jpeg_marker> markers;
    };
    const meta_case cases[] = {
        {"none", 3, {}},
        {"EXIF", 3, {{0xE1, exif_segment()}}},
        {"ICC, gray", 1, {{0xE2, icc_segment(small_icc_profile(false))}}},
        {"EXIF, XMP and a large ICC profile in two chunks", 3,
         {{0xE1, exif_segment()}, {0xE1, xmp},
          {0xE2, joined({{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 2}, bytes(65000, 7)})},
          {0xE2, joined({{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 2, 2}, bytes(3000, 9)})}}},
    };
    for (const meta_case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::jpeg_data in = jpeg_picture(9, 7, c.components, 4u);
        in.markers = c.markers;
        const bytes file = fixture::encode_jpeg(in);
        fixture::write_bytes(at("in.jpg"), file);
        fixture::jpeg_data decoded_in, out;
        std::string problem;
        ASSERT_TRUE(fixture::decode_jpeg(file, decoded_in, problem)) << problem;
        ASSERT_EQ(decoded_in.markers, c.markers);
        const run_result r = run({at("in.jpg"), at("out.jpg")});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fixture::decode_jpeg(fixture::file_bytes(at("out.jpg")), out, problem)) << problem;
        EXPECT_EQ(out.markers, c.markers);
        // Not turned: 18 x 14, as stored, close to the library's result.
        EXPECT_TRUE(close_to(out, library_enlarge(jpeg_plane(decoded_in), {0, 0, 8, 6}, 1), 24, 4.0));
        // Another format gets none of them.
        ASSERT_EQ(run({at("in.jpg"), at("out.png")}).status, 0);
        EXPECT_EQ(color_chunks_of(fixture::file_bytes(at("out.png"))), std::vector<qeltool::raw_chunk>{});
    }
}

// `file` with the size in its frame header set to `width` x `height`: a header that libjpeg
// reads to the first scan, claiming a picture of that size.
bytes with_jpeg_size(bytes file, int width, int height)
{
    for (size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = static_cast<uint8_t>(height >> 8);
            file[i + 6] = static_cast<uint8_t>(height);
            file[i + 7] = static_cast<uint8_t>(width >> 8);
            file[i + 8] = static_cast<uint8_t>(width);
            return file;
        }
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

// `file` cut to `size` bytes with an EOI marker put after the cut: libjpeg reads it to the
// marker without coming to the end of the file.
bytes cut_with_eoi(const bytes& file, size_t size)
{
    bytes out(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A flat gray progressive JPEG of `scans` scans: its DC, then one first pass over the AC
// coefficients repeated (see with_last_scan_repeated).
bytes jpeg_of_scans(int width, int height, int scans)
{
    fixture::jpeg_data j;
    j.width = width;
    j.height = height;
    j.components = 1;
    j.samples.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 120);
    j.scans = {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}};
    const bytes file = fixture::with_last_scan_repeated(fixture::encode_jpeg(j), scans);
    EXPECT_EQ(fixture::scan_offsets(file).size(), static_cast<size_t>(scans));
    return file;
}

// One 8 x 8 gray block, the data of the picture's first, in a frame header that declares a
// picture of `width` x `height`; an EOI follows, or with `eoi` false the file just ends.
bytes block_of_a_large_jpeg(int width, int height, int components, bool eoi)
{
    fixture::jpeg_data j = jpeg_picture(8, 8, components, 7u);
    j.h_samp = components == 3 ? 2 : 1;
    j.v_samp = j.h_samp;
    bytes file = with_jpeg_size(fixture::encode_jpeg(j), width, height);
    if (!eoi)
        file.resize(file.size() - 2);
    return file;
}

std::vector<error_case> jpeg_error_cases()
{
    const bytes colour = fixture::encode_jpeg(jpeg_picture(40, 30, 3, 2u));
    fixture::jpeg_data cmyk_data = jpeg_picture(9, 7, 4, 2u);
    cmyk_data.jfif = false;
    const bytes cmyk = fixture::encode_jpeg(cmyk_data);
    fixture::jpeg_data progressive_data = jpeg_picture(40, 30, 3, 2u);
    progressive_data.progressive = true;
    const bytes progressive = fixture::encode_jpeg(progressive_data);
    // 12-bit samples in the frame header, which this libjpeg does not decode.
    bytes twelve_bit = colour;
    for (size_t i = 2; i + 4 < twelve_bit.size(); ++i) {
        if (twelve_bit[i] == 0xFF && twelve_bit[i + 1] == 0xC0) {
            twelve_bit[i + 4] = 12;
            break;
        }
    }
    const std::string too_large = "too large to enlarge: step ";
    // Colour, one scan for each component, in turn.
    fixture::jpeg_data by_component_data = jpeg_picture(40, 30, 3, 2u);
    by_component_data.scans = {{{0}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}};
    const bytes by_component = fixture::encode_jpeg(by_component_data);
    const std::vector<size_t> progressive_scans = fixture::scan_offsets(progressive);
    const std::vector<size_t> component_scans = fixture::scan_offsets(by_component);
    EXPECT_EQ(component_scans.size(), 3u);
    EXPECT_GE(progressive_scans.size(), 6u);
    // The middle of the scan of the most data, which is all entropy-coded data.
    size_t mid_scan = 0, most = 0;
    for (size_t i = 0; i + 1 < progressive_scans.size(); ++i) {
        if (progressive_scans[i + 1] - progressive_scans[i] > most) {
            most = progressive_scans[i + 1] - progressive_scans[i];
            mid_scan = progressive_scans[i] + most / 2;
        }
    }
    // A restart interval of one MCU, the second interval's data all but two bytes gone.
    fixture::jpeg_data restarts_data = jpeg_picture(40, 30, 3, 2u);
    restarts_data.restart_interval = 1;
    bytes short_interval = fixture::encode_jpeg(restarts_data);
    {
        const auto rst = [&](uint8_t n) {
            const uint8_t m[] = {0xFF, n};
            return std::search(short_interval.begin(), short_interval.end(), m, m + 2);
        };
        const auto second = rst(0xD0) + 2;
        const auto third = rst(0xD1);
        EXPECT_GT(third - second, 8);
        short_interval.erase(second + 2, third);
    }
    const bytes too_many_scans = jpeg_of_scans(64, 48, 101);
    const std::string ends_at_a_marker = "truncated JPEG (a scan's data ends before its last block)";
    const std::string not_all_coded =
        "truncated JPEG (its scans end before every part of the picture is coded)";
    const std::vector<std::string> huge = {"--max-pixels", "2147483647", "IN", "OUT"};
    return {
        // Data that ends early, by the end of the file or at a marker (an EOI after a cut), is
        // refused however much of the picture it held, and a picture declared large costs
        // only what came: these run in 64 MiB with the pixel limit lifted, a picture of
        // 23170 x 23170 (537 MB) declared.
        {"JpegCutInItsScanThenEoi", kInOut, entry::file, cut_with_eoi(colour, colour.size() - 200),
         entry::none, 3, "IN", ends_at_a_marker},
        {"JpegProgressiveCutInAScanThenEoi", kInOut, entry::file,
         cut_with_eoi(progressive, mid_scan), entry::none, 3, "IN",
         ends_at_a_marker},
        {"JpegProgressiveCutBetweenScansThenEoi", kInOut, entry::file,
         cut_with_eoi(progressive, progressive_scans[5]), entry::none, 3, "IN", not_all_coded},
        {"JpegComponentScansCutThenEoi", kInOut, entry::file,
         cut_with_eoi(by_component, component_scans[2]), entry::none, 3, "IN", not_all_coded},
        {"JpegRestartIntervalCutShort", kInOut, entry::file, short_interval, entry::none, 3, "IN",
         "corrupt JPEG (a scan's data ends early, at marker 0xD1)"},
        {"JpegBlockOfALargePictureThenEoi", huge, entry::file,
         block_of_a_large_jpeg(23170, 23170, 1, true), entry::none, 3, "IN", ends_at_a_marker,
         64 * kMiB},
        {"JpegBlockOfALargePictureThenTheEnd", huge, entry::file,
         block_of_a_large_jpeg(23170, 23170, 1, false), entry::none, 3, "IN",
         "truncated JPEG (the file ends early)", 64 * kMiB},
        {"JpegColourBlockOfALargePictureThenEoi",
         {"--max-pixels", "2147483647", "--region", "0,0,99,99", "IN", "OUT"}, entry::file,
         block_of_a_large_jpeg(23170, 23170, 3, true), entry::none, 3, "IN", ends_at_a_marker,
         64 * kMiB},
        // The scan limit, by default or as given, refusing the scan past it as it begins,
        // before its data: this one's ends with the file.
        {"JpegScansPastTheLimit", kInOut, entry::file, too_many_scans, entry::none, 3, "IN",
         "too many scans: more than the 100 allowed (--max-scans raises it)"},
        {"JpegScanPastTheLimitRefusedBeforeItsData", kInOut, entry::file,
         truncated(too_many_scans, too_many_scans.size() - 3), entry::none, 3, "IN",
         "too many scans: more than the 100 allowed (--max-scans raises it)"},
        {"JpegScansPastAGivenLimit", {"--max-scans", "5", "IN", "OUT"}, entry::file, progressive,
         entry::none, 3, "IN", "too many scans: more than the 5 allowed (--max-scans raises it)"},
        {"JpegTruncatedInItsHeader", kInOut, entry::file, truncated(colour, 40), entry::none, 3,
         "IN", "truncated JPEG (the file ends early)"},
        {"JpegTruncatedInItsScan", kInOut, entry::file, truncated(colour, colour.size() - 200),
         entry::none, 3, "IN", "truncated JPEG (the file ends early)"},
        {"JpegProgressiveTruncated", kInOut, entry::file,
         truncated(progressive, progressive.size() / 2), entry::none, 3, "IN",
         "truncated JPEG (the file ends early)"},
        {"JpegSignatureOnly", kInOut, entry::file, {0xFF, 0xD8, 0xFF}, entry::none, 3, "IN",
         "JPEG ("},
        {"JpegTwelveBit", kInOut, entry::file, twelve_bit, entry::none, 3, "IN",
         "corrupt JPEG (Unsupported JPEG data precision 12)"},
        {"JpegCmyk", kInOut, entry::file, cmyk, entry::none, 3, "IN",
         "CMYK JPEG files are not supported (only gray and colour ones)"},
        {"JpegZeroWidth", kInOut, entry::file, with_jpeg_size(colour, 0, 30), entry::none, 3, "IN",
         "corrupt JPEG (Empty JPEG image (DNL not supported))"},
        // Refused from the header, in 50 MiB, before any buffer of its size exists.
        {"JpegDecodedSizeTooLarge", kInOut, entry::file, with_jpeg_size(colour, 65000, 65000),
         entry::none, 3, "IN",
         "picture too large (65000 x 65000): its decoded size passes 2^31 - 1 bytes", 50 * kMiB},
        {"JpegResultTooLargeFromTheHeader", kNoPixelLimit, entry::file,
         with_jpeg_size(fixture::encode_jpeg(jpeg_picture(9, 7, 1, 2u)), 30000, 30000),
         entry::none, 3, "IN",
         too_large + "1 would give 60000 x 60000 pixels, more than the library's 2^31 - 1 bytes",
         50 * kMiB},
        {"QualityZero", {"--quality", "0", "IN", "WORK/out.jpg"}, entry::none, {}, entry::none, 2,
         "", "--quality takes a whole number from 1 to 100, not '0'"},
        {"QualityPast100", {"--quality=101", "IN", "WORK/out.jpg"}, entry::none, {}, entry::none,
         2, "", "--quality takes a whole number from 1 to 100, not '101'"},
    };
}

INSTANTIATE_TEST_SUITE_P(Jpeg, ToolErrors, ::testing::ValuesIn(jpeg_error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Progressive files of as many scans as allowed are read: by default 100, or as given; and a
// file whose components each come in a scan of their own.
TEST_F(ToolTest, JpegScansUpToTheLimitAreRead)
{
    fixture::jpeg_data progressive = jpeg_picture(40, 30, 3, 2u);
    progressive.progressive = true;
    fixture::jpeg_data by_component = jpeg_picture(40, 30, 3, 2u);
    by_component.scans = {{{0}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}};
    struct scan_case {
        const char* name;
        bytes file;
        std::vector<std::string> args;
    };
    const scan_case cases[] = {
        {"100 scans", jpeg_of_scans(40, 30, 100), {}},
        {"150 scans, 150 allowed", jpeg_of_scans(40, 30, 150), {"--max-scans", "150"}},
        {"10 scans, 10 allowed", fixture::encode_jpeg(progressive), {"--max-scans=10"}},
        {"a scan for each component", fixture::encode_jpeg(by_component), {}},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_bytes(at("in.jpg"), c.file);
        fixture::jpeg_data dec;
        std::string problem;
        ASSERT_TRUE(fixture::decode_jpeg(c.file, dec, problem)) << problem;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {at("in.jpg"), at("out.png")});
        const run_result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        fixture::png_data out;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        const int type = dec.components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
        expect_output(out, type, {jpeg_plane(dec), {}}, {0, 0, 39, 29}, 1);
    }
}

// Pictures whose rows take many times the first stretch a reader holds (about a megabyte)
// are read whole as the buffer grows: a strip of every row at each edge is enlarged as the
// library enlarges it.
TEST_F(ToolTest, RowsReadAsTheyComeAreAllThere)
{
    constexpr int kWidth = 1200, kHeight = 3000;
    struct rows_case {
        const char* name;
        bytes file;
        decoded dec;
        int type;
    };
    std::vector<rows_case> cases;
    for (const char* name : {"Gray8", "Rgb8", "Palette8", "Rgba8"}) {
        rows_case c{name, {}, {}, kind(name).out_color_type};
        c.file = fixture_bytes(name, kWidth, kHeight, 11u, c.dec);
        cases.push_back(std::move(c));
    }
    for (const int components : {1, 3}) {
        fixture::jpeg_data j = jpeg_picture(kWidth, kHeight, components, 12u);
        j.h_samp = j.v_samp = components == 3 ? 2 : 1;
        rows_case c{components == 1 ? "JPEG gray" : "JPEG colour 4:2:0", fixture::encode_jpeg(j),
                    {}, components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB};
        fixture::jpeg_data dec;
        std::string problem;
        ASSERT_TRUE(fixture::decode_jpeg(c.file, dec, problem)) << problem;
        c.dec = {jpeg_plane(dec), {}};
        cases.push_back(std::move(c));
    }
    for (const rows_case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_bytes(at("in.img"), c.file);
        for (const region r : {region{0, 0, 3, kHeight - 1}, region{kWidth - 4, 0, kWidth - 1, kHeight - 1}}) {
            const std::string where = std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                                      std::to_string(r.right) + "," + std::to_string(r.bottom);
            const run_result run_r = run({"--region", where, at("in.img"), at("out.png")});
            ASSERT_EQ(run_r.status, 0) << run_r.err;
            fixture::png_data out;
            std::string problem;
            ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
            expect_output(out, c.type, c.dec, r, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TIFF

struct tiff_kind {
    const char* name;
    int bits, spp, photometric, planar, compression;
    bool tiled;
    std::vector<uint16_t> extra;  // the extra samples' kinds
    int predictor = PREDICTOR_NONE;
};

const tiff_kind kTiffKinds[] = {
    {"Bilevel", 1, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"BilevelMinIsWhiteG4", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX4, false, {}},
    {"Gray2Lzw", 2, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}},
    {"Gray4MinIsWhitePackBits", 4, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, false, {}},
    {"Gray8", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"Gray8MinIsWhiteTiled", 8, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, true, {}},
    {"Gray16Lzw", 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}},
    {"GrayAlpha8Planar", 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, false,
     {EXTRASAMPLE_UNASSALPHA}},
    {"Rgb8Lzw", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}},
    {"Rgb8PlanarDeflate", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_DEFLATE, false, {}},
    {"Rgb16PlanarTiled", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, true, {}},
    {"Rgba8AssociatedTiled", 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, true,
     {EXTRASAMPLE_ASSOCALPHA}},
    {"Rgba16Deflate", 16, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false,
     {EXTRASAMPLE_UNASSALPHA}},
    {"RgbTwoExtraSamples", 8, 5, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false,
     {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}},
    {"Palette4", 4, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"Palette8TiledLzw", 8, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, COMPRESSION_LZW, true, {}},
    {"Palette4AlphaPlanarTiled", 4, 2, PHOTOMETRIC_PALETTE, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, true,
     {EXTRASAMPLE_UNASSALPHA}},
    {"GrayThreeExtraSamplesPlanarDeflate", 8, 4, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE,
     COMPRESSION_ADOBE_DEFLATE, false, {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}},
    {"Rgb16LzwPredictor", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {},
     PREDICTOR_HORIZONTAL},
    {"BilevelTiledPackBits", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, true, {}},
    {"JpegYCbCr", 8, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, false, {}},
    {"JpegGrayTiled", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, true, {}},
};

void PrintTo(const tiff_kind& c, std::ostream* os)
{
    *os << c.name;
}

const tiff_kind& tiff_kind_named(const std::string& name)
{
    for (const tiff_kind& k : kTiffKinds) {
        if (name == k.name)
            return k;
    }
    ADD_FAILURE() << "no TIFF kind " << name;
    return kTiffKinds[0];
}

// A page of the given kind, w x h, of random samples (for JPEG, the blocks of jpeg_picture,
// which it keeps close), at 300 dpi, with an ICC profile.
fixture::tiff_page make_tiff(const tiff_kind& k, uint32_t w, uint32_t h, uint32_t seed)
{
    fixture::tiff_page p;
    p.width = w;
    p.height = h;
    p.bits = k.bits;
    p.spp = k.spp;
    p.photometric = k.photometric;
    p.planar = k.planar;
    p.compression = k.compression;
    p.predictor = k.predictor;
    p.tiled = k.tiled;
    p.rows_per_strip = k.compression == COMPRESSION_JPEG ? 16 : 3;
    p.extra = k.extra;
    p.has_res = true;
    p.x_res = 300;
    p.y_res = 300;
    p.res_unit = RESUNIT_INCH;
    p.icc = small_icc_profile(k.spp >= 3);
    generator g{seed};
    if (k.photometric == PHOTOMETRIC_PALETTE) {
        for (int i = 0; i < 3 << k.bits; ++i)
            p.colormap.push_back(static_cast<uint16_t>(g.next(65536)));
    }
    const int planes = k.planar == PLANARCONFIG_SEPARATE ? k.spp : 1;
    const size_t row = (size_t{w} * static_cast<size_t>(k.bits * (planes == 1 ? k.spp : 1)) + 7) / 8;
    if (k.compression == COMPRESSION_JPEG) {
        p.samples = jpeg_picture(static_cast<int>(w), static_cast<int>(h), k.spp, seed).samples;
    } else {
        for (size_t i = 0; i < row * h * static_cast<size_t>(planes); ++i)
            p.samples.push_back(static_cast<uint8_t>(g.next(256)));
    }
    return p;
}

// Raw sample k of pixel (x, y) of a page as libtiff gives it, straight from its layout.
int tiff_raw_sample(const fixture::tiff_page& p, uint32_t x, uint32_t y, int k)
{
    const bool planar = p.planar == PLANARCONFIG_SEPARATE;
    const size_t row = (size_t{p.width} * static_cast<size_t>(p.bits * (planar ? 1 : p.spp)) + 7) / 8;
    const size_t index = planar ? x : size_t{x} * static_cast<size_t>(p.spp) + static_cast<size_t>(k);
    const uint8_t* r = p.samples.data() + (planar ? row * p.height * static_cast<size_t>(k) : 0) + y * row;
    if (p.bits == 16) {
        uint16_t v;
        std::memcpy(&v, r + 2 * index, 2);
        return v;
    }
    const size_t bit = index * static_cast<size_t>(p.bits);
    return (r[bit / 8] >> (8 - p.bits - static_cast<int>(bit % 8))) & ((1 << p.bits) - 1);
}

// What the tool must make of a page (as read back by libtiff): 8-bit gray or RGB and the
// first extra sample as alpha; MinIsWhite turned to MinIsBlack when `invert`.
decoded tiff_decoded(const fixture::tiff_page& p, bool invert)
{
    const bool palette = p.photometric == PHOTOMETRIC_PALETTE;
    const int stored_color = p.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const int c = palette ? 3 : stored_color;
    const bool alpha = p.spp > stored_color;
    const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
    decoded dec{{w, h, c, {}}, {alpha ? w : 0, alpha ? h : 0, 1, {}}};
    const int top = (1 << p.bits) - 1;
    const auto to8 = [&](int v) {
        return static_cast<uint8_t>(p.bits == 16 ? (v * 255 + 32767) / 65535 : v * 255 / top);
    };
    const size_t colors = size_t{1} << p.bits;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            if (palette) {
                const size_t i = static_cast<size_t>(tiff_raw_sample(p, x, y, 0));
                for (int k = 0; k < 3; ++k)
                    dec.color.samples.push_back(static_cast<uint8_t>(
                        (p.colormap[static_cast<size_t>(k) * colors + i] * 255 + 32767) / 65535));
            } else {
                for (int k = 0; k < c; ++k) {
                    const uint8_t v = to8(tiff_raw_sample(p, x, y, k));
                    const bool flip = invert && p.photometric == PHOTOMETRIC_MINISWHITE;
                    dec.color.samples.push_back(static_cast<uint8_t>(flip ? 255 - v : v));
                }
            }
            if (alpha)
                dec.alpha.samples.push_back(to8(tiff_raw_sample(p, x, y, stored_color)));
        }
    return dec;
}

// A page the tool wrote, as the PNG reader gives a picture; it must be 8-bit and contiguous.
fixture::png_data tiff_as_png(const fixture::tiff_page& p)
{
    EXPECT_EQ(p.bits, 8);
    EXPECT_EQ(p.planar, PLANARCONFIG_CONTIG);
    EXPECT_FALSE(p.tiled);
    fixture::png_data out;
    out.width = p.width;
    out.height = p.height;
    const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                         PNG_COLOR_TYPE_RGB_ALPHA};
    out.color_type = p.spp >= 1 && p.spp <= 4 ? types[p.spp - 1] : -1;
    const size_t row = size_t{p.width} * static_cast<size_t>(p.spp);
    for (uint32_t y = 0; y < p.height && row * (y + 1) <= p.samples.size(); ++y)
        out.rows.emplace_back(p.samples.begin() + static_cast<ptrdiff_t>(row * y),
                              p.samples.begin() + static_cast<ptrdiff_t>(row * (y + 1)));
    return out;
}

int png_type_of(const decoded& dec)
{
    const bool alpha = !dec.alpha.samples.empty();
    return dec.color.p == 1 ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                            : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
}

bool lossless_tiff_compression(int c)
{
    return c == COMPRESSION_NONE || c == COMPRESSION_LZW || c == COMPRESSION_ADOBE_DEFLATE ||
           c == COMPRESSION_DEFLATE || c == COMPRESSION_PACKBITS;
}

std::vector<fixture::tiff_page> read_tiff_pages(const std::string& path)
{
    std::vector<fixture::tiff_page> pages;
    std::string problem;
    EXPECT_TRUE(fixture::read_tiff(path, pages, problem)) << problem;
    return pages;
}

class TiffKinds : public ToolTest, public ::testing::WithParamInterface<tiff_kind> {};

// Every kind of TIFF, enlarged whole and through a region across tiles and strips, once and
// twice, written as PNG and as TIFF: both hold what the library computes from the decoded
// samples, byte for byte. A TIFF output keeps the gray's photometric sense, the alpha's kind,
// the ICC profile and a lossless compression, and doubles the resolution in its unit.
TEST_P(TiffKinds, OutputIsWhatTheLibraryComputes)
{
    const tiff_kind& k = GetParam();
    struct variant {
        std::vector<std::string> args;
        region r;
        int times;
    };
    // 21 x 18: two tiles of 16 across and down, six strips of 3 (two of 16 for JPEG).
    const variant variants[] = {
        {{}, {0, 0, 20, 17}, 1},
        {{"--region", "13,2,18,16"}, {13, 2, 18, 16}, 1},
        {{"--region=1,12,5,17", "--times=2"}, {1, 12, 5, 17}, 2},
    };
    const fixture::tiff_page page = make_tiff(k, 21, 18, 9u);
    std::string problem;
    ASSERT_TRUE(fixture::write_tiff(at("in.tif"), {page}, problem)) << problem;
    // What libtiff decodes, which for JPEG differs from what went in.
    const std::vector<fixture::tiff_page> in = read_tiff_pages(at("in.tif"));
    ASSERT_EQ(in.size(), 1u);
    const int extra = k.spp - (k.photometric == PHOTOMETRIC_RGB || k.photometric == PHOTOMETRIC_YCBCR ? 3 : 1);
    const std::string warning =
        extra > 1 ? "qelscale: " + at("in.tif") + ": warning: only the first of " +
                        std::to_string(extra) + " extra samples is kept, as alpha\n"
                  : "";
    for (const variant& v : variants) {
        SCOPED_TRACE(::testing::PrintToString(v.args));
        for (const char* out_name : {"out.png", "OUT.TIF"}) {
            SCOPED_TRACE(out_name);
            const bool to_tiff = std::string(out_name) == "OUT.TIF";
            std::vector<std::string> args = v.args;
            args.insert(args.end(), {at("in.tif"), at(out_name)});
            const run_result r = run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, warning);
            const decoded dec = tiff_decoded(in[0], !to_tiff);
            if (to_tiff) {
                const std::vector<fixture::tiff_page> out = read_tiff_pages(at(out_name));
                ASSERT_EQ(out.size(), 1u);
                const fixture::tiff_page& o = out[0];
                expect_output(tiff_as_png(o), png_type_of(dec), dec, v.r, v.times);
                EXPECT_EQ(o.photometric, dec.color.p == 3 ? PHOTOMETRIC_RGB : k.photometric);
                // Deflate under its current code, whichever the input used.
                EXPECT_EQ(o.compression, lossless_tiff_compression(k.compression) &&
                                                 k.compression != COMPRESSION_DEFLATE
                                             ? k.compression : COMPRESSION_ADOBE_DEFLATE);
                EXPECT_EQ(o.extra, std::vector<uint16_t>(k.extra.begin(), k.extra.begin() + (k.extra.empty() ? 0 : 1)));
                EXPECT_EQ(o.icc, page.icc);
                EXPECT_TRUE(o.has_res);
                EXPECT_EQ(o.x_res, 300 << v.times);
                EXPECT_EQ(o.y_res, 300 << v.times);
                EXPECT_EQ(o.res_unit, RESUNIT_INCH);
            } else {
                fixture::png_data out;
                ASSERT_TRUE(fixture::read_png(at(out_name), out, problem)) << problem;
                expect_output(out, png_type_of(dec), dec, v.r, v.times);
                // 300 dpi doubled, per metre; metadata stays with its own format.
                const uint32_t ppm = static_cast<uint32_t>(((300u << v.times) * 10000u + 127u) / 254u);
                EXPECT_EQ(out.res, (qeltool::resolution{true, ppm, ppm, qeltool::kUnitMetre}));
                EXPECT_EQ(fixture::find_chunk(fixture::file_bytes(at(out_name)), "iCCP"), 0u);
            }
            fs::remove(at(out_name));
        }
        EXPECT_EQ(work_files(), (std::set<std::string>{"in.tif"}));
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, TiffKinds, ::testing::ValuesIn(kTiffKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Every page of a TIFF is enlarged on its own, in order, into a TIFF of as many pages, each
// keeping its kind; another format gets the first page, with a warning, and --region applies
// to it. A page that cannot be enlarged fails the whole run, and nothing is written.
TEST_F(ToolTest, TiffPagesAreEnlargedEachOnItsOwn)
{
    std::vector<fixture::tiff_page> pages = {
        make_tiff(tiff_kind_named("Gray8MinIsWhiteTiled"), 9, 7, 1u),
        make_tiff(tiff_kind_named("Rgb8Lzw"), 12, 5, 2u),
        make_tiff(tiff_kind_named("Palette4"), 7, 9, 3u),
    };
    pages[1].x_res = 150;
    pages[2].has_res = false;
    std::string problem;
    ASSERT_TRUE(fixture::write_tiff(at("in.tif"), pages, problem)) << problem;

    run_result r = run({"--times", "2", at("in.tif"), at("out.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<fixture::tiff_page> out = read_tiff_pages(at("out.tif"));
    ASSERT_EQ(out.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const decoded dec = tiff_decoded(pages[n], false);
        expect_output(tiff_as_png(out[n]), png_type_of(dec), dec, whole(dec.color), 2);
        EXPECT_EQ(out[n].has_res, pages[n].has_res);
    }
    EXPECT_EQ(out[0].photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(out[0].x_res, 1200);
    EXPECT_EQ(out[1].x_res, 600);
    EXPECT_EQ(out[1].y_res, 1200);

    r = run({"--region", "2,1,8,6", at("in.tif"), at("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("in.tif") + ": warning: only the first of its 3 pages is "
                     "written: a PNG file holds one picture\n");
    fixture::png_data png;
    ASSERT_TRUE(fixture::read_png(at("out.png"), png, problem)) << problem;
    expect_output(png, PNG_COLOR_TYPE_GRAY, tiff_decoded(pages[0], true), {2, 1, 8, 6}, 1);

    // The last page too small: every page is judged by its header before any is enlarged, so
    // the run fails at once, in 50 MiB, though the first page's result alone would take 64 MB;
    // the earlier output stays as it was.
    const bytes before = fixture::file_bytes(at("out.tif"));
    pages[0] = make_tiff(tiff_kind_named("Gray8"), 4000, 4000, 4u);
    pages[0].compression = COMPRESSION_ADOBE_DEFLATE;
    pages[0].rows_per_strip = 64;
    std::fill(pages[0].samples.begin(), pages[0].samples.end(), uint8_t{0});
    pages[2] = make_tiff(tiff_kind_named("Gray8"), 2, 5, 4u);
    ASSERT_TRUE(fixture::write_tiff(at("in.tif"), pages, problem)) << problem;
    r = run({at("in.tif"), at("out.tif")}, {50 * kMiB, 0});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "qelscale: " + at("in.tif") + ": page 3: the picture is 2 x 5, smaller than "
                     "the 3 x 3 pixels the library needs\n");
    EXPECT_EQ(fixture::file_bytes(at("out.tif")), before);
    EXPECT_EQ(work_files(), (std::set<std::string>{"in.tif", "out.tif", "out.png"}));
}

// Either byte order, in a classic TIFF or a BigTIFF: 16-bit samples come out right whatever
// their order in the file. The output is a classic TIFF in the host's byte order.
TEST_F(ToolTest, TiffByteOrdersAndBigTiff)
{
    for (const bool big_endian : {false, true})
        for (const bool bigtiff : {false, true})
            for (const char* kind_name : {"Gray16Lzw", "Rgb16PlanarTiled", "Rgb8Lzw"}) {
                SCOPED_TRACE(::testing::Message() << kind_name << (big_endian ? " MM" : " II")
                                                  << (bigtiff ? " BigTIFF" : ""));
                fixture::tiff_page page = make_tiff(tiff_kind_named(kind_name), 21, 18, 8u);
                page.big_endian = big_endian;
                page.bigtiff = bigtiff;
                std::string problem;
                ASSERT_TRUE(fixture::write_tiff(at("in.tif"), {page}, problem)) << problem;
                const std::vector<fixture::tiff_page> in = read_tiff_pages(at("in.tif"));
                ASSERT_EQ(in.size(), 1u);
                ASSERT_EQ(in[0].big_endian, big_endian);
                ASSERT_EQ(in[0].bigtiff, bigtiff);
                // libtiff gives 16-bit samples in the host's order, as they were written.
                EXPECT_EQ(in[0].samples, page.samples);
                const decoded dec = tiff_decoded(in[0], false);
                const run_result r = run({at("in.tif"), at("out.tif")});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                const std::vector<fixture::tiff_page> out = read_tiff_pages(at("out.tif"));
                ASSERT_EQ(out.size(), 1u);
                EXPECT_FALSE(out[0].bigtiff);
                expect_output(tiff_as_png(out[0]), png_type_of(dec), dec, whole(dec.color), 1);
            }
}

// The Orientation tag is not applied: the pixels are enlarged as stored, and a TIFF output
// carries the tag, so that it is shown as the input was; another format cannot, and says so.
TEST_F(ToolTest, TiffOrientationIsCarriedNotApplied)
{
    fixture::tiff_page page = make_tiff(tiff_kind_named("Rgb8Lzw"), 9, 7, 6u);
    page.orientation = ORIENTATION_BOTRIGHT;
    std::string problem;
    ASSERT_TRUE(fixture::write_tiff(at("in.tif"), {page}, problem)) << problem;
    const decoded dec = tiff_decoded(page, false);
    run_result r = run({at("in.tif"), at("out.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<fixture::tiff_page> out = read_tiff_pages(at("out.tif"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].orientation, ORIENTATION_BOTRIGHT);
    expect_output(tiff_as_png(out[0]), PNG_COLOR_TYPE_RGB, dec, whole(dec.color), 1);

    r = run({at("in.tif"), at("out.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("in.tif") + ": warning: its Orientation tag (3) is not "
                     "applied: the pixels are enlarged and written as stored, and only a TIFF "
                     "output carries the tag\n");
    fixture::png_data png;
    ASSERT_TRUE(fixture::read_png(at("out.png"), png, problem)) << problem;
    expect_output(png, PNG_COLOR_TYPE_RGB, dec, whole(dec.color), 1);
}

// Pictures of the other formats written as TIFF: gray, RGB and alpha as they are (a BMP's
// blue, green, red put right), Deflate, unassociated alpha, MinIsBlack.
TEST_F(ToolTest, OtherFormatsWrittenAsTiff)
{
    struct source {
        std::string name;
        bytes file;
        decoded dec;
    };
    std::vector<source> sources;
    for (const char* kind_name : {"Gray8", "Rgb8", "GrayAlpha8", "Rgba16", "Palette4Trns"}) {
        source s{std::string("png ") + kind_name, {}, {}};
        s.file = fixture_bytes(kind_name, 9, 7, 4u, s.dec);
        sources.push_back(s);
    }
    for (const char* kind_name : {"Bgr24", "Gray8Identity", "Bgra32V5"}) {
        source s{std::string("bmp ") + kind_name, {}, {}};
        for (const bmp_kind& k : kBmpKinds)
            if (std::string(k.name) == kind_name)
                s.file = fixture::encode_bmp(make_bmp(k, 9, 7, 4u, s.dec));
        sources.push_back(s);
    }
    for (int components : {1, 3}) {
        source s{"jpeg " + std::to_string(components), fixture::encode_jpeg(jpeg_picture(9, 7, components, 4u)), {}};
        fixture::jpeg_data j;
        std::string problem;
        EXPECT_TRUE(fixture::decode_jpeg(s.file, j, problem)) << problem;
        s.dec.color = jpeg_plane(j);
        sources.push_back(s);
    }
    for (const source& s : sources) {
        SCOPED_TRACE(s.name);
        fixture::write_bytes(at("in"), s.file);
        const run_result r = run({at("in"), at("out.tiff")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<fixture::tiff_page> out = read_tiff_pages(at("out.tiff"));
        ASSERT_EQ(out.size(), 1u);
        expect_output(tiff_as_png(out[0]), png_type_of(s.dec), s.dec, whole(s.dec.color), 1);
        EXPECT_EQ(out[0].compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(out[0].photometric, s.dec.color.p == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(out[0].extra, s.dec.alpha.samples.empty() ? std::vector<uint16_t>{}
                                                            : std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
        EXPECT_TRUE(out[0].icc.empty());
    }
}

// A TIFF's pixels written as BMP and JPEG: the BMP exact, the JPEG close to the enlargement.
TEST_F(ToolTest, TiffWrittenAsBmpAndJpeg)
{
    const fixture::tiff_page page = make_tiff(tiff_kind_named("Rgba8AssociatedTiled"), 21, 18, 5u);
    std::string problem;
    ASSERT_TRUE(fixture::write_tiff(at("in.tif"), {page}, problem)) << problem;
    const decoded dec = tiff_decoded(page, true);
    run_result r = run({at("in.tif"), at("out.bmp")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("out.bmp") + ": warning: a BMP file holds no alpha channel; "
                     "the output has none\n");
    expect_output(bmp_as_png(fixture::file_bytes(at("out.bmp"))), PNG_COLOR_TYPE_RGB,
                  {dec.color, {}}, whole(dec.color), 1);

    const fixture::tiff_page gray = make_tiff(tiff_kind_named("Gray4MinIsWhitePackBits"), 21, 18, 5u);
    ASSERT_TRUE(fixture::write_tiff(at("in.tif"), {gray}, problem)) << problem;
    r = run({"--quality", "100", at("in.tif"), at("out.jpg")});
    ASSERT_EQ(r.status, 0) << r.err;
    fixture::jpeg_data j;
    ASSERT_TRUE(fixture::decode_jpeg(fixture::file_bytes(at("out.jpg")), j, problem)) << problem;
    const decoded gdec = tiff_decoded(gray, true);
    const plane want = library_enlarge(gdec.color, whole(gdec.color), 1);
    ASSERT_EQ(j.components, 1);
    ASSERT_EQ(j.width, want.width);
    ASSERT_EQ(j.height, want.height);
    // Noise of 4-bit steps at quality 100: each sample within a few levels, which a sample
    // from the wrong neighbour or an uninverted MinIsWhite would not be.
    int worst = 0;
    for (size_t i = 0; i < want.samples.size(); ++i)
        worst = std::max(worst, std::abs(int{j.samples[i]} - int{want.samples[i]}));
    EXPECT_LE(worst, 12);
    EXPECT_EQ(j.density_unit, 1);
    EXPECT_EQ(j.x_density, 600);
}

// A TIFF put together entry by entry, little-endian: the directory at offset 8, then the
// pixel data. Entries of width, height, strip and tile fields are LONG, InkNames is ASCII
// (one byte a value), the others SHORT; a StripOffsets or TileOffsets of {0} is pointed at
// the pixel data.
bytes raw_tiff(std::map<uint16_t, std::vector<uint32_t>> tags, const bytes& pixels)
{
    const std::set<uint16_t> longs = {256, 257, 273, 278, 279, 322, 323, 324, 325};
    const std::set<uint16_t> ascii = {TIFFTAG_INKNAMES};
    const auto size_of = [&](uint16_t tag) { return longs.count(tag) != 0 ? 4 : ascii.count(tag) != 0 ? 1 : 2; };
    const auto put = [&](bytes& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The pixel data goes last, so that a strip past the end of the file is past the end of
    // the file; its offset is known once the directory's size is.
    size_t data_size = 0;
    for (const auto& [tag, values] : tags) {
        const size_t size = values.size() * static_cast<size_t>(size_of(tag));
        data_size += size > 4 ? size : 0;
    }
    const uint32_t pixels_at = static_cast<uint32_t>(8 + 2 + 12 * tags.size() + 4 + data_size);
    for (uint16_t t : {uint16_t{273}, uint16_t{324}})
        if (tags.count(t) != 0 && tags[t] == std::vector<uint32_t>{0})
            tags[t] = {pixels_at};
    bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const size_t ifd = 8;
    bytes dir, data;
    put(dir, static_cast<uint32_t>(tags.size()), 2);
    const size_t data_at = ifd + 2 + 12 * tags.size() + 4;
    for (const auto& [tag, values] : tags) {
        const int size = size_of(tag);
        put(dir, tag, 2);
        put(dir, size == 4 ? TIFF_LONG : size == 1 ? TIFF_ASCII : TIFF_SHORT, 2);
        put(dir, static_cast<uint32_t>(values.size()), 4);
        bytes v;
        for (uint32_t x : values)
            put(v, x, size);
        if (v.size() <= 4) {
            v.resize(4, 0);
            dir.insert(dir.end(), v.begin(), v.end());
        } else {
            put(dir, static_cast<uint32_t>(data_at + data.size()), 4);
            data.insert(data.end(), v.begin(), v.end());
        }
    }
    put(dir, 0, 4);
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// An 8-bit gray picture's tags, `w` x `h` in one strip of `strip_bytes`.
std::map<uint16_t, std::vector<uint32_t>> gray_tags(uint32_t w, uint32_t h, uint32_t strip_bytes,
                                                    int compression = COMPRESSION_NONE)
{
    return {{256, {w}}, {257, {h}}, {258, {8}}, {259, {static_cast<uint32_t>(compression)}},
            {262, {PHOTOMETRIC_MINISBLACK}}, {273, {0}}, {277, {1}}, {278, {h}}, {279, {strip_bytes}}};
}

std::map<uint16_t, std::vector<uint32_t>> with(std::map<uint16_t, std::vector<uint32_t>> tags,
                                               uint16_t tag, std::vector<uint32_t> values)
{
    tags[tag] = std::move(values);
    return tags;
}

// `data` as a zlib stream, as a Deflate strip holds it.
bytes deflated(const bytes& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    bytes z(size);
    EXPECT_EQ(compress(z.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    z.resize(size);
    return z;
}

bytes tiff_file_of(const std::vector<fixture::tiff_page>& pages)
{
    char name[] = "/tmp/qelscale_tiff_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    std::string problem;
    EXPECT_TRUE(fixture::write_tiff(name, pages, problem)) << problem;
    bytes file = fixture::file_bytes(name);
    unlink(name);
    return file;
}

// A 9 x 7 gray picture of noise in two strips of 4 and 3 rows (36 and 27 bytes), the one
// after the other at the end of the file, less its last `cut` bytes.
bytes two_strips(size_t cut, bytes* samples = nullptr)
{
    auto tags = with(with(with(gray_tags(9, 7, 0), 278, {4}), 279, {36, 27}), 273, {1, 1});
    bytes pixels;
    generator g{11u};
    for (int i = 0; i < 63; ++i)
        pixels.push_back(static_cast<uint8_t>(g.next(256)));
    // Where the pixels go does not change the directory's size.
    const uint32_t at = static_cast<uint32_t>(raw_tiff(tags, pixels).size() - pixels.size());
    tags[273] = {at, at + 36};
    bytes file = raw_tiff(tags, pixels);
    file.resize(file.size() - cut);
    if (samples != nullptr)
        *samples = pixels;
    return file;
}

std::vector<error_case> tiff_error_cases()
{
    const bytes gray = raw_tiff(gray_tags(9, 7, 63), bytes(63, 100));
    bytes noise;
    generator g{3u};
    for (int i = 0; i < 40 * 30; ++i)
        noise.push_back(static_cast<uint8_t>(g.next(256)));
    const bytes strip = deflated(noise);
    const bytes deflate = raw_tiff(gray_tags(40, 30, static_cast<uint32_t>(strip.size()),
                                             COMPRESSION_ADOBE_DEFLATE), strip);
    // A strip of JPEG data, a whole gray JPEG stream, less its last 10 bytes (of its scan).
    const bytes jpeg = fixture::encode_jpeg(jpeg_picture(16, 16, 1, 5u));
    const bytes jpeg_half(jpeg.begin(), jpeg.end() - 10);
    const bytes two_pages = tiff_file_of({make_tiff(tiff_kind_named("Gray8"), 9, 7, 1u),
                                          make_tiff(tiff_kind_named("Rgb8Lzw"), 9, 7, 2u)});
    const std::string too_large = "too large to enlarge: step ";
    return {
        {"TiffTruncatedHeader", kInOut, entry::file, truncated(gray, 6), entry::none, 3, "IN",
         "truncated TIFF (the file ends in its header)"},
        {"TiffTruncatedDirectory", kInOut, entry::file, truncated(gray, 30),
         entry::none, 3, "IN", "corrupt TIFF ("},
        {"TiffStripPastTheEnd", kInOut, entry::file, raw_tiff(gray_tags(9, 7, 63), bytes(40, 1)),
         entry::none, 3, "IN", "truncated TIFF (its pixels pass the end of the file)"},
        {"TiffStripsTooShort", kInOut, entry::file,
         raw_tiff(with(with(with(gray_tags(9, 7, 0), 278, {4}), 279, {36, 10}), 273, {300, 336}),
                  bytes(400, 1)),
         entry::none, 3, "IN", "truncated TIFF (its pixels need 63 bytes, its strips hold 46)"},
        // The check at its boundary: the same strips ending at the file's last byte are read
        // (TiffLibtiffMessagesOneLineEach).
        {"TiffStripOneBytePastTheEnd", kInOut, entry::file, two_strips(1), entry::none, 3, "IN",
         "truncated TIFF (its pixels pass the end of the file)"},
        // An uncompressed tile is stored whole: one of 23168 x 23168 in 20 bytes is refused
        // before anything is allocated for it or for the picture.
        {"TiffUncompressedTilesNotInTheFile", kNoPixelLimit, entry::file,
         raw_tiff({{256, {23168}}, {257, {23168}}, {258, {8}}, {259, {COMPRESSION_NONE}},
                   {262, {PHOTOMETRIC_MINISBLACK}}, {277, {1}}, {322, {23168}}, {323, {23168}},
                   {324, {0}}, {325, {20}}},
                  bytes(20, 1)),
         entry::none, 3, "IN", "truncated TIFF (its pixels need 536756224 bytes, its tiles hold 20)",
         50 * kMiB},
        // CCITT codes a row in a few bits whatever its width, so its samples are held to the
        // one bit a pixel it codes: 32769 of them would take 3.76 GB.
        {"TiffFaxOfManySamples", kInOut, entry::file,
         raw_tiff(with(with(with(with(gray_tags(958, 958, 1400), 258, {1}), 259, {COMPRESSION_CCITTFAX4}),
                            262, {PHOTOMETRIC_MINISWHITE}), 277, {32769}),
                  bytes(1400, 0)),
         entry::none, 3, "IN",
         "corrupt TIFF (CCITT codes one 1-bit sample a pixel, not 32769 samples of 1 bit)", 50 * kMiB},
        {"TiffFaxOf8BitSamples", kInOut, entry::file,
         raw_tiff(with(gray_tags(958, 958, 1400), 259, {COMPRESSION_CCITTFAX3}), bytes(1400, 0)),
         entry::none, 3, "IN", "corrupt TIFF (CCITT codes one 1-bit sample a pixel, not 1 sample of 8 bits)"},
        // Samples are decoded a row at a time, but one row of them must fit what a picture may.
        {"TiffStoredRowTooLarge", kInOut, entry::file,
         raw_tiff(with(with(gray_tags(100000, 3, 100, COMPRESSION_ADOBE_DEFLATE), 277, {30000}), 338, {0}),
                  bytes(100, 1)),
         entry::none, 3, "IN",
         "picture too large (100000 x 3): a row of its 30000 samples a pixel passes 2^31 - 1 bytes",
         50 * kMiB},
        {"TiffTruncatedCompressedPixels", kInOut, entry::file,
         truncated(deflate, deflate.size() - strip.size() / 2), entry::none, 3, "IN",
         "truncated TIFF (the file ends in its pixels)"},
        {"TiffCorruptCompressedPixels", kInOut, entry::file,
         patched(deflate, deflate.size() - strip.size() + 2, 0xFFFFFFFF), entry::none, 3, "IN",
         "corrupt TIFF ("},
        // libjpeg makes up what a strip lacks, with a warning: a short strip all the same.
        {"TiffJpegStripEndsEarly", kInOut, entry::file,
         raw_tiff(gray_tags(16, 16, static_cast<uint32_t>(jpeg_half.size()), COMPRESSION_JPEG), jpeg_half),
         entry::none, 3, "IN", "corrupt TIFF (JPEGLib: Premature end of JPEG file)"},
        // Sizes in the header are judged before anything of their size is allocated: these
        // run in 50 MiB.
        {"TiffDecodedSizeTooLarge", kInOut, entry::file,
         raw_tiff(gray_tags(2147483647, 3, 63), bytes(63, 1)), entry::none, 3, "IN",
         "picture too large (2147483647 x 3): its decoded size passes 2^31 - 1 bytes", 50 * kMiB},
        {"TiffUncompressedPixelsNotInTheFile", kNoPixelLimit, entry::file,
         raw_tiff(gray_tags(40000, 40000, 1600000000), bytes(100, 1)), entry::none, 3, "IN",
         "truncated TIFF (its pixels pass the end of the file)", 50 * kMiB},
        {"TiffCompressedPixelsNotInTheFile", kNoPixelLimit, entry::file,
         raw_tiff(gray_tags(40000, 40000, 100, COMPRESSION_ADOBE_DEFLATE), bytes(100, 1)),
         entry::none, 3, "IN", "corrupt TIFF (40000 x 40000 pixels cannot come from the ", 50 * kMiB},
        {"TiffCompressedStripPastTheEnd", kInOut, entry::file,
         raw_tiff(gray_tags(100, 100, 1500000000, COMPRESSION_ADOBE_DEFLATE), bytes(100, 1)),
         entry::none, 3, "IN", "corrupt TIFF (TIFFFillStrip: Too large strip byte count 1500000000",
         50 * kMiB},
        {"TiffHugeTiles", kInOut, entry::file,
         raw_tiff({{256, {20}}, {257, {20}}, {258, {8}}, {259, {COMPRESSION_ADOBE_DEFLATE}},
                   {262, {PHOTOMETRIC_MINISBLACK}}, {277, {1}}, {322, {65536}}, {323, {16384}},
                   {324, {0}}, {325, {100}}},
                  bytes(100, 1)),
         entry::none, 3, "IN", "corrupt TIFF (", 50 * kMiB},
        {"TiffResultTooLarge", {"--times", "2", "--max-pixels", "2147483647", "IN", "OUT"}, entry::file,
         raw_tiff(gray_tags(20000, 20000, 100000, COMPRESSION_ADOBE_DEFLATE), bytes(100000, 1)),
         entry::none, 3, "IN",
         too_large + "2 would give 80000 x 80000 pixels, more than the library's 2^31 - 1 bytes",
         50 * kMiB},
        {"TiffZeroWidth", kInOut, entry::file, raw_tiff(with(gray_tags(9, 7, 63), 256, {0}), bytes(63, 1)),
         entry::none, 3, "IN", "corrupt TIFF ("},
        {"TiffCmyk", kInOut, entry::file,
         raw_tiff(with(with(gray_tags(9, 7, 252), 262, {PHOTOMETRIC_SEPARATED}), 277, {4}), bytes(252, 1)),
         entry::none, 3, "IN", "CMYK TIFF pages are not supported"},
        {"TiffFloat", kInOut, entry::file,
         raw_tiff(with(with(gray_tags(9, 7, 252), 258, {32}), 339, {SAMPLEFORMAT_IEEEFP}), bytes(252, 1)),
         entry::none, 3, "IN", "TIFF pages of floating-point samples are not supported"},
        {"TiffTwelveBitGray", kInOut, entry::file,
         raw_tiff(with(gray_tags(9, 7, 98), 258, {12}), bytes(98, 1)), entry::none, 3, "IN",
         "TIFF pages of 12-bit gray samples, 1 a pixel, are not supported"},
        {"TiffPaletteWithoutColourMap", kInOut, entry::file,
         raw_tiff(with(with(gray_tags(9, 7, 35), 262, {PHOTOMETRIC_PALETTE}), 258, {4}), bytes(35, 1)),
         entry::none, 3, "IN", "corrupt TIFF ("},
        {"TiffSmallerThan3x3", kInOut, entry::file, raw_tiff(gray_tags(2, 7, 14), bytes(14, 1)),
         entry::none, 3, "IN", "the picture is 2 x 7, smaller than the 3 x 3 pixels the library needs"},
        {"TiffRegionOutside", {"--region", "0,0,9,6", "IN", "OUT"}, entry::file, gray, entry::none,
         2, "IN", "region 0,0,9,6 lies outside the 9 x 7 picture"},
        // Every page goes to a TIFF output, so one region cannot be meant for all of them.
        {"TiffRegionForSeveralPages", {"--region", "1,1,5,5", "IN", "WORK/out.tif"}, entry::file,
         two_pages, entry::none, 2, "IN",
         "has 2 pages, all of which a TIFF output takes; --region applies to one page"},
        {"TiffOutputFolderMissing", {"IN", "WORK/nowhere/out.tif"}, entry::file, gray, entry::none,
         4, "", "cannot create a file in "},
        // The picture is judged before the output is created, whatever the output's format.
        {"TiffRegionJudgedBeforeTheOutput", {"--region", "0,0,9,6", "IN", "WORK/nowhere/out.tif"},
         entry::file, gray, entry::none, 2, "IN", "region 0,0,9,6 lies outside the 9 x 7 picture"},
    };
}

INSTANTIATE_TEST_SUITE_P(Tiff, ToolErrors, ::testing::ValuesIn(tiff_error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets an environment variable for the tool runs of its scope, which inherit the test's.
class scoped_env {
public:
    scoped_env(const char* name, const std::string& value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;
    ~scoped_env()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// `n` bytes of a four-byte pattern as a zlib stream: four literals, then matches of distance
// 4, the last of which runs on past the first `n` - 6 bytes.
bytes pattern_stream(size_t n)
{
    bytes data;
    for (size_t i = 0; i < n; ++i)
        data.push_back(static_cast<uint8_t>(0x10 + 0x40 * (i % 4)));
    uLongf size = compressBound(static_cast<uLong>(n));
    bytes z(size);
    EXPECT_EQ(compress2(z.data(), &size, data.data(), static_cast<uLong>(n), 9), Z_OK);
    z.resize(size);
    return z;
}

// The tags of a 16 x 16 gray picture in one Deflate tile of `tile_bytes`.
std::map<uint16_t, std::vector<uint32_t>> gray_tile_tags(uint32_t tile_bytes)
{
    return {{256, {16}}, {257, {16}}, {258, {8}}, {259, {COMPRESSION_ADOBE_DEFLATE}},
            {262, {PHOTOMETRIC_MINISBLACK}}, {277, {1}}, {322, {16}}, {323, {16}}, {324, {0}},
            {325, {tile_bytes}}};
}

// No byte that a decoder did not write reaches an output: a 16 x 16 strip or tile whose
// Deflate stream decodes to more than its 256 bytes gives those 256 (and nothing of what the
// memory held), one that decodes to fewer is refused. Each file is read twice, with the heap
// filled differently: the same bytes come out, or the same refusal.
TEST_F(ToolTest, TiffOutputHoldsOnlyDecodedBytes)
{
    const bytes over = pattern_stream(262), short_of = pattern_stream(200);
    const bytes pattern = [] {
        bytes p;
        for (size_t i = 0; i < 256; ++i)
            p.push_back(static_cast<uint8_t>(0x10 + 0x40 * (i % 4)));
        return p;
    }();
    const auto size = [](const bytes& b) { return static_cast<uint32_t>(b.size()); };
    const struct {
        const char* name;
        bytes file;
        bool read;  // else refused as corrupt
    } cases[] = {
        {"strip decoding past its end", raw_tiff(gray_tags(16, 16, size(over), COMPRESSION_ADOBE_DEFLATE), over), true},
        {"tile decoding past its end", raw_tiff(gray_tile_tags(size(over)), over), true},
        {"strip decoding short", raw_tiff(gray_tags(16, 16, size(short_of), COMPRESSION_ADOBE_DEFLATE), short_of), false},
        {"tile decoding short", raw_tiff(gray_tile_tags(size(short_of)), short_of), false},
    };
    // The tool run with the memory malloc hands out filled with `fill` (glibc's
    // MALLOC_PERTURB_, or AddressSanitizer's own fill), so that a byte no decoder wrote shows.
    const auto run_filled = [&](int fill) {
        const scoped_env perturb("MALLOC_PERTURB_", std::to_string(fill));
#if defined(QEL_TEST_UNDER_ASAN)
        const char* given = std::getenv("ASAN_OPTIONS");
        const scoped_env asan("ASAN_OPTIONS",
                              (given != nullptr ? std::string(given) + ":" : std::string()) +
                                  "malloc_fill_byte=" + std::to_string(fill ^ 0xFF) +
                                  ":max_malloc_fill_size=268435456");
#endif
        return run({at("in.tif"), at("out.png")});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_bytes(at("in.tif"), c.file);
        bytes outputs[2];
        for (int i = 0; i < 2; ++i) {
            const run_result r = run_filled(i == 0 ? 0x55 : 0xAA);
            if (!c.read) {
                EXPECT_EQ(r.status, 3) << r.err;
                EXPECT_EQ(r.err.rfind("qelscale: " + at("in.tif") + ": corrupt TIFF (", 0), 0u) << r.err;
                EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
                EXPECT_FALSE(fs::exists(at("out.png")));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            outputs[i] = fixture::file_bytes(at("out.png"));
            fixture::png_data png;
            std::string problem;
            ASSERT_TRUE(fixture::read_png(at("out.png"), png, problem)) << problem;
            const decoded dec{{16, 16, 1, pattern}, {}};
            expect_output(png, PNG_COLOR_TYPE_GRAY, dec, whole(dec.color), 1);
            fs::remove(at("out.png"));
        }
        EXPECT_TRUE(outputs[0] == outputs[1]) << "the outputs of the two runs differ";
    }
}

// A picture's samples are decoded a row at a time, so that the extra samples the tool drops
// cost no more than that row: a 256 x 128 gray picture with 999 extra samples stores 32 MB
// of samples for a 64 KB gray+alpha picture, and is read in 24 MiB (whole, it would take
// 32 MB at once). Each row is its own Deflate strip; the last extra sample is not zero, and
// still dropped.
TEST_F(ToolTest, TiffDroppedExtraSamplesCostOneRow)
{
    const uint32_t w = 256, h = 128, spp = 1000;
    std::map<uint16_t, std::vector<uint32_t>> tags = {
        {256, {w}}, {257, {h}}, {258, {8}}, {259, {COMPRESSION_ADOBE_DEFLATE}},
        {262, {PHOTOMETRIC_MINISBLACK}}, {277, {spp}}, {278, {1}},
        {338, std::vector<uint32_t>(spp - 1, EXTRASAMPLE_UNSPECIFIED)}};
    tags[338][0] = EXTRASAMPLE_UNASSALPHA;
    decoded dec{{static_cast<int>(w), static_cast<int>(h), 1, {}},
                {static_cast<int>(w), static_cast<int>(h), 1, {}}};
    generator g{21u};
    bytes strips;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t y = 0; y < h; ++y) {
        bytes row(size_t{w} * spp, 0);
        for (uint32_t x = 0; x < w; ++x) {
            row[x * spp] = static_cast<uint8_t>(g.next(256));
            row[x * spp + 1] = static_cast<uint8_t>(g.next(256));
            row[x * spp + spp - 1] = 0xFF;
            dec.color.samples.push_back(row[x * spp]);
            dec.alpha.samples.push_back(row[x * spp + 1]);
        }
        uLongf size = compressBound(static_cast<uLong>(row.size()));
        bytes z(size);
        ASSERT_EQ(compress2(z.data(), &size, row.data(), static_cast<uLong>(row.size()), 1), Z_OK);
        offsets.push_back(static_cast<uint32_t>(strips.size()));
        counts.push_back(static_cast<uint32_t>(size));
        strips.insert(strips.end(), z.begin(), z.begin() + static_cast<ptrdiff_t>(size));
    }
    // The strips' offsets are the pixel data's, which follows the directory.
    tags[273] = offsets;
    tags[279] = counts;
    const uint32_t at_pixels = static_cast<uint32_t>(raw_tiff(tags, strips).size() - strips.size());
    for (uint32_t& o : tags[273])
        o += at_pixels;
    fixture::write_bytes(at("in.tif"), raw_tiff(tags, strips));

    const run_result r = run({at("in.tif"), at("out.png")}, {24 * kMiB, 0});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("in.tif") + ": warning: only the first of 999 extra "
                     "samples is kept, as alpha\n");
    fixture::png_data png;
    std::string problem;
    ASSERT_TRUE(fixture::read_png(at("out.png"), png, problem)) << problem;
    expect_output(png, PNG_COLOR_TYPE_GRAY_ALPHA, dec, whole(dec.color), 1);
}

// `file`, a little-endian classic TIFF, with the one-value entry `tag` of page `page` (from
// 0) set to `value`.
bytes with_entry(bytes file, int page, uint16_t tag, uint32_t value)
{
    const auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint32_t{file[at + static_cast<size_t>(i)]} << (8 * i);
        return v;
    };
    size_t ifd = get(4, 4);
    for (int n = 0; n < page; ++n)
        ifd = get(ifd + 2 + 12 * get(ifd, 2), 4);
    for (size_t e = ifd + 2; e < ifd + 2 + 12 * get(ifd, 2); e += 12) {
        if (get(e, 2) != tag)
            continue;
        EXPECT_EQ(get(e + 4, 4), 1u);
        for (int i = 0; i < (get(e + 2, 2) == TIFF_SHORT ? 2 : 4); ++i)
            file[e + 8 + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        return file;
    }
    ADD_FAILURE() << "no tag " << tag << " on page " << page;
    return file;
}

// The warnings libtiff gives while it reads a later page's directory are passed on too, when
// that page is read.
TEST_F(ToolTest, TiffWarningsOfALaterPageArePassedOn)
{
    std::vector<fixture::tiff_page> pages = {make_tiff(tiff_kind_named("Gray8"), 9, 7, 1u),
                                             make_tiff(tiff_kind_named("Gray8"), 9, 7, 2u)};
    for (fixture::tiff_page& p : pages)
        p.rows_per_strip = 7;
    fixture::write_bytes(at("in.tif"), with_entry(tiff_file_of(pages), 1, TIFFTAG_STRIPBYTECOUNTS, 0));
    const run_result r = run({at("in.tif"), at("out.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "qelscale: " + at("in.tif") + ": warning: TIFFReadDirectory: Bogus "
                     "\"StripByteCounts\" field, ignoring and calculating from imagelength\n");
    const std::vector<fixture::tiff_page> out = read_tiff_pages(at("out.tif"));
    ASSERT_EQ(out.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const decoded dec = tiff_decoded(pages[n], false);
        expect_output(tiff_as_png(out[n]), PNG_COLOR_TYPE_GRAY, dec, whole(dec.color), 1);
    }
}

// What libtiff says is passed on one line a message, with the file's name: its warnings and
// the errors it goes on after (while it reads a directory too) as warnings, and the error
// that stops a page as the one error line, naming what stopped it, not an earlier complaint.
// Notes on tags it does not know are left out, as the help says.
TEST_F(ToolTest, TiffLibtiffMessagesOneLineEach)
{
    bytes strips_samples;
    const bytes strips = two_strips(0, &strips_samples);
    const bytes gray(63, 100);
    // PackBits: one literal run of 9 bytes, the first row; the other rows are missing.
    bytes packbits = {8};
    for (uint8_t v = 0; v < 9; ++v)
        packbits.push_back(static_cast<uint8_t>(20 * v));
    // InkNames of two inks against a NumberOfInks of one: libtiff complains over two lines.
    const auto inks = [](std::map<uint16_t, std::vector<uint32_t>> tags) {
        tags[TIFFTAG_INKNAMES] = {'a', 0, 'b', 0};
        tags[TIFFTAG_NUMBEROFINKS] = {1};
        return tags;
    };
    const std::string ink_warning = "Tag InkNames: Value 2 of NumberOfInks is different from the "
                                    "SamplesPerPixel value 1";
    const struct {
        const char* name;
        bytes file;
        int status;
        std::vector<std::string> lines;  // the text after "qelscale: FILE: ", in part
        const bytes* samples;            // what a read file decodes to
    } cases[] = {
        {"bogus strip byte count", raw_tiff(gray_tags(9, 7, 0), gray), 0,
         {"warning: TIFFReadDirectory: Bogus \"StripByteCounts\" field, ignoring and calculating "
          "from imagelength"},
         &gray},
        {"unknown tag", raw_tiff(with(gray_tags(9, 7, 63), 65000, {5}), gray), 0, {}, &gray},
        {"strips ending at the file's end", strips, 0, {}, &strips_samples},
        {"ink names", raw_tiff(inks(gray_tags(9, 7, 63)), gray), 0,
         {"warning: _TIFFVSetField: Warning ", "warning: _TIFFVSetField: Error "}, &gray},
        {"ink names, then a short PackBits strip",
         raw_tiff(inks(gray_tags(9, 7, static_cast<uint32_t>(packbits.size()), COMPRESSION_PACKBITS)), packbits), 3,
         {"warning: _TIFFVSetField: Warning ", "warning: _TIFFVSetField: Error ",
          "corrupt TIFF (PackBitsDecode: Not enough data for scanline 1)"},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::write_bytes(at("in.tif"), c.file);
        const run_result r = run({at("in.tif"), at("out.png")});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> lines;
        std::istringstream text(r.err);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), c.lines.size()) << r.err;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string head = "qelscale: " + at("in.tif") + ": ";
            EXPECT_EQ(lines[i].rfind(head + c.lines[i], 0), 0u) << lines[i];
        }
        if (std::string(c.name).find("ink names") == 0) {
            EXPECT_NE(lines[0].find(ink_warning), std::string::npos) << lines[0];
        }
        if (c.status != 0) {
            EXPECT_EQ(lines.back().find("InkNames"), std::string::npos) << lines.back();
            EXPECT_FALSE(fs::exists(at("out.png")));
            continue;
        }
        fixture::png_data png;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at("out.png"), png, problem)) << problem;
        const decoded dec{{9, 7, 1, *c.samples}, {}};
        expect_output(png, PNG_COLOR_TYPE_GRAY, dec, whole(dec.color), 1);
        fs::remove(at("out.png"));
    }
}

// ---------------------------------------------------------------------------------------------
// Resolution across formats

// A 5 x 4 RGB picture as a file of `format` ("png", "tif", "jpg", "bmp") with the resolution
// `res`; a TIFF's may be a fraction, `tiff_x` and `tiff_y`, when they are not 0.
bytes picture_with_resolution(const std::string& format, const qeltool::resolution& res,
                              double tiff_x = 0, double tiff_y = 0)
{
    decoded dec;
    if (format == "tif") {
        fixture::tiff_page page = make_tiff(tiff_kind_named("Rgb8Lzw"), 5, 4, 3u);
        page.icc.clear();
        page.has_res = res.present;
        page.x_res = tiff_x != 0 ? tiff_x : res.x;
        page.y_res = tiff_y != 0 ? tiff_y : res.y;
        page.res_unit = res.unit == qeltool::kUnitInch ? RESUNIT_INCH
                        : res.unit == qeltool::kUnitCentimetre ? RESUNIT_CENTIMETER : RESUNIT_NONE;
        return tiff_file_of({page});
    }
    if (format == "jpg") {
        fixture::jpeg_data jpeg = jpeg_picture(5, 4, 3, 3u);
        jpeg.jfif = true;
        jpeg.density_unit = res.unit == qeltool::kUnitInch ? 1 : res.unit == qeltool::kUnitCentimetre ? 2 : 0;
        jpeg.x_density = static_cast<int>(res.x);
        jpeg.y_density = static_cast<int>(res.y);
        return fixture::encode_jpeg(jpeg);
    }
    if (format == "bmp") {
        fixture::bmp_data bmp = make_bmp({"Bgr24", 24, 0, 40, false, 0, false, false, false}, 5, 4, 3u, dec);
        bmp.x_ppm = res.present ? static_cast<int32_t>(res.x) : 0;
        bmp.y_ppm = res.present ? static_cast<int32_t>(res.y) : 0;
        return fixture::encode_bmp(bmp);
    }
    fixture::png_data png = make_fixture(kind("Rgb8"), 5, 4, 3u, dec);
    png.res = res;
    std::string problem;
    const bytes file = fixture::encode_png(png, problem);
    EXPECT_FALSE(file.empty()) << problem;
    return file;
}

// The resolution a file of `format` holds, in its own unit.
qeltool::resolution resolution_in(const std::string& format, const std::string& path)
{
    if (format == "bmp")
        return bmp_as_png(fixture::file_bytes(path)).res;
    if (format == "tif") {
        const std::vector<fixture::tiff_page> pages = read_tiff_pages(path);
        if (pages.size() != 1 || !pages[0].has_res)
            return {};
        // Whole numbers are written as such: the rational's value is exact.
        const fixture::tiff_page& p = pages[0];
        EXPECT_EQ(p.x_res, std::floor(p.x_res));
        EXPECT_EQ(p.y_res, std::floor(p.y_res));
        return {true, static_cast<uint32_t>(p.x_res), static_cast<uint32_t>(p.y_res),
                p.res_unit == RESUNIT_INCH ? qeltool::kUnitInch
                : p.res_unit == RESUNIT_CENTIMETER ? qeltool::kUnitCentimetre : qeltool::kUnitAspect};
    }
    if (format == "jpg") {
        fixture::jpeg_data jpeg;
        std::string problem;
        EXPECT_TRUE(fixture::decode_jpeg(fixture::file_bytes(path), jpeg, problem)) << problem;
        EXPECT_TRUE(jpeg.jfif);
        // A JFIF segment always has a density; 1 x 1 with unit 0 says nothing.
        if (jpeg.density_unit == 0 && jpeg.x_density == 1 && jpeg.y_density == 1)
            return {};
        return {true, static_cast<uint32_t>(jpeg.x_density), static_cast<uint32_t>(jpeg.y_density),
                jpeg.density_unit == 1 ? qeltool::kUnitInch
                : jpeg.density_unit == 2 ? qeltool::kUnitCentimetre : qeltool::kUnitAspect};
    }
    fixture::png_data png;
    std::string problem;
    EXPECT_TRUE(fixture::read_png(path, png, problem)) << problem;
    return png.res;
}

// Resolutions are doubled at each step in their own unit and converted to the output's:
// exactly where the units allow, else to the nearest whole number; left out with a warning
// where the output cannot hold them.
TEST_F(ToolTest, ResolutionIsDoubledAndConvertedAcrossFormats)
{
    using qeltool::kUnitAspect;
    using qeltool::kUnitMetre;
    using qeltool::kUnitInch;
    using qeltool::kUnitCentimetre;
    struct res_case {
        const char* in;
        qeltool::resolution in_res;
        const char* out;
        int times;
        qeltool::resolution out_res;
        std::string warning;  // after "qelscale: IN: warning: "
        double tiff_x = 0, tiff_y = 0;  // a TIFF input's resolution, when not whole
    };
    const res_case cases[] = {
        {"png", {true, 11811, 5906, kUnitMetre}, "bmp", 1, {true, 23622, 11812, kUnitMetre}, ""},
        {"bmp", {true, 3780, 2835, kUnitMetre}, "png", 2, {true, 15120, 11340, kUnitMetre}, ""},
        {"bmp", {true, 3780, 2835, kUnitMetre}, "bmp", 3, {true, 30240, 22680, kUnitMetre}, ""},
        {"png", {true, 0x3FFFFFFF, 3, kUnitMetre}, "bmp", 1, {true, 0x7FFFFFFE, 6, kUnitMetre}, ""},
        {"bmp", {false, 0, 0, 0}, "png", 1, {false, 0, 0, 0}, ""},
        {"png", {true, 1, 2, kUnitAspect}, "bmp", 1, {false, 0, 0, 0},
         "the doubled pHYs, pHYs 2 x 4 (aspect ratio only), is left out: a BMP file holds no "
         "aspect ratio"},
        {"bmp", {true, 0x40000000, 100, kUnitMetre}, "png", 1, {false, 0, 0, 0},
         "pixels per metre 1073741824 x 100 is too large to double 1 time; the output has none"},
        // JFIF has no metre: per centimetre where that is exact, else per inch, rounded.
        {"png", {true, 11811, 5906, kUnitMetre}, "jpg", 1, {true, 600, 300, kUnitInch}, ""},
        {"png", {true, 10000, 5000, kUnitMetre}, "jpg", 1, {true, 200, 100, kUnitCentimetre}, ""},
        {"bmp", {true, 3780, 3780, kUnitMetre}, "jpg", 2, {true, 384, 384, kUnitInch}, ""},
        {"jpg", {true, 300, 150, kUnitInch}, "png", 1, {true, 23622, 11811, kUnitMetre}, ""},
        {"jpg", {true, 118, 59, kUnitCentimetre}, "bmp", 1, {true, 23600, 11800, kUnitMetre}, ""},
        {"jpg", {true, 300, 150, kUnitInch}, "jpg", 2, {true, 1200, 600, kUnitInch}, ""},
        {"jpg", {true, 118, 59, kUnitCentimetre}, "jpg", 1, {true, 236, 118, kUnitCentimetre}, ""},
        // Unit 0 is an aspect ratio, kept as it is, doubled like the rest.
        {"jpg", {true, 1, 2, kUnitAspect}, "jpg", 1, {true, 2, 4, kUnitAspect}, ""},
        {"jpg", {true, 3, 2, kUnitAspect}, "png", 1, {true, 6, 4, kUnitAspect}, ""},
        {"jpg", {true, 40000, 300, kUnitInch}, "jpg", 1, {false, 0, 0, 0},
         "the doubled JFIF density, JFIF density 80000 x 600 per inch, is left out: a JPEG file "
         "cannot hold it"},
        {"png", {true, 2000000, 2000000, kUnitMetre}, "jpg", 1, {true, 40000, 40000, kUnitCentimetre}, ""},
        {"png", {true, 2000001, 2000001, kUnitMetre}, "jpg", 1, {false, 0, 0, 0},
         "the doubled pHYs, pHYs 4000002 x 4000002 per metre (101600 x 101600 dpi), is left "
         "out: a JPEG file cannot hold it"},
        // TIFF: per inch or per centimetre, or no unit; no metre, as in JFIF.
        {"tif", {true, 300, 150, kUnitInch}, "tif", 2, {true, 1200, 600, kUnitInch}, ""},
        {"tif", {true, 118, 59, kUnitCentimetre}, "tif", 1, {true, 236, 118, kUnitCentimetre}, ""},
        {"tif", {true, 1, 3, kUnitAspect}, "tif", 1, {true, 2, 6, kUnitAspect}, ""},
        {"tif", {true, 300, 150, kUnitInch}, "png", 1, {true, 23622, 11811, kUnitMetre}, ""},
        {"tif", {true, 118, 59, kUnitCentimetre}, "bmp", 1, {true, 23600, 11800, kUnitMetre}, ""},
        {"tif", {true, 300, 150, kUnitInch}, "jpg", 1, {true, 600, 300, kUnitInch}, ""},
        {"tif", {true, 2, 1, kUnitAspect}, "jpg", 1, {true, 4, 2, kUnitAspect}, ""},
        {"tif", {true, 2, 1, kUnitAspect}, "bmp", 1, {false, 0, 0, 0},
         "the doubled resolution, resolution 4 x 2 (aspect ratio only), is left out: a BMP "
         "file holds no aspect ratio"},
        {"png", {true, 11811, 5906, kUnitMetre}, "tif", 1, {true, 600, 300, kUnitInch}, ""},
        {"png", {true, 10000, 5000, kUnitMetre}, "tif", 1, {true, 200, 100, kUnitCentimetre}, ""},
        {"bmp", {true, 3780, 3780, kUnitMetre}, "tif", 1, {true, 192, 192, kUnitInch}, ""},
        {"jpg", {true, 118, 59, kUnitCentimetre}, "tif", 3, {true, 944, 472, kUnitCentimetre}, ""},
        {"jpg", {true, 3, 2, kUnitAspect}, "tif", 1, {true, 6, 4, kUnitAspect}, ""},
        // A fraction is rounded, with a warning; a whole number past 2^24 per unit would not
        // be exact in libtiff's floats and is left out.
        {"tif", {true, 0, 0, kUnitInch}, "tif", 1, {true, 300, 400, kUnitInch},
         "resolution 150.25 x 199.75 is not a whole number; 150 x 200 is doubled instead",
         150.25, 199.75},
        {"tif", {true, 0, 0, kUnitInch}, "png", 1, {false, 0, 0, 0},
         "resolution 0.25 x 300 is no whole number of pixels per unit; the output has none",
         0.25, 300},
        {"tif", {true, 5000000, 5000000, kUnitInch}, "tif", 2, {false, 0, 0, 0},
         "the doubled resolution, resolution 20000000 x 20000000 per inch, is left out: a TIFF "
         "file cannot hold it"},
        {"png", {true, 0x7FFFFFFF, 0x7FFFFFFF, kUnitMetre}, "tif", 1, {false, 0, 0, 0},
         "pHYs 2147483647 x 2147483647 is too large to double 1 time; the output has none"},
    };
    for (const res_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in << " " << c.in_res.x << " x " << c.in_res.y
                                          << " unit " << c.in_res.unit << " -> " << c.out
                                          << ", times " << c.times);
        const std::string in = at(std::string("in.") + c.in), out = at(std::string("out.") + c.out);
        fixture::write_bytes(in, picture_with_resolution(c.in, c.in_res, c.tiff_x, c.tiff_y));
        const run_result r = run({"--times", std::to_string(c.times), in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warning.empty() ? "" : "qelscale: " + in + ": warning: " + c.warning + "\n");
        EXPECT_EQ(resolution_in(c.out, out), c.out_res);
        fs::remove(in);
        fs::remove(out);
    }
}

// ---------------------------------------------------------------------------------------------
// The bundled sample and the README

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
        const std::string committed = std::string(QEL_SOURCE_DIR) + "/samples/" + name;
        fixture::png_data drawn, bundled, out;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(at(name), drawn, problem)) << problem;
        ASSERT_TRUE(fixture::read_png(committed, bundled, problem)) << problem;
        EXPECT_EQ(bundled.color_type, p == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(bundled.bit_depth, 8);
        EXPECT_EQ(drawn.rows, bundled.rows);
        EXPECT_LT(fs::file_size(committed), 40u * 1024u);

        const run_result r = run({committed, "OUT"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        const plane src = decoded_plane(bundled, p);
        EXPECT_TRUE(same_samples(out, p, 0, library_enlarge(src, whole(src), 1), "library"));
        EXPECT_EQ(out.res.x, bundled.res.x * 2);
    }

    // The gray chart as a BMP, byte for byte what the generator writes, and both charts as the
    // pages of a TIFF, holding the PNGs' samples.
    const std::string samples = std::string(QEL_SOURCE_DIR) + "/samples/";
    EXPECT_EQ(fixture::file_bytes(samples + "chart_gray.bmp"), fixture::file_bytes(at("chart_gray.bmp")));
    const std::vector<fixture::tiff_page> pages = read_tiff_pages(samples + "charts.tif");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages, read_tiff_pages(at("charts.tif")));
    const run_result r = run({samples + "charts.tif", at("out.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<fixture::tiff_page> out = read_tiff_pages(at("out.tif"));
    ASSERT_EQ(out.size(), 2u);
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        fixture::png_data chart;
        std::string problem;
        ASSERT_TRUE(fixture::read_png(samples + (n == 0 ? "chart_gray.png" : "chart_color.png"), chart,
                                      problem)) << problem;
        EXPECT_EQ(tiff_as_png(pages[n]).rows, chart.rows);
        const plane src = decoded_plane(chart, n == 0 ? 1 : 3);
        EXPECT_TRUE(same_samples(tiff_as_png(out[n]), src.p, 0, library_enlarge(src, whole(src), 1),
                                 "library"));
        EXPECT_EQ(pages[n].x_res, 72);
        EXPECT_EQ(out[n].x_res, 144);
    }
    EXPECT_LT(fs::file_size(samples + "charts.tif"), 40u * 1024u);
}

// The tool commands the README shows run as shown, in their order, on the bundled charts, with
// the files they make put in the work folder.
// The README's tool commands, run as they stand, with their scratch folder build/try/ standing
// for the work folder: each makes the files it names (or, for a batch, one per input), and says
// nothing on stderr.
TEST_F(ToolTest, ReadmeExamplesRun)
{
    std::ifstream readme(std::string(QEL_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme.is_open());
    const std::string prefix = "build/sample/tools/qelscale ";
    const std::string scratch = "build/try";
    std::string line;
    bool in_section = false;
    int commands = 0;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0)
            in_section = line == "## The qelscale tool";
        if (!in_section || line.rfind(prefix, 0) != 0)
            continue;
        SCOPED_TRACE(line);
        std::istringstream words(line.substr(prefix.size()));
        std::vector<std::string> args;
        std::string in_path = "/dev/null", out_path;
        size_t inputs = 0;
        bool batch = false;
        for (std::string w; words >> w;) {
            std::string* redirect = nullptr;
            if (w == "<" || w == ">") {
                redirect = w == "<" ? &in_path : &out_path;
                ASSERT_TRUE(static_cast<bool>(words >> w));
            }
            if (w.rfind(scratch, 0) == 0)
                w = work().string() + w.substr(scratch.size());
            else if (w.rfind("samples/", 0) == 0)
                w = std::string(QEL_SOURCE_DIR) + "/" + w;
            if (w.rfind(std::string(QEL_SOURCE_DIR) + "/samples/", 0) == 0)
                ++inputs;
            if (w == "-o")
                batch = true;
            if (redirect != nullptr)
                *redirect = w;
            else
                args.push_back(w);
        }
        const size_t before = work_files().size();
        run_result r = run(args, {}, in_path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (!out_path.empty())
            fixture::write_bytes(out_path, bytes(r.out.begin(), r.out.end()));
        EXPECT_EQ(work_files().size(), before + (batch ? inputs : 1));
        ++commands;
    }
    EXPECT_GE(commands, 5) << "the README's tool section shows no qelscale commands";
}

}  // namespace
