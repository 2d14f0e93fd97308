// BMP fixtures for the tool's tests, written and read byte by byte.
#include "bmp_fixture.h"

#include <algorithm>
#include <cstddef>

namespace fixture {

namespace {

// Little-endian: byte i takes bits 8i to 8i + 7, so 0x0136 with n = 2 is stored as 36 01. Nothing
// grows here; the caller must have sized b to at least at + n bytes.
void put(bytes& b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get(const bytes& b, size_t at, int n)
{
    uint32_t v = 0;
    // Runs from the highest byte down, so that each shift makes room for the next lower one: the
    // inverse of put.
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<size_t>(i)];
    return v;
}

size_t stride_of(int width, int bits)
{
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31)
    // / 32 = 4 words, 16 bytes.
    return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32 * 4;
}

}  // namespace

bytes encode_bmp(const bmp_data& d)
{
    // Larger headers have room for the masks inside them, so only a 40-byte one pushes the palette
    // back: with three masks it starts at 14 + 40 + 12 = 66.
    const bool masks_after = d.header_size == 40 && !d.masks.empty();
    const size_t table = 14 + d.header_size + (masks_after ? 4 * d.masks.size() : 0);
    const size_t offset = table + d.palette.size();
    // Zero-filled, so the header fields not written below read as 0.
    bytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    put(b, 2, static_cast<uint32_t>(offset + d.pixels.size()), 4);
    put(b, 10, static_cast<uint32_t>(offset), 4);
    put(b, 14, d.header_size, 4);
    put(b, 18, static_cast<uint32_t>(d.width), 4);
    put(b, 22, static_cast<uint32_t>(d.top_down ? -d.height : d.height), 4);
    put(b, 26, 1, 2);
    put(b, 28, static_cast<uint32_t>(d.bits), 2);
    put(b, 30, d.compression, 4);
    put(b, 34, static_cast<uint32_t>(d.pixels.size()), 4);
    put(b, 38, static_cast<uint32_t>(d.x_ppm), 4);
    put(b, 42, static_cast<uint32_t>(d.y_ppm), 4);
    put(b, 46, d.colors_used, 4);
    for (size_t i = 0; i < d.masks.size(); ++i)
        put(b, 14 + 40 + 4 * i, d.masks[i], 4);
    if (d.header_size >= 108)
        put(b, 14 + 56, 0x73524742, 4);  // 'sRGB' colour space
    std::copy(d.palette.begin(), d.palette.end(), b.begin() + static_cast<ptrdiff_t>(table));
    b.insert(b.end(), d.pixels.begin(), d.pixels.end());
    return b;
}

bytes padded_row(const bytes& samples, int bits, int width)
{
    bytes row(stride_of(width, bits), 0);
    // Whole-byte samples are copied as they are; they must not exceed the stride.
    if (bits >= 8) {
        std::copy(samples.begin(), samples.end(), row.begin());
        return row;
    }
    const int per_byte = 8 / bits;
    for (int x = 0; x < width; ++x) {
        // The leftmost pixel goes into the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0. An index must fit its bits, or it would spill into its neighbour's.
        const int shift = 8 - bits * (x % per_byte + 1);
        row[static_cast<size_t>(x / per_byte)] |= static_cast<uint8_t>(samples[static_cast<size_t>(x)] << shift);
    }
    return row;
}

bytes rle_encode(const std::vector<bytes>& rows, int bits)
{
    bytes out;
    for (const bytes& row : rows) {
        const size_t w = row.size();
        size_t x = 0;
        while (x < w) {
            size_t run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x])
                ++run;
            // One or two leftover indices also go out as encoded runs, since absolute mode needs a
            // count of at least 3: after a zero byte, 0, 1 and 2 are escape codes.
            if (run >= 2 || w - x < 3) {
                out.push_back(static_cast<uint8_t>(run));
                out.push_back(static_cast<uint8_t>(bits == 8 ? row[x] : row[x] << 4 | row[x]));
                x += run;
                continue;
            }
            // Absolute mode up to the next pair of equal indices.
            size_t n = 1;
            // For 1 2 3 4 4 this stops at n = 3, leaving the pair to an encoded run. In RLE8 the
            // row becomes 00 03 01 02 03 00, 02 04, 00 00.
            while (x + n < w && n < 255 && !(x + n + 1 < w && row[x + n] == row[x + n + 1]))
                ++n;
            // Too short for absolute mode: one index goes out as a run of 1, and the scan resumes
            // at the next.
            if (n < 3) {
                out.push_back(1);
                out.push_back(static_cast<uint8_t>(bits == 8 ? row[x] : row[x] << 4));
                ++x;
                continue;
            }
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(n));
            bytes stored;
            for (size_t k = 0; k < n; ++k) {
                if (bits == 8)
                    stored.push_back(row[x + k]);
                else if (k % 2 == 0)
                    stored.push_back(static_cast<uint8_t>(row[x + k] << 4));
                else
                    stored.back() |= row[x + k];
            }
            // Absolute data is padded to an even number of bytes: five RLE4 indices take 3 bytes
            // and one of padding.
            if (stored.size() % 2 != 0)
                stored.push_back(0);
            out.insert(out.end(), stored.begin(), stored.end());
            x += n;
        }
        out.push_back(0);
        out.push_back(0);
    }
    // End of the picture, after the last row's own end-of-row code.
    out.push_back(0);
    out.push_back(1);
    return out;
}

// Expects a freshly constructed r, as rows are appended and padding_zero is only ever cleared. On
// failure the fields read so far stay set.
bool read_bmp(const bytes& b, bmp_read& r, std::string& problem)
{
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        problem = "not a BMP";
        return false;
    }
    const uint32_t offset = get(b, 10, 4);
    r.header_size = get(b, 14, 4);
    r.width = static_cast<int32_t>(get(b, 18, 4));
    const int32_t h = static_cast<int32_t>(get(b, 22, 4));
    r.top_down = h < 0;
    r.height = h < 0 ? -h : h;
    r.bits = static_cast<int>(get(b, 28, 2));
    r.compression = get(b, 30, 4);
    r.x_ppm = static_cast<int32_t>(get(b, 38, 4));
    r.y_ppm = static_cast<int32_t>(get(b, 42, 4));
    r.colors_used = get(b, 46, 4);
    if (get(b, 2, 4) != b.size()) {
        problem = "file size field " + std::to_string(get(b, 2, 4)) + ", file " + std::to_string(b.size());
        return false;
    }
    r.palette.assign(b.begin() + 14 + r.header_size, b.begin() + offset);
    const size_t stride = stride_of(r.width, r.bits);
    const size_t row_bytes = static_cast<size_t>(r.width) * static_cast<size_t>(r.bits / 8);
    // Demands an exact match, so trailing bytes are refused as well as a short array.
    if (offset + stride * static_cast<size_t>(r.height) != b.size()) {
        problem = "pixel array of the wrong size";
        return false;
    }
    for (int y = 0; y < r.height; ++y) {
        // Turns file order into top row first: with 3 rows stored bottom-up, y = 0 reads stored
        // row 2.
        const int stored = r.top_down ? y : r.height - 1 - y;
        const size_t at = offset + static_cast<size_t>(stored) * stride;
        r.rows.emplace_back(b.begin() + static_cast<ptrdiff_t>(at),
                            b.begin() + static_cast<ptrdiff_t>(at + row_bytes));
        // Nonzero padding is reported through the flag alone; the read still succeeds.
        for (size_t k = row_bytes; k < stride; ++k)
            r.padding_zero = r.padding_zero && b[at + k] == 0;
    }
    return true;
}

}  // namespace fixture
