// BMP reading and writing for the qelscale tool, with every header field checked against the
// file's real size before anything of the picture's size is allocated.
#include "bmp_file.h"
#include "output_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace qeltool {

namespace {

constexpr int kFileHeaderBytes = 14;
constexpr int kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

// Each byte is widened to uint32_t before its shift, because a plain int would shift a top byte of
// 128 or more into the sign bit. The bytes 36 04 00 00 (hex) give 0x436 = 1078. The caller must
// have four readable bytes at p; no alignment is needed.
uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// For the fields that carry a sign: a stored height of 0xFFFFFF9C comes out as -100, which open()
// takes as a top-down picture 100 rows high.
int32_t le32s(const uint8_t* p)
{
    return static_cast<int32_t>(le32(p));
}

int le16(const uint8_t* p)
{
    return p[0] | p[1] << 8;
}

// Stores the low 16 bits of v and drops the rest, which lets put32 pass its whole value for the
// first half: 0x12345678 is written as 78 56, then 34 12.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Meant for a size that open() has already accepted: the default branch is then reached by 124
// alone.
const char* header_name(uint32_t size)
{
    switch (size) {
    case 40: return "BITMAPINFOHEADER";
    case 52: return "BITMAPV2INFOHEADER";
    case 56: return "BITMAPV3INFOHEADER";
    case 108: return "BITMAPV4HEADER";
    default: return "BITMAPV5HEADER";
    }
}

// A row of the file's pixel array: whole 32-bit words.
uint64_t stride_of(uint32_t width, int bits)
{
    return (uint64_t{width} * static_cast<uint64_t>(bits) + 31) / 32 * 4;
}

// x and y count from the picture's top left corner, whatever order the file stores its rows in,
// because read_pixels() walks the rows from the top down.
std::string palette_problem(int x, int y, int index, int size)
{
    return "corrupt BMP (pixel " + std::to_string(x) + "," + std::to_string(y) +
           " has palette index " + std::to_string(index) + ", past the end of its " +
           std::to_string(size) + "-entry palette)";
}

// Index of pixel x of a row of 1-, 4- or 8-bit indices.
int index_at(const uint8_t* row, int bits, int x)
{
    if (bits == 8)
        return row[x];
    // The leftmost pixel sits in the highest bits of its byte. For 4-bit data x = 0 shifts by 4
    // and x = 1 by 0; for 1-bit data x = 10 reads byte 1 shifted by 8 - (2 + 1) = 5. The mask then
    // removes the pixels further left.
    const int per_byte = 8 / bits;
    const int shift = 8 - bits * (x % per_byte + 1);
    return (row[x / per_byte] >> shift) & ((1 << bits) - 1);
}

// The pixels an RLE file may leave unset: the codes that skip pixels (a move, the end of a row
// or of the picture) cost two or four bytes however many they pass, yet each pixel they pass
// costs the decoded picture and its enlargement as much as one a run sets. A file may leave a
// 2048 x 2048 picture's worth of pixels unset and 1024 more for each byte of its codes, about
// the most that a byte of a Deflate stream stands for; a denser one is refused before anything
// of its picture's size is allocated, so that what it costs stays in proportion to what it holds.
constexpr uint64_t kRleUnsetFloor = uint64_t{1} << 22;
constexpr uint64_t kRleUnsetPerByte = 1024;

// Walks RLE8 or RLE4 data whose rows come in file order (the bottom row first), calling
// set(x, y, count, index) for each code that sets `count` pixels of row y from column x, with
// index(k) the palette index of its k-th pixel. Positions are 64-bit, so that a width near 2^31
// cannot overflow them. Returns the bytes up to the end-of-picture code in `used`.
template <class Set>
bool walk_rle(const uint8_t* in, size_t size, int bits, int64_t width, int64_t height, Set&& set,
              size_t& used, std::string& problem)
{
    const auto truncated = [&] {
        problem = "truncated BMP (the RLE data ends before its end-of-picture code)";
        return false;
    };
    const auto past_row = [&](int64_t y) {
        problem = "corrupt BMP (an RLE run passes the end of row " + std::to_string(height - 1 - y) +
                  ")";
        return false;
    };
    size_t i = 0;
    int64_t x = 0, y = 0;
    while (true) {
        if (i + 2 > size)
            return truncated();
        const int count = in[i], value = in[i + 1];
        i += 2;
        if (count > 0) {  // `count` pixels of one index, or of two alternating ones (RLE4)
            if (y >= height || x + count > width)
                return past_row(y);
            const int even = bits == 8 ? value : value >> 4, odd = bits == 8 ? value : value & 15;
            if (!set(x, y, count, [=](int k) { return k % 2 == 0 ? even : odd; }))
                return false;
            x += count;
            continue;
        }
        if (value == 0) {  // end of row
            x = 0;
            ++y;
        } else if (value == 1) {  // end of picture
            used = i;
            return true;
        } else if (value == 2) {  // move right and up
            if (i + 2 > size)
                return truncated();
            x += in[i];
            y += in[i + 1];
            i += 2;
            if (x > width || y > height) {
                problem = "corrupt BMP (an RLE move leaves the picture)";
                return false;
            }
        } else {  // `value` indices as they are, padded to 16 bits
            const size_t stored = bits == 8 ? static_cast<size_t>(value)
                                            : (static_cast<size_t>(value) + 1) / 2;
            if (y >= height || x + value > width)
                return past_row(y);
            if (i + stored > size)
                return truncated();
            const uint8_t* at = in + i;
            const auto index = [=](int k) {
                return bits == 8 ? at[k] : (k % 2 == 0 ? at[k / 2] >> 4 : at[k / 2] & 15);
            };
            if (!set(x, y, value, index))
                return false;
            x += value;
            i += (stored + 1) / 2 * 2;
        }
    }
}

}  // namespace

