// PNG through the tool: every kind, the colour chunks, memory in proportion to a file, and PNG's
// hostile files.
#include "tool_fixtures.h"

namespace {

using namespace tooltest;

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

}  // namespace
