"""Loads the shared library and declares its two records and four functions for ctypes."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys

QEL_OK = 0
QEL_FAILED = -1
QEL_UNSUPPORTED = -3
QEL_SCALE_DOUBLE = 20

INT32_MAX = 2**31 - 1


class ImageDesc(ctypes.Structure):
    """The library's image record, field for field (a pointer, then twelve int32)."""

    _fields_ = [
        ("data", ctypes.c_void_p),
        ("bits_per_pixel", ctypes.c_int32),
        ("color_attr", ctypes.c_int32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("line_bytes", ctypes.c_int32),
        ("image_bytes", ctypes.c_int32),
        ("x_resolution", ctypes.c_int32),
        ("y_resolution", ctypes.c_int32),
        ("left", ctypes.c_int32),
        ("top", ctypes.c_int32),
        ("right", ctypes.c_int32),
        ("bottom", ctypes.c_int32),
    ]


class ScaleRequest(ctypes.Structure):
    _fields_ = [("scale_code", ctypes.c_int32), ("scale_extra", ctypes.c_int32)]


def _default_name() -> str:
    if sys.platform == "win32":
        # A bare name is looked for in the system's folders and those added with
        # os.add_dll_directory() only; find_library() also searches PATH.
        return ctypes.util.find_library("Qelscale") or "Qelscale.dll"
    if sys.platform == "darwin":
        return "libQelscale.3.dylib"
    return "libQelscale.so.3"


def _windows_dll_uses_stdcall(handle: int) -> bool:
    """Whether a 32-bit Qelscale.dll was built with stdcall entry points.

    Both builds export the same undecorated names, so the names cannot tell; the DLL's version
    record says it in its Comments string ("... use the stdcall calling convention")."""
    kernel32 = ctypes.WinDLL("kernel32")  # type: ignore[attr-defined]
    version = ctypes.WinDLL("version")  # type: ignore[attr-defined]
    path = ctypes.create_unicode_buffer(32768)
    if not kernel32.GetModuleFileNameW(ctypes.c_void_p(handle), path, len(path)):
        raise OSError("cannot find the file of the loaded Qelscale.dll")
    size = version.GetFileVersionInfoSizeW(path, None)
    info = ctypes.create_string_buffer(size)
    if not size or not version.GetFileVersionInfoW(path, 0, size, info):
        raise OSError(f"{path.value} has no version record")
    text = ctypes.c_wchar_p()
    length = ctypes.c_uint()
    if not version.VerQueryValueW(info, "\\StringFileInfo\\040904B0\\Comments",
                                  ctypes.byref(text), ctypes.byref(length)):
        return False
    return "stdcall" in (text.value or "")


def load(path: str | None = None, keep_gil: bool = False) -> ctypes.CDLL:
    """Loads the library: `path`, else $QELSCALE_LIBRARY (a build tree's copy, for tests), else
    the installed one by its versioned name, found by the platform's loader.

    Its functions release the GIL while they run (ctypes.CDLL); `keep_gil` loads them as
    ctypes.PyDLL, which keeps it: the benchmark's control for threads."""
    name = path or os.environ.get("QELSCALE_LIBRARY") or _default_name()
    try:
        lib = (ctypes.PyDLL if keep_gil else ctypes.CDLL)(name)
    except OSError as error:
        raise ImportError(
            f"qelscale: cannot load the shared library {name} ({error}); install it "
            "(Debian: libqelscale3) or point QELSCALE_LIBRARY at a copy") from error
    if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
        if _windows_dll_uses_stdcall(lib._handle):
            lib = ctypes.WinDLL(name, handle=lib._handle)  # type: ignore[attr-defined]
    desc_p = ctypes.POINTER(ImageDesc)
    for fn_name in ("Qel_gray_scale", "Qel_gray_scale_free", "Qel_color_scale",
                    "Qel_color_scale_free"):
        fn = getattr(lib, fn_name)
        fn.argtypes = [desc_p, ctypes.POINTER(ScaleRequest), desc_p, ctypes.c_void_p]
        fn.restype = ctypes.c_int32
    return lib
