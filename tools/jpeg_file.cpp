// JPEG reading and writing for the qelscale tool, with libjpeg's errors turned into messages.
//
// libjpeg reports a fatal error through an error_exit function that must not return; it jumps
// back to a setjmp point with longjmp. As in the PNG code, the functions that set a jump point
// hold no object with a destructor: their state lives in a plain record owned by the caller.
#include "jpeg_file.h"
#include "diagnostics.h"
#include "output_file.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace qeltool {

namespace {

// libjpeg's error manager, with the jump point and the first message of a failure.
struct jpeg_errors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
    bool truncated = false;
    bool out_of_memory = false;
    bool too_many_scans = false;
    const char* path = "";
    int warnings = 0;
};

[[noreturn]] void on_jpeg_error(j_common_ptr c)
{
    auto* e = reinterpret_cast<jpeg_errors*>(c->err);
    (*c->err->format_message)(c, e->message);
    // Kept apart from the text so that callers can report a lack of memory in their own words
    // instead of as a corrupt file.
    e->out_of_memory = c->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(e->jump, 1);
}

// Warnings (level -1) are printed, except that data ending before the end of the picture is
// an error: libjpeg would fill the rest of the picture with gray. It ends either with the
// file, or with a scan whose data a marker cuts short: an EOI put after a cut, or, in a
// damaged file, a restart marker before the end of its interval.
void on_jpeg_message(j_common_ptr c, int level)
{
    auto* e = reinterpret_cast<jpeg_errors*>(c->err);
    if (level >= 0)
        return;  // trace messages
    if (c->err->msg_code == JWRN_JPEG_EOF) {
        e->truncated = true;
        std::snprintf(e->message, sizeof e->message, "the file ends early");
        std::longjmp(e->jump, 1);
    }
    if (c->err->msg_code == JWRN_HIT_MARKER && c->is_decompressor) {
        const int marker = reinterpret_cast<j_decompress_ptr>(c)->unread_marker;
        e->truncated = marker == JPEG_EOI;
        if (e->truncated)
            std::snprintf(e->message, sizeof e->message, "a scan's data ends before its last block");
        else
            std::snprintf(e->message, sizeof e->message,
                          "a scan's data ends early, at marker 0x%02X", marker);
        std::longjmp(e->jump, 1);
    }
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    if (e->warnings++ < 8)
        warn(e->path, text);
}

// Fills in the standard handlers first, then replaces two of them; the other order would lose the
// replacements. Only the pointer `path` is kept, so for a reader the string must outlive
// read_pixels, which may still print warnings with it.
void init_errors(jpeg_errors& e, const char* path)
{
    jpeg_std_error(&e.mgr);
    e.mgr.error_exit = on_jpeg_error;
    e.mgr.emit_message = on_jpeg_message;
    e.path = path;
}

// libjpeg's progress monitor, called before each stretch of input is decoded: it counts the
// scans as they begin, refusing the one past the limit before any of its data is decoded,
// and notes the components each scan holds.
struct scan_watch {
    jpeg_progress_mgr mgr;  // first: libjpeg's pointer to it is one to the whole record
    int max_scans = 0;
    int last_scan = 0;      // the scan seen last, 0 before the first
    bool component_scanned[MAX_COMPONENTS] = {};
};

void on_jpeg_progress(j_common_ptr c)
{
    if (c->is_decompressor == FALSE)
        return;
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    auto* w = reinterpret_cast<scan_watch*>(c->progress);
    if (d->input_scan_number == w->last_scan)
        return;
    w->last_scan = d->input_scan_number;
    if (d->input_scan_number > w->max_scans) {
        auto* e = reinterpret_cast<jpeg_errors*>(c->err);
        e->too_many_scans = true;
        std::snprintf(e->message, sizeof e->message, "too many scans: more than the %d allowed",
                      w->max_scans);
        std::longjmp(e->jump, 1);
    }
    for (int i = 0; i < d->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const int k = d->cur_comp_info[i]->component_index;
        if (k >= 0 && k < MAX_COMPONENTS)
            w->component_scanned[k] = true;
    }
}