bmp_reader::~bmp_reader() = default;

// The bit masks, from where the header's variant puts them: after a BITMAPINFOHEADER as many
// as the compression names (three, or four with alpha); in the header from the V2 header on,
// which holds red, green and blue, and from the V3 header on alpha too. `table_at` moves past
// masks that follow the header.
bool bmp_reader::read_masks(const uint8_t* info, uint32_t info_size, size_t got,
                            int64_t& table_at, std::string& problem)
{
    const bool fields = compression_ == kBiBitfields || compression_ == kBiAlphaBitfields;
    // A V2 header with an alpha mask has no place for it: a file may put it after the header
    // or nowhere, so it is refused.
    if (fields) {
        const int mask_count = compression_ == kBiAlphaBitfields ? 4 : 3;
        if (info_size == 52 && mask_count == 4) {
            problem = "BMP files with a BITMAPV2INFOHEADER and an alpha bit mask are not supported "
                      "(the header has no place for it)";
            return false;
        }
        const uint8_t* m = info + 40;
        if (info_size == 40) {
            table_at += 4 * mask_count;
            if (static_cast<int64_t>(got) < table_at) {
                problem = "truncated BMP (the file ends in its bit masks)";
                return false;
            }
        }
        const int in_file = info_size == 40 ? mask_count : (info_size == 52 ? 3 : 4);
        for (int k = 0; k < 4; ++k)
            masks_[k] = k < in_file ? le32(m + 4 * k) : 0;
        if (masks_[0] != 0x00FF0000 || masks_[1] != 0x0000FF00 || masks_[2] != 0x000000FF ||
            (masks_[3] != 0 && masks_[3] != 0xFF000000)) {
            problem = "BMP files with bit masks other than 8 bits per sample in blue, green, "
                      "red, alpha order are not supported";
            return false;
        }
        alpha_ = masks_[3] == 0xFF000000;
    } else if (bits_ == 32 && info_size >= 56) {
        // A V3 to V5 header says in its alpha mask whether the fourth byte is alpha.
        alpha_ = le32(info + 52) == 0xFF000000;
    }
    return true;
}

// The palette of a file of 8 bits a pixel or fewer, `colors_used` entries (all, if 0) from
// `table_at`, each checked to lie before the pixels.
bool bmp_reader::read_palette(int64_t table_at, uint32_t colors_used, std::string& problem)
{
    const uint32_t most = 1u << bits_;
    if (colors_used > most) {
        problem = "corrupt BMP (a palette of " + std::to_string(colors_used) + " entries for " +
                  std::to_string(bits_) + "-bit pixels)";
        return false;
    }
    palette_size_ = static_cast<int>(colors_used == 0 ? most : colors_used);
    const int64_t palette_end = table_at + 4 * int64_t{palette_size_};
    if (palette_end > file_size_) {
        problem = "truncated BMP (its " + std::to_string(palette_size_) +
                  "-entry palette passes the end of the file)";
        return false;
    }
    if (palette_end > int64_t{offset_}) {
        problem = "corrupt BMP (its palette runs into the pixels at byte " +
                  std::to_string(offset_) + ")";
        return false;
    }
    if (std::fseek(file_, static_cast<long>(table_at), SEEK_SET) != 0 ||
        std::fread(palette_, 4, static_cast<size_t>(palette_size_), file_) !=
            static_cast<size_t>(palette_size_)) {
        problem = "cannot read: " + errno_text(errno);
        return false;
    }
    gray_palette_ = true;
    for (int i = 0; i < palette_size_; ++i)
        gray_palette_ = gray_palette_ && palette_[i][0] == palette_[i][1] &&
                        palette_[i][1] == palette_[i][2];
    return true;
}

