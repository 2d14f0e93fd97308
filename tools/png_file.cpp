// PNG reading and writing for the qelscale tool, with libpng's errors turned into messages.
//
// libpng reports a fatal error by calling an error function that must not return; it jumps back
// to a setjmp point with longjmp. A longjmp that skips a C++ destructor is undefined, so each
// function that sets a jump point (read_header, read_rows, encode) holds no object with a
// destructor: all its state lives in a plain record owned by the caller, and every C++ object
// is made before the jump point is set or after the libpng calls are done.
#include "png_file.h"
#include "diagnostics.h"
#include "output_file.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qeltool {

namespace {

// libpng's own bounds on what ancillary chunks may cost, set here rather than left to how
// libpng was built: at most this many chunks kept and this many bytes for any one of them.
// The only ancillary chunks read are pHYs, tRNS and the colour chunks, which are kept as they
// are, never decompressed, so each costs about its size in the file; the bound is well above
// the largest ICC profiles in use. A colour chunk past either bound is dropped, with
// libpng's warning. (The picture's size is bounded by the tool's checks of the header, with
// libpng's width and height limits set to agree with them.)
constexpr png_uint_32 kMaxKeptChunks = 1000;
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{32} << 20;
// libpng's chunk cache counts down to 2, where it warns and keeps no more: it holds two
// fewer chunks than it is given.
constexpr png_uint_32 kChunkCacheCount = kMaxKeptChunks + 2;
// The first rows a picture's buffer holds, in bytes; it doubles from there as rows come.
constexpr size_t kFirstRowBytes = size_t{1} << 20;

// The colour chunks as libpng's list of chunk names: four names, each ending in a zero byte.
constexpr png_byte kColorChunkNames[] = "gAMA\0cHRM\0sRGB\0iCCP";
constexpr int kColorChunkCount = 4;
static_assert(std::size(kColorChunkTypes) == kColorChunkCount);

// libpng's warnings of one stretch of work (the header, the pixels, the encoding), held until
// it ends: they are then printed, or, when the stretch fails on a damaged file, made part of
// the one error line, since libpng often explains an error only in the warnings before it
// ("Image width is zero in IHDR", then "Invalid IHDR data").
constexpr int kHeldWarnings = 8;

struct png_session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    const char* path = "";  // the name the user gave, for warnings
    char message[200] = "";
    int saved_errno = 0;  // errno when libpng gave up, for I/O failures
    bool out_of_memory = false;
    char warnings[kHeldWarnings][200] = {};
    int warning_count = 0;  // may pass kHeldWarnings; the rest are counted only
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<png_session*>(png_get_error_ptr(png));
    s->saved_errno = errno;
    std::snprintf(s->message, sizeof s->message, "%s", msg);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<png_session*>(png_get_error_ptr(png));
    if (s->warning_count < kHeldWarnings)
        std::snprintf(s->warnings[s->warning_count], sizeof s->warnings[0], "%s", msg);
    ++s->warning_count;
}

// Prints the held warnings as "qelscale: FILE: warning: ...".
void print_warnings(png_session& s)
{
    for (int i = 0; i < s.warning_count && i < kHeldWarnings; ++i)
        warn(s.path, s.warnings[i]);
    if (s.warning_count > kHeldWarnings)
        warn(s.path, "and " + std::to_string(s.warning_count - kHeldWarnings) + " more");
    s.warning_count = 0;
}

// libpng's error message after the held warnings, "first; second; error", and no warning
// held any more.
std::string warnings_and_error(png_session& s)
{
    std::string text;
    for (int i = 0; i < s.warning_count && i < kHeldWarnings; ++i)
        text += std::string(s.warnings[i]) + "; ";
    if (s.warning_count > kHeldWarnings)
        text += "and " + std::to_string(s.warning_count - kHeldWarnings) + " more; ";
    s.warning_count = 0;
    return text + s.message;
}

// libpng's allocations, and zlib's through it, so that running out of memory is told apart
// from a corrupt file: libpng reports both by the same error function.
png_voidp on_png_malloc(png_structp png, png_alloc_size_t size)
{
    void* p = std::malloc(size);
    if (p == nullptr)
        static_cast<png_session*>(png_get_mem_ptr(png))->out_of_memory = true;
    return p;
}

void on_png_free(png_structp, png_voidp p)
{
    std::free(p);
}

const char* color_type_name(int color_type)
{
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return "gray";
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "gray+alpha";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
    case PNG_COLOR_TYPE_PALETTE: return "palette";
    default: return "unknown";
    }
}

}  // namespace

