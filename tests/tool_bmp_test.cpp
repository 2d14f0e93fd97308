// BMP through the tool: every kind and header variant, RLE, and hostile files.
#include "tool_fixtures.h"

namespace {

using namespace tooltest;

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

}  // namespace
