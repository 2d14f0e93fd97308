/* A Windows host program: loads Qelscale.dll from its own folder, resolves the entry points by
 * name and by ordinal, enlarges the two 3 x 3 examples through them (on 32-bit x86 from a stack
 * only 4-byte aligned, checking who popped the arguments), and reads the version record. Prints
 * every failed check and exits non-zero if there was one. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "qelscale.h"
#if defined(__i386__)
#include "unaligned_call.h"
#endif

/* All four entry points share this signature, the release functions included, so one table and one
   call helper can serve them all. QEL_CALL is part of the type and must match the DLL's build. */
typedef int32_t(QEL_CALL* qel_entry)(const image_desc*, const scale_request*, image_desc*,
                                     void*);

/* CHECK adds to this count; main reads it to decide whether the examples may run and what the exit
   code is. */
static int failures;

/* CHECK records a failure and carries on, so code that depends on the condition needs its own
   guard afterwards. The message arguments are evaluated only on failure. */
#define CHECK(cond, ...)                                             \
    do {                                                             \
        if (!(cond)) {                                               \
            ++failures;                                              \
            printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            printf(__VA_ARGS__);                                     \
            printf("\n");                                            \
        }                                                            \
    } while (0)

#if !defined(__i386__)
#define CONVENTION "x64"
#elif defined(QELSCALE_STDCALL)
#define CONVENTION "stdcall"
/* Used only by the x86 call(), which measures the stack; the x64 branch therefore defines no such
   value. */
#define CALLEE_POPS 1
#else
#define CONVENTION "C"
#define CALLEE_POPS 0
#endif

/* The order is a contract: index i names ordinal i + 1, and resolve_entries and call both index by
   it. */
static const char* const kNames[4] = {"Qel_gray_scale", "Qel_gray_scale_free", "Qel_color_scale",
                                      "Qel_color_scale_free"};

/* The entry points, resolved by ordinal; index i holds ordinal i + 1. */
static qel_entry entries[4];

#if defined(__i386__)
/* Calls an entry point from a 4-byte aligned stack, as an MSVC-built host may, and checks that
 * it popped the arguments as the convention of this build says. */
static int32_t call(int ordinal, const image_desc* src, const scale_request* req,
                    image_desc* dst)
{
    const void* const args[4] = {src, req, dst, NULL};
    uint32_t left = 0;
    const int32_t rc = qel_call_from_unaligned_stack((void*)entries[ordinal - 1], args, &left);
    /* Four 4-byte arguments make 16 bytes: under stdcall the callee pops them and 0 remain, under
       cdecl all 16 are left for the caller. */
    CHECK(left == (CALLEE_POPS ? 0u : 16u),
          "%s left %u argument bytes on the stack: the DLL and this host disagree on the "
          "calling convention",
          kNames[ordinal - 1], (unsigned)left);
    return rc;
}
#else
/* 64-bit Windows has one calling convention, and every caller keeps the stack 16-byte aligned
 * at a call: a plain call through the pointer is what any host does. */
static int32_t call(int ordinal, const image_desc* src, const scale_request* req,
                    image_desc* dst)
{
    /* Ordinals count from 1, so ordinal 3 reaches entries[2], Qel_color_scale. */
    return entries[ordinal - 1](src, req, dst, NULL);
}
#endif

/* Fills the entries table and checks the export list. A failed lookup still stores its null
   pointer, which is harmless only because main skips run_examples after any failure. */