struct png_reader::state {
    png_session s;
    png_uint_32 width = 0, height = 0;
    int depth = 0, color_type = 0, interlace = 0;
    bool has_trns = false;
    int channels = 0;  // after the conversion to 8 bits
    resolution res;
    // A palette picture is read as its indices, checked and expanded here rather than by
    // libpng, which maps an index past the palette's end to black without a word.
    png_color palette[256] = {};
    int palette_size = 0;
    uint8_t palette_alpha[256] = {};
    char kind[80] = "";
    uint8_t* pixels = nullptr;  // owned by the picture once read_rows has run
    png_uint_32 rows_held = 0;  // the rows pixels has room for
    png_uint_32 max_side = PNG_UINT_31_MAX;  // libpng's cap on the width and the height
    ptrdiff_t index_offset = 0; // where in each row the palette indices are read to
};

namespace {

using reader_state = png_reader::state;

// Everything up to the pixel data: the header and the chunks before it. No destructible
// objects here (see top).
bool read_header(reader_state& d)
{
    png_structp png = d.s.png;
    png_infop info = d.s.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, d.s.file);
    png_set_sig_bytes(png, 8);
    // libpng's default cap of a million columns and rows is meant for programs that check
    // nothing; open() checks the decoded size from the header, and the tool its results.
    // libpng's cap is set to agree with the pixel limit: a width or a height past it alone
    // makes a picture of more pixels than allowed, refused as soon as the header is read,
    // before the chunks after it (open() words the refusal as its own).
    png_set_user_limits(png, d.max_side, d.max_side);
    png_set_chunk_cache_max(png, kChunkCacheCount);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    // Ancillary chunks the tool has no use for are skipped unparsed (their CRC still checked):
    // a text chunk, say, would otherwise be decompressed and kept, up to kMaxChunkBytes each
    // from a few kilobytes of file. pHYs is read as libpng reads it. The colour chunks are
    // kept as raw chunks, unparsed: libpng would otherwise drop those it finds fault with and
    // make up others (gAMA and cHRM for an sRGB chunk) when writing.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT,
                                reinterpret_cast<png_const_bytep>("pHYs"), 1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kColorChunkNames, kColorChunkCount);
    png_read_info(png, info);

    png_get_IHDR(png, info, &d.width, &d.height, &d.depth, &d.color_type, &d.interlace, nullptr,
                 nullptr);
    d.has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    std::snprintf(d.kind, sizeof d.kind, "%d-bit %s%s%s", d.depth, color_type_name(d.color_type),
                  d.has_trns ? " with tRNS transparency" : "",
                  d.interlace != PNG_INTERLACE_NONE ? ", interlaced" : "");
    switch (d.color_type) {
    case PNG_COLOR_TYPE_GRAY: d.channels = d.has_trns ? 2 : 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: d.channels = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: d.channels = 4; break;
    default: d.channels = d.has_trns ? 4 : 3; break;  // RGB and palette
    }

    png_uint_32 res_x = 0, res_y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &res_x, &res_y, &unit) != 0)
        d.res = {true, res_x, res_y, unit};

    if (d.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        if (png_get_PLTE(png, info, &palette, &d.palette_size) == 0 || d.palette_size <= 0)
            png_error(png, "no palette");
        std::memcpy(d.palette, palette, sizeof(png_color) * static_cast<size_t>(d.palette_size));
        std::memset(d.palette_alpha, 255, sizeof d.palette_alpha);
        png_bytep alpha = nullptr;
        int alpha_count = 0;
        if (d.has_trns && png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) != 0 &&
            alpha != nullptr && alpha_count > 0)
            std::memcpy(d.palette_alpha, alpha, static_cast<size_t>(alpha_count));
    }
    return true;
}

