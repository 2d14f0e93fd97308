/* A host built as Visual C++ builds one: Microsoft's ABI, linked by lld-link against
 * Qelscale.lib with no C runtime at all. It runs the worked examples, the two refusals and the
 * cross-kind releases through the import library, on x86 also from stacks of every 4-byte
 * misalignment, and reports through its exit code and WriteFile.
 *
 * There are no runtime headers for this target here, so the few kernel32 functions it uses are
 * declared below, and memset and memcpy, which the compiler may call for structure copies, are
 * defined below. qelscale.h needs only <stdint.h>, which the compiler supplies in freestanding
 * mode. */
#include "qelscale.h"

#if !defined(_MSC_VER) || !defined(_WIN32)
#error "msvc_host.c is built for a *-windows-msvc target"
#endif

typedef void* HANDLE;
typedef unsigned long DWORD;
#define STD_OUTPUT_HANDLE ((DWORD)-11)
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* bytes, DWORD count,
                                              DWORD* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

void* memset(void* dst, int value, __SIZE_TYPE__ n);
void* memcpy(void* dst, const void* src, __SIZE_TYPE__ n);

void* memset(void* dst, int value, __SIZE_TYPE__ n)
{
    unsigned char* d = (unsigned char*)dst;
    while (n--)
        *d++ = (unsigned char)value;
    return dst;
}

void* memcpy(void* dst, const void* src, __SIZE_TYPE__ n)
{
    unsigned char* d = (unsigned char*)dst;
    const unsigned char* s = (const unsigned char*)src;
    while (n--)
        *d++ = *s++;
    return dst;
}

static int failures;

static void put(const char* text)
{
    DWORD n = 0;
    while (text[n] != '\0')
        ++n;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, 0);
}