static void resolve_entries(HMODULE dll)
{
    for (int i = 0; i < 4; ++i) {
        FARPROC by_name = GetProcAddress(dll, kNames[i]);
        FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(i + 1));
        CHECK(by_name != NULL, "%s not exported by name", kNames[i]);
        CHECK(by_ordinal != NULL, "ordinal %d not exported", i + 1);
        CHECK(by_name == by_ordinal, "%s and ordinal %d are different functions", kNames[i],
              i + 1);
        entries[i] = (qel_entry)(void*)by_ordinal;
    }
    /* Nothing else: no fifth ordinal, no decorated or internal names. */
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(5)) == NULL, "ordinal 5 exists");
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(0)) == NULL, "ordinal 0 exists");
    /* The @16 forms are the stdcall decorations for four 4-byte arguments. */
    static const char* const kAbsent[] = {"Qel_gray_scale@16", "_Qel_gray_scale@16",
                                          "_Qel_gray_scale", "scale_with",
                                          "allocate_pixels", "DllMain"};
    for (size_t i = 0; i < sizeof kAbsent / sizeof kAbsent[0]; ++i)
        CHECK(GetProcAddress(dll, kAbsent[i]) == NULL, "%s is exported", kAbsent[i]);
}

/* Builds a source record whose region is inclusive: 0 to 2 on both axes is 3 pixels. The record
   only borrows the pixel array, so the array must outlive it. Fields not set here stay zero. */
static image_desc three_by_three(uint8_t* pixels, int32_t bits, int32_t pitch)
{
    image_desc src;
    memset(&src, 0, sizeof src);
    src.data = pixels;
    src.bits_per_pixel = bits;
    src.line_bytes = pitch;
    /* The two resolutions differ so that a swap of the axes shows up; doubled, they must come back
       as 400 and 600. */
    src.x_resolution = 200;
    src.y_resolution = 300;
    src.right = 2;
    src.bottom = 2;
    return src;
}

/* Compares a result record, then its pixels, with the expected image. The want array must hold 6 *
   line_bytes bytes: 48 for gray, 120 for color. */
static void check_result(const char* what, const image_desc* dst, int32_t bits,
                         int32_t line_bytes, const uint8_t* want)
{
    CHECK(dst->data != NULL, "%s: no buffer", what);
    CHECK(dst->bits_per_pixel == bits, "%s: bits_per_pixel %d", what, dst->bits_per_pixel);
    CHECK(dst->width == 6 && dst->height == 6, "%s: %d x %d", what, dst->width, dst->height);
    CHECK(dst->line_bytes == line_bytes, "%s: line_bytes %d", what, dst->line_bytes);
    CHECK(dst->image_bytes == 6 * line_bytes, "%s: image_bytes %d", what, dst->image_bytes);
    CHECK(dst->left == 0 && dst->top == 0 && dst->right == 5 && dst->bottom == 5,
          "%s: region %d,%d-%d,%d", what, dst->left, dst->top, dst->right, dst->bottom);
    CHECK(dst->x_resolution == 400 && dst->y_resolution == 600, "%s: resolutions %d x %d", what,
          dst->x_resolution, dst->y_resolution);
    /* CHECK does not stop the function, so this guard keeps the loop from reading through a null
       pointer or past the end of want. */
    if (dst->data == NULL || dst->image_bytes != 6 * line_bytes)
        return;
    /* The loop covers whole lines, so the padding at the end of each row must match too, as zeros. */
    for (int32_t i = 0; i < dst->image_bytes; ++i) {
        if (dst->data[i] != want[i]) {
            /* The condition is already known to be false; CHECK is used here to count and print.
               Only the first differing byte is reported: with 8-byte lines, byte 17 is in row 2. */
            CHECK(dst->data[i] == want[i], "%s: byte %d (row %d) is %u, expected %u", what,
                  (int)i, (int)(i / line_bytes), dst->data[i], want[i]);
            return;
        }
    }
}

