// One enlargement case through one row path, a given number of times: a program small enough
// that an emulator can count every instruction it runs (bench/count_instructions.sh).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qelscale.h"
#include "rows.h"
#include "scale_with_path.h"

// Checks the arguments, builds a repeatable pseudo-random source, then enlarges and releases it
// REPEATS times through the named row path. Setup runs once, so only the loop's share of the work
// grows with REPEATS. Exit status 2 means rejected arguments, 1 a failed enlargement.
int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PATH gray|color WIDTH HEIGHT REPEATS\n", argv[0]);
        return 2;
    }
    const qel::named_path* path = nullptr;
    for (const qel::named_path& p : qel::kRowPaths)
        if (std::strcmp(p.name, argv[1]) == 0)
            path = &p;
    const bool gray = std::strcmp(argv[2], "gray") == 0;
    const int w = std::atoi(argv[3]);
    const int h = std::atoi(argv[4]);
    const int repeats = std::atoi(argv[5]);
    // The null test must come first, since the next one dereferences path. atoi turns non-numeric
    // text into 0, which fails the size limits but passes as a repeat count: the loop is then
    // skipped and zero bytes are reported.
    if (path == nullptr || !qel::runs_here(path->path) || (!gray && std::strcmp(argv[2], "color") != 0) ||
        w < 3 || h < 3 || repeats < 0) {
        std::fprintf(stderr, "%s: no such case, or a path this processor does not run\n", argv[0]);
        return 2;
    }
    const int px = gray ? 1 : 3;
    // The benchmark's source: values that vary from sample to sample.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * px * static_cast<size_t>(h));
    uint32_t state = 12345;
    for (uint8_t& b : pixels) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a power-of-two congruential generator
        // repeat quickly.
        b = static_cast<uint8_t>(state >> 24);
    }
    image_desc src{};
    src.data = pixels.data();
    src.bits_per_pixel = 8 * px;
    src.line_bytes = w * px;
    // Bounds are inclusive: a width of 64 gives right = 63.
    src.right = w - 1;
    src.bottom = h - 1;
    const scale_request req{QEL_SCALE_DOUBLE, 0};
    int32_t image_bytes = 0;
    unsigned checksum = 0;
    for (int r = 0; r < repeats; ++r) {
        image_desc dst{};
        const int32_t rc = gray ? qel::scale_with<1>(path->path, &src, &req, &dst)
                                : qel::scale_with<3>(path->path, &src, &req, &dst);
        if (rc != QEL_OK) {
            std::fprintf(stderr, "%s: the enlargement failed\n", argv[0]);
            return 1;
        }
        image_bytes = dst.image_bytes;
        // Summing one byte from each result into the printed line keeps the output used; unsigned
        // overflow just wraps.
        checksum += dst.data[dst.image_bytes / 2];
        qel::release_result(&dst);
    }
    std::printf("%s %s %dx%d: %d result bytes, %d times (%u)\n", path->name, argv[2], w, h,
                image_bytes, repeats, checksum);
    return 0;
}
