// TIFF through the tool: every kind, pages, byte orders, and hostile files.
#include "tool_fixtures.h"

namespace {

using namespace tooltest;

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

}  // namespace
