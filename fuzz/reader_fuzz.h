// What each file-reader fuzz target does with one input: the bytes written to a scratch file
// and read page by page through the tool's reader, every row touched, each small page enlarged
// by the library and written in all four formats through the tool's writers, and the tool's
// promises checked on the way: a refusal is one line, a write leaves exactly its output behind,
// and a lossless output read back holds what was enlarged.
#pragma once

#include <qelscale.h>

#include "bmp_file.h"
#include "jpeg_file.h"
#include "output_file.h"
#include "png_file.h"
#include "tiff_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A broken promise names itself and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* what, const char* detail = "")
{
    std::fprintf(stderr, "reader fuzz: %s %s\n", what, detail);
    std::abort();
}

void expect(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

using qeltool::file_format;
using qeltool::picture;
using qeltool::picture_reader;

// Large enough for every reader's paths, small enough to keep an execution short: a picture
// of more pixels is refused from its header like one past --max-pixels. Only pages of at most
// kMaxEnlargedPixels are enlarged and written; the others are read and touched.
constexpr uint64_t kMaxReadPixels = uint64_t{1} << 20;
constexpr uint64_t kMaxEnlargedPixels = uint64_t{1} << 14;
constexpr int kMaxScans = 20;
constexpr int kMaxPages = 3;

// One scratch folder per process, removed at exit.
const fs::path& scratch()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "qel_reader_fuzz_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            fail("cannot make a scratch folder");
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(scratch(), ignored);
        });
        return fs::path(pattern);
    }();
    return dir;
}

void expect_one_line(const std::string& problem, const char* what)
{
    if (problem.empty() || problem.find_first_of("\r\n") != std::string::npos)
        fail(what, ("gave a message that is not one line: [" + problem + "]").c_str());
}

// The files in the scratch folder other than the input.
std::set<std::string> outputs_present()
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch()))
        if (e.path().filename() != "in")
            names.insert(e.path().filename().string());
    return names;
}

// A tightly packed plane of `p` samples per pixel.
struct packed {
    int width = 0, height = 0, p = 0;
    std::vector<uint8_t> samples;
};

// Splits the picture's samples into its colour plane (1 or 3 samples, in the picture's order)
// and, when it has one, its alpha plane; every row is touched on the way.
void split(const picture& pic, packed& color, packed& alpha)
{
    const int c = pic.channels;
    const int p = c >= 3 ? 3 : 1;
    color = {pic.width, pic.height, p, {}};
    alpha = {pic.width, pic.height, (c == 2 || c == 4) ? 1 : 0, {}};
    color.samples.reserve(size_t(pic.width) * size_t(pic.height) * size_t(p));
    for (int y = 0; y < pic.height; ++y) {
        const uint8_t* row = pic.origin + ptrdiff_t{y} * pic.pitch;
        for (int x = 0; x < pic.width; ++x) {
            const uint8_t* px = row + ptrdiff_t{x} * c;
            color.samples.insert(color.samples.end(), px, px + p);
            if (alpha.p != 0)
                alpha.samples.push_back(px[c - 1]);
        }
    }
}

// A library result, given back when it goes.
struct result {
    image_desc d{};
    ~result() { Qel_gray_scale_free(nullptr, nullptr, &d, nullptr); }
};

void enlarge(const packed& in, result& out)
{
    image_desc src{};
    src.data = const_cast<uint8_t*>(in.samples.data());
    src.bits_per_pixel = in.p * 8;
    src.line_bytes = in.width * in.p;
    src.width = in.width;
    src.height = in.height;
    src.right = in.width - 1;
    src.bottom = in.height - 1;
    const scale_request req{QEL_SCALE_DOUBLE, 0};
    const int32_t code = in.p == 3 ? Qel_color_scale(&src, &req, &out.d, nullptr)
                                   : Qel_gray_scale(&src, &req, &out.d, nullptr);
    expect(code == QEL_OK, "the library refused a page of at least 3 x 3 pixels");
}

// Sample k of a 1- or 3-sample pixel in red, green, blue order.
uint8_t rgb_sample(const uint8_t* px, int p, bool bgr, int k)
{
    return p == 3 && bgr ? px[2 - k] : px[k];
}

// Whether `back`, read from a lossless output of `l`, holds its samples: the colour plane,
// and the alpha plane when `with_alpha`.
void expect_same(const picture& back, const qeltool::layout& l, bool with_alpha, const char* what)
{
    const int p = l.color.pixel_bytes;
    const int back_p = back.channels >= 3 ? 3 : 1;
    if (back.width != l.width || back.height != l.height || back_p != p ||
        (with_alpha && back.channels != p + 1))
        fail(what, "read back with another size or kind");
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
            const uint8_t* want = l.color.data + ptrdiff_t{y} * l.color.pitch + ptrdiff_t{x} * p;
            const uint8_t* got =
                back.origin + ptrdiff_t{y} * back.pitch + ptrdiff_t{x} * back.channels;
            for (int k = 0; k < p; ++k)
                if (rgb_sample(want, p, l.bgr, k) != rgb_sample(got, p, back.bgr, k))
                    fail(what, "read back with other samples");
            if (with_alpha && l.alpha.data[ptrdiff_t{y} * l.alpha.pitch + x] != got[p])
                fail(what, "read back with another alpha");
        }
}

