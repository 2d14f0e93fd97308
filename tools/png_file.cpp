// PNG reading and writing for the qelscale tool, with libpng's errors turned into messages.
//
// libpng reports a fatal error by calling an error function that must not return; it jumps back
// to a setjmp point with longjmp. A longjmp that skips a C++ destructor is undefined, so each
// function that sets a jump point (decode, encode) holds no object with a destructor: all its
// state lives in a plain record owned by the caller, and every C++ object is made before the
// jump point is set or after the libpng calls are done.
#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qeltool {

namespace {

// The most bytes a decoded picture may take: every row and plane must be addressable through
// the library's 32-bit line_bytes, and a larger source could not be enlarged anyway.
constexpr uint64_t kMaxDecodedBytes = INT32_MAX;

struct png_session {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    char message[200] = "";
    int saved_errno = 0;  // errno when libpng gave up, for I/O failures
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp msg)
{
    auto* s = static_cast<png_session*>(png_get_error_ptr(png));
    s->saved_errno = errno;
    std::snprintf(s->message, sizeof s->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings (a bad ancillary chunk that is skipped, a known-bad colour profile) do not stop
// the picture from being read, and the tool keeps stderr for its own one-line messages.
void on_png_warning(png_structp, png_const_charp) {}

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

struct decode_state {
    png_session s;
    picture* pic = nullptr;
    png_bytep* rows = nullptr;
    bool too_large = false;
    bool out_of_memory = false;
    char kind[80] = "";
};

// Decodes the rest of the file after its signature. No destructible objects here (see top).
bool decode(decode_state& d)
{
    png_structp png = d.s.png;
    png_infop info = d.s.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, d.s.file);
    png_set_sig_bytes(png, 8);
    // The decoded size is checked below, so libpng's own cap of a million columns and rows,
    // meant for programs that check nothing, is lifted up to what the format allows.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &color_type, &interlace, nullptr, nullptr);
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    std::snprintf(d.kind, sizeof d.kind, "%d-bit %s%s%s", depth, color_type_name(color_type),
                  has_trns ? " with tRNS transparency" : "",
                  interlace != PNG_INTERLACE_NONE ? ", interlaced" : "");

    png_uint_32 res_x = 0, res_y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &res_x, &res_y, &unit) != 0) {
        d.pic->res.present = true;
        d.pic->res.x = res_x;
        d.pic->res.y = res_y;
        d.pic->res.unit = unit;
    }

    color_space& cs = d.pic->colors;
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(png, info, &gamma) != 0) {
        cs.has_gamma = true;
        cs.gamma = gamma;
    }
    png_fixed_point* c = cs.chromaticities;
    if (png_get_cHRM_fixed(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0)
        cs.has_chromaticities = true;
    int intent = 0;
    if (png_get_sRGB(png, info, &intent) != 0) {
        cs.has_srgb = true;
        cs.srgb_intent = intent;
    }
    png_charp icc_name = nullptr;
    png_bytep icc = nullptr;
    png_uint_32 icc_bytes = 0;
    int compression = 0;
    if (png_get_iCCP(png, info, &icc_name, &compression, &icc, &icc_bytes) != 0 && icc_bytes > 0) {
        cs.icc_name = icc_name;
        cs.icc_profile.assign(icc, icc + icc_bytes);
    }

    // Everything becomes 8-bit gray, gray+alpha, RGB or RGBA.
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (has_trns)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_scale_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const int channels = png_get_channels(png, info);
    const uint64_t row_bytes = png_get_rowbytes(png, info);
    if (png_get_bit_depth(png, info) != 8 || channels < 1 || channels > 4 ||
        row_bytes != uint64_t{width} * static_cast<uint64_t>(channels))
        png_error(png, "unexpected layout after conversion to 8 bits");
    if (row_bytes * height > kMaxDecodedBytes) {
        d.too_large = true;
        return false;
    }
    d.pic->width = static_cast<int>(width);
    d.pic->height = static_cast<int>(height);
    d.pic->channels = channels;

    // Not cleared on purpose: a truncated file then fails before the pages are touched.
    d.pic->pixels.reset(static_cast<uint8_t*>(std::malloc(row_bytes * height)));
    d.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!d.pic->pixels || d.rows == nullptr) {
        d.out_of_memory = true;
        return false;
    }
    for (png_uint_32 y = 0; y < height; ++y)
        d.rows[y] = d.pic->pixels.get() + static_cast<ptrdiff_t>(y) * static_cast<ptrdiff_t>(row_bytes);
    png_read_image(png, d.rows);
    png_read_end(png, nullptr);
    return true;
}

