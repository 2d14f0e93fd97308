// BMP seeds for the bmp reader's fuzz target: every bit depth and header variant the reader
// takes, palettes of grays and of colours, bottom-up and top-down, bit masks with and without
// alpha, and RLE8 and RLE4 with runs, indices as they are, moves and early ends. Each a few
// hundred bytes, all of them read by the tool.
#include "seeds.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bmp_fixture.h"

namespace seeds {

namespace {

// The same small pseudo-random pixels on every build.
struct generator {
    uint32_t state;
    int next(int range)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(range));
    }
};

struct array_kind {
    const char* name;
    int bits;
    uint32_t compression;  // 0 none, 3 bit fields, 6 bit fields with alpha
    uint32_t header_size;
    bool top_down;
    int entries;  // palette entries for 1-, 4- and 8-bit pixels
    bool gray;
    bool alpha;   // 32-bit: an alpha mask
};

// Pixels of indices (runs of equal ones now and then) or of samples, rows as the file holds
// them, and the palette or masks the kind needs.
fixture::bmp_data picture_of(const array_kind& k, int w, int h, uint32_t seed,
                             std::vector<bytes>& rows)
{
    fixture::bmp_data bmp;
    bmp.width = w;
    bmp.height = h;
    bmp.top_down = k.top_down;
    bmp.bits = k.bits;
    bmp.compression = k.compression;
    bmp.header_size = k.header_size;
    bmp.x_ppm = 2835;
    bmp.y_ppm = 2835;
    generator g{seed};
    if (k.bits <= 8) {
        bmp.colors_used = k.entries == (1 << k.bits) ? 0u : static_cast<uint32_t>(k.entries);
        for (int i = 0; i < k.entries; ++i) {
            const uint8_t v = static_cast<uint8_t>(k.gray ? i * 255 / std::max(1, k.entries - 1)
                                                          : g.next(256));
            bmp.palette.insert(bmp.palette.end(),
                               {v, static_cast<uint8_t>(k.gray ? v : g.next(256)),
                                static_cast<uint8_t>(k.gray ? v : g.next(256)), 0});
        }
    }
    if (k.compression == 3 || k.compression == 6 || (k.bits == 32 && k.header_size >= 56))
        bmp.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, k.alpha ? 0xFF000000u : 0u};
    if ((k.compression == 3 && k.header_size == 40) || k.header_size == 52)
        bmp.masks.resize(3);
    rows.clear();
    for (int y = 0; y < h; ++y) {
        bytes row;
        for (int x = 0; x < w; ++x) {
            if (k.bits <= 8) {
                row.push_back(static_cast<uint8_t>(x > 0 && g.next(3) == 0 ? row.back()
                                                                           : g.next(k.entries)));
                continue;
            }
            for (int s = 0; s < k.bits / 8; ++s)
                row.push_back(static_cast<uint8_t>(g.next(256)));
        }
        rows.push_back(row);
    }
    return bmp;
}

fixture::bmp_data array_file(const array_kind& k, int w, int h, uint32_t seed)
{
    std::vector<bytes> rows;
    fixture::bmp_data bmp = picture_of(k, w, h, seed, rows);
    for (const bytes& row : rows) {
        const bytes padded = fixture::padded_row(row, k.bits, w);
        bmp.pixels.insert(bmp.pixels.end(), padded.begin(), padded.end());
    }
    return bmp;
}

// An RLE file of `w` x `h` pixels whose codes are `rle` as they are.
fixture::bmp_data rle_file(int bits, int w, int h, int entries, bool gray, const bytes& rle)
{
    const array_kind k{"", bits, 0, 40, false, entries, gray, false};
    std::vector<bytes> rows;
    fixture::bmp_data bmp = picture_of(k, 1, 1, 7u, rows);
    bmp.width = w;
    bmp.height = h;
    bmp.compression = bits == 8 ? 1 : 2;
    bmp.pixels = rle;
    return bmp;
}

}  // namespace