// Whether the pixels lie where the header says: after the tables, and an uncompressed array
// whole within the file.
bool bmp_reader::pixels_in_file(int64_t table_at, bool rle, std::string& problem) const
{
    if (int64_t{offset_} < table_at || int64_t{offset_} > file_size_) {
        problem = "corrupt BMP (its pixels are said to start at byte " + std::to_string(offset_) +
                  " of a " + std::to_string(file_size_) + "-byte file)";
        return false;
    }
    if (!rle) {
        // At most (2^33 - 4) x (2^31 - 1) bytes: in 64 bits unsigned, checked all the same.
        uint64_t needed = 0;
        const bool fits = !__builtin_mul_overflow(stride_of(static_cast<uint32_t>(width_), bits_),
                                                  static_cast<uint64_t>(height_), &needed);
        if (!fits || needed > static_cast<uint64_t>(file_size_ - int64_t{offset_})) {
            problem = "truncated BMP (its pixels need " + std::to_string(needed) +
                      " bytes from byte " + std::to_string(offset_) + ", the file has " +
                      std::to_string(file_size_ - int64_t{offset_}) + ")";
            return false;
        }
    } else if (int64_t{offset_} >= file_size_) {
        problem = "truncated BMP (the file ends before its RLE data)";
        return false;
    }
    return true;
}

bool bmp_reader::open(FILE* file, const char* name, picture& pic, std::string& problem)
{
    (void)name;  // the reader gives no warnings
    file_ = file;
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = S_ISDIR(st.st_mode) ? "cannot read: Is a directory" : "cannot read: not a file";
        return false;
    }
    file_size_ = static_cast<long>(st.st_size);
    // The file header, the largest info header and three or four masks after a short one.
    uint8_t h[kFileHeaderBytes + 124 + 16] = {};
    const size_t got = std::fread(h, 1, sizeof h, file_);
    if (got < sizeof h && std::ferror(file_) != 0) {
        problem = "cannot read: " + errno_text(errno);
        return false;
    }
    if (got < 2 || h[0] != 'B' || h[1] != 'M') {
        problem = "not a BMP file";
        return false;
    }
    if (got < kFileHeaderBytes + 4) {
        problem = "truncated BMP (the file ends in its header)";
        return false;
    }
    offset_ = le32(h + 10);
    const uint8_t* info = h + kFileHeaderBytes;
    const uint32_t info_size = le32(info);
    if (info_size == 12) {
        problem = "BMP files with the old 12-byte core header are not supported";
        return false;
    }
    if (info_size != 40 && info_size != 52 && info_size != 56 && info_size != 108 &&
        info_size != 124) {
        problem = "corrupt BMP (an info header of " + std::to_string(info_size) + " bytes)";
        return false;
    }
    if (got < kFileHeaderBytes + info_size) {
        problem = "truncated BMP (the file ends in its header)";
        return false;
    }
    const int32_t width = le32s(info + 4);
    const int32_t height = le32s(info + 8);
    const int planes = le16(info + 12);
    bits_ = le16(info + 14);
    compression_ = static_cast<int>(le32(info + 16));
    const int32_t x_ppm = le32s(info + 24), y_ppm = le32s(info + 28);
    const uint32_t colors_used = le32(info + 32);
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        problem = "corrupt BMP (" + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels)";
        return false;
    }
    if (planes != 1) {
        problem = "corrupt BMP (" + std::to_string(planes) + " planes)";
        return false;
    }
    top_down_ = height < 0;
    width_ = width;
    height_ = top_down_ ? -height : height;
    const bool rle = compression_ == kBiRle8 || compression_ == kBiRle4;
    const bool fields = compression_ == kBiBitfields || compression_ == kBiAlphaBitfields;
    if (bits_ == 16 || (bits_ == 32 && !(compression_ == kBiRgb || fields)) ||
        (bits_ != 16 && bits_ != 32 && fields)) {
        problem = "BMP files of " + std::to_string(bits_) + "-bit pixels with compression " +
                  std::to_string(compression_) + " are not supported";
        return false;
    }
    if (bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 24 && bits_ != 32) {
        problem = "corrupt BMP (" + std::to_string(bits_) + " bits per pixel)";
        return false;
    }
    if (!(compression_ == kBiRgb || fields || (compression_ == kBiRle8 && bits_ == 8) ||
          (compression_ == kBiRle4 && bits_ == 4))) {
        problem = "BMP files of " + std::to_string(bits_) + "-bit pixels with compression " +
                  std::to_string(compression_) + " are not supported";
        return false;
    }
    if (rle && top_down_) {
        problem = "corrupt BMP (a top-down picture cannot be RLE-compressed)";
        return false;
    }

    int64_t table_at = kFileHeaderBytes + info_size;
    if (!read_masks(info, info_size, got, table_at, problem) ||
        (bits_ <= 8 && !read_palette(table_at, colors_used, problem)) ||
        !pixels_in_file(table_at, rle, problem))
        return false;

    pic.width = width_;
    pic.height = height_;
    pic.channels = bits_ <= 8 ? (gray_palette_ ? 1 : 3) : (alpha_ ? 4 : 3);
    if (!size_allowed(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_), pic.channels,
                      limits, problem))
        return false;
    if (x_ppm > 0 && y_ppm > 0)
        pic.res = {true, static_cast<uint32_t>(x_ppm), static_cast<uint32_t>(y_ppm), kUnitMetre};
    std::string kind = std::to_string(bits_) + "-bit";
    if (bits_ <= 8)
        kind += gray_palette_ ? " gray palette" : " palette";
    else if (alpha_)
        kind += " with alpha";
    if (rle)
        kind += compression_ == kBiRle8 ? ", RLE8" : ", RLE4";
    kind += top_down_ ? ", top-down, " : ", bottom-up, ";
    pic.stored_kind = kind + header_name(info_size);
    return true;
}

