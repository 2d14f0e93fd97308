"""Exact 2x enlargement of gray and colour images, numpy arrays in and out without a copy.

Every source pixel becomes a 2 x 2 block: the pixel itself, the average with its right
neighbour, the average with its lower neighbour and the average of all four, each average
truncated (the sum shifted right)::

    s r          s          (s+r)>>1
    b d   ->     (s+b)>>1   (s+r+b+d)>>2

The last column and the last row of the region are repeated instead of averaged. Regions are
at least 3 x 3 pixels, and a result holds at most 2**31 - 1 bytes.

>>> import numpy as np, qelscale
>>> big = qelscale.enlarge(np.array([[10, 20, 30], [40, 50, 60], [70, 80, 90]], np.uint8))
>>> big.shape, big[0].tolist()
((6, 6), [10, 15, 20, 25, 30, 30])

The result views the library's own buffer (rows padded to 4 bytes, outside the view), which
goes back to the library when the last array referring to it is gone. The library call runs
without the GIL, so threads enlarge in parallel.
"""
from __future__ import annotations

import ctypes
import operator
from typing import TYPE_CHECKING, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _library
from ._library import INT32_MAX, QEL_FAILED, QEL_OK, QEL_SCALE_DOUBLE, QEL_UNSUPPORTED
from ._version import __version__

if TYPE_CHECKING:  # Pillow is needed by enlarge_image() only.
    from PIL import Image

__all__ = [
    "enlarge", "enlarge_image", "QelscaleError", "RegionTooSmallError", "ResultTooLargeError",
    "OutOfMemoryError", "UnsupportedRequestError", "QEL_OK", "QEL_FAILED", "QEL_UNSUPPORTED",
    "__version__",
]

Region = Tuple[int, int, int, int]