static void put_int(int32_t value)
{
    char digits[12];
    char* p = digits + sizeof digits;
    *--p = '\0';
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        *--p = (char)('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    put(p);
}

/* Reports a failed check: what was checked, in which case, and the value seen. */
static void check(int ok, const char* what, const char* where, int32_t seen)
{
    if (ok)
        return;
    ++failures;
    put("FAILED ");
    put(where);
    put(": ");
    put(what);
    put(" (got ");
    put_int(seen);
    put(")\n");
}

enum entry { GRAY, GRAY_FREE, COLOR, COLOR_FREE };

/* How the entry points are reached: plain calls as the compiler makes them through the import
 * library, or, on x86, from a stack of a chosen alignment. */
typedef int32_t (*caller)(enum entry e, const image_desc* src, const scale_request* req,
                          image_desc* dst);

static int32_t call_directly(enum entry e, const image_desc* src, const scale_request* req,
                             image_desc* dst)
{
    switch (e) {
    case GRAY: return Qel_gray_scale(src, req, dst, 0);
    case GRAY_FREE: return Qel_gray_scale_free(src, req, dst, 0);
    case COLOR: return Qel_color_scale(src, req, dst, 0);
    case COLOR_FREE: return Qel_color_scale_free(src, req, dst, 0);
    }
    return 99;
}

#if defined(_M_IX86)
#include "unaligned_call.h"

#if defined(QELSCALE_STDCALL)
#define ARGUMENT_BYTES_LEFT 0u /* stdcall: the callee pops its 16 bytes */
#else
#define ARGUMENT_BYTES_LEFT 16u /* cdecl: the caller pops them */
#endif

/* The stack pointer's remainder mod 16 at the call instruction; 0 is what GCC code expects,
 * and Visual C++ hosts may call with any multiple of 4. */
static uint32_t call_site_misalignment;

static int32_t call_from_misaligned_stack(enum entry e, const image_desc* src,
                                          const scale_request* req, image_desc* dst)
{
    /* With dllimport, the address of an entry point is the one the loader put in the import
     * table: the DLL's own function. */
    void* const fns[4] = {(void*)&Qel_gray_scale, (void*)&Qel_gray_scale_free,
                          (void*)&Qel_color_scale, (void*)&Qel_color_scale_free};
    const void* const args[4] = {src, req, dst, 0};
    uint32_t left = 0;
    const int32_t rc = qel_call_with_stack_at(fns[e], args, call_site_misalignment, &left);
    check(left == ARGUMENT_BYTES_LEFT,
          "argument bytes left on the stack: the DLL's calling convention is not this host's",
          "misaligned call", (int32_t)left);
    return rc;
}
#endif

static image_desc three_by_three(uint8_t* pixels, int32_t bits, int32_t pitch)
{
    image_desc src;
    memset(&src, 0, sizeof src);
    src.data = pixels;
    src.bits_per_pixel = bits;
    src.line_bytes = pitch;
    src.x_resolution = 200;
    src.y_resolution = 300;
    src.right = 2;
    src.bottom = 2;
    return src;
}

static void check_result(const char* where, const image_desc* dst, int32_t bits,
                         int32_t line_bytes, const uint8_t* want)
{
    check(dst->data != 0, "result buffer", where, 0);
    check(dst->bits_per_pixel == bits, "bits_per_pixel", where, dst->bits_per_pixel);
    check(dst->width == 6, "width", where, dst->width);
    check(dst->height == 6, "height", where, dst->height);
    check(dst->line_bytes == line_bytes, "line_bytes", where, dst->line_bytes);
    check(dst->image_bytes == 6 * line_bytes, "image_bytes", where, dst->image_bytes);
    check(dst->left == 0 && dst->top == 0, "region's top left corner", where, dst->left);
    check(dst->right == 5 && dst->bottom == 5, "region's bottom right corner", where,
          dst->right);
    check(dst->x_resolution == 400, "x_resolution", where, dst->x_resolution);
    check(dst->y_resolution == 600, "y_resolution", where, dst->y_resolution);
    if (dst->data == 0 || dst->image_bytes != 6 * line_bytes)
        return;
    for (int32_t i = 0; i < dst->image_bytes; ++i) {
        if (dst->data[i] != want[i]) {
            check(0, "result byte differs from the worked example; byte", where, i);
            return;
        }
    }
}

/* The worked examples byte for byte, each result released by the other kind's function, and
 * the two refusals, through one way of calling. */
static void run_cases(caller call, const char* how)
{
    const scale_request req = {QEL_SCALE_DOUBLE, 0};

    uint8_t gray[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    static const uint8_t gray_want[48] = {
        10, 15, 20, 25, 30, 30, 0, 0,
        25, 30, 35, 40, 30, 30, 0, 0,
        40, 45, 50, 55, 60, 60, 0, 0,
        55, 60, 65, 70, 60, 60, 0, 0,
        70, 70, 80, 80, 90, 90, 0, 0,
        70, 70, 80, 80, 90, 90, 0, 0,
    };
    image_desc src = three_by_three(gray, 8, 3);
    image_desc dst;
    memset(&dst, 0, sizeof dst);
    dst.color_attr = 77;
    int32_t rc = call(GRAY, &src, &req, &dst);
    check(rc == QEL_OK, "gray example's result code", how, rc);
    check_result(how, &dst, 8, 8, gray_want);
    check(dst.color_attr == 77, "gray entry changed color_attr", how, dst.color_attr);
    rc = call(COLOR_FREE, 0, 0, &dst);
    check(rc == QEL_OK, "Qel_color_scale_free on a gray result", how, rc);

    uint8_t color[27] = {
        10, 11, 200, 20, 21, 100, 30, 31, 0,
        40, 41, 100, 50, 51, 50,  60, 61, 0,
        70, 71, 0,   80, 81, 0,   90, 91, 0,
    };
    static const uint8_t color_want[120] = {
        10, 11, 200, 15, 16, 150, 20, 21, 100, 25, 26, 50, 30, 31, 0, 30, 31, 0, 0, 0,
        25, 26, 150, 30, 31, 112, 35, 36, 75,  40, 41, 37, 30, 31, 0, 30, 31, 0, 0, 0,
        40, 41, 100, 45, 46, 75,  50, 51, 50,  55, 56, 25, 60, 61, 0, 60, 61, 0, 0, 0,
        55, 56, 50,  60, 61, 37,  65, 66, 25,  70, 71, 12, 60, 61, 0, 60, 61, 0, 0, 0,
        70, 71, 0,   70, 71, 0,   80, 81, 0,   80, 81, 0,  90, 91, 0, 90, 91, 0, 0, 0,
        70, 71, 0,   70, 71, 0,   80, 81, 0,   80, 81, 0,  90, 91, 0, 90, 91, 0, 0, 0,
    };
    src = three_by_three(color, 24, 9);
    src.color_attr = 5;
    memset(&dst, 0, sizeof dst);
    rc = call(COLOR, &src, &req, &dst);
    check(rc == QEL_OK, "color example's result code", how, rc);
    check_result(how, &dst, 24, 20, color_want);
    check(dst.color_attr == 5, "color entry's color_attr", how, dst.color_attr);
    rc = call(GRAY_FREE, 0, 0, &dst);
    check(rc == QEL_OK, "Qel_gray_scale_free on a color result", how, rc);

    /* -3: a 24-bit source given to the gray entry; the result record stays untouched. */
    memset(&dst, 0x5A, sizeof dst);
    rc = call(GRAY, &src, &req, &dst);
    check(rc == QEL_UNSUPPORTED, "gray entry on a 24-bit source", how, rc);
    check(dst.width == 0x5A5A5A5A && dst.bits_per_pixel == 0x5A5A5A5A,
          "record written on a refusal", how, dst.width);

    /* -1: a region 2 pixels wide, which cannot be enlarged; no buffer comes back. */
    memset(&dst, 0, sizeof dst);
    src.right = 1;
    rc = call(COLOR, &src, &req, &dst);
    check(rc == QEL_FAILED, "color entry on a 2 x 3 region", how, rc);
    check(dst.data == 0, "buffer returned with a failure", how, 0);
}

#if defined(_M_IX86)
/* 4 MiB results, released each by the other kind's function, more often than a 32-bit
 * process has address space for: a release that did not free would run out of memory. */
static uint8_t big_gray[1024 * 1024];

static void release_repeatedly(void)
{
    const scale_request req = {QEL_SCALE_DOUBLE, 0};
    image_desc src;
    memset(&src, 0, sizeof src);
    src.data = big_gray;
    src.bits_per_pixel = 8;
    src.line_bytes = 1024;
    src.right = 1023;
    src.bottom = 1023;
    for (int i = 0; i < 1024; ++i) {
        image_desc dst;
        memset(&dst, 0, sizeof dst);
        const int32_t rc = Qel_gray_scale(&src, &req, &dst, 0);
        if (rc != QEL_OK || dst.data == 0) {
            check(0, "4 MiB enlargement failed; earlier results were not freed; call", "release",
                  i);
            return;
        }
        Qel_color_scale_free(0, 0, &dst, 0);
    }
}
#endif

int main(void)
{
    run_cases(call_directly, "plain calls");
#if defined(_M_IX86)
    static const char* const kHow[4] = {"call with esp 0 mod 16", "call with esp 4 mod 16",
                                        "call with esp 8 mod 16", "call with esp 12 mod 16"};
    for (uint32_t m = 0; m < 16; m += 4) {
        call_site_misalignment = m;
        run_cases(call_from_misaligned_stack, kHow[m / 4]);
    }
    release_repeatedly();
#endif
    put(failures ? "FAILED: " : "passed: ");
#if defined(QELSCALE_STDCALL)
    put("stdcall");
#else
    put("C");
#endif
    put(" convention, ");
    put_int(failures);
    put(" failed check(s)\n");
    return failures ? 1 : 0;
}

/* The entry point lld-link looks for in a console program when there is no C runtime. */
void mainCRTStartup(void);
void mainCRTStartup(void)
{
    ExitProcess((unsigned int)main());
}
