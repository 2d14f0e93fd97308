/* Qelscale public interface: the image records, the result codes and the four exported functions.
 *
 * Qelscale doubles a rectangular region of an 8-bit gray or 24-bit color raster image in both
 * directions. Each source pixel becomes a 2 x 2 block: the pixel itself, the truncated average
 * with its right neighbour, with its lower neighbour, and of all four. The last column and the
 * last row of the region are repeated instead of averaged.
 *
 * A call allocates the result buffer inside the library and describes it in a result record the
 * host passes in. The host reads the pixels and gives the buffer back with Qel_gray_scale_free()
 * or Qel_color_scale_free() (either one releases either kind of result), never with its own
 * free(). The library keeps nothing from one call to the next but one answer of the processor:
 * which vector instructions it runs, asked on the first call and kept, because asking costs more
 * than a small enlargement. Calls may run on several threads at once as long as no two of them
 * share a result record.
 *
 * Calling convention (QEL_CALL). This is part of the ABI: a host must declare the functions with
 * the convention the library was built with, or its stack is corrupted on every call.
 *  - Default: the platform's C convention (cdecl on 32-bit Windows; the only convention
 *    elsewhere): the caller pops the four arguments. Nothing needs to be defined.
 *  - A 32-bit Windows DLL built with the stdcall option (CMake: -DQEL_STDCALL=ON): the callee
 *    pops its 16 bytes of arguments, and the exports keep the same undecorated names and
 *    ordinals. A host using that DLL defines QELSCALE_STDCALL before including this header.
 * A host that resolves the functions itself declares its pointers with the macro as well:
 *     typedef int32_t (QEL_CALL *qel_scale_fn)(const image_desc*, const scale_request*,
 *                                              image_desc*, void*);
 *
 * On Windows the module is Qelscale.dll, of the version below. It exports exactly four functions,
 * by name and by ordinal: Qel_gray_scale @1, Qel_gray_scale_free @2, Qel_color_scale @3,
 * Qel_color_scale_free @4. It imports only malloc, free, memcpy and memset from msvcrt.dll, so
 * it loads from any folder, and it has no entry point: nothing runs when it is loaded or
 * unloaded.
 *
 * Export macro (QEL_API): dllimport for Windows hosts, default visibility elsewhere. While the
 * Windows DLL itself is built (QELSCALE_BUILDING) it is empty: the module-definition file
 * exports the four functions by plain name and by ordinal (1 to 4 in the order declared below),
 * which dllexport would override with decorated stdcall names. A Windows host that loads the
 * DLL with LoadLibrary/GetProcAddress instead of linking its import library can ignore it.
 */
#ifndef QELSCALE_H
#define QELSCALE_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(QELSCALE_BUILDING)
#    define QEL_API
#  else
#    define QEL_API __declspec(dllimport)
#  endif
#  if defined(QELSCALE_STDCALL)
#    define QEL_CALL __stdcall
#  else
#    define QEL_CALL __cdecl
#  endif
#else
#  define QEL_API __attribute__((visibility("default")))
#  define QEL_CALL
#endif

/* No exception ever leaves the library; C++ hosts see that in the declarations. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#  define QEL_NOEXCEPT noexcept
#else
#  define QEL_NOEXCEPT
#endif

/* The library's version, the one place it is written: the build takes it from these lines for
 * the shared object's name, the DLL's version record, the CMake package, the pkg-config file
 * and the packages. A host compares them with what it was built against at compile time;
 * nothing at run time reports them. */
#define QELSCALE_VERSION_MAJOR 3
#define QELSCALE_VERSION_MINOR 0
#define QELSCALE_VERSION_PATCH 0
#define QELSCALE_VERSION_TWEAK 1
#define QELSCALE_VERSION_STRING "3.0.0.1"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. No other value is ever returned. */
#define QEL_OK 0              /* success; the only value the release functions return */
#define QEL_FAILED (-1)       /* region narrower or lower than 3 pixels, result larger than
                                 2^31 - 1 bytes, null source data, or no memory for the result */