// The first rows a picture's buffer holds, in bytes; it doubles from there as rows come.
constexpr size_t kFirstRowBytes = size_t{1} << 20;

}  // namespace

struct jpeg_reader::state {
    jpeg_decompress_struct cinfo{};
    jpeg_errors errors;
    scan_watch scans;
    bool created = false;
    FILE* file = nullptr;
    // Owned here from the malloc until read_pixels hands it to the picture, so a jump out of the
    // decoding loop doesn't leak it.
    uint8_t* pixels = nullptr;
    int channels = 0;
    // Copied out of libjpeg's list, whose memory jpeg_finish_decompress gives back.
    std::vector<jpeg_marker> markers;
};

namespace {

using jpeg_state = jpeg_reader::state;

// Everything up to the first scan. No destructible objects here (see top).
bool read_jpeg_header(jpeg_state& d)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.scans.mgr.progress_monitor = on_jpeg_progress;
    d.cinfo.progress = &d.scans.mgr;
    jpeg_stdio_src(&d.cinfo, d.file);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

// Whether every component was in some scan and, in a progressive file, every coefficient of
// it was coded to its last bit, as every encoder's progression ends. A file cut where a scan
// ends, with an EOI put after it, reads without a warning; what no scan coded would come out
// gray, and what no scan refined, coarse.
bool all_coded(const jpeg_state& d)
{
    const jpeg_decompress_struct& c = d.cinfo;
    for (int k = 0; k < c.num_components; ++k) {
        if (k < MAX_COMPONENTS && !d.scans.component_scanned[k])
            return false;
        if (c.progressive_mode && c.coef_bits != nullptr) {
            for (int i = 0; i < DCTSIZE2; ++i) {
                if (c.coef_bits[k][i] != 0)
                    return false;
            }
        }
    }
    return true;
}

// The pixels, row by row into d.pixels, which grows as the rows come (it starts at about
// kFirstRowBytes and doubles, up to the picture's height): a file that declares a large
// picture and ends early costs what it held. No destructible objects here.
bool read_jpeg_rows(jpeg_state& d)
{
    if (setjmp(d.errors.jump))
        return false;
    d.cinfo.out_color_space = d.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // A file of several scans is read to its end here, before the first row comes out.
    jpeg_start_decompress(&d.cinfo);
    if (d.cinfo.output_components != d.channels)
        ERREXIT(&d.cinfo, JERR_BAD_J_COLORSPACE);
    if (jpeg_has_multiple_scans(&d.cinfo) && !all_coded(d)) {
        d.errors.truncated = true;
        std::snprintf(d.errors.message, sizeof d.errors.message,
                      "its scans end before every part of the picture is coded");
        std::longjmp(d.errors.jump, 1);
    }
    const size_t row_bytes = size_t{d.cinfo.output_width} * static_cast<size_t>(d.channels);
    const size_t height = d.cinfo.output_height;
    size_t rows_held = 0;
    while (d.cinfo.output_scanline < height) {
        if (d.cinfo.output_scanline == rows_held) {
            const size_t rows = rows_held == 0 ? std::max<size_t>(1, kFirstRowBytes / row_bytes)
                                               : 2 * rows_held;
            rows_held = std::min(rows, height);
            void* grown = std::realloc(d.pixels, rows_held * row_bytes);
            if (grown == nullptr)
                ERREXIT1(&d.cinfo, JERR_OUT_OF_MEMORY, 0);
            d.pixels = static_cast<uint8_t*>(grown);
        }
        JSAMPROW row = d.pixels + row_bytes * d.cinfo.output_scanline;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

void close_jpeg(jpeg_state& d)
{
    if (d.created)
        jpeg_destroy_decompress(&d.cinfo);
    d.created = false;
    d.file = nullptr;  // the caller's
    std::free(d.pixels);
    d.pixels = nullptr;
}

std::string jpeg_problem(const jpeg_state& d)
{
    if (d.errors.out_of_memory)
        return "not enough memory to decode it";
    if (d.errors.truncated)
        return std::string("truncated JPEG (") + d.errors.message + ")";
    if (d.errors.too_many_scans)
        return std::string(d.errors.message) + " (--max-scans raises it)";
    if (std::ferror(d.file) != 0)
        return "cannot read: " + errno_text(errno);
    return std::string("corrupt JPEG (") + d.errors.message + ")";
}

const char* color_space_name(J_COLOR_SPACE cs)
{
    switch (cs) {
    case JCS_GRAYSCALE: return "gray";
    case JCS_YCbCr: return "YCbCr";
    case JCS_RGB: return "RGB";
    case JCS_CMYK: return "CMYK";
    case JCS_YCCK: return "YCCK";
    default: return "unusual colour space";
    }
}

}  // namespace

jpeg_reader::jpeg_reader() : s_(std::make_unique<state>()) {}

// Also cleans up after an open() that failed, or one never followed by read_pixels, since open()
// leaves the file and decoder as they are.
jpeg_reader::~jpeg_reader()
{
    close_jpeg(*s_);
}

bool jpeg_reader::open(FILE* file, const char* name, picture& pic, std::string& problem)
{
    state& d = *s_;
    init_errors(d.errors, name);
    d.cinfo.err = &d.errors.mgr;
    d.scans.max_scans = limits.max_scans;
    d.file = file;
    if (!read_jpeg_header(d)) {
        problem = jpeg_problem(d);
        return false;
    }
    const jpeg_decompress_struct& c = d.cinfo;
    if (c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) {
        problem = std::string(color_space_name(c.jpeg_color_space)) +
                  " JPEG files are not supported (only gray and colour ones)";
        return false;
    }
    if (c.num_components != 1 && c.num_components != 3) {
        problem = "JPEG files of " + std::to_string(c.num_components) +
                  " components are not supported";
        return false;
    }
    d.channels = c.num_components == 1 ? 1 : 3;
    if (!size_allowed(c.image_width, c.image_height, d.channels, limits, problem))
        return false;
    pic.width = static_cast<int>(c.image_width);
    pic.height = static_cast<int>(c.image_height);
    pic.channels = d.channels;
    std::string kind = std::string(color_space_name(c.jpeg_color_space)) + ", " +
                       (c.progressive_mode ? "progressive" : "baseline");
    if (c.num_components == 3) {
        kind += ", chroma " + std::to_string(c.comp_info[0].h_samp_factor) + "x" +
                std::to_string(c.comp_info[0].v_samp_factor);
    }
    pic.stored_kind = kind;
    for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next)
        d.markers.push_back({m->marker, {m->data, m->data + m->data_length}});
    if (c.saw_JFIF_marker && c.X_density > 0 && c.Y_density > 0) {
        const int unit = c.density_unit == 1   ? kUnitInch
                         : c.density_unit == 2 ? kUnitCentimetre
                                               : kUnitAspect;
        pic.res = {true, c.X_density, c.Y_density, unit};
    }
    return true;
}

bool jpeg_reader::read_pixels(picture& pic, std::string& problem)
{
    state& d = *s_;
    bool ok = read_jpeg_rows(d);
    if (!ok) {
        problem = jpeg_problem(d);
    } else {
        pic.meta.jpeg_markers = std::move(d.markers);
        pic.pixels.reset(d.pixels);
        pic.origin = d.pixels;
        pic.pitch = static_cast<ptrdiff_t>(pic.width) * d.channels;
        pic.bgr = false;
        // The picture owns the buffer now; without this close_jpeg would free it a second time.
        d.pixels = nullptr;
    }
    close_jpeg(d);
    return ok;
}

namespace {

struct jpeg_encode_state {
    jpeg_compress_struct cinfo{};
    jpeg_errors errors;
    bool created = false;
};

// No destructible objects here (see top).
bool encode_jpeg(jpeg_encode_state& e, FILE* file, const layout& l)
{
    if (setjmp(e.errors.jump))
        return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_stdio_dest(&e.cinfo, file);
    e.cinfo.image_width = static_cast<JDIMENSION>(l.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(l.height);
    const bool gray = l.color.pixel_bytes == 1;
    e.cinfo.input_components = gray ? 1 : 3;
    e.cinfo.in_color_space = gray ? JCS_GRAYSCALE : l.bgr ? JCS_EXT_BGR : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, l.quality, TRUE);
    // No chroma subsampling: every pixel of the enlargement keeps its own colour.
    for (int c = 0; c < e.cinfo.num_components; ++c) {
        e.cinfo.comp_info[c].h_samp_factor = 1;
        e.cinfo.comp_info[c].v_samp_factor = 1;
    }
    e.cinfo.write_JFIF_header = TRUE;
    if (l.res.present && l.res.unit != kUnitMetre) {
        e.cinfo.density_unit = static_cast<UINT8>(l.res.unit == kUnitInch ? 1
                                                  : l.res.unit == kUnitCentimetre ? 2 : 0);
        e.cinfo.X_density = static_cast<UINT16>(l.res.x);
        e.cinfo.Y_density = static_cast<UINT16>(l.res.y);
    }
    jpeg_start_compress(&e.cinfo, TRUE);
    if (l.meta != nullptr) {
        for (const jpeg_marker& m : l.meta->jpeg_markers)
            jpeg_write_marker(&e.cinfo, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
    }
    for (int y = 0; y < l.height; ++y) {
        report_row(l, y);
        JSAMPROW row = const_cast<JSAMPROW>(l.color.data + static_cast<ptrdiff_t>(y) * l.color.pitch);
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

}  // namespace

bool jpeg_writer::write_page(const layout& l, std::string& problem)
{
    jpeg_encode_state e;
    init_errors(e.errors, name_);
    e.cinfo.err = &e.errors.mgr;
    const bool ok = encode_jpeg(e, file_, l);
    if (!ok) {
        if (std::ferror(file_) != 0)
            problem = "cannot write: " + errno_text(errno);
        else if (e.errors.out_of_memory)
            problem = "not enough memory to encode it";
        else
            problem = std::string("cannot encode: ") + e.errors.message;
    }
    if (e.created)
        jpeg_destroy_compress(&e.cinfo);
    return ok;
}

bool write_jpeg(const char* path, const layout& l, std::string& problem)
{
    return write_through_temp(path, [&](FILE* file, std::string& why) {
        jpeg_writer writer;
        return writer.begin(file, path, 1, why) && writer.write_page(l, why) && writer.finish(why);
    }, problem);
}

#define QEL_STRINGIZE2(x) #x
#define QEL_STRINGIZE(x) QEL_STRINGIZE2(x)

const char* jpeg_library_version()
{
#if defined(LIBJPEG_TURBO_VERSION)
    return "libjpeg-turbo " QEL_STRINGIZE(LIBJPEG_TURBO_VERSION);
#else
    return "libjpeg " QEL_STRINGIZE(JPEG_LIB_VERSION);
#endif
}

namespace {
constexpr std::string_view kJpegNames[] = {"jpg", "jpeg"};
constexpr std::string_view kJpegSignatures[] = {"\xff\xd8\xff"};
}  // namespace

const format_record kJpegFormat = {
    "JPEG", kJpegNames, kJpegSignatures,
    [](bool, bool) -> std::unique_ptr<picture_reader> { return std::make_unique<jpeg_reader>(); },
    []() -> std::unique_ptr<picture_writer> { return std::make_unique<jpeg_writer>(); },
    [] { return std::string(jpeg_library_version()); },
    "JFIF density", false, {false, true, 65535}, false, 1,
};

}  // namespace qeltool
