// TIFF fixtures for the tool's tests, through libtiff.
#include "tiff_fixture.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace fixture {

namespace {

// Holds the first libtiff error since the last open(), which clears it. write_tiff and read_tiff
// append it to "libtiff: " when they fail.
std::string g_error;  // the tests run one at a time in a process

// The nonzero return tells libtiff that the message is dealt with, so its process-wide handler
// isn't called as well.
int on_error(TIFF*, void*, const char* module, const char* fmt, va_list ap)
{
    char text[400];
    // Longer messages are cut to 399 characters and the terminator.
    std::vsnprintf(text, sizeof text, fmt, ap);
    // One failure can raise several messages; the first is kept until the next open(). A null
    // module becomes an empty string, since std::string can't be built from null.
    if (g_error.empty())
        g_error = std::string(module != nullptr ? module : "") + ": " + text;
    return 1;
}

// Drops warnings; returning 1 keeps libtiff's default handler from printing them.
int on_warning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// The caller owns both results: it closes the TIFF if it isn't null, and frees `opts` even when
// opening failed.
TIFF* open(const std::string& path, const char* mode, TIFFOpenOptions*& opts)
{
    g_error.clear();
    opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, nullptr);
    return TIFFOpenExt(path.c_str(), mode, opts);
}

// Bytes in one row of one plane, rounded up to a whole byte: 9 pixels of 4 bits and one sample are
// 36 bits, (36 + 7) / 8 = 5 bytes. Separate planes count one sample per pixel. Widening the width
// first keeps the product out of 32 bits.
size_t row_bytes(const tiff_page& p)
{
    const int per = p.planar == PLANARCONFIG_SEPARATE ? 1 : p.spp;
    return (size_t{p.width} * static_cast<size_t>(p.bits * per) + 7) / 8;
}

// Number of sample planes stored one after the other, and so the plane loops' bound; contiguous
// pages have one, whatever their spp.
int planes(const tiff_page& p)
{
    return p.planar == PLANARCONFIG_SEPARATE ? p.spp : 1;
}

}  // namespace

// Each page's `samples` must hold row_bytes * height * planes bytes; the size isn't checked here.
// The first failed write ends both the page and the loop, and `problem` is set only on failure.
bool write_tiff(const std::string& path, const std::vector<tiff_page>& pages, std::string& problem)
{
    TIFFOpenOptions* opts = nullptr;
    // The file's byte order and kind are the first page's.
    const bool big_endian = !pages.empty() && pages[0].big_endian;
    const bool bigtiff = !pages.empty() && pages[0].bigtiff;
    // In the mode, 8 asks for BigTIFF, and b or l for big- or little-endian order.
    TIFF* t = open(path, bigtiff ? (big_endian ? "w8b" : "w8l") : (big_endian ? "wb" : "wl"), opts);
    bool ok = t != nullptr;
    for (size_t n = 0; ok && n < pages.size(); ++n) {
        const tiff_page& p = pages[n];
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
        // Set before the predictor and the JPEG tags, which libtiff knows only once their codec is
        // chosen.
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        if (p.predictor != PREDICTOR_NONE)
            TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<uint16_t>(p.predictor));
        if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
            // The rows are handed over as RGB and the codec converts them to YCbCr, so row_bytes
            // holds with three full samples per pixel.
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (!p.extra.empty())
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(p.extra.size()), p.extra.data());
        if (!p.colormap.empty()) {
            const size_t n_colors = p.colormap.size() / 3;
            // libtiff copies 2^bits entries from each pointer, so the bits must be set already.
            // For 4 bits the 48 entries give tables at 0, 16 and 32.
            TIFFSetField(t, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n_colors,
                         p.colormap.data() + 2 * n_colors);
        }
        if (p.has_res) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, p.x_res);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, p.y_res);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, p.res_unit);
        }
        if (p.orientation != ORIENTATION_TOPLEFT)
            TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(p.orientation));
        if (!p.icc.empty())
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(p.icc.size()), p.icc.data());
        if (pages.size() > 1) {
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(n), static_cast<uint16_t>(pages.size()));
        }
        const size_t rb = row_bytes(p);
        const size_t plane_bytes = rb * p.height;
        if (p.tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            // The tile sizes follow from the tags above, so they're asked for only after the tile
            // width and length are set.
            const size_t tile_row = static_cast<size_t>(TIFFTileRowSize(t));
            bytes tile(static_cast<size_t>(TIFFTileSize(t)));
            for (int pl = 0; ok && pl < planes(p); ++pl)
                for (uint32_t y = 0; ok && y < p.height; y += 16)
                    for (uint32_t x = 0; ok && x < p.width; x += 16) {
                        // The buffer is reused; clearing it leaves zeros, not the previous tile's
                        // samples, beyond the picture's edges.
                        std::fill(tile.begin(), tile.end(), 0);
                        // x is a multiple of 16, so the column starts on a whole byte even at 1
                        // bit per sample: x = 16 gives byte 2, or byte 48 for 8-bit RGB.
                        const size_t bytes_at = size_t{x} * static_cast<size_t>(p.bits * (planes(p) == 1 ? p.spp : 1)) / 8;
                        // Copies only what lies in the picture. With 20 pixels of 8-bit RGB a row
                        // is 60 bytes, so the second tile takes min(48, 60 - 48) = 12 bytes of
                        // each.
                        for (uint32_t r = 0; r < 16 && y + r < p.height; ++r)
                            std::memcpy(tile.data() + r * tile_row,
                                        p.samples.data() + plane_bytes * static_cast<size_t>(pl) + (y + r) * rb + bytes_at,
                                        std::min(tile_row, rb - bytes_at));
                        ok = TIFFWriteTile(t, tile.data(), x, y, 0, static_cast<uint16_t>(pl)) > 0;
                    }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
            // Rows go in order within each plane, as compressed strips can't be written at random.
            for (int pl = 0; ok && pl < planes(p); ++pl)
                for (uint32_t y = 0; ok && y < p.height; ++y)
                    ok = TIFFWriteScanline(t, const_cast<uint8_t*>(p.samples.data() + plane_bytes * static_cast<size_t>(pl) + y * rb),
                                           y, static_cast<uint16_t>(pl)) == 1;
        }
        // Ends this page's directory; the tags set next belong to a new one.
        ok = ok && TIFFWriteDirectory(t) == 1;
    }
    if (t != nullptr)
        TIFFClose(t);
    TIFFOpenOptionsFree(opts);
    if (!ok)
        problem = "libtiff: " + g_error;
    return ok;
}