// The pixel data and the chunks after it, into d.pixels. No destructible objects here.
bool read_rows(reader_state& d)
{
    png_structp png = d.s.png;
    png_infop info = d.s.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Everything becomes 8-bit gray, gray+alpha, RGB or RGBA; palette pictures one index a
    // byte, expanded afterwards.
    const bool palette = d.color_type == PNG_COLOR_TYPE_PALETTE;
    if (palette && d.depth < 8)
        png_set_packing(png);
    // expand_palette checks every index itself; libpng's own check would only add a warning,
    // and only for some bit depths.
    if (palette)
        png_set_check_for_invalid_index(png, 0);
    if (d.color_type == PNG_COLOR_TYPE_GRAY && d.depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (d.has_trns && !palette)
        png_set_tRNS_to_alpha(png);
    if (d.depth == 16)
        png_set_scale_16(png);
    const int passes = png_set_interlace_handling(png);
    // libpng sets up its row buffers here: the header has been judged by now.
    png_read_update_info(png, info);

    const int read_channels = palette ? 1 : d.channels;
    if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != read_channels ||
        png_get_rowbytes(png, info) != size_t{d.width} * static_cast<size_t>(read_channels))
        png_error(png, "unexpected layout after conversion to 8 bits");

    const size_t row_bytes = size_t{d.width} * static_cast<size_t>(d.channels);
    // Palette indices go to the end of each row, where expanding them front to back never
    // overwrites one not yet read.
    d.index_offset = palette ? static_cast<ptrdiff_t>(row_bytes - d.width) : 0;
    // Row by row, without a table of row pointers, which would cost more than the pixels of
    // a picture a few columns wide. An interlaced picture passes over every row once a pass,
    // so its rows are all held from the start; any other grows as its rows come (from about
    // kFirstRowBytes, doubling, up to the picture's height), so that a file that declares a
    // large picture and ends early costs what it held. Not cleared on purpose: every row is
    // written before the picture is used, or the file fails.
    if (passes > 1) {
        d.rows_held = d.height;
        d.pixels = static_cast<uint8_t*>(std::malloc(row_bytes * d.height));
        if (d.pixels == nullptr) {
            d.s.out_of_memory = true;
            return false;
        }
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < d.height; ++y) {
            if (y == d.rows_held) {
                const size_t rows = d.rows_held == 0
                                        ? std::max<size_t>(1, kFirstRowBytes / row_bytes)
                                        : 2 * size_t{d.rows_held};
                const size_t held = std::min<size_t>(rows, d.height);
                void* grown = std::realloc(d.pixels, held * row_bytes);
                if (grown == nullptr) {
                    d.s.out_of_memory = true;
                    return false;
                }
                d.pixels = static_cast<uint8_t*>(grown);
                d.rows_held = static_cast<png_uint_32>(held);
            }
            png_read_row(png, d.pixels + static_cast<ptrdiff_t>(y * row_bytes) + d.index_offset,
                         nullptr);
        }
    }
    png_read_end(png, info);
    return true;
}

// Replaces each row's palette indices by their colours (and alphas); false with `problem` set
// at the first index past the palette's end.
bool expand_palette(const reader_state& d, std::string& problem)
{
    const int ch = d.channels;
    const size_t row_bytes = size_t{d.width} * static_cast<size_t>(ch);
    for (png_uint_32 y = 0; y < d.height; ++y) {
        uint8_t* row = d.pixels + y * row_bytes;
        const uint8_t* index = row + d.index_offset;
        for (png_uint_32 x = 0; x < d.width; ++x) {
            const int i = index[x];
            if (i >= d.palette_size) {
                problem = "corrupt PNG (pixel " + std::to_string(x) + "," + std::to_string(y) +
                          " has palette index " + std::to_string(i) + ", past the end of its " +
                          std::to_string(d.palette_size) + "-entry palette)";
                return false;
            }
            uint8_t* out = row + static_cast<size_t>(x) * static_cast<size_t>(ch);
            out[0] = d.palette[i].red;
            out[1] = d.palette[i].green;
            out[2] = d.palette[i].blue;
            if (ch == 4)
                out[3] = d.palette_alpha[i];
        }
    }
    return true;
}

// What went wrong, once libpng has given up. Warnings that came before a failure other than
// a damaged file are printed first, on lines of their own.
std::string read_problem(png_session& s)
{
    if (s.out_of_memory || std::feof(s.file) != 0 || std::ferror(s.file) != 0)
        print_warnings(s);
    if (s.out_of_memory)
        return "not enough memory to decode it";
    if (std::feof(s.file) != 0)
        return "truncated PNG (the file ends early)";
    if (std::ferror(s.file) != 0)
        return "cannot read: " + errno_text(s.saved_errno);
    return "corrupt PNG (" + warnings_and_error(s) + ")";
}

void close_reader(reader_state& d)
{
    if (d.s.png != nullptr)
        png_destroy_read_struct(&d.s.png, &d.s.info, nullptr);
    d.s.file = nullptr;  // the caller's
    std::free(d.pixels);
    d.pixels = nullptr;
}

}  // namespace

png_reader::png_reader() : s_(std::make_unique<state>()) {}

png_reader::~png_reader()
{
    close_reader(*s_);
}