// Writes `l` as `name` through `write`, checks that exactly that file is left, and, for a
// lossless format, reads it back through `reader` and compares.
template <typename Write>
void write_and_check(const char* name, const qeltool::layout& l, Write write,
                     std::unique_ptr<picture_reader> reader, bool with_alpha)
{
    const std::string path = (scratch() / name).string();
    std::string problem;
    if (!write(path.c_str(), l, problem)) {
        expect_one_line(problem, name);
        fail(name, ("could not be written: " + problem).c_str());
    }
    if (outputs_present() != std::set<std::string>{name})
        fail(name, "was not the only file left by its write");
    picture back;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        fail(name, "could not be opened");
    const bool read = reader->open(file, name, back, problem) && reader->read_pixels(back, problem);
    std::fclose(file);
    if (!read)
        fail(name, ("could not be read back: " + problem).c_str());
    if (reader->page_count() != 1)
        fail(name, "read back with another page count");
    if (name != std::string("out.jpg"))
        expect_same(back, l, with_alpha, name);
    fs::remove(path);
}

bool write_tiff(const char* path, const qeltool::layout& l, std::string& problem)
{
    return qeltool::write_through_temp(path, [&](FILE* file, std::string& why) {
        qeltool::tiff_writer writer;
        return writer.begin(file, path, 1, why) && writer.write_page(l, why) && writer.finish(why);
    }, problem);
}

// Enlarges one page that has been read and writes it in every format.
void enlarge_and_write(picture& pic, file_format in_format)
{
    packed color, alpha;
    split(pic, color, alpha);
    if (pic.width < 3 || pic.height < 3 || uint64_t(pic.width) * uint64_t(pic.height) > kMaxEnlargedPixels)
        return;
    result big, big_alpha;
    enlarge(color, big);
    if (alpha.p != 0)
        enlarge(alpha, big_alpha);

    qeltool::layout l;
    l.width = big.d.width;
    l.height = big.d.height;
    l.color = {big.d.data, big.d.line_bytes, color.p};
    l.bgr = pic.bgr;
    if (alpha.p != 0)
        l.alpha = {big_alpha.d.data, big_alpha.d.line_bytes, 1};
    const bool has_alpha = alpha.p != 0;
    // The metadata goes to an output of the input's own format, as the tool copies it.
    const auto meta_for = [&](file_format f) { return f == in_format ? &pic.meta : nullptr; };

    l.meta = meta_for(file_format::png);
    write_and_check("out.png", l, qeltool::write_png, std::make_unique<qeltool::png_reader>(),
                    has_alpha);
    l.meta = meta_for(file_format::tiff);
    write_and_check("out.tif", l, write_tiff, std::make_unique<qeltool::tiff_reader>(true),
                    has_alpha);
    // BMP and JPEG hold no alpha: the tool writes the colour plane alone.
    qeltool::layout opaque = l;
    opaque.alpha = {};
    opaque.meta = meta_for(file_format::bmp);
    write_and_check("out.bmp", opaque, qeltool::write_bmp, std::make_unique<qeltool::bmp_reader>(),
                    false);
    opaque.meta = meta_for(file_format::jpeg);
    write_and_check("out.jpg", opaque, qeltool::write_jpeg, std::make_unique<qeltool::jpeg_reader>(),
                    false);
}

// The whole run for one input, through a reader of `in_format` that `make` returns.
template <typename Make>
int fuzz_reader(const uint8_t* data, size_t size, file_format in_format, Make make)
{
    const std::string in = (scratch() / "in").string();
    {
        std::ofstream out(in, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            fail("cannot write the input file");
    }
    std::unique_ptr<picture_reader> reader = make();
    reader->limits.max_pixels = kMaxReadPixels;
    reader->limits.max_scans = kMaxScans;
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(in.c_str(), "rb"), std::fclose);
    if (!file)
        fail("cannot open the input file");
    picture pic;
    std::string problem;
    if (!reader->open(file.get(), "in", pic, problem)) {
        expect_one_line(problem, "open");
        return 0;
    }
    const int pages = reader->page_count();
    expect(pages >= 1, "an open file has no page");
    for (int page = 0; page < pages && page < kMaxPages; ++page) {
        if (page > 0 && !reader->open_next(pic, problem)) {
            expect_one_line(problem, "open_next");
            break;
        }
        expect(pic.width > 0 && pic.height > 0 && pic.channels >= 1 && pic.channels <= 4,
               "an open page has no size or kind");
        if (!reader->read_pixels(pic, problem)) {
            expect_one_line(problem, "read_pixels");
            break;
        }
        enlarge_and_write(pic, in_format);
        expect(outputs_present().empty(), "a file was left behind");
    }
    return 0;
}

}  // namespace
