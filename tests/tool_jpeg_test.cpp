// JPEG through the tool: every kind, the copied segments, scans, and files that end early.
#include "tool_fixtures.h"

namespace {

using namespace tooltest;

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

}  // namespace