bool png_reader::open(FILE* file, const char* name, picture& pic, std::string& problem)
{
    state& d = *s_;
    close_reader(d);
    d = state{};
    d.s.path = name;
    d.max_side = static_cast<png_uint_32>(
        std::min<uint64_t>({limits.max_pixels, kMaxDecodedBytes, PNG_UINT_31_MAX}));
    d.s.file = file;
    unsigned char signature[8];
    const size_t got = std::fread(signature, 1, sizeof signature, d.s.file);
    if (got < sizeof signature && std::ferror(d.s.file) != 0) {
        problem = "cannot read: " + errno_text(errno);
        close_reader(d);
        return false;
    }
    if (got == 0 || png_sig_cmp(signature, 0, got) != 0) {
        problem = got == 0 ? "not a PNG file (it is empty)" : "not a PNG file";
        close_reader(d);
        return false;
    }
    if (got < sizeof signature) {
        problem = "truncated PNG (the file ends early)";
        close_reader(d);
        return false;
    }

    d.s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &d.s, on_png_error, on_png_warning,
                                       &d.s, on_png_malloc, on_png_free);
    if (d.s.png != nullptr)
        d.s.info = png_create_info_struct(d.s.png);
    if (d.s.png == nullptr || d.s.info == nullptr) {
        problem = "not enough memory to decode it";
        close_reader(d);
        return false;
    }
    if (!read_header(d)) {
        // A header past libpng's cap on the width or the height (see read_header) is one
        // past the pixel limit: refused as open() refuses any other.
        const png_uint_32 w = png_get_image_width(d.s.png, d.s.info);
        const png_uint_32 h = png_get_image_height(d.s.png, d.s.info);
        if ((w > d.max_side || h > d.max_side) && !size_allowed(w, h, 1, limits, problem)) {
            d.s.warning_count = 0;
        } else {
            problem = read_problem(d.s);
        }
        close_reader(d);
        return false;
    }
    print_warnings(d.s);
    if (!size_allowed(d.width, d.height, d.channels, limits, problem)) {
        close_reader(d);
        return false;
    }
    pic.width = static_cast<int>(d.width);
    pic.height = static_cast<int>(d.height);
    pic.channels = d.channels;
    pic.stored_kind = d.kind;
    pic.res = d.res;
    return true;
}

bool png_reader::read_pixels(picture& pic, std::string& problem)
{
    state& d = *s_;
    if (d.s.png == nullptr) {
        problem = "not open";
        return false;
    }
    bool ok = read_rows(d);
    if (ok)
        print_warnings(d.s);
    else
        problem = read_problem(d.s);
    if (ok && d.color_type == PNG_COLOR_TYPE_PALETTE)
        ok = expand_palette(d, problem);
    if (ok) {
        png_unknown_chunkp chunks = nullptr;
        const int count = png_get_unknown_chunks(d.s.png, d.s.info, &chunks);
        for (int i = 0; i < count; ++i) {
            const png_unknown_chunk& c = chunks[i];
            raw_chunk kept;
            kept.type.assign(reinterpret_cast<const char*>(c.name), 4);
            kept.data.assign(c.data, c.data + c.size);
            kept.after_pixels = (c.location & PNG_AFTER_IDAT) != 0;
            pic.meta.png_chunks.push_back(std::move(kept));
        }
        pic.pixels.reset(d.pixels);
        pic.origin = d.pixels;
        pic.pitch = static_cast<ptrdiff_t>(d.width) * d.channels;
        pic.bgr = false;
        d.pixels = nullptr;
    }
    close_reader(d);
    return ok;
}