static void run_examples(void)
{
    const scale_request req = {QEL_SCALE_DOUBLE, 0};

    uint8_t gray[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    /* Even positions hold source pixels and odd ones averages: 15 is (10 + 20) / 2, and the 30
       below it is (10 + 20 + 40 + 50) / 4. The last source column and row are repeated, not
       averaged, which is why row 1 ends in 30, 30. Six pixels are padded to an 8-byte line. */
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
    /* A marker value: the gray entry must leave this field alone. */
    dst.color_attr = 77;
    CHECK(call(1, &src, &req, &dst) == QEL_OK, "gray example refused");
    check_result("gray", &dst, 8, 8, gray_want);
    CHECK(dst.color_attr == 77, "gray entry changed color_attr to %d", dst.color_attr);
    /* Either release function releases either kind of result. */
    CHECK(call(4, NULL, NULL, &dst) == QEL_OK, "Qel_color_scale_free failed on a gray result");

    uint8_t color[27] = {
        10, 11, 200, 20, 21, 100, 30, 31, 0,
        40, 41, 100, 50, 51, 50,  60, 61, 0,
        70, 71, 0,   80, 81, 0,   90, 91, 0,
    };
    /* Each channel is averaged separately and fractions are dropped: (200 + 100 + 100 + 50) / 4 =
       112.5 gives 112. Lines are 18 pixel bytes padded to 20. */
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
    /* Clearing the record drops the released buffer's pointer and the old marker, so a color_attr
       of 5 afterwards can only have come from the call. */
    memset(&dst, 0, sizeof dst);
    CHECK(call(3, &src, &req, &dst) == QEL_OK, "color example refused");
    check_result("color", &dst, 24, 20, color_want);
    CHECK(dst.color_attr == 5, "color entry wrote color_attr %d", dst.color_attr);
    CHECK(call(2, NULL, NULL, &dst) == QEL_OK, "Qel_gray_scale_free failed on a color result");

    /* The refusals come back through the same pointers: -3 for the wrong entry, -1 for a
     * region under 3 x 3. */
    memset(&dst, 0, sizeof dst);
    CHECK(call(1, &src, &req, &dst) == QEL_UNSUPPORTED, "gray entry took a 24-bit source");
    /* Columns 0 to 1 are 2 pixels. The region is narrowed only after the gray call, so that call
       had a valid region and just the wrong depth. */
    src.right = 1;
    CHECK(call(3, &src, &req, &dst) == QEL_FAILED, "color entry took a 2 x 3 region");
}

/* Reads one string of the version record's first translation. */
static const wchar_t* version_string(const void* info, const wchar_t* name)
{
    struct translation {
        WORD language;
        WORD code_page;
    }* t = NULL;
    UINT size = 0;
    /* The size test ensures that both words are present before they are read. */
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&t, &size) ||
        size < sizeof *t)
        return NULL;
    wchar_t key[96];
    /* The key carries language and code page as four hex digits each: 0x0409 and 0x04B0 give
       040904b0. Prefix, digits and separator take 25 characters, leaving 70 for the name. */
    swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\%ls", t->language,
             t->code_page, name);
    wchar_t* value = NULL;
    if (!VerQueryValueW(info, key, (void**)&value, &size) || size == 0)
        return NULL;
    /* The string lies inside the info block and is not a copy, so it is valid only while that
       block is. */
    return value;
}

/* The header's version as the version record writes it, in UTF-16. */
#define QEL_WIDEN_(text) L##text
/* The extra level lets the version macro expand before L is pasted on; pasting directly would join
   L to the macro's name. */
#define QEL_WIDEN(text) QEL_WIDEN_(text)
#define QEL_VERSION_TEXT QEL_WIDEN(QELSCALE_VERSION_STRING)

