// PNG fixtures for the tool's tests, written and read with libpng and no conversions, or put
// together chunk by chunk with zlib's CRC.
#include "png_fixture.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fixture {

namespace {

// Shared by the callbacks and their caller. libpng hands it back through the error pointer, and
// when writing through the I/O pointer as well; out stays null when reading. The message is a
// fixed array, so recording an error allocates nothing, and longer text is cut to 199 characters.
struct session {
    char message[200] = "";
    bytes* out = nullptr;
};

// libpng does not allow an error handler to return, so this jumps to the setjmp in encode or
// decode. The message is stored first, as it is the only account of the failure that the caller
// gets.
[[noreturn]] void on_error(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<session*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings are dropped and do not fail the call; without a handler libpng would print them to
// stderr.
void on_warning(png_structp, png_const_charp) {}

// Appends to the session's byte vector. Out of memory here ends the test run, as it would
// anywhere else in a test.
void on_write(png_structp png, png_bytep data, size_t size)
{
    auto* s = static_cast<session*>(png_get_io_ptr(png));
    s->out->insert(s->out->end(), data, data + size);
}

// Nothing is buffered: on_write has already put the bytes in the vector.
void on_flush(png_structp) {}

// The libpng calls of a write, with no destructible objects in the frame that longjmp leaves.
bool encode(png_structp png, png_infop info, session& s, const png_data& d,
            std::vector<png_bytep>& rows)
{
    // Returns zero when first called and nonzero when on_error jumps back. The caller owns the
    // libpng structs and the vectors, so they outlive the jump and are released there on both
    // paths.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, &s, on_write, on_flush);
    // Fixtures may hold palette indices past the palette's end on purpose.
    png_set_check_for_invalid_index(png, 0);
    // The header comes first because libpng judges the palette and transparency by its colour type
    // and depth.
    png_set_IHDR(png, info, d.width, d.height, d.bit_depth, d.color_type,
                 d.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!d.palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(d.palette.data()),
                     static_cast<int>(d.palette.size() / 3));
    if (!d.trns.empty()) {
        // For palette pictures trns holds one alpha byte per entry. Otherwise it is a key of
        // big-endian 16-bit values and needs at least two bytes: 0x01, 0x02 gives 258. Six bytes
        // or more are read as red, green and blue.
        if (d.color_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, d.trns.data(), static_cast<int>(d.trns.size()), nullptr);
        } else {
            png_color_16 key{};
            key.gray = static_cast<png_uint_16>(d.trns[0] << 8 | d.trns[1]);
            if (d.trns.size() >= 6) {
                key.red = key.gray;
                key.green = static_cast<png_uint_16>(d.trns[2] << 8 | d.trns[3]);
                key.blue = static_cast<png_uint_16>(d.trns[4] << 8 | d.trns[5]);
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    if (d.res.present)
        png_set_pHYs(png, info, d.res.x, d.res.y, d.res.unit);
    // Writes the chunks set so far, so palette, key and resolution have to be in place before it.
    png_write_info(png, info);
    if (d.interlaced)
        png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

// Fills d and rows, both owned by the caller, so a jump out of libpng skips no destructor. After a
// failure d may be partly filled.
bool decode(png_structp png, png_infop info, FILE* file, png_data& d,
            std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    // libpng's default limits on width and height would refuse very wide or tall pictures.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &d.width, &d.height, &d.bit_depth, &d.color_type, &interlace,
                 nullptr, nullptr);
    d.interlaced = interlace != PNG_INTERLACE_NONE;
    if (png_get_pHYs(png, info, &d.res.x, &d.res.y, &d.res.unit) != 0)
        d.res.present = true;
    png_set_interlace_handling(png);
    // Has to follow the interlace request and precede png_get_rowbytes, so that the row size
    // describes the full, de-interlaced rows.
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    d.rows.assign(d.height, bytes(row_bytes));
    rows.resize(d.height);
    // The pointers are taken once every row has its final size; resizing d.rows or a row after
    // this would leave them dangling.
    for (uint32_t y = 0; y < d.height; ++y)
        rows[y] = d.rows[y].data();
    png_read_image(png, rows.data());
    // With a null info, chunks after the pixels are read through but not stored.
    png_read_end(png, nullptr);
    return true;
}

// Big-endian, as PNG stores its integers: 13 becomes 0, 0, 0, 13.
void put32(bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

// The caller must make sure that at + 3 lies inside the vector.
uint32_t get32(const bytes& in, size_t at)
{
    return uint32_t{in[at]} << 24 | uint32_t{in[at + 1]} << 16 | uint32_t{in[at + 2]} << 8 |
           in[at + 3];
}

}  // namespace

bytes encode_png(const png_data& png_in, std::string& problem)
{
    bytes out;
    session s;
    s.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    // libpng takes non-const row pointers, so they point into a copy that lives until the write is
    // over.
    png_data copy = png_in;
    std::vector<png_bytep> rows;
    for (auto& r : copy.rows)
        rows.push_back(r.data());
    const bool ok = encode(png, info, s, copy, rows);
    png_destroy_write_struct(&png, &info);
    // Output written before the error is thrown away, which lets an empty result stand for
    // failure, as write_png relies on.
    if (!ok) {
        problem = s.message;
        out.clear();
    }
    return out;
}

bool write_png(const std::string& path, const png_data& png, std::string& problem)
{
    const bytes data = encode_png(png, problem);
    // On failure nothing is opened, so a file already at the path keeps its contents.
    if (data.empty())
        return false;
    write_bytes(path, data);
    return true;
}

bool read_png(const std::string& path, png_data& d, std::string& problem)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        problem = "cannot open " + path;
        return false;
    }
    session s;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // Clears what an earlier read left in d. A file that cannot be opened returns before this and
    // leaves d as it was.
    d = png_data{};
    const bool ok = decode(png, info, file, d, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok)
        problem = s.message;
    return ok;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
bytes file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const bytes& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bytes signature()
{
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

// The length counts the data alone, so 13 data bytes make a chunk of 25. The type should be four
// characters; it is copied without a check.
bytes chunk(const std::string& type, const bytes& data)
{
    bytes out;
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data. (Given a null buffer, which an empty vector may
    // have, crc32 starts over instead.)
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    if (!data.empty())
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put32(out, static_cast<uint32_t>(crc));
    return out;
}

std::vector<qeltool::raw_chunk> chunks_of(const bytes& file)
{
    std::vector<qeltool::raw_chunk> out;
    bool after_pixels = false;
    // Starts after the 8 signature bytes. The 12 covers length, type and CRC, so a 13-byte IHDR at
    // 8 puts the next chunk at 33. A chunk running past the end stops the walk, and those before
    // it are still returned. CRCs are not compared.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = get32(file, at);
        if (at + 12 + length > file.size())
            break;
        qeltool::raw_chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        c.data.assign(file.begin() + static_cast<ptrdiff_t>(at + 8),
                      file.begin() + static_cast<ptrdiff_t>(at + 8 + length));
        // The flag is set at the first IDAT and copied only to other chunk types, so IDAT chunks
        // keep the field's default.
        if (c.type == "IDAT")
            after_pixels = true;
        else
            c.after_pixels = after_pixels;
        out.push_back(std::move(c));
        at += 12 + length;
    }
    return out;
}

// Zero can mean "none" because no chunk starts before offset 8. The type must supply four
// characters to compare.
size_t find_chunk(const bytes& file, const std::string& type)
{
    for (size_t at = 8; at + 12 <= file.size();) {
        if (std::memcmp(&file[at + 4], type.data(), 4) == 0)
            return at;
        at += 12 + get32(file, at);
    }
    return 0;
}

bytes insert_before(const bytes& file, const std::string& before, const bytes& extra)
{
    bytes out = file;
    // The file must contain such a chunk: with none the offset is 0, and the extra bytes would go
    // ahead of the signature.
    const size_t at = find_chunk(file, before);
    out.insert(out.begin() + static_cast<ptrdiff_t>(at), extra.begin(), extra.end());
    return out;
}

// The values go in unchecked, so a header that libpng would refuse can be built too. Depth and
// colour type are each cut to one byte.
bytes ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type, bool interlaced)
{
    bytes data;
    put32(data, width);
    put32(data, height);
    data.push_back(static_cast<uint8_t>(bit_depth));
    data.push_back(static_cast<uint8_t>(color_type));
    data.push_back(0);  // deflate
    data.push_back(0);  // adaptive filtering
    data.push_back(interlaced ? 1 : 0);
    return chunk("IHDR", data);
}

}  // namespace fixture