std::string errno_text(int e)
{
    return std::strerror(e);
}

}  // namespace

const char* kind_name(int channels)
{
    switch (channels) {
    case 1: return "8-bit gray";
    case 2: return "8-bit gray+alpha";
    case 3: return "8-bit RGB";
    case 4: return "8-bit RGBA";
    default: return "unknown";
    }
}

bool read_png(const char* path, picture& pic, std::string& problem)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        problem = "cannot open: " + errno_text(errno);
        return false;
    }
    unsigned char signature[8];
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got < sizeof signature && std::ferror(file) != 0) {
        problem = "cannot read: " + errno_text(errno);
        std::fclose(file);
        return false;
    }
    if (got == 0 || png_sig_cmp(signature, 0, got) != 0) {
        problem = got == 0 ? "not a PNG file (it is empty)" : "not a PNG file";
        std::fclose(file);
        return false;
    }
    if (got < sizeof signature) {
        problem = "truncated PNG (the file ends early)";
        std::fclose(file);
        return false;
    }

    decode_state d;
    d.pic = &pic;
    d.s.file = file;
    d.s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.s, on_png_error, on_png_warning);
    if (d.s.png != nullptr)
        d.s.info = png_create_info_struct(d.s.png);
    bool ok = false;
    if (d.s.png == nullptr || d.s.info == nullptr)
        d.out_of_memory = true;
    else
        ok = decode(d);

    if (!ok) {
        if (d.out_of_memory)
            problem = "not enough memory to decode it";
        else if (d.too_large)
            problem = "picture too large (" + std::to_string(png_get_image_width(d.s.png, d.s.info)) +
                      " x " + std::to_string(png_get_image_height(d.s.png, d.s.info)) +
                      "): its decoded size passes 2^31 - 1 bytes";
        else if (std::feof(file) != 0)
            problem = "truncated PNG (the file ends early)";
        else if (std::ferror(file) != 0)
            problem = "cannot read: " + errno_text(d.s.saved_errno);
        else
            problem = std::string("corrupt PNG (") + d.s.message + ")";
        pic.pixels.reset();
    } else {
        pic.stored_kind = d.kind;
    }
    png_destroy_read_struct(&d.s.png, &d.s.info, nullptr);
    std::free(d.rows);
    std::fclose(file);
    return ok;
}