#define QEL_UNSUPPORTED (-3)  /* wrong bits_per_pixel for the entry, scale_code not
                                 QEL_SCALE_DOUBLE, or a null record pointer; nothing written */

/* The one scale_code the library accepts: twice the width and twice the height. */
#define QEL_SCALE_DOUBLE 20

/* An image and a region in it; used both as source and as result.
 *
 * Sample k of pixel x in row y lies at byte y * line_bytes + x * p + k of data, with p = 1 for
 * 8 bits per pixel and p = 3 for 24. The region runs from (left, top) to (right, bottom), both
 * corners included, and must be at least 3 x 3 pixels. The source's width, height and
 * image_bytes are never consulted; the caller guarantees that the region lies inside data.
 * A result's rows are width * p bytes of pixels followed by their padding up to line_bytes,
 * and every padding byte is zero. */
typedef struct image_desc {
    uint8_t* data;          /* source: the caller's pixels, only read; result: library buffer */
    int32_t bits_per_pixel; /* 8 (gray) or 24 (three samples per pixel) */
    int32_t color_attr;     /* caller's value: copied by the color entry, untouched by gray */
    int32_t width;          /* result: twice the region's width */
    int32_t height;         /* result: twice the region's height */
    int32_t line_bytes;     /* row pitch; a result's is the row size rounded up to 4 bytes */
    int32_t image_bytes;    /* result: line_bytes * height, the size of data */
    int32_t x_resolution;   /* result: twice the source's (a 32-bit left shift) */
    int32_t y_resolution;   /* result: twice the source's (a 32-bit left shift) */
    int32_t left;           /* region, inclusive; a result's region is the whole result */
    int32_t top;
    int32_t right;
    int32_t bottom;
} image_desc;

/* What to do: scale_code must be QEL_SCALE_DOUBLE; scale_extra is never examined. */
typedef struct scale_request {
    int32_t scale_code;
    int32_t scale_extra;
} scale_request;

/* Enlarges the region of an 8-bit gray source (bits_per_pixel 8) to twice its width and height.
 * Reads src and req; writes dst, which may be the same record as src. unused is never read.
 * On QEL_OK, dst->data is a new buffer of dst->image_bytes bytes that the caller owns until it
 * passes dst to a release function. Returns QEL_OK, QEL_FAILED or QEL_UNSUPPORTED:
 *  - QEL_UNSUPPORTED: dst is untouched.
 *  - QEL_FAILED for a region that cannot be enlarged: only the resolutions and bits_per_pixel
 *    are written. QEL_FAILED for lack of memory: the geometry is written, data is null.
 * dst->color_attr is never touched. */
QEL_API int32_t QEL_CALL Qel_gray_scale(const image_desc* src, const scale_request* req,
                                        image_desc* dst, void* unused) QEL_NOEXCEPT;

/* Gives back the buffer of a result record made by either scale function. Only dst is read;
 * a null dst or a null dst->data does nothing. dst is not changed: its data pointer must not be
 * used or released again. Always returns QEL_OK. */
QEL_API int32_t QEL_CALL Qel_gray_scale_free(const image_desc* src, const scale_request* req,
                                             image_desc* dst, void* unused) QEL_NOEXCEPT;

/* As Qel_gray_scale, for a 24-bit source (bits_per_pixel 24, three samples per pixel, each
 * sample position enlarged on its own). Also copies src->color_attr into dst, on QEL_FAILED
 * as well. */
QEL_API int32_t QEL_CALL Qel_color_scale(const image_desc* src, const scale_request* req,
                                         image_desc* dst, void* unused) QEL_NOEXCEPT;

/* Identical to Qel_gray_scale_free. */
QEL_API int32_t QEL_CALL Qel_color_scale_free(const image_desc* src, const scale_request* req,
                                              image_desc* dst, void* unused) QEL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QELSCALE_H */
