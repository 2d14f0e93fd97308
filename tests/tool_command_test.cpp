// The tool's command line: options, errors and their statuses, signals, help, version, the
// bundled sample and the README's commands.
#include "tool_fixtures.h"

namespace {

using namespace tooltest;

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