// Replaces what `pages` held. On failure the pages read before the bad one stay in it.
bool read_tiff(const std::string& path, std::vector<tiff_page>& pages, std::string& problem)
{
    TIFFOpenOptions* opts = nullptr;
    TIFF* t = open(path, "r", opts);
    bool ok = t != nullptr;
    pages.clear();
    // Opening has already loaded the first directory, so each pass reads the current one and then
    // moves on.
    while (ok) {
        tiff_page p;
        uint16_t v16 = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        // libtiff stores these tags through a 16-bit pointer, hence v16 between it and the int
        // fields. The Defaulted call supplies the standard's value when the tag is absent.
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &v16);
        p.bits = v16;
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &v16);
        p.spp = v16;
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &v16);
        p.photometric = v16;
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &v16);
        p.planar = v16;
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &v16);
        p.compression = v16;
        if (TIFFGetField(t, TIFFTAG_PREDICTOR, &v16) == 1)
            p.predictor = v16;
        p.tiled = TIFFIsTiled(t) != 0;
        uint16_t extra_count = 0;
        uint16_t* extra = nullptr;
        // The array belongs to libtiff, so it's copied; the colour map and ICC profile below are
        // too.
        if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1)
            p.extra.assign(extra, extra + extra_count);
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (p.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) == 1) {
            const size_t n = size_t{1} << p.bits;
            p.colormap.insert(p.colormap.end(), r, r + n);
            p.colormap.insert(p.colormap.end(), g, g + n);
            p.colormap.insert(p.colormap.end(), b, b + n);
        }
        // libtiff writes these tags as float, so they can't go straight into the double fields. A
        // page has a resolution only if both are present.
        float xr = 0, yr = 0;
        if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) == 1 && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr) == 1) {
            p.has_res = true;
            p.x_res = xr;
            p.y_res = yr;
            TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &v16);
            p.res_unit = v16;
        }
        p.big_endian = TIFFIsBigEndian(t) != 0;
        p.bigtiff = TIFFIsBigTIFF(t) != 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &v16);
        p.orientation = v16;
        uint32_t icc_size = 0;
        void* icc = nullptr;
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1)
            p.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_size);
        if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR) {
            // Must come before the buffers are sized and anything is decoded: the codec then
            // yields full RGB samples, and the page is reported as RGB though stored as YCbCr.
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            p.photometric = PHOTOMETRIC_RGB;
        }
        // Needs the bits, spp, width and planar layout read above.
        const size_t rb = row_bytes(p);
        p.samples.assign(rb * p.height * static_cast<size_t>(planes(p)), 0);
        if (p.tiled) {
            const size_t tile_row = static_cast<size_t>(TIFFTileRowSize(t));
            bytes tile(static_cast<size_t>(TIFFTileSize(t)));
            // The file's own tile size sets the steps, not the 16 that write_tiff uses.
            uint32_t tw = 0, th = 0;
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
            for (int pl = 0; ok && pl < planes(p); ++pl)
                for (uint32_t y = 0; ok && y < p.height; y += th)
                    for (uint32_t x = 0; ok && x < p.width; x += tw) {
                        ok = TIFFReadTile(t, tile.data(), x, y, 0, static_cast<uint16_t>(pl)) > 0;
                        // The reverse of the copy in write_tiff: the tile's byte column in the
                        // row, with padding past the right and bottom edges left out.
                        const size_t at = size_t{x} * static_cast<size_t>(p.bits * (planes(p) == 1 ? p.spp : 1)) / 8;
                        for (uint32_t rr = 0; ok && rr < th && y + rr < p.height; ++rr)
                            std::memcpy(p.samples.data() + rb * p.height * static_cast<size_t>(pl) + (y + rr) * rb + at,
                                        tile.data() + rr * tile_row, std::min(tile_row, rb - at));
                    }
        } else {
            for (int pl = 0; ok && pl < planes(p); ++pl)
                for (uint32_t y = 0; ok && y < p.height; ++y)
                    ok = TIFFReadScanline(t, p.samples.data() + rb * p.height * static_cast<size_t>(pl) + y * rb, y,
                                          static_cast<uint16_t>(pl)) == 1;
        }
        // A page that failed partway isn't added.
        if (!ok)
            break;
        pages.push_back(std::move(p));
        // Any result but 1 ends the list and leaves `ok` true.
        if (TIFFReadDirectory(t) != 1)
            break;
    }
    if (t != nullptr)
        TIFFClose(t);
    TIFFOpenOptionsFree(opts);
    if (!ok)
        problem = "libtiff: " + g_error;
    return ok;
}

}  // namespace fixture
