// Resolutions through the tool: doubled at each step, converted across formats.
#include "tool_fixtures.h"

namespace {

using namespace tooltest;

// Each row goes through real files: a small PNG is written with the resolution, the built tool
// enlarges it, and the resolution is read back from its output. Every value is multiplied by 2 to
// the power of `times`, so 11811 becomes 23622 after one step and 47244 after two.
TEST_F(ToolTest, PhysIsDoubledAtEachStep)
{
    struct phys_case {
        qeltool::resolution in;
        int times;
        qeltool::resolution out;
    };
    // The unit is expected back unchanged. With an unknown unit the pair is only a ratio, yet it
    // is doubled and not reduced: 1 x 2 becomes 8 x 16 after three steps. A picture without a
    // resolution must not gain one.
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
        // Set after make_fixture, which fills in the picture and leaves the resolution alone.
        png.res = c.in;
        std::string problem;
        ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
        const run_result r = run({"--times", std::to_string(c.times), "IN", "OUT"});
        // in.png and out.png stay in place between rows. Stopping at a failed run keeps the checks
        // below from reading the output of the row before.
        ASSERT_EQ(r.status, 0) << r.err;
        // A resolution that is left out still gives status 0 and only a line on stderr, so the
        // status alone would not show it.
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
    // Both rows reach exactly 2^31, one more than a signed 32-bit field holds. 0x20000000 still
    // fits after its first doubling (0x40000000) and fails at the second, so the limit has to be
    // judged for all the steps together. The warning quotes the input's values, not the doubled
    // ones.
    const too_large_case cases[] = {
        {0x40000000, 1, "pHYs 1073741824 x 100 is too large to double 1 time; the output has none"},
        {0x20000000, 2, "pHYs 536870912 x 100 is too large to double 2 times; the output has none"},
    };
    for (const too_large_case& c : cases) {
        SCOPED_TRACE(c.warning);
        decoded dec;
        fixture::png_data png = make_fixture(kind("Gray8"), 5, 4, 3u, dec);
        // The second value, 100, could be doubled without trouble: one value out of range is
        // enough to drop the pair.
        png.res = {true, c.x, 100, PNG_RESOLUTION_METER};
        std::string problem;
        ASSERT_TRUE(fixture::write_png(at("in.png"), png, problem)) << problem;
        const run_result r = run({"--times", std::to_string(c.times), "IN", "OUT"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Compared whole, so a second warning or another file name in it fails the test.
        EXPECT_EQ(r.err, "qelscale: " + at("in.png") + ": warning: " + c.warning + "\n");
        fixture::png_data out;
        ASSERT_TRUE(fixture::read_png(at("out.png"), out, problem)) << problem;
        EXPECT_FALSE(out.res.present);
        // Losing the resolution must not touch the pixels. The region's corners are inclusive:
        // 0,0,4,3 is the whole 5 x 4 picture.
        expect_output(out, PNG_COLOR_TYPE_GRAY, dec, {0, 0, 4, 3}, c.times);
    }
}

// A 5 x 4 RGB picture as a file of `format` ("png", "tif", "jpg", "bmp") with the resolution
// `res`; a TIFF's may be a fraction, `tiff_x` and `tiff_y`, when they are not 0.
bytes picture_with_resolution(const std::string& format, const qeltool::resolution& res,
                              double tiff_x = 0, double tiff_y = 0)
{
    // Filled by make_bmp and make_fixture, which need somewhere to put the expected samples;
    // nothing here reads it, as the callers compare resolutions only.
    decoded dec;
    if (format == "tif") {
        fixture::tiff_page page = make_tiff(tiff_kind_named("Rgb8Lzw"), 5, 4, 3u);
        page.icc.clear();
        // make_tiff presets 300 x 300 per inch, so the flag, both values and the unit are all
        // replaced.
        page.has_res = res.present;
        // 0 means that no fraction is given and the whole number in `res` is used, each axis on
        // its own.
        page.x_res = tiff_x != 0 ? tiff_x : res.x;
        page.y_res = tiff_y != 0 ? tiff_y : res.y;
        // Units other than inch and centimetre are written as "none", which reads back as an
        // aspect ratio. A TIFF input must therefore not be given in metres; the table below keeps
        // to this.
        page.res_unit = res.unit == qeltool::kUnitInch ? RESUNIT_INCH
                        : res.unit == qeltool::kUnitCentimetre ? RESUNIT_CENTIMETER : RESUNIT_NONE;
        return tiff_file_of({page});
    }
    if (format == "jpg") {
        fixture::jpeg_data jpeg = jpeg_picture(5, 4, 3, 3u);
        jpeg.jfif = true;
        // JFIF's own unit codes: 1 per inch, 2 per centimetre, 0 for a bare ratio. `res.present`
        // is not looked at in this branch, so a JPEG input needs a resolution, and one that is not
        // in metres.
        jpeg.density_unit = res.unit == qeltool::kUnitInch ? 1 : res.unit == qeltool::kUnitCentimetre ? 2 : 0;
        jpeg.x_density = static_cast<int>(res.x);
        jpeg.y_density = static_cast<int>(res.y);
        return fixture::encode_jpeg(jpeg);
    }
    if (format == "bmp") {
        fixture::bmp_data bmp = make_bmp({"Bgr24", 24, 0, 40, false, 0, false, false, false}, 5, 4, 3u, dec);
        // These fields count pixels per metre, so `res.unit` is ignored and BMP inputs are given
        // in metres. Zeros stand for no resolution and replace the 3780 that make_bmp presets.
        bmp.x_ppm = res.present ? static_cast<int32_t>(res.x) : 0;
        bmp.y_ppm = res.present ? static_cast<int32_t>(res.y) : 0;
        return fixture::encode_bmp(bmp);
    }
    // Any other format name ends up here, as PNG.
    fixture::png_data png = make_fixture(kind("Rgb8"), 5, 4, 3u, dec);
    png.res = res;
    std::string problem;
    const bytes file = fixture::encode_png(png, problem);
    // An ASSERT_ macro returns without a value, which a function returning bytes cannot do; hence
    // EXPECT_ in these helpers.
    EXPECT_FALSE(file.empty()) << problem;
    return file;
}

// The resolution a file of `format` holds, in its own unit.
qeltool::resolution resolution_in(const std::string& format, const std::string& path)
{
    // bmp_as_png also checks the layout of the BMP, and takes a horizontal value of 0 as no
    // resolution.
    if (format == "bmp")
        return bmp_as_png(fixture::file_bytes(path)).res;
    if (format == "tif") {
        const std::vector<fixture::tiff_page> pages = read_tiff_pages(path);
        // A wrong number of pages also comes back as no resolution, so a row that expects one
        // fails at its comparison.
        if (pages.size() != 1 || !pages[0].has_res)
            return {};
        // Whole numbers are written as such: the rational's value is exact.
        const fixture::tiff_page& p = pages[0];
        // The casts below cut off fractions: without these checks a stored 600.4 would pass as
        // 600.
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
        // The density is part of the JFIF segment, so without that segment there would be none to
        // read.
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
    // Both resolutions are in their own file's unit. Doubling comes before conversion, and the
    // order shows: 150 per inch doubled is 300, or 11811.02 per metre, giving 11811. Converted
    // first, it would be 5905.5, rounded to 5906 and doubled to 11812.
    struct res_case {
        const char* in;
        qeltool::resolution in_res;
        const char* out;
        int times;
        qeltool::resolution out_res;
        std::string warning;  // after "qelscale: IN: warning: "
        // With a fraction, rounding comes before doubling: 150.25 x 199.75 becomes 150 x 200, then
        // 300 x 400. 0.25 would round to 0, so that resolution is dropped although its other
        // value, 300, is whole.
        double tiff_x = 0, tiff_y = 0;  // a TIFF input's resolution, when not whole
    };
    // JFIF densities are 16-bit, at most 65535. 2000000 per metre doubles to 4000000, exactly
    // 40000 per centimetre, which fits. 2000001 doubles to 4000002, not a whole number per
    // centimetre, and the 101600 per inch tried instead is too large. For TIFF, 5000000 doubled
    // twice is 20000000, past 2^24 (16777216).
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
        // The output's extension selects the format the tool writes; the input's is only a label,
        // as the tool goes by its content.
        const std::string in = at(std::string("in.") + c.in), out = at(std::string("out.") + c.out);
        fixture::write_bytes(in, picture_with_resolution(c.in, c.in_res, c.tiff_x, c.tiff_y));
        const run_result r = run({"--times", std::to_string(c.times), in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The warning names the input file even when it is the output's format that cannot hold
        // the resolution. A row with an empty warning demands an empty stderr.
        EXPECT_EQ(r.err, c.warning.empty() ? "" : "qelscale: " + in + ": warning: " + c.warning + "\n");
        // Read back in the unit the output file stores, so a wrong choice between inch and
        // centimetre shows as well as a wrong number.
        EXPECT_EQ(resolution_in(c.out, out), c.out_res);
        // Several rows share the same names, so each one starts without files left by another.
        fs::remove(in);
        fs::remove(out);
    }
}

}  // namespace
