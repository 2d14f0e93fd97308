// What each file-reader fuzz target does with one input: the bytes written to a scratch file
// and read page by page through the tool's reader, every row touched, each small page enlarged
// by the library and written in all four formats through the tool's writers, and the tool's
// promises checked on the way: a refusal is one line, a write leaves exactly its output behind,
// and a lossless output read back holds what was enlarged.
#pragma once

#include <qelscale.h>

#include "diagnostics.h"
#include "formats.h"
#include "output_file.h"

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

// Writes `l` in format `f` through its registry writer, as the tool writes it, checks that
// exactly that file is left, and reads it back through the format's reader; a lossless
// format's must hold what was written.
void write_and_check(const qeltool::format_record& f, const qeltool::layout& l)
{
    const std::string name = std::string("out.") + std::string(f.names.front());
    const std::string path = (scratch() / name).string();
    std::string problem;
    const bool written = qeltool::write_through_temp(path.c_str(), [&](FILE* file, std::string& why) {
        const std::unique_ptr<qeltool::picture_writer> writer = f.make_writer();
        return writer->begin(file, path.c_str(), 1, why) && writer->write_page(l, why) &&
               writer->finish(why);
    }, problem);
    if (!written) {
        expect_one_line(problem, name.c_str());
        fail(name.c_str(), ("could not be written: " + problem).c_str());
    }
    if (outputs_present() != std::set<std::string>{name})
        fail(name.c_str(), "was not the only file left by its write");
    const std::unique_ptr<picture_reader> reader = f.make_reader(true, false);
    picture back;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        fail(name.c_str(), "could not be opened");
    const bool read = reader->open(file, name.c_str(), back, problem) &&
                      reader->read_pixels(back, problem);
    std::fclose(file);
    if (!read)
        fail(name.c_str(), ("could not be read back: " + problem).c_str());
    if (reader->page_count() != 1)
        fail(name.c_str(), "read back with another page count");
    if (f.label != std::string("JPEG"))  // lossy
        expect_same(back, l, l.alpha.data != nullptr, name.c_str());
    fs::remove(path);
}

// Enlarges one page that has been read and writes it in every format.
void enlarge_and_write(picture& pic, const qeltool::format_record& in_format)
{
    packed color, alpha;
    split(pic, color, alpha);
    if (pic.width < 3 || pic.height < 3 || uint64_t(pic.width) * uint64_t(pic.height) > kMaxEnlargedPixels)
        return;
    result big, big_alpha;
    enlarge(color, big);
    if (alpha.p != 0)
        enlarge(alpha, big_alpha);

    for (const qeltool::format_record* f : qeltool::built_in_formats()) {
        qeltool::layout l;
        l.width = big.d.width;
        l.height = big.d.height;
        l.color = {big.d.data, big.d.line_bytes, color.p};
        l.bgr = pic.bgr;
        // As the tool writes: the alpha plane to a format that holds one, the metadata to an
        // output of the input's own format.
        if (alpha.p != 0 && f->holds_alpha)
            l.alpha = {big_alpha.d.data, big_alpha.d.line_bytes, 1};
        l.meta = f == &in_format ? &pic.meta : nullptr;
        write_and_check(*f, l);
    }
}

// The whole run for one input, through a reader of `in_format` that `make` returns.
int fuzz_reader(const uint8_t* data, size_t size, const qeltool::format_record& in_format)
{
    // The readers' warnings would cost more than their decoding; the refusals are checked.
    static const bool quiet = (qeltool::set_quiet(true), true);
    (void)quiet;
    const std::string in = (scratch() / "in").string();
    {
        std::ofstream out(in, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            fail("cannot write the input file");
    }
    const std::unique_ptr<picture_reader> reader = in_format.make_reader(true, false);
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
