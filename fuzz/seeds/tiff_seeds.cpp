// TIFF seeds for the tiff reader's fuzz target: one small file for each kind of page the
// reader takes (every depth and photometric, strips and tiles, each compression, planar,
// extra samples), and for the file's own variants (pages, byte orders, BigTIFF, tags).
#include "seeds.h"

#include <tiffio.h>

#include <stdexcept>

#include "tiff_fixture.h"

namespace seeds {

namespace {

// Builds TIFF pages from a table of variants and writes them through the TIFF fixture. Each table
// row becomes a single-page file: page_of turns the row and a size into a page with generated
// samples, and write throws if the fixture refuses it. The later files start from a row looked up
// by name and mostly change fields of the page before writing. Samples and colour maps come from
// one running generator, so a file's content depends on the pages built before it.
struct tiff_seed {
    const char* name;
    int bits, spp, photometric, planar, compression;
    bool tiled;
    // One entry for each sample beyond the colour ones, and spp counts them too:
    // rgb_two_extra_samples has spp 5, three colours and two entries here.
    std::vector<uint16_t> extra;
    int predictor = PREDICTOR_NONE;
};

// A row's name is both its file name and the key that later files look up, so names must stay
// unique and a renamed row needs the same change in those calls. gray_alpha8_deflate alone uses
// COMPRESSION_DEFLATE, the other tag value for deflate.
const tiff_seed kSeeds[] = {
    {"bilevel", 1, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"bilevel_g3_miniswhite", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX3, false, {}},
    {"bilevel_g4_miniswhite", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_CCITTFAX4, false, {}},
    {"bilevel_rle", 1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_CCITTRLE, false, {}},
    {"bilevel_packbits_tiled", 1, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, true, {}},
    {"gray2_lzw", 2, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}},
    {"gray4_packbits_miniswhite", 4, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, false, {}},
    {"gray8", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"gray8_tiled", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_NONE, true, {}},
    {"gray8_deflate_tiled_miniswhite", 8, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, true, {}},
    {"gray8_lzw_predictor", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}, PREDICTOR_HORIZONTAL},
    {"gray8_jpeg", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, false, {}},
    {"gray8_jpeg_tiled", 8, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, true, {}},
    {"gray16_lzw", 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}},
    {"gray16_deflate_predictor", 16, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false, {}, PREDICTOR_HORIZONTAL},
    {"gray_alpha8_planar", 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, false, {EXTRASAMPLE_UNASSALPHA}},
    {"gray_alpha8_deflate", 8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, COMPRESSION_DEFLATE, false, {EXTRASAMPLE_ASSOCALPHA}},
    {"rgb8", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"rgb8_lzw", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}},
    {"rgb8_planar_deflate", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, false, {}},
    {"rgb8_planar_tiled_packbits", 8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_PACKBITS, true, {}},
    {"rgb16_planar_tiled", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, true, {}},
    {"rgb16_lzw_predictor", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_LZW, false, {}, PREDICTOR_HORIZONTAL},
    {"rgba8_associated_tiled_packbits", 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, true, {EXTRASAMPLE_ASSOCALPHA}},
    {"rgba8_planar_lzw", 8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, COMPRESSION_LZW, false, {EXTRASAMPLE_UNASSALPHA}},
    {"rgba16_deflate", 16, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_ADOBE_DEFLATE, false, {EXTRASAMPLE_UNASSALPHA}},
    {"rgb_two_extra_samples", 8, 5, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false,
     {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}},
    {"gray_three_extra_samples_planar_deflate", 8, 4, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, false,
     {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED}},
    {"palette1", 1, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"palette2_packbits", 2, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, COMPRESSION_PACKBITS, false, {}},
    {"palette4", 4, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, COMPRESSION_NONE, false, {}},
    {"palette8_tiled_lzw", 8, 1, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG, COMPRESSION_LZW, true, {}},
    {"palette8_alpha_planar", 8, 2, PHOTOMETRIC_PALETTE, PLANARCONFIG_SEPARATE, COMPRESSION_NONE, false, {EXTRASAMPLE_UNASSALPHA}},
    {"jpeg_ycbcr", 8, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, false, {}},
    {"jpeg_ycbcr_tiled", 8, 3, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG, COMPRESSION_JPEG, true, {}},
};

// Small samples, a different pattern in each seed, and a colour map for a palette.
uint32_t g_state = 1;
// Steps a linear congruential generator whose 32-bit state wraps, and reduces its upper 16 bits to
// 0 .. range - 1. range must be above zero; 65536 lets all 16 bits through.
int next(int range)
{
    g_state = g_state * 1103515245u + 12345u;
    return static_cast<int>((g_state >> 16) % static_cast<uint32_t>(range));
}