namespace {

struct encode_state {
    png_session s;
    const qeltool::layout* picture = nullptr;
    png_unknown_chunk* chunks = nullptr;  // the layout's chunks as libpng takes them
    int chunk_count = 0;
    uint8_t* row = nullptr;  // interleaving buffer when there is an alpha plane
};

// Encodes the layout into the open file. No destructible objects here (see top).
bool encode(encode_state& e)
{
    png_structp png = e.s.png;
    png_infop info = e.s.info;
    const layout& l = *e.picture;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, e.s.file);
    // Enlarged pictures may be wider or higher than libpng's default cap of a million.
    png_set_user_limits(png, static_cast<png_uint_32>(l.width), static_cast<png_uint_32>(l.height));
    const bool alpha = l.alpha.data != nullptr;
    const int color_type = l.color.pixel_bytes == 1
                               ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                               : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(l.width), static_cast<png_uint_32>(l.height),
                 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (l.res.present)
        png_set_pHYs(png, info, l.res.x, l.res.y, l.res.unit);
    if (e.chunk_count > 0) {
        // Written as they are: libpng writes a chunk it does not know to be safe to copy only
        // when told to.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kColorChunkNames,
                                    kColorChunkCount);
        png_set_unknown_chunks(png, info, e.chunks, e.chunk_count);
    }
    png_write_info(png, info);
    if (l.bgr)
        png_set_bgr(png);
    const int p = l.color.pixel_bytes;
    for (int y = 0; y < l.height; ++y) {
        report_row(l, y);
        const uint8_t* color = l.color.data + static_cast<ptrdiff_t>(y) * l.color.pitch;
        if (!alpha) {
            png_write_row(png, color);
            continue;
        }
        const uint8_t* a = l.alpha.data + static_cast<ptrdiff_t>(y) * l.alpha.pitch;
        uint8_t* out = e.row;
        for (int x = 0; x < l.width; ++x) {
            for (int k = 0; k < p; ++k)
                *out++ = color[static_cast<ptrdiff_t>(x) * p + k];
            *out++ = a[x];
        }
        png_write_row(png, e.row);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool png_writer::write_page(const layout& layout, std::string& problem)
{
    // The chunks as libpng takes them, each with its place: right after the header (before
    // any palette and the pixels) or after the pixels, as in the file it came from.
    const std::vector<raw_chunk> none;
    const std::vector<raw_chunk>& kept = layout.meta != nullptr ? layout.meta->png_chunks : none;
    std::vector<png_unknown_chunk> chunks(kept.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const raw_chunk& c = kept[i];
        if (c.type.size() != 4) {
            problem = "cannot encode: bad chunk type '" + c.type + "'";
            return false;
        }
        std::memcpy(chunks[i].name, c.type.c_str(), 5);
        chunks[i].data = const_cast<png_byte*>(c.data.data());
        chunks[i].size = c.data.size();
        chunks[i].location = static_cast<png_byte>(c.after_pixels ? PNG_AFTER_IDAT : PNG_HAVE_IHDR);
    }
    const bool alpha = layout.alpha.data != nullptr;
    byte_buffer row;
    if (alpha) {
        const size_t row_bytes = static_cast<size_t>(layout.width) *
                                 static_cast<size_t>(layout.color.pixel_bytes + 1);
        row.reset(static_cast<uint8_t*>(std::malloc(row_bytes)));
        if (!row) {
            problem = "not enough memory to encode it";
            return false;
        }
    }
    encode_state e;
    e.picture = &layout;
    e.chunks = chunks.data();
    e.chunk_count = static_cast<int>(chunks.size());
    e.row = row.get();
    e.s.file = file_;
    e.s.path = name_;
    e.s.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &e.s, on_png_error,
                                        on_png_warning, &e.s, on_png_malloc, on_png_free);
    if (e.s.png != nullptr)
        e.s.info = png_create_info_struct(e.s.png);
    const bool ok = e.s.png != nullptr && e.s.info != nullptr && encode(e);
    if (ok) {
        print_warnings(e.s);
    } else if (e.s.png == nullptr || e.s.info == nullptr || e.s.out_of_memory) {
        print_warnings(e.s);
        problem = "not enough memory to encode it";
    } else if (std::ferror(file_) != 0) {
        print_warnings(e.s);
        problem = "cannot write: " + errno_text(e.s.saved_errno);
    } else {
        problem = "cannot encode: " + warnings_and_error(e.s);
    }
    png_destroy_write_struct(&e.s.png, &e.s.info);
    return ok;
}

bool write_png(const char* path, const layout& layout, std::string& problem)
{
    return write_through_temp(path, [&](FILE* file, std::string& why) {
        png_writer writer;
        return writer.begin(file, path, 1, why) && writer.write_page(layout, why) &&
               writer.finish(why);
    }, problem);
}

namespace {
constexpr std::string_view kPngNames[] = {"png"};
constexpr std::string_view kPngSignatures[] = {{"\x89PNG\r\n\x1a\n", 8}};
}  // namespace

const format_record kPngFormat = {
    "PNG", kPngNames, kPngSignatures,
    [](bool, bool) -> std::unique_ptr<picture_reader> { return std::make_unique<png_reader>(); },
    []() -> std::unique_ptr<picture_writer> { return std::make_unique<png_writer>(); },
    [] { return std::string("libpng ") + png_get_libpng_ver(nullptr); },
    "pHYs", false, {true, true, INT32_MAX}, true, 1,
};

}  // namespace qeltool
