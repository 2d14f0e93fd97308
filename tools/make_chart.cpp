// make_chart: draws the bundled sample pictures, a gray and a color test chart, from integer
// arithmetic only, so every run on every machine draws the same pixels.
//
// Usage: make_chart FOLDER   (writes FOLDER/chart_gray.png and FOLDER/chart_color.png, the
//                             gray chart as FOLDER/chart_gray.bmp, and both as the two pages
//                             of FOLDER/charts.tif)
//
// The chart has what shows an enlargement's character: smooth gradients, a stepped wedge, rings
// that get finer up to one pixel, one-pixel lines and checkerboards, and small block letters.
#include "bmp_file.h"
#include "output_file.h"
#include "png_file.h"
#include "tiff_file.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 240;
constexpr int kHeight = 160;

// 5 x 7 block letters, one byte per row, the high bit of five on the left.
struct glyph {
    char c;
    uint8_t rows[7];
};
constexpr glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
};

// Whether the letter cell at (x, y) of `text`, drawn `scale` times, is ink.
bool text_ink(const char* text, int scale, int x, int y)
{
    if (x < 0 || y < 0)
        return false;
    const int cell_w = 6 * scale;  // five columns and one of spacing
    const int gx = x / cell_w;
    const int cx = (x % cell_w) / scale;
    const int cy = y / scale;
    if (cx >= 5 || cy >= 7 || gx >= static_cast<int>(std::string(text).size()))
        return false;
    for (const glyph& g : kFont) {
        if (g.c == text[gx])
            return ((g.rows[cy] >> (4 - cx)) & 1) != 0;
    }
    return false;
}

struct rgb {
    int r, g, b;
};

// Each part of the chart gives an intensity t (0..255) and the two colors it runs between in
// the color chart; the gray chart is t itself.
struct sample {
    int t;
    rgb dark, light;
};

sample chart_at(int x, int y)
{
    const rgb black{0, 0, 0}, white{255, 255, 255};
    // A one-pixel frame round the whole chart.
    if (x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1)
        return {0, black, white};
    // Top band: a smooth ramp, then a wedge of 16 steps.
    if (y < 16)
        return {(x - 1) * 255 / (kWidth - 3), {0, 0, 96}, {255, 224, 0}};
    if (y < 30)
        return {(x * 16 / kWidth) * 17, black, white};
    if (y < 96) {
        const int ly = y - 30;
        // Rings whose spacing shrinks outwards down to one pixel.
        if (x < 66) {
            const int dx = x - 33, dy = ly - 33;
            const int ring = ((dx * dx + dy * dy) >> 4) & 1;
            return {ring * 255, {0, 64, 160}, {255, 255, 192}};
        }
        // Lines: vertical ones 1, 2 and 3 pixels apart, horizontal ones, and a diagonal fan.
        if (x < 130) {
            const int lx = x - 66;
            if (ly < 22) {
                const int period = lx < 22 ? 2 : lx < 44 ? 3 : 4;
                return {lx % period == 0 ? 255 : 0, {96, 0, 0}, {255, 200, 200}};
            }
            if (ly < 44) {
                const int period = lx < 22 ? 2 : lx < 44 ? 3 : 4;
                return {(ly - 22) % period == 0 ? 255 : 0, {0, 80, 0}, {200, 255, 200}};
            }
            const int fy = ly - 44;
            const bool on = lx % 8 == fy % 8 || (lx + fy) % 11 == 0;
            return {on ? 255 : 32, {32, 0, 64}, {240, 240, 255}};
        }
        // Letters: large dark ones on light, small light ones on dark.
        const int tx = x - 136;
        if (ly < 34)
            return {text_ink("QELSCALE", 2, tx, ly - 8) ? 16 : 232, {128, 0, 0}, {255, 255, 224}};
        return {text_ink("0123456789", 1, tx, ly - 44) ? 240 : 40, {0, 32, 64}, {224, 255, 255}};
    }
    // Bottom: a vertical ramp with a horizontal one across it, then checkerboards of 1, 2 and
    // 4 pixels.
    if (x < 120) {
        const int v = (y - 96) * 255 / (kHeight - 98);
        const int h = (x - 1) * 255 / 118;
        return {(v * 3 + h) / 4, {0, 0, 0}, {255, 128, 0}};
    }
    const int lx = x - 120;
    const int cell = lx < 40 ? 1 : lx < 80 ? 2 : 4;
    const int on = ((lx / cell) + (y / cell)) & 1;
    return {on * 255, {0, 96, 96}, {255, 64, 255}};
}

uint8_t mix(int dark, int light, int t)
{
    return static_cast<uint8_t>(dark + (light - dark) * t / 255);
}

// The chart's samples, gray or RGB, rows packed.
std::vector<uint8_t> draw_chart(bool color)
{
    const int p = color ? 3 : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * static_cast<size_t>(p));
    uint8_t* out = pixels.data();
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const sample s = chart_at(x, y);
            if (!color) {
                *out++ = static_cast<uint8_t>(s.t);
                continue;
            }
            *out++ = mix(s.dark.r, s.light.r, s.t);
            *out++ = mix(s.dark.g, s.light.g, s.t);
            *out++ = mix(s.dark.b, s.light.b, s.t);
        }
    }
    return pixels;
}

qeltool::layout chart_layout(const std::vector<uint8_t>& pixels, bool color)
{
    const int p = color ? 3 : 1;
    qeltool::layout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.color = {pixels.data(), static_cast<ptrdiff_t>(kWidth) * p, p};
    // 72 dpi, which the enlargement turns into 144.
    layout.res = {true, 2835, 2835, qeltool::kUnitMetre};
    return layout;
}

bool written(bool ok, const std::string& path, const std::string& problem)
{
    if (!ok)
        std::fprintf(stderr, "make_chart: %s: %s\n", path.c_str(), problem.c_str());
    return ok;
}

bool write_charts(const std::string& folder)
{
    const std::vector<uint8_t> gray = draw_chart(false), color = draw_chart(true);
    std::string problem;
    for (const auto& [name, pixels, is_color] :
         {std::tuple{"chart_gray.png", &gray, false}, std::tuple{"chart_color.png", &color, true}}) {
        const std::string path = folder + "/" + name;
        if (!written(qeltool::write_png(path.c_str(), chart_layout(*pixels, is_color), problem),
                     path, problem))
            return false;
    }
    const std::string bmp = folder + "/chart_gray.bmp";
    if (!written(qeltool::write_bmp(bmp.c_str(), chart_layout(gray, false), problem), bmp, problem))
        return false;

    // Both charts as the pages of one TIFF, Deflate-compressed, at 72 per inch.
    const std::string tif = folder + "/charts.tif";
    qeltool::metadata deflate;
    deflate.tiff_compression = COMPRESSION_ADOBE_DEFLATE;
    const bool ok = qeltool::write_through_temp(tif.c_str(), [&](FILE* file, std::string& why) {
        qeltool::tiff_writer writer;
        if (!writer.begin(file, tif.c_str(), 2, why))
            return false;
        for (const auto& [pixels, is_color] : {std::pair{&gray, false}, std::pair{&color, true}}) {
            qeltool::layout layout = chart_layout(*pixels, is_color);
            layout.res = {true, 72, 72, qeltool::kUnitInch};
            layout.meta = &deflate;
            if (!writer.write_page(layout, why))
                return false;
        }
        return writer.finish(why);
    }, problem);
    return written(ok, tif, problem);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_chart FOLDER\n");
        return 2;
    }
    return write_charts(argv[1]) ? 0 : 1;
}