bool bmp_reader::read_pixels(picture& pic, std::string& problem)
{
    if (std::fseek(file_, static_cast<long>(offset_), SEEK_SET) != 0) {
        problem = "cannot read: " + errno_text(errno);
        return false;
    }
    const bool ok = compression_ == kBiRle8 || compression_ == kBiRle4 ? read_rle(pic, problem)
                                                                       : read_array(pic, problem);
    file_ = nullptr;  // the caller's
    return ok;
}

bool bmp_reader::read_array(picture& pic, std::string& problem)
{
    const int w = width_, h = height_;
    // The file's rows, with the picture's top row at `top` and `step` bytes to the next row
    // down. open() has checked the file against their size.
    const uint64_t stride = stride_of(static_cast<uint32_t>(w), bits_);
    const size_t size = static_cast<size_t>(stride * static_cast<uint64_t>(h));
    byte_buffer stored(static_cast<uint8_t*>(std::malloc(size)));
    if (!stored) {
        problem = "not enough memory to decode it";
        return false;
    }
    if (std::fread(stored.get(), 1, size, file_) != size) {
        problem = std::ferror(file_) != 0 ? "cannot read: " + errno_text(errno)
                                          : "truncated BMP (the file ends in its pixels)";
        return false;
    }
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(stride);
    const ptrdiff_t step = top_down_ ? pitch : -pitch;
    uint8_t* top = top_down_ ? stored.get() : stored.get() + pitch * (h - 1);

    pic.bgr = false;
    if (bits_ == 24 || (bits_ == 32 && alpha_)) {
        // As the file holds them: blue, green, red (and alpha).
        pic.origin = top;
        pic.pitch = step;
        pic.bgr = true;
        pic.pixels = std::move(stored);
    } else if (bits_ == 32) {
        // Blue, green, red and an unused byte: each row packed to three bytes a pixel where
        // it lies, front to back.
        for (int y = 0; y < h; ++y) {
            uint8_t* row = top + static_cast<ptrdiff_t>(y) * step;
            for (ptrdiff_t x = 0; x < w; ++x)
                for (ptrdiff_t k = 0; k < 3; ++k)
                    row[3 * x + k] = row[4 * x + k];
        }
        pic.origin = top;
        pic.pitch = step;
        pic.bgr = true;
        pic.pixels = std::move(stored);
    } else if (gray_palette_ && bits_ == 8) {
        // Each index replaced by its gray value where it lies: no copy of the pixels.
        for (int y = 0; y < h; ++y) {
            uint8_t* row = top + static_cast<ptrdiff_t>(y) * step;
            for (int x = 0; x < w; ++x) {
                if (row[x] >= palette_size_) {
                    problem = palette_problem(x, y, row[x], palette_size_);
                    return false;
                }
                row[x] = palette_[row[x]][0];
            }
        }
        pic.origin = top;
        pic.pitch = step;
        pic.pixels = std::move(stored);
    } else {
        const int p = gray_palette_ ? 1 : 3;
        byte_buffer out(static_cast<uint8_t*>(
            std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(p))));
        if (!out) {
            problem = "not enough memory to decode it";
            return false;
        }
        uint8_t* o = out.get();
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = top + static_cast<ptrdiff_t>(y) * step;
            for (int x = 0; x < w; ++x) {
                const int i = index_at(row, bits_, x);
                if (i >= palette_size_) {
                    problem = palette_problem(x, y, i, palette_size_);
                    return false;
                }
                if (p == 1) {
                    *o++ = palette_[i][0];
                } else {
                    *o++ = palette_[i][2];
                    *o++ = palette_[i][1];
                    *o++ = palette_[i][0];
                }
            }
        }
        pic.origin = out.get();
        pic.pitch = static_cast<ptrdiff_t>(w) * p;
        pic.pixels = std::move(out);
    }
    return true;
}

