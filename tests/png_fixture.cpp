// PNG fixtures for the tool's tests, written and read with libpng and no conversions.
#include "png_fixture.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace fixture {

namespace {

struct session {
    char message[200] = "";
};

[[noreturn]] void on_error(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<session*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", msg);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The libpng calls of a write, with no destructible objects in the frame that longjmp leaves.
bool encode(png_structp png, png_infop info, FILE* file, const png_data& d,
            std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, d.width, d.height, d.bit_depth, d.color_type,
                 d.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!d.palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(d.palette.data()),
                     static_cast<int>(d.palette.size() / 3));
    if (!d.trns.empty()) {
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
    if (d.has_gamma)
        png_set_gAMA_fixed(png, info, d.gamma);
    if (d.has_chrm)
        png_set_cHRM_fixed(png, info, d.chrm[0], d.chrm[1], d.chrm[2], d.chrm[3], d.chrm[4],
                           d.chrm[5], d.chrm[6], d.chrm[7]);
    if (d.srgb_intent >= 0)
        png_set_sRGB(png, info, d.srgb_intent);
    if (!d.icc_profile.empty())
        png_set_iCCP(png, info, d.icc_name.c_str(), PNG_COMPRESSION_TYPE_BASE, d.icc_profile.data(),
                     static_cast<png_uint_32>(d.icc_profile.size()));
    png_write_info(png, info);
    if (d.interlaced)
        png_set_interlace_handling(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    return true;
}

bool decode(png_structp png, png_infop info, FILE* file, png_data& d,
            std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &d.width, &d.height, &d.bit_depth, &d.color_type, &interlace,
                 nullptr, nullptr);
    d.interlaced = interlace != PNG_INTERLACE_NONE;
    if (png_get_pHYs(png, info, &d.res.x, &d.res.y, &d.res.unit) != 0)
        d.res.present = true;
    d.has_gamma = png_get_gAMA_fixed(png, info, &d.gamma) != 0;
    d.has_chrm = png_get_cHRM_fixed(png, info, &d.chrm[0], &d.chrm[1], &d.chrm[2], &d.chrm[3],
                                    &d.chrm[4], &d.chrm[5], &d.chrm[6], &d.chrm[7]) != 0;
    if (png_get_sRGB(png, info, &d.srgb_intent) == 0)
        d.srgb_intent = -1;
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profile_bytes = 0;
    int compression = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_bytes) != 0) {
        d.icc_name = name;
        d.icc_profile.assign(profile, profile + profile_bytes);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    d.rows.assign(d.height, std::vector<uint8_t>(row_bytes));
    rows.resize(d.height);
    for (uint32_t y = 0; y < d.height; ++y)
        rows[y] = d.rows[y].data();
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool write_png(const std::string& path, const png_data& png_in, std::string& problem)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        problem = "cannot create " + path;
        return false;
    }
    session s;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, on_warning);
    png_infop info = png_create_info_struct(png);
    png_data copy = png_in;
    std::vector<png_bytep> rows;
    for (auto& r : copy.rows)
        rows.push_back(r.data());
    const bool ok = encode(png, info, file, copy, rows);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    if (!ok)
        problem = s.message;
    return ok;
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
    d = png_data{};
    const bool ok = decode(png, info, file, d, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    if (!ok)
        problem = s.message;
    return ok;
}

std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t chunk_crc(const uint8_t* bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace fixture