namespace {

// The temporary file being written, removed if the tool is interrupted before the rename.
char g_pending_temp[4096];
volatile std::sig_atomic_t g_has_pending = 0;
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_temp(int sig)
{
    if (g_has_pending != 0)
        unlink(g_pending_temp);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// mkstemp, with the name registered for removal on interruption. Signals are held meanwhile
// so the file never exists unregistered.
int create_temp(char* name_template)
{
    if (std::strlen(name_template) >= sizeof g_pending_temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t block, saved;
    sigemptyset(&block);
    for (int sig : kCleanupSignals)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &saved);
    struct sigaction action {};
    action.sa_handler = remove_pending_temp;
    sigemptyset(&action.sa_mask);
    for (int sig : kCleanupSignals)
        sigaction(sig, &action, nullptr);
    const int fd = mkstemp(name_template);
    const int mkstemp_errno = errno;
    if (fd >= 0) {
        std::memcpy(g_pending_temp, name_template, std::strlen(name_template) + 1);
        g_has_pending = 1;
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    errno = mkstemp_errno;
    return fd;
}

void forget_temp()
{
    g_has_pending = 0;
}

struct encode_state {
    png_session s;
    const png_layout* layout = nullptr;
    uint8_t* row = nullptr;  // interleaving buffer when there is an alpha plane
};

// Encodes the layout into the open file. No destructible objects here (see top).
bool encode(encode_state& e)
{
    png_structp png = e.s.png;
    png_infop info = e.s.info;
    const png_layout& l = *e.layout;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, e.s.file);
    // Enlarged pictures may be wider or higher than libpng's default cap of a million.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    const bool alpha = l.alpha.data != nullptr;
    const int color_type = l.color.pixel_bytes == 1
                               ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                               : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(l.width), static_cast<png_uint_32>(l.height),
                 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (l.res.present)
        png_set_pHYs(png, info, l.res.x, l.res.y, l.res.unit);
    if (l.colors != nullptr) {
        // These came from a file libpng accepted; should one still disagree with another,
        // it is dropped with a warning rather than failing the write.
        png_set_benign_errors(png, 1);
        const color_space& cs = *l.colors;
        if (cs.has_gamma)
            png_set_gAMA_fixed(png, info, cs.gamma);
        if (cs.has_chromaticities) {
            const png_fixed_point* c = cs.chromaticities;
            png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        }
        if (!cs.icc_profile.empty())
            png_set_iCCP(png, info, cs.icc_name.c_str(), PNG_COMPRESSION_TYPE_BASE,
                         cs.icc_profile.data(), static_cast<png_uint_32>(cs.icc_profile.size()));
        else if (cs.has_srgb)
            png_set_sRGB(png, info, cs.srgb_intent);
    }
    png_write_info(png, info);
    const int p = l.color.pixel_bytes;
    for (int y = 0; y < l.height; ++y) {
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

bool write_png(const char* path, const png_layout& layout, std::string& problem)
{
    const std::string target = path;
    const size_t slash = target.rfind('/');
    const std::string folder_prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(folder_prefix.size());
    if (base.empty() || base == "." || base == "..") {
        problem = "names a folder, not a file";
        return false;
    }
    struct stat existing {};
    const bool exists = stat(path, &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        problem = S_ISDIR(existing.st_mode) ? "is a folder" : "exists and is not a regular file";
        return false;
    }

    std::string name = folder_prefix + "." + base + ".XXXXXX";
    const int fd = create_temp(name.data());
    if (fd < 0) {
        const std::string folder = folder_prefix.empty() ? "." : folder_prefix;
        problem = "cannot create a file in " + folder + ": " + errno_text(errno);
        return false;
    }
    // A replaced file keeps its permissions; a new one gets the usual ones under the umask.
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);

    const auto discard = [&](const std::string& why) {
        unlink(name.c_str());
        forget_temp();
        problem = why;
        return false;
    };
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int e = errno;
        close(fd);
        return discard("cannot write: " + errno_text(e));
    }

    const bool alpha = layout.alpha.data != nullptr;
    byte_buffer row;
    if (alpha) {
        const size_t row_bytes = static_cast<size_t>(layout.width) *
                                 static_cast<size_t>(layout.color.pixel_bytes + 1);
        row.reset(static_cast<uint8_t*>(std::malloc(row_bytes)));
        if (!row) {
            std::fclose(file);
            return discard("not enough memory to encode it");
        }
    }
    encode_state e;
    e.layout = &layout;
    e.row = row.get();
    e.s.file = file;
    e.s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &e.s, on_png_error, on_png_warning);
    if (e.s.png != nullptr)
        e.s.info = png_create_info_struct(e.s.png);
    bool ok = e.s.png != nullptr && e.s.info != nullptr && encode(e);
    std::string why;
    if (!ok) {
        if (e.s.png == nullptr || e.s.info == nullptr)
            why = "not enough memory to encode it";
        else if (std::ferror(file) != 0)
            why = "cannot write: " + errno_text(e.s.saved_errno);
        else
            why = std::string("cannot encode: ") + e.s.message;
    }
    png_destroy_write_struct(&e.s.png, &e.s.info);

    // Buffered bytes may only fail to reach the disk now.
    if (ok && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
        ok = false;
        why = "cannot write: " + errno_text(errno);
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = "cannot write: " + errno_text(errno);
    }
    if (!ok)
        return discard(why);
    if (std::rename(name.c_str(), path) != 0)
        return discard("cannot put the finished file in place: " + errno_text(errno));
    forget_temp();
    return true;
}

}  // namespace qeltool