bool bmp_reader::read_rle(picture& pic, std::string& problem)
{
    const int w = width_, h = height_;
    // The RLE data is at most the rest of the file, which its size has been checked against.
    const size_t size = static_cast<size_t>(file_size_ - static_cast<long>(offset_));
    byte_buffer data(static_cast<uint8_t*>(std::malloc(size)));
    if (!data) {
        problem = "not enough memory to decode it";
        return false;
    }
    if (std::fread(data.get(), 1, size, file_) != size) {
        problem = std::ferror(file_) != 0 ? "cannot read: " + errno_text(errno)
                                          : "truncated BMP (the file ends in its RLE data)";
        return false;
    }
    file_ = nullptr;

    // Every code judged first, its runs and palette indices, and the pixels it leaves unset
    // counted: a file is refused before anything of its picture's size is allocated.
    uint64_t set_pixels = 0;
    size_t used = 0;
    const auto judge = [&](int64_t x, int64_t y, int count, const auto& index) {
        for (int k = 0; k < count; ++k) {
            const int i = index(k);
            if (i >= palette_size_) {
                problem = palette_problem(static_cast<int>(x + k), static_cast<int>(h - 1 - y), i,
                                          palette_size_);
                return false;
            }
        }
        set_pixels += static_cast<uint64_t>(count);
        return true;
    };
    if (!walk_rle(data.get(), size, bits_, w, h, judge, used, problem))
        return false;
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    // Each pixel is set at most once: the codes only move forward.
    const uint64_t unset = pixels - set_pixels;
    if (unset > kRleUnsetFloor + kRleUnsetPerByte * used) {
        problem = "BMP RLE data too sparse (its " + std::to_string(used) + " bytes of codes set " +
                  std::to_string(set_pixels) + " of " + std::to_string(pixels) +
                  " pixels; they may leave at most " +
                  std::to_string(kRleUnsetFloor + kRleUnsetPerByte * used) + " unset)";
        return false;
    }

    // Decoded straight to gray or RGB samples, rows in file order, each filled first with the
    // palette's first colour, which the pixels the codes skip keep.
    const int p = gray_palette_ ? 1 : 3;
    const size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(p);
    byte_buffer out(static_cast<uint8_t*>(std::malloc(row_bytes * static_cast<size_t>(h))));
    if (!out) {
        problem = "not enough memory to decode it";
        return false;
    }
    uint8_t* const first = out.get();
    if (p == 1) {
        std::memset(first, palette_[0][0], row_bytes * static_cast<size_t>(h));
    } else {
        for (size_t x = 0; x < row_bytes; x += 3) {
            first[x] = palette_[0][2];
            first[x + 1] = palette_[0][1];
            first[x + 2] = palette_[0][0];
        }
        for (int y = 1; y < h; ++y)
            std::memcpy(first + static_cast<ptrdiff_t>(row_bytes) * y, first, row_bytes);
    }
    const auto put = [&](int64_t x, int64_t y, int count, const auto& index) {
        uint8_t* o = first + static_cast<ptrdiff_t>(row_bytes) * y + x * p;
        for (int k = 0; k < count; ++k) {
            const uint8_t* q = palette_[index(k)];
            if (p == 1) {
                *o++ = q[0];
            } else {
                *o++ = q[2];
                *o++ = q[1];
                *o++ = q[0];
            }
        }
        return true;
    };
    if (!walk_rle(data.get(), size, bits_, w, h, put, used, problem))
        return false;
    pic.bgr = false;
    pic.pitch = -static_cast<ptrdiff_t>(row_bytes);
    pic.origin = first + static_cast<ptrdiff_t>(row_bytes) * (h - 1);
    pic.pixels = std::move(out);
    return true;
}

