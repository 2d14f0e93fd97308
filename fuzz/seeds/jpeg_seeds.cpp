// JPEG seeds for the jpeg reader's fuzz target: gray and colour, every chroma sampling the
// reader meets, baseline, progressive (libjpeg's script, a refining one, one scan a component),
// restart markers, APP segments, densities, CMYK (refused), and files cut short.
#include "seeds.h"

#include "jpeg_fixture.h"

#include <stdexcept>

namespace seeds {

namespace {

// Gradients with blocks and a little noise, so that every band of coefficients is coded.
fixture::jpeg_data picture(int w, int h, int components, uint32_t seed)
{
    fixture::jpeg_data j;
    j.width = w;
    j.height = h;
    j.components = components;
    uint32_t state = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k) {
                state = state * 1664525u + 1013904223u;
                const int v = 30 + ((x / 4 + y / 3) % 3) * 60 + (x * 3 + y * (k + 2)) % 40 +
                              static_cast<int>((state >> 16) % 9);
                j.samples.push_back(static_cast<uint8_t>(v > 255 ? 255 : v));
            }
    return j;
}

fixture::bytes encoded(const fixture::jpeg_data& j)
{
    fixture::bytes file = fixture::encode_jpeg(j);
    if (file.empty())
        throw std::runtime_error("libjpeg refused a seed");
    return file;
}

}  // namespace

void make_jpeg_seeds(const std::filesystem::path& dir)
{
    struct variant {
        const char* name;
        int components;
        int h_samp, v_samp;
        bool progressive;
        int restart;
    };
    const variant variants[] = {
        {"gray", 1, 1, 1, false, 0},
        {"gray_progressive", 1, 1, 1, true, 0},
        {"gray_restart", 1, 1, 1, false, 2},
        {"color444", 3, 1, 1, false, 0},
        {"color420", 3, 2, 2, false, 0},
        {"color422", 3, 2, 1, false, 0},
        {"color440", 3, 1, 2, false, 0},
        {"color411", 3, 4, 1, false, 0},
        {"color420_progressive", 3, 2, 2, true, 0},
        {"color444_progressive", 3, 1, 1, true, 0},
        {"color420_restart", 3, 2, 2, false, 1},
        {"color422_progressive_restart", 3, 2, 1, true, 3},
    };
    for (const variant& v : variants) {
        fixture::jpeg_data j = picture(27, 19, v.components, 5u);
        j.h_samp = v.h_samp;
        j.v_samp = v.v_samp;
        j.progressive = v.progressive;
        j.restart_interval = v.restart;
        j.quality = 85;
        put(dir, std::string(v.name) + ".jpg", encoded(j));
    }

    // Scripts of scans: each component in a scan of its own (sequential), and a progression
    // that refines every band of coefficients bit by bit.
    fixture::jpeg_data by_component = picture(24, 16, 3, 6u);
    by_component.scans = {{{0}, 0, 63, 0, 0}, {{1}, 0, 63, 0, 0}, {{2}, 0, 63, 0, 0}};
    put(dir, "color_scan_per_component.jpg", encoded(by_component));
    fixture::jpeg_data refined = picture(24, 16, 1, 7u);
    refined.scans = {{{0}, 0, 0, 0, 2}, {{0}, 1, 9, 0, 2},  {{0}, 10, 63, 0, 1},
                     {{0}, 0, 0, 2, 1}, {{0}, 1, 9, 2, 1},  {{0}, 0, 0, 1, 0},
                     {{0}, 1, 63, 1, 0}};
    put(dir, "gray_refined_progressive.jpg", encoded(refined));
    fixture::jpeg_data flat = picture(16, 16, 1, 8u);
    flat.samples.assign(flat.samples.size(), 128);
    flat.scans = {{{0}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}};
    put(dir, "gray_repeated_scans.jpg", fixture::with_last_scan_repeated(encoded(flat), 12));

    // What the file carries besides its pixels: densities, no JFIF, APP1 and APP2 segments.
    fixture::jpeg_data dense = picture(13, 11, 3, 9u);
    dense.density_unit = 1;
    dense.x_density = 300;
    dense.y_density = 150;
    put(dir, "color_300dpi.jpg", encoded(dense));
    fixture::jpeg_data no_jfif = picture(13, 11, 1, 10u);
    no_jfif.jfif = false;
    put(dir, "gray_no_jfif.jpg", encoded(no_jfif));
    fixture::jpeg_data app = picture(13, 11, 3, 11u);
    const fixture::bytes exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    fixture::bytes icc = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    icc.resize(icc.size() + 128, 0);
    app.markers = {{0xE1, exif}, {0xE2, icc}};
    put(dir, "color_exif_icc.jpg", encoded(app));
    fixture::jpeg_data cmyk = picture(9, 7, 4, 12u);
    cmyk.jfif = false;
    put(dir, "cmyk.jpg", encoded(cmyk));

    // Cut short: in a scan's data, with an EOI after the cut, and between scans.
    const fixture::bytes whole = encoded(picture(27, 19, 3, 13u));
    put(dir, "color_cut.jpg", fixture::bytes(whole.begin(), whole.end() - 60));
    fixture::bytes cut_eoi(whole.begin(), whole.end() - 60);
    cut_eoi.insert(cut_eoi.end(), {0xFF, 0xD9});
    put(dir, "color_cut_eoi.jpg", cut_eoi);
    fixture::jpeg_data p = picture(27, 19, 3, 14u);
    p.progressive = true;
    const fixture::bytes progressive = encoded(p);
    const std::vector<size_t> scans = fixture::scan_offsets(progressive);
    if (scans.size() > 4) {
        fixture::bytes between(progressive.begin(),
                               progressive.begin() + static_cast<ptrdiff_t>(scans[4]));
        between.insert(between.end(), {0xFF, 0xD9});
        put(dir, "color_progressive_cut_between_scans.jpg", between);
    }
}

}  // namespace seeds