class QelscaleError(Exception):
    """A call the library refused; `code` is its result code (QEL_FAILED or QEL_UNSUPPORTED)."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(f"{message} (library code {code})")
        self.code = code


class RegionTooSmallError(QelscaleError, ValueError):
    """The region is narrower or lower than 3 pixels (right < left counts as too small)."""


class ResultTooLargeError(QelscaleError, ValueError):
    """The result would hold more than 2**31 - 1 bytes."""


class OutOfMemoryError(QelscaleError, MemoryError):
    """The library could not allocate the result."""


class UnsupportedRequestError(QelscaleError, ValueError):
    """The library does not handle the pixel size or the scale code it was given."""


_lib = _library.load()
_SCALE = {1: _lib.Qel_gray_scale, 3: _lib.Qel_color_scale}
_REQUEST = ctypes.byref(_library.ScaleRequest(QEL_SCALE_DOUBLE, 0))


class _Release:
    """Gives one result buffer back through the library's release function when collected.

    The numpy arrays of a result view a ctypes array over the buffer (their base), which holds
    the one _Release of that buffer: it goes when the last of them does."""

    __slots__ = ("_desc", "__weakref__")
    # Kept on the class, so that buffers collected at interpreter exit, when module globals
    # may be gone already, can still be released.
    _free = _lib.Qel_gray_scale_free
    _byref = ctypes.byref

    def __init__(self, desc: _library.ImageDesc) -> None:
        self._desc = desc

    def __del__(self) -> None:
        self._free(None, None, self._byref(self._desc), None)


def _layout_error(src: npt.NDArray[np.uint8], pixel_bytes: int) -> Optional[str]:
    """What in the layout of `src` the library cannot take, or None."""
    if src.size == 0:
        return None  # no pixel to lay out: the library refuses the region unread
    if src.ndim == 3 and src.strides[2] != 1:
        return (f"the three samples of a pixel are {src.strides[2]} bytes apart; "
                "the library takes them side by side (1 byte apart)")
    if src.shape[1] > 1 and src.strides[1] != pixel_bytes:
        kind = "gray" if pixel_bytes == 1 else "colour"
        return (f"pixels are {src.strides[1]} bytes apart; the library takes {kind} pixels "
                f"{pixel_bytes} byte{'s' if pixel_bytes > 1 else ''} apart")
    if src.shape[0] > 1 and not -INT32_MAX <= src.strides[0] <= INT32_MAX:
        return f"rows are {src.strides[0]} bytes apart, past the library's 32-bit row pitch"
    return None


def _failure(code: int, dst: _library.ImageDesc, region: Region, pixel_bytes: int) -> QelscaleError:
    """The exception for a refused call: the library says why by what it wrote into `dst`."""
    left, top, right, bottom = region
    w, h = right - left + 1, bottom - top + 1
    if code == QEL_UNSUPPORTED:
        return UnsupportedRequestError(code, "the library does not take this request")
    if code == QEL_FAILED and dst.width and not dst.data:
        return OutOfMemoryError(code, f"no memory for the {dst.image_bytes}-byte result")
    if code == QEL_FAILED and (w < 3 or h < 3):
        return RegionTooSmallError(
            code, f"the region {region} is {max(w, 0)} x {max(h, 0)} pixels; "
            "it must be at least 3 x 3")
    if code == QEL_FAILED:
        row = (pixel_bytes * 2 * w + 3) // 4 * 4
        return ResultTooLargeError(
            code, f"the result of the {w} x {h} region would take {row * 2 * h} bytes, "
            f"more than {INT32_MAX}")
    return QelscaleError(code, "the library returned an unknown code")


def _scale_once(src: npt.NDArray[np.uint8], pixel_bytes: int, region: Region,
                scale_code: int = QEL_SCALE_DOUBLE) -> npt.NDArray[np.uint8]:
    desc = _library.ImageDesc()
    desc.data = src.ctypes.data
    desc.bits_per_pixel = 8 * pixel_bytes
    desc.line_bytes = src.strides[0] if src.shape[0] > 1 else 0
    desc.left, desc.top, desc.right, desc.bottom = region
    dst = _library.ImageDesc()
    request = _REQUEST if scale_code == QEL_SCALE_DOUBLE else ctypes.byref(
        _library.ScaleRequest(scale_code, 0))
    code = _SCALE[pixel_bytes](ctypes.byref(desc), request, ctypes.byref(dst), None)
    if code != QEL_OK:
        raise _failure(code, dst, region, pixel_bytes)
    release = _Release(dst)
    pixels = (ctypes.c_ubyte * dst.image_bytes).from_address(dst.data)
    pixels.release = release  # type: ignore[attr-defined]
    if pixel_bytes == 1:
        return np.ndarray((dst.height, dst.width), np.uint8, pixels, 0, (dst.line_bytes, 1))
    return np.ndarray((dst.height, dst.width, 3), np.uint8, pixels, 0, (dst.line_bytes, 3, 1))


def enlarge(image: npt.ArrayLike, region: Optional[Region] = None, times: int = 1, *,
            copy: bool = False) -> npt.NDArray[np.uint8]:
    """Doubles a region of a gray or colour image in both directions, `times` times.

    `image` is an (h, w) uint8 array (gray) or an (h, w, 3) uint8 array (colour, three samples
    per pixel), or anything numpy can view as one without a copy: an array or a slice of one
    (rows any distance apart, flipped rows included), a memoryview,
    ``numpy.asarray(pillow_image)``. The library reads it in place. `region` is
    ``(left, top, right, bottom)``, both corners included, at least 3 x 3 pixels; by default
    the whole image. With `times` > 1 each result is doubled again, whole.

    Returns an (2h', 2w') or (2h', 2w', 3) uint8 array for an h' x w' region, which views the
    library's result buffer: no copy out either. Each output pixel follows the rule::

        out[2j,   2i]   = s               s = src[y, x],   r = src[y, x + 1]
        out[2j,   2i+1] = (s + r) >> 1    b = src[y + 1, x], d = src[y + 1, x + 1]
        out[2j+1, 2i]   = (s + b) >> 1
        out[2j+1, 2i+1] = (s + r + b + d) >> 2

    for output column 2i, 2i + 1 and row 2j, 2j + 1 of source pixel (x, y) = (left + i, top + j),
    with the region's last column and last row repeated instead of averaged.

    A layout the library cannot take (pixels other than 1 or 3 bytes apart, samples not side by
    side) raises ValueError saying what is wrong, unless `copy` is True: then the region is
    first copied into a compact array. Samples other than uint8 are always a ValueError.

    Raises RegionTooSmallError, ResultTooLargeError or OutOfMemoryError (each a QelscaleError
    carrying the library's code) when the library refuses the call.

    >>> import numpy as np, qelscale
    >>> src = np.array([[10, 20, 30], [40, 50, 60], [70, 80, 90]], np.uint8)
    >>> qelscale.enlarge(src)[:2].tolist()
    [[10, 15, 20, 25, 30, 30], [25, 30, 35, 40, 30, 30]]
    >>> qelscale.enlarge(src[::-1], times=2).shape
    (12, 12)
    """
    src = np.asarray(image)
    if src.dtype != np.uint8:
        raise ValueError(f"samples must be uint8, not {src.dtype}")
    if src.ndim == 2:
        pixel_bytes = 1
    elif src.ndim == 3 and src.shape[2] == 3:
        pixel_bytes = 3
    else:
        raise ValueError(f"an image is (h, w) gray or (h, w, 3) colour, not of shape {src.shape}")
    times = operator.index(times)
    if times < 1:
        raise ValueError(f"times must be 1 or more, not {times}")
    height, width = src.shape[:2]
    if region is None:
        region = (0, 0, width - 1, height - 1)
    else:
        region = tuple(operator.index(v) for v in region)  # type: ignore[assignment]
        if len(region) != 4:
            raise ValueError(f"a region is (left, top, right, bottom), not {region}")
    left, top, right, bottom = region
    # A region under 3 x 3 goes to the library as it is: it refuses one without reading a byte.
    enlargeable = right - left >= 2 and bottom - top >= 2
    if enlargeable and not (0 <= left and right < width and 0 <= top and bottom < height):
        raise ValueError(f"the region {region} is not inside the {width} x {height} image")
    problem = _layout_error(src, pixel_bytes)
    if problem is not None:
        if not copy:
            raise ValueError(f"{problem}; pass copy=True to enlarge a compact copy")
        if enlargeable:
            src = np.ascontiguousarray(src[top:bottom + 1, left:right + 1])
            region = (0, 0, right - left, bottom - top)
    result = _scale_once(src, pixel_bytes, region)
    for _ in range(times - 1):
        result = _scale_once(result, pixel_bytes, (0, 0, result.shape[1] - 1,
                                                   result.shape[0] - 1))
    return result


def enlarge_image(image: "Image.Image", region: Optional[Region] = None,
                  times: int = 1) -> "Image.Image":
    """Doubles a Pillow image (or its `region`, as for enlarge()) `times` times.

    Keeps the mode: L and RGB are enlarged as they are; the alpha of LA and RGBA is enlarged as
    a gray plane of its own, by the same rule. The "dpi" info is doubled (each time) and an
    "icc_profile" kept; other info is dropped, since it may describe the old size. Other modes
    are a ValueError: convert() the image first.

    >>> from PIL import Image
    >>> import qelscale
    >>> big = qelscale.enlarge_image(Image.new("RGBA", (4, 3), (9, 8, 7, 6)).copy())
    >>> big.mode, big.size, big.getpixel((7, 5))
    ('RGBA', (8, 6), (9, 8, 7, 6))
    """
    from PIL import Image

    if image.mode in ("L", "RGB"):
        planes = [(image, image.mode)]
    elif image.mode in ("LA", "RGBA"):
        planes = [(image.convert(image.mode[:-1]), image.mode[:-1]), (image.getchannel("A"), "L")]
    else:
        raise ValueError(f"enlarge_image() takes L, LA, RGB and RGBA images, not {image.mode}; "
                         "convert() it to one of those first")
    results = [enlarge(np.asarray(plane), region, times) for plane, _ in planes]
    # Pillow takes (h, w), (h, w, 2), (h, w, 3) and (h, w, 4) uint8 arrays as L, LA, RGB and
    # RGBA; it copies the samples into an image of its own.
    out = Image.fromarray(results[0] if len(results) == 1 else np.dstack(results))
    assert out.mode == image.mode
    dpi = image.info.get("dpi")
    if dpi is not None:
        out.info["dpi"] = tuple(v * 2**times for v in dpi)
    if "icc_profile" in image.info:
        out.info["icc_profile"] = image.info["icc_profile"]
    return out