bool bmp_writer::write_page(const layout& l, std::string& problem)
{
    const int p = l.color.pixel_bytes;
    const int64_t stride = (int64_t{l.width} * p + 3) / 4 * 4;
    const int64_t palette_bytes = p == 1 ? 1024 : 0;
    const int64_t offset = kFileHeaderBytes + 40 + palette_bytes;
    const int64_t size = offset + stride * l.height;
    if (size > UINT32_MAX) {
        problem = "cannot encode: the picture is too large for a BMP file";
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
    uint8_t head[kFileHeaderBytes + 40] = {'B', 'M'};
    put32(head + 2, static_cast<uint32_t>(size));
    put32(head + 10, static_cast<uint32_t>(offset));
    uint8_t* info = head + kFileHeaderBytes;
    put32(info, 40);
    put32(info + 4, static_cast<uint32_t>(l.width));
    put32(info + 8, static_cast<uint32_t>(l.height));  // positive: bottom-up
    put16(info + 12, 1);
    put16(info + 14, static_cast<uint32_t>(8 * p));
    put32(info + 20, static_cast<uint32_t>(stride * l.height));
    if (l.res.present && l.res.unit == kUnitMetre) {
        put32(info + 24, l.res.x);
        put32(info + 28, l.res.y);
    }
    if (p == 1)
        put32(info + 32, 256);
    bool ok = std::fwrite(head, sizeof head, 1, file_) == 1;
    for (uint32_t i = 0; ok && p == 1 && i < 256; ++i) {
        const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                  static_cast<uint8_t>(i), 0};
        ok = std::fwrite(entry, 4, 1, file_) == 1;
    }
    // Each row is copied into one with zero padding (the library's rows are padded to 4 bytes
    // as BMP rows are, but a row of the picture given may be a view of a wider one), turned
    // to blue, green, red if needed.
    for (int y = l.height - 1; ok && y >= 0; --y) {
        report_row(l, l.height - 1 - y);
        const uint8_t* src = l.color.data + static_cast<ptrdiff_t>(y) * l.color.pitch;
        if (p == 3 && !l.bgr) {
            for (int x = 0; x < l.width; ++x) {
                row[static_cast<size_t>(3 * x)] = src[3 * x + 2];
                row[static_cast<size_t>(3 * x + 1)] = src[3 * x + 1];
                row[static_cast<size_t>(3 * x + 2)] = src[3 * x];
            }
        } else {
            std::memcpy(row.data(), src, static_cast<size_t>(l.width) * static_cast<size_t>(p));
        }
        ok = std::fwrite(row.data(), row.size(), 1, file_) == 1;
    }
    if (!ok)
        problem = "cannot write: " + errno_text(errno);
    return ok;
}

bool write_bmp(const char* path, const layout& l, std::string& problem)
{
    return write_through_temp(path, [&](FILE* file, std::string& why) {
        bmp_writer writer;
        return writer.begin(file, path, 1, why) && writer.write_page(l, why) && writer.finish(why);
    }, problem);
}

namespace {
constexpr std::string_view kBmpNames[] = {"bmp"};
constexpr std::string_view kBmpSignatures[] = {"BM"};
}  // namespace

const format_record kBmpFormat = {
    "BMP", kBmpNames, kBmpSignatures,
    [](bool, bool) -> std::unique_ptr<picture_reader> { return std::make_unique<bmp_reader>(); },
    []() -> std::unique_ptr<picture_writer> { return std::make_unique<bmp_writer>(); },
    nullptr,
    "pixels per metre", true, {true, false, INT32_MAX}, false, 1,
};

}  // namespace qeltool