void make_bmp_seeds(const std::filesystem::path& dir)
{
    const array_kind kinds[] = {
        {"gray1", 1, 0, 40, false, 2, true, false},
        {"palette1_topdown", 1, 0, 40, true, 2, false, false},
        {"palette1_one_entry", 1, 0, 40, false, 1, false, false},
        {"gray4", 4, 0, 40, false, 16, true, false},
        {"palette4_11", 4, 0, 40, false, 11, false, false},
        {"palette4_topdown_v4", 4, 0, 108, true, 16, false, false},
        {"gray8_identity", 8, 0, 40, false, 256, true, false},
        {"gray8_identity_topdown", 8, 0, 40, true, 256, true, false},
        {"gray8_own_palette", 8, 0, 40, false, 200, true, false},
        {"palette8_37_v5", 8, 0, 124, false, 37, false, false},
        {"palette8_v3", 8, 0, 56, false, 64, false, false},
        {"bgr24", 24, 0, 40, false, 0, false, false},
        {"bgr24_topdown", 24, 0, 40, true, 0, false, false},
        {"bgr24_v2", 24, 0, 52, false, 0, false, false},
        {"bgr24_v5", 24, 0, 124, false, 0, false, false},
        {"bgrx32", 32, 0, 40, false, 0, false, false},
        {"bgrx32_bitfields", 32, 3, 40, true, 0, false, false},
        {"bgrx32_v2_bitfields", 32, 3, 52, false, 0, false, false},
        {"bgra32_alpha_bitfields", 32, 6, 40, false, 0, false, true},
        {"bgra32_v3_alpha_bitfields", 32, 6, 56, true, 0, false, true},
        {"bgra32_v4_rgb", 32, 0, 108, true, 0, false, true},
        {"bgra32_v5_bitfields", 32, 3, 124, false, 0, false, true},
    };
    uint32_t seed = 1;
    for (const array_kind& k : kinds)
        put(dir, std::string(k.name) + ".bmp", fixture::encode_bmp(array_file(k, 13, 5, seed++)));
    // Widths at and past a 32-bit word of pixels, and the smallest picture the tool enlarges.
    put(dir, "gray1_33x3.bmp", fixture::encode_bmp(array_file(kinds[0], 33, 3, 40u)));
    put(dir, "bgr24_3x3.bmp", fixture::encode_bmp(array_file(kinds[11], 3, 3, 41u)));
    put(dir, "palette4_7x4.bmp", fixture::encode_bmp(array_file(kinds[4], 7, 4, 42u)));

    // RLE of every row, encoded as runs and stretches of indices as they are.
    const array_kind rle_kinds[] = {
        {"rle8", 8, 0, 40, false, 21, false, false},
        {"rle8_gray_v4", 8, 0, 108, false, 256, true, false},
        {"rle4", 4, 0, 40, false, 16, false, false},
        {"rle4_gray", 4, 0, 40, false, 9, true, false},
    };
    for (const array_kind& k : rle_kinds) {
        std::vector<bytes> rows;
        fixture::bmp_data bmp = picture_of(k, 17, 6, seed++, rows);
        bmp.compression = k.bits == 8 ? 1 : 2;
        bmp.pixels = fixture::rle_encode(rows, k.bits);
        put(dir, std::string(k.name) + ".bmp", fixture::encode_bmp(bmp));
    }
    // Codes written out: runs, a move right and up, indices as they are (odd counts padded),
    // ends of rows, an early end of the picture.
    put(dir, "rle8_escapes.bmp",
        fixture::encode_bmp(rle_file(8, 9, 7, 16, false,
                                     {3, 5, 0, 2, 2, 1, 0, 3, 7, 8, 9, 0, 0, 0, 2, 4, 0, 0, 9, 1,
                                      0, 0, 0, 2, 0, 2, 0, 4, 1, 2, 3, 4, 0, 1})));
    put(dir, "rle4_escapes.bmp",
        fixture::encode_bmp(rle_file(4, 9, 7, 16, false,
                                     {3, 0x56, 0, 2, 2, 1, 0, 3, 0x78, 0x90, 0, 0, 2, 0x44, 0, 0,
                                      9, 0x12, 0, 0, 0, 2, 0, 2, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1})));
    put(dir, "rle8_gray_moves.bmp",
        fixture::encode_bmp(rle_file(8, 12, 9, 256, true,
                                     {0, 2, 3, 2, 4, 200, 0, 2, 1, 3, 0, 4, 10, 20, 30, 40, 0,
                                      0, 12, 99, 0, 1})));
    put(dir, "rle4_ends_at_once.bmp", fixture::encode_bmp(rle_file(4, 5, 4, 16, true, {0, 1})));
}

}  // namespace seeds