/* The version record states the version of the header the host was built with. */
static void check_version(const wchar_t* path)
{
    DWORD handle = 0;
    const DWORD bytes = GetFileVersionInfoSizeW(path, &handle);
    CHECK(bytes > 0, "no version record (error %lu)", GetLastError());
    if (bytes == 0)
        return;
    static BYTE info[16384];
    CHECK(bytes <= sizeof info, "version record of %lu bytes", bytes);
    if (bytes > sizeof info)
        return;
    const BOOL read = GetFileVersionInfoW(path, 0, bytes, info);
    CHECK(read, "GetFileVersionInfoW failed (error %lu)", GetLastError());
    if (!read)
        return;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT size = 0;
    CHECK(VerQueryValueW(info, L"\\", (void**)&fixed, &size) && size >= sizeof *fixed,
          "no fixed file info");
    if (fixed != NULL) {
        CHECK(fixed->dwSignature == 0xFEEF04BDu, "signature %08lx", fixed->dwSignature);
        const DWORD version_ms = MAKELONG(QELSCALE_VERSION_MINOR, QELSCALE_VERSION_MAJOR);
        const DWORD version_ls = MAKELONG(QELSCALE_VERSION_TWEAK, QELSCALE_VERSION_PATCH);
        CHECK(fixed->dwFileVersionMS == version_ms && fixed->dwFileVersionLS == version_ls,
              "file version %lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16,
              fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
              fixed->dwFileVersionLS & 0xFFFF);
        CHECK(fixed->dwProductVersionMS == version_ms && fixed->dwProductVersionLS == version_ls,
              "product version %lu.%lu.%lu.%lu", fixed->dwProductVersionMS >> 16,
              fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
              fixed->dwProductVersionLS & 0xFFFF);
        CHECK(fixed->dwFileType == VFT_DLL, "file type %lu", fixed->dwFileType);
    }
    static const struct {
        const wchar_t* name;
        const wchar_t* want; /* NULL: any non-empty text */
    } kStrings[] = {
        {L"FileVersion", QEL_VERSION_TEXT}, {L"ProductVersion", QEL_VERSION_TEXT},
        {L"InternalName", L"Qelscale"},    {L"OriginalFilename", L"Qelscale.dll"},
        {L"ProductName", NULL},            {L"FileDescription", NULL},
    };
    for (size_t i = 0; i < sizeof kStrings / sizeof kStrings[0]; ++i) {
        const wchar_t* value = version_string(info, kStrings[i].name);
        CHECK(value != NULL && value[0] != L'\0', "no %ls string", kStrings[i].name);
        /* A missing string was already counted above; this test keeps wcscmp from receiving a null
           pointer. */
        if (value != NULL && kStrings[i].want != NULL)
            CHECK(wcscmp(value, kStrings[i].want) == 0, "%ls is \"%ls\"", kStrings[i].name, value);
    }
}

int main(void)
{
    /* The DLL sits beside this program; load it by full path from that folder. */
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    /* A return of 0 means failure and MAX_PATH means a truncated path; both leave slash null and
       end the run below. */
    wchar_t* slash = n > 0 && n < MAX_PATH ? wcsrchr(path, L'\\') : NULL;
    /* The folder with its backslash plus the 12 characters of the DLL's name must stay below
       MAX_PATH, which leaves room for the terminator. */
    if (slash == NULL || (size_t)(slash + 1 - path) + wcslen(L"Qelscale.dll") >= MAX_PATH) {
        printf("FAILED: cannot tell this program's folder\n");
        return 1;
    }
    wcscpy(slash + 1, L"Qelscale.dll");

    HMODULE dll = LoadLibraryW(path);
    CHECK(dll != NULL, "LoadLibrary(%ls) failed (error %lu)", path, GetLastError());
    if (dll == NULL)
        return 1;
    resolve_entries(dll);
    /* Calling through a missing or mismatched entry could crash, so the examples need a clean
       resolve. The version check works from the file's path and runs either way. */
    if (failures == 0)
        run_examples();
    check_version(path);
    /* The pointers in entries are not to be used after this, so unloading comes last. */
    CHECK(FreeLibrary(dll), "FreeLibrary failed (error %lu)", GetLastError());

    printf("%s: %s convention, %d failed check(s)\n", failures ? "FAILED" : "passed", CONVENTION,
           failures);
    return failures ? 1 : 0;
}
