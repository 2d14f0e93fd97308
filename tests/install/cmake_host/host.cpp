// A C++ host: enlarges a 3 x 3 color image through the installed library and checks a corner,
// then the same through the installed C++ header.
#include <qelscale.h>
#include <qelscale.hpp>

#include <cstdio>

int main()
{
    uint8_t pixels[27];
    for (int i = 0; i < 27; ++i)
        pixels[i] = static_cast<uint8_t>(i * 9);
    image_desc src{};
    src.data = pixels;
    src.bits_per_pixel = 24;
    src.line_bytes = 9;
    src.right = 2;
    src.bottom = 2;
    src.color_attr = 5;
    const scale_request req{QEL_SCALE_DOUBLE, 0};
    image_desc dst{};
    if (Qel_color_scale(&src, &req, &dst, nullptr) != QEL_OK) {
        std::fprintf(stderr, "Qel_color_scale failed\n");
        return 1;
    }
    // Pixel (1, 1) averages source pixels 0, 1, 3 and 4: (0 + 27 + 81 + 108) / 4 for sample 0.
    const bool ok = dst.line_bytes == 20 && dst.color_attr == 5 &&
                    dst.data[dst.line_bytes + 3] == 54;
    Qel_color_scale_free(nullptr, nullptr, &dst, nullptr);
    if (!ok) {
        std::fprintf(stderr, "unexpected result\n");
        return 1;
    }
    const qelscale::result r = qelscale::enlarge(qelscale::color_image(pixels, 3, 3, 9));
    if (r.row(1)[3] != 54 || r.row(1).size() != 18) {
        std::fprintf(stderr, "unexpected result through qelscale.hpp\n");
        return 1;
    }
    return 0;
}
