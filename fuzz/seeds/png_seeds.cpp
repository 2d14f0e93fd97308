// PNG seeds for the png reader's fuzz target: every colour type at every bit depth, plain and
// interlaced, tRNS of each kind, short palettes, pHYs, the colour chunks the tool copies, a
// chunk it skips, and files cut short.
#include "seeds.h"

#include "png_fixture.h"

#include <png.h>

#include <stdexcept>

namespace seeds {

namespace {

// A picture of `color_type` at `depth` whose stored bytes are noise: every packed sample is a
// valid one, and every index is inside a palette of 2^depth entries.
fixture::png_data picture(int color_type, int depth, bool interlaced, uint32_t seed)
{
    fixture::png_data png;
    png.width = 13;
    png.height = 9;
    png.color_type = color_type;
    png.bit_depth = depth;
    png.interlaced = interlaced;
    const int channels = color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_PALETTE ? 1
                         : color_type == PNG_COLOR_TYPE_GRAY_ALPHA                                 ? 2
                         : color_type == PNG_COLOR_TYPE_RGB                                        ? 3
                                                                                                   : 4;
    const size_t row_bytes = (png.width * static_cast<size_t>(channels * depth) + 7) / 8;
    uint32_t state = seed;
    for (uint32_t y = 0; y < png.height; ++y) {
        fixture::bytes row(row_bytes);
        for (uint8_t& b : row) {
            state = state * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(state >> 16);
        }
        png.rows.push_back(row);
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 3 * (1 << depth); ++i)
            png.palette.push_back(static_cast<uint8_t>(i * 37 + 11));
    }
    return png;
}

fixture::bytes encoded(const fixture::png_data& png)
{
    std::string problem;
    fixture::bytes file = fixture::encode_png(png, problem);
    if (file.empty())
        throw std::runtime_error("libpng refused a seed: " + problem);
    return file;
}

const char* type_name(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return "gray";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "gray_alpha";
    case PNG_COLOR_TYPE_RGB: return "rgb";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "rgba";
    default: return "palette";
    }
}

}  // namespace

void make_png_seeds(const std::filesystem::path& dir)
{
    struct kind {
        int color_type;
        std::vector<int> depths;
    };
    const kind kinds[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB, {8, 16}},            {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
    };
    uint32_t seed = 1;
    for (const kind& k : kinds) {
        for (const int depth : k.depths) {
            for (const bool interlaced : {false, true}) {
                const std::string name = std::string(type_name(k.color_type)) + std::to_string(depth) +
                                         (interlaced ? "_interlaced" : "") + ".png";
                put(dir, name, encoded(picture(k.color_type, depth, interlaced, seed++)));
            }
        }
    }

    // tRNS: a gray key, an RGB key, palette alphas; a palette shorter than the indices.
    fixture::png_data gray_key = picture(PNG_COLOR_TYPE_GRAY, 8, false, 40);
    gray_key.trns = {0, 77};
    put(dir, "gray8_trns.png", encoded(gray_key));
    fixture::png_data rgb_key = picture(PNG_COLOR_TYPE_RGB, 16, false, 41);
    rgb_key.trns = {1, 2, 3, 4, 5, 6};
    put(dir, "rgb16_trns.png", encoded(rgb_key));
    fixture::png_data alphas = picture(PNG_COLOR_TYPE_PALETTE, 4, true, 42);
    alphas.trns = {0, 80, 160, 240};
    put(dir, "palette4_trns_interlaced.png", encoded(alphas));
    fixture::png_data short_palette = picture(PNG_COLOR_TYPE_PALETTE, 8, false, 43);
    short_palette.palette.resize(3 * 20);
    put(dir, "palette8_short.png", encoded(short_palette));

    // pHYs, the colour chunks the tool copies, and a text chunk it skips.
    fixture::png_data dense = picture(PNG_COLOR_TYPE_RGB, 8, false, 44);
    dense.res = {true, 11811, 5906, 1};
    const fixture::bytes plain = encoded(dense);
    put(dir, "rgb8_phys.png", plain);
    const fixture::bytes colour_chunks = [] {
        fixture::bytes c;
        for (const fixture::bytes& one :
             {fixture::chunk("gAMA", {0, 0, 0xB1, 0x8F}), fixture::chunk("sRGB", {0}),
              fixture::chunk("cHRM", fixture::bytes(32, 1)),
              fixture::chunk("iCCP", {'x', 0, 0, 0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}),
              fixture::chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'})})
            c.insert(c.end(), one.begin(), one.end());
        return c;
    }();
    put(dir, "rgb8_colour_chunks.png", fixture::insert_before(plain, "IDAT", colour_chunks));

    // Cut short: in the header's chunks, and in the pixel data.
    put(dir, "rgb8_cut_in_header.png", fixture::bytes(plain.begin(), plain.begin() + 30));
    const size_t idat = fixture::find_chunk(plain, "IDAT");
    put(dir, "rgb8_cut_in_pixels.png",
        fixture::bytes(plain.begin(), plain.begin() + static_cast<ptrdiff_t>(idat + 8 + 20)));
}

}  // namespace seeds
