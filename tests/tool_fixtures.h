// The tool tests' fixtures that several areas share: pictures of every kind and format, the
// decoded results they are checked against, and the table of refused runs.
#pragma once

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

// gtest finds a type's printer in the type's namespace.
namespace qeltool {
inline void PrintTo(const raw_chunk& c, std::ostream* os)
{
    *os << c.type << "(" << c.data.size() << " bytes" << (c.after_pixels ? ", after IDAT" : "")
        << ")";
}
}  // namespace qeltool

namespace tooltest {

using fixture::bytes;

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

inline void put_sample(std::vector<uint8_t>& row, int depth, int index, int value)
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
inline int to_8_bits(int v16)
{
    return (v16 * 255 + 32767) / 65535;
}

// Builds a fixture of the given kind, `w` x `h`, and what it must decode to.
inline fixture::png_data make_fixture(const kind_case& kc, int w, int h, uint32_t seed, decoded& dec)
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
inline const kind_case& kind(const std::string& name)
{
    for (const kind_case& k : kKinds) {
        if (name == k.name)
            return k;
    }
    ADD_FAILURE() << "no kind " << name;
    return kKinds[0];
}

// A fixture of kind `name`, w x h, as file bytes, and what it decodes to in `dec`.
inline bytes fixture_bytes(const std::string& name, int w, int h, uint32_t seed, decoded& dec)
{
    std::string problem;
    const bytes file = fixture::encode_png(make_fixture(kind(name), w, h, seed, dec), problem);
    EXPECT_FALSE(file.empty()) << problem;
    return file;
}

inline bytes fixture_bytes(const std::string& name, int w, int h, uint32_t seed = 5u)
{
    decoded dec;
    return fixture_bytes(name, w, h, seed, dec);
}

// Checks a decoded output against the library called directly, plane by plane.
inline void expect_output(const fixture::png_data& out, int out_color_type, const decoded& dec,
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

inline void PrintTo(const kind_case& c, std::ostream* os)
{
    *os << c.name;
}

inline bytes be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

inline bytes joined(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A small ICC profile for RGB or gray: a header, a white point and a private tag of noise,
// with the given rendering intent (0 to 3 are the valid ones).
inline bytes small_icc_profile(bool color, uint32_t intent = 0)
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

// The colour chunks of a file, in its order.
inline std::vector<qeltool::raw_chunk> color_chunks_of(const bytes& file)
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

inline bytes truncated(bytes file, size_t size)
{
    file.resize(size);
    return file;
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

inline void PrintTo(const error_case& c, std::ostream* os)
{
    *os << c.name;
}

class ToolErrors : public ToolTest, public ::testing::WithParamInterface<error_case> {};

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
inline fixture::bmp_data make_bmp(const bmp_kind& k, int w, int h, uint32_t seed, decoded& dec)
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

inline void PrintTo(const bmp_kind& c, std::ostream* os)
{
    *os << c.name;
}

// A BMP the tool wrote, as the PNG reader gives a picture: gray or RGB rows, top row first.
// The palette must be the gray ramp and the padding zero.
inline fixture::png_data bmp_as_png(const bytes& file)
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

// `file` with the `n`-byte little-endian field at `at` set to `value`.
inline bytes patched(bytes file, size_t at, uint32_t value, int n = 4)
{
    for (int i = 0; i < n; ++i)
        file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    return file;
}

// Gradients with sharp-edged blocks and some noise: JPEG at a high quality keeps them close,
// and an enlargement that is wrong by one pixel or averages the wrong neighbours shows.
inline fixture::jpeg_data jpeg_picture(int w, int h, int components, uint32_t seed)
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
inline plane jpeg_plane(const fixture::jpeg_data& j)
{
    return {j.width, j.height, j.components, j.samples};
}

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

inline void PrintTo(const tiff_kind& c, std::ostream* os)
{
    *os << c.name;
}

inline const tiff_kind& tiff_kind_named(const std::string& name)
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
inline fixture::tiff_page make_tiff(const tiff_kind& k, uint32_t w, uint32_t h, uint32_t seed)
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

// A page the tool wrote, as the PNG reader gives a picture; it must be 8-bit and contiguous.
inline fixture::png_data tiff_as_png(const fixture::tiff_page& p)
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

inline std::vector<fixture::tiff_page> read_tiff_pages(const std::string& path)
{
    std::vector<fixture::tiff_page> pages;
    std::string problem;
    EXPECT_TRUE(fixture::read_tiff(path, pages, problem)) << problem;
    return pages;
}

inline bytes tiff_file_of(const std::vector<fixture::tiff_page>& pages)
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

}  // namespace tooltest