fixture::tiff_page page_of(const tiff_seed& s, uint32_t w, uint32_t h)
{
    fixture::tiff_page p;
    p.width = w;
    p.height = h;
    p.bits = s.bits;
    p.spp = s.spp;
    p.photometric = s.photometric;
    p.planar = s.planar;
    p.compression = s.compression;
    p.predictor = s.predictor;
    p.tiled = s.tiled;
    // JPEG codes rows in blocks of 8, or 16 where chroma is halved vertically, and libtiff wants
    // strips to be a multiple of that, which 5 is not. A page of 20 rows gets strips of 16 and 4,
    // against four of 5 for the other codecs.
    p.rows_per_strip = s.compression == COMPRESSION_JPEG ? 16 : 5;
    p.extra = s.extra;
    // A TIFF colour map holds 2^bits reds, then as many greens, then blues, so 4 bits need 3 << 4
    // = 48 entries.
    if (s.photometric == PHOTOMETRIC_PALETTE)
        for (int i = 0; i < 3 << s.bits; ++i)
            p.colormap.push_back(static_cast<uint16_t>(next(65536)));
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    // Bytes in one row of one plane, rounded up: at 24 pixels rgb8 gives 72 in its single plane
    // and rgb8_planar_deflate 24 in each of three; palette4 at 7 pixels has 28 bits, so 4 bytes.
    const size_t row = (size_t{w} * static_cast<size_t>(s.bits * (planes == 1 ? s.spp : 1)) + 7) / 8;
    // Smooth ramps with a little noise, which every codec keeps small.
    for (size_t i = 0; i < row * h * static_cast<size_t>(planes); ++i)
        p.samples.push_back(static_cast<uint8_t>((i % row) * 255 / row + static_cast<size_t>(next(8))));
    return p;
}

// Returns a reference into kSeeds; an unknown name throws, so a mistyped one stops the run instead
// of leaving a file out.
const tiff_seed& seed(const std::string& name)
{
    for (const tiff_seed& s : kSeeds)
        if (name == s.name)
            return s;
    throw std::runtime_error("no TIFF seed " + name);
}

void write(const std::filesystem::path& dir, const std::string& name,
           const std::vector<fixture::tiff_page>& pages)
{
    std::string problem;
    if (!fixture::write_tiff((dir / (name + ".tif")).string(), pages, problem))
        throw std::runtime_error("TIFF seed " + name + ": " + problem);
}

}  // namespace

void make_tiff_seeds(const std::filesystem::path& dir)
{
    // 24 x 20: two tiles of 16 across and down, strips of 5 rows (16 for JPEG).
    for (const tiff_seed& s : kSeeds)
        write(dir, s.name, {page_of(s, 24, 20)});

    // The file's variants: both byte orders, classic and BigTIFF, 16-bit samples whose order
    // matters.
    for (const bool big_endian : {false, true})
        for (const bool bigtiff : {false, true}) {
            // Each pass calls page_of afresh, so the generator has moved on and the four gray16
            // files differ in pixels as well as in layout.
            fixture::tiff_page p = page_of(seed("gray16_lzw"), 24, 20);
            p.big_endian = big_endian;
            p.bigtiff = bigtiff;
            write(dir, std::string("gray16_") + (big_endian ? "mm" : "ii") + (bigtiff ? "_bigtiff" : ""), {p});
            fixture::tiff_page t = page_of(seed("rgb16_planar_tiled"), 24, 20);
            t.big_endian = big_endian;
            t.bigtiff = bigtiff;
            write(dir, std::string("rgb16_planar_tiled_") + (big_endian ? "mm" : "ii") + (bigtiff ? "_bigtiff" : ""), {t});
        }

    // Pages of different kinds and sizes.
    write(dir, "three_pages", {page_of(seed("gray8_deflate_tiled_miniswhite"), 9, 7), page_of(seed("rgb8_lzw"), 12, 5), page_of(seed("palette4"), 7, 9)});
    // Two pixels wide, below the 3 x 3 minimum region of qelscale.h, behind a first page that is
    // large enough.
    fixture::tiff_page last_small = page_of(seed("gray8"), 2, 5);
    write(dir, "two_pages_last_too_small", {page_of(seed("gray8"), 9, 7), last_small});

    // Tags beside the pixels: resolution in each unit, an ICC profile, an orientation.
    fixture::tiff_page tagged = page_of(seed("rgb8_lzw"), 24, 20);
    tagged.has_res = true;
    tagged.x_res = 300;
    tagged.y_res = 150.5;
    tagged.res_unit = RESUNIT_CENTIMETER;
    tagged.orientation = ORIENTATION_BOTRIGHT;
    // An ICC profile starts with its own size as a big-endian 32-bit number; 132 fits in the
    // lowest byte, index 3, so the other three stay zero.
    tagged.icc.assign(132, 0);
    tagged.icc[3] = 132;
    write(dir, "rgb8_resolution_icc_orientation", {tagged});
    fixture::tiff_page aspect = page_of(seed("gray8"), 24, 20);
    aspect.has_res = true;
    aspect.x_res = 2;
    aspect.y_res = 1;
    aspect.res_unit = RESUNIT_NONE;
    write(dir, "gray8_aspect_ratio", {aspect});

    // One strip for the whole picture, and strips of one row.
    fixture::tiff_page one_strip = page_of(seed("rgb8_lzw"), 24, 20);
    // Equals the page height, so one strip holds all 20 rows; the samples need no change, as
    // page_of does not arrange them by strip.
    one_strip.rows_per_strip = 20;
    write(dir, "rgb8_lzw_one_strip", {one_strip});
    fixture::tiff_page row_strips = page_of(seed("gray8_lzw_predictor"), 24, 20);
    // Makes 20 strips, each compressed on its own, so LZW starts with a new code table at every
    // row.
    row_strips.rows_per_strip = 1;
    write(dir, "gray8_lzw_row_strips", {row_strips});
}

}  // namespace seeds
