"""qelscale.enlarge(): results against the rule in numpy, the layouts it takes in place, the
ones it refuses, every failure of the library, the result's lifetime and threads."""
import ctypes
import doctest
import gc
import os
import subprocess
import sys
import textwrap
import threading
import weakref

import numpy as np
import pytest

import qelscale
from numpy_rule import enlarge_rule

as_strided = np.lib.stride_tricks.as_strided


def line_bytes(width, pixel_bytes):
    return (2 * width * pixel_bytes + 3) // 4 * 4


def random_image(shape, seed=1):
    return np.random.default_rng(seed).integers(0, 256, shape, np.uint8)


# The two worked examples, byte for byte.
GRAY_SOURCE = [[10, 20, 30], [40, 50, 60], [70, 80, 90]]
GRAY_RESULT = [
    [10, 15, 20, 25, 30, 30],
    [25, 30, 35, 40, 30, 30],
    [40, 45, 50, 55, 60, 60],
    [55, 60, 65, 70, 60, 60],
    [70, 70, 80, 80, 90, 90],
    [70, 70, 80, 80, 90, 90],
]
COLOR_SOURCE = [
    [(10, 11, 200), (20, 21, 100), (30, 31, 0)],
    [(40, 41, 100), (50, 51, 50), (60, 61, 0)],
    [(70, 71, 0), (80, 81, 0), (90, 91, 0)],
]
COLOR_RESULT = [
    [(10, 11, 200), (15, 16, 150), (20, 21, 100), (25, 26, 50), (30, 31, 0), (30, 31, 0)],
    [(25, 26, 150), (30, 31, 112), (35, 36, 75), (40, 41, 37), (30, 31, 0), (30, 31, 0)],
    [(40, 41, 100), (45, 46, 75), (50, 51, 50), (55, 56, 25), (60, 61, 0), (60, 61, 0)],
    [(55, 56, 50), (60, 61, 37), (65, 66, 25), (70, 71, 12), (60, 61, 0), (60, 61, 0)],
    [(70, 71, 0), (70, 71, 0), (80, 81, 0), (80, 81, 0), (90, 91, 0), (90, 91, 0)],
    [(70, 71, 0), (70, 71, 0), (80, 81, 0), (80, 81, 0), (90, 91, 0), (90, 91, 0)],
]


@pytest.mark.parametrize("source, expected, pitch, image_bytes", [
    (GRAY_SOURCE, GRAY_RESULT, 8, 48),
    (COLOR_SOURCE, COLOR_RESULT, 20, 120),
], ids=["gray", "colour"])
def test_worked_examples(source, expected, pitch, image_bytes):
    result = qelscale.enlarge(np.array(source, np.uint8))
    assert result.tolist() == [[list(p) if isinstance(p, tuple) else p for p in row]
                               for row in expected]
    # A view of the library's buffer, rows line_bytes apart, padding outside the view.
    assert not result.flags.owndata
    assert result.strides[0] == pitch
    buffer = result.base
    assert isinstance(buffer, ctypes.Array) and ctypes.sizeof(buffer) == image_bytes
    assert result.ctypes.data == ctypes.addressof(buffer)


def layouts(pixel_bytes):
    """(name, source array, region) for one pixel size: every way rows can lie in memory."""
    tail = () if pixel_bytes == 1 else (3,)
    big = random_image((13, 17) + tail, seed=pixel_bytes)
    yield "contiguous", random_image((5, 7) + tail), None
    yield "taller than wide", random_image((4, 3) + tail), None
    yield "wider than tall", random_image((3, 4) + tail), None
    yield "slice with a wider row stride", big[2:9, 3:12], None
    yield "flipped rows (negative stride)", big[::-1], None
    yield "region at an odd offset", big, (3, 5, 11, 9)
    yield "flipped slice with a region", big[10:1:-1, 1:], (1, 3, 8, 6)
    yield "read-only", np.frombuffer(big.tobytes(), np.uint8).reshape(big.shape), (5, 1, 9, 11)
    yield "every other row", big[::2], None
    yield "smallest region, last rows", big, (14, 10, 16, 12)
    for width in range(3, 11):  # every row-padding remainder, for both pixel sizes
        yield f"{width} wide", random_image((3, width) + tail, seed=width), None


CASES = [(p, name, src, region) for p in (1, 3) for name, src, region in layouts(p)]


@pytest.mark.parametrize("pixel_bytes, name, src, region", CASES,
                         ids=[f"{'gray' if c[0] == 1 else 'colour'}: {c[1]}" for c in CASES])
def test_layouts_in_place_follow_the_rule(pixel_bytes, name, src, region):
    h, w = src.shape[:2]
    left, top, right, bottom = region or (0, 0, w - 1, h - 1)
    expected = enlarge_rule(src[top:bottom + 1, left:right + 1])
    result = qelscale.enlarge(src, region)
    assert result.shape == expected.shape
    assert result.strides[:2] == (line_bytes(right - left + 1, pixel_bytes), pixel_bytes)
    np.testing.assert_array_equal(result, expected)


def test_buffer_protocol_objects_are_taken():
    gray = random_image((6, 5))
    np.testing.assert_array_equal(
        qelscale.enlarge(memoryview(gray.tobytes()).cast("B", gray.shape)), enlarge_rule(gray))
    colour = random_image((4, 6, 3))
    np.testing.assert_array_equal(
        qelscale.enlarge(memoryview(bytearray(colour.tobytes())).cast("B", colour.shape)),
        enlarge_rule(colour))


@pytest.mark.parametrize("times", [1, 2, 3])
@pytest.mark.parametrize("shape", [(5, 4), (3, 6, 3)], ids=["gray", "colour"])
def test_times_doubles_again(shape, times):
    src = random_image((9, 11) + shape[2:])
    region = (2, 3, 2 + shape[1] - 1, 3 + shape[0] - 1)
    expected = src[3:3 + shape[0], 2:2 + shape[1]]
    for _ in range(times):
        expected = enlarge_rule(expected)
    np.testing.assert_array_equal(qelscale.enlarge(src, region, times=times), expected)


# Layouts the library cannot read in place: refused, or enlarged from a compact copy on request.
REFUSED = [
    ("colour pixels 4 bytes apart", lambda: random_image((5, 6, 4))[..., :3], "4 bytes apart"),
    ("flipped columns", lambda: random_image((5, 6))[:, ::-1], "-1 bytes apart"),
    ("every other column", lambda: random_image((5, 12))[:, ::2], "2 bytes apart"),
    ("samples of a pixel apart", lambda: np.asfortranarray(random_image((5, 6, 3))),
     "samples of a pixel are 30 bytes apart"),
]


@pytest.mark.parametrize("make, words", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_layouts_needing_a_copy_are_refused_unless_asked(make, words):
    src = make()
    with pytest.raises(ValueError, match=f"{words}.*copy=True"):
        qelscale.enlarge(src)
    np.testing.assert_array_equal(qelscale.enlarge(src, copy=True), enlarge_rule(src))
    # Only the region is copied, and it is enlarged all the same.
    np.testing.assert_array_equal(qelscale.enlarge(src, (1, 1, 4, 3), copy=True),
                                  enlarge_rule(src[1:4, 1:5]))


@pytest.mark.parametrize("src, words", [
    (np.zeros((5, 5), np.uint16), "uint8, not uint16"),
    (np.zeros((5, 5), np.float32), "uint8, not float32"),
    (np.zeros((5, 5, 4), np.uint8), r"shape \(5, 5, 4\)"),
    (np.zeros(25, np.uint8), r"shape \(25,\)"),
    (np.zeros((2, 5, 5, 3), np.uint8), r"shape \(2, 5, 5, 3\)"),
], ids=["uint16", "float32", "four samples", "one axis", "four axes"])
def test_arrays_that_are_no_image_are_refused(src, words):
    for copy in (False, True):
        with pytest.raises(ValueError, match=words):
            qelscale.enlarge(src, copy=copy)


def test_row_pitch_past_32_bits_is_refused():
    # Never read: refused for its row pitch before anything touches the rows.
    far_apart = as_strided(np.zeros(4, np.uint8), (3, 3), (2**31, 1))
    with pytest.raises(ValueError, match="rows are 2147483648 bytes apart"):
        qelscale.enlarge(far_apart)


@pytest.mark.parametrize("region", [(0, 0, 5, 4), (0, -1, 4, 3), (-1, 0, 3, 3), (2, 2, 5, 5)])
def test_regions_outside_the_image_are_refused(region):
    with pytest.raises(ValueError, match="not inside the 5 x 5 image"):
        qelscale.enlarge(np.zeros((5, 5), np.uint8), region)


@pytest.mark.parametrize("times, region", [(0, None), (1, (0, 0, 3)), (1, (0, 0, 3, 3, 3))])
def test_bad_arguments_are_refused(times, region):
    with pytest.raises(ValueError):
        qelscale.enlarge(np.zeros((5, 5), np.uint8), region, times=times)


# Regions the library itself refuses with QEL_FAILED: under 3 x 3, or a result over 2^31 - 1
# bytes. The too-large sources repeat one row (row stride 0), so nothing big is allocated.
def one_row_image(height, width, pixel_bytes):
    row = np.zeros((width, 3) if pixel_bytes == 3 else width, np.uint8)
    strides = (0,) + row.strides
    return as_strided(row, (height,) + row.shape, strides, writeable=False)


@pytest.mark.parametrize("src, region, error, words", [
    (np.zeros((5, 5), np.uint8), (0, 0, 1, 4), qelscale.RegionTooSmallError, "2 x 5 pixels"),
    (np.zeros((5, 5, 3), np.uint8), (0, 2, 4, 3), qelscale.RegionTooSmallError, "5 x 2 pixels"),
    (np.zeros((5, 5), np.uint8), (3, 0, 1, 4), qelscale.RegionTooSmallError, "0 x 5 pixels"),
    (np.zeros((2, 2), np.uint8), None, qelscale.RegionTooSmallError, "2 x 2 pixels"),
    (np.zeros((0, 0, 3), np.uint8), None, qelscale.RegionTooSmallError, "0 x 0 pixels"),
    (one_row_image(16384, 32768, 1), None, qelscale.ResultTooLargeError, "2147483648 bytes"),
    (one_row_image(16384, 10923, 3), None, qelscale.ResultTooLargeError, "2147614720 bytes"),
], ids=["gray 2 wide", "colour 2 high", "right before left", "2 x 2 image", "empty image",
        "gray past 2^31 - 1 bytes", "colour past 2^31 - 1 bytes"])
def test_refused_regions_raise_with_the_library_code(src, region, error, words):
    with pytest.raises(error, match=words) as caught:
        qelscale.enlarge(src, region)
    assert caught.value.code == qelscale.QEL_FAILED
    assert isinstance(caught.value, ValueError)


def test_largest_result_under_the_limit_is_not_refused_for_its_size():
    # 16383 x 32768 gray: 2^31 - 2^17 bytes. Refused here only for want of memory, if at all.
    try:
        result = qelscale.enlarge(one_row_image(16383, 32768, 1))
    except qelscale.OutOfMemoryError:
        pytest.skip("no 2 GiB for the result on this machine")
    assert result.shape == (32766, 65536) and result[-1, -1] == 0


def test_unsupported_request_raises_with_the_library_code():
    # enlarge() always asks for doubling; the library's own refusal of any other request.
    with pytest.raises(qelscale.UnsupportedRequestError) as caught:
        qelscale._scale_once(np.zeros((4, 4), np.uint8), 1, (0, 0, 3, 3), scale_code=21)
    assert caught.value.code == qelscale.QEL_UNSUPPORTED


def run_child(code, timeout=240):
    """Runs `code` in a fresh interpreter that imports this qelscale; returns its output."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                           capture_output=True, text=True, timeout=timeout)
    assert child.returncode == 0, child.stdout + child.stderr
    return child.stdout


# The child caps its address space a little above what it already uses.
CAP_ADDRESS_SPACE = """
    import resource
    def cap_address_space(room):
        with open("/proc/self/status") as status:
            kib = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024 + room, resource.RLIM_INFINITY))
"""

linux_only = pytest.mark.skipif(not sys.platform.startswith("linux"),
                                reason="address-space caps and /proc are Linux's")


@linux_only
def test_out_of_memory_raises_with_the_library_code():
    out = run_child(CAP_ADDRESS_SPACE + """
    import numpy as np, qelscale
    row = np.zeros(16384, np.uint8)
    src = np.lib.stride_tricks.as_strided(row, (16384, 16384), (0, 1))
    cap_address_space(256 << 20)
    try:
        qelscale.enlarge(src)   # a 1 GiB result
    except qelscale.OutOfMemoryError as error:
        print(type(error).__name__, error.code, isinstance(error, MemoryError), error)
    """)
    assert out.startswith("OutOfMemoryError -1 True no memory for the 1073741824-byte result")


@linux_only
def test_many_calls_leak_nothing():
    # 2000 results of 4 MiB and more in an address space capped 256 MiB above its start:
    # one leaked buffer in 64 would exhaust it. Every path that allocates or fails is taken.
    out = run_child(CAP_ADDRESS_SPACE + """
    import numpy as np, qelscale
    gray = np.full((1024, 1024), 7, np.uint8)
    colour = np.full((600, 600, 3), 9, np.uint8)
    cap_address_space(256 << 20)
    for i in range(500):
        assert qelscale.enlarge(gray)[5, 5] == 7
        assert qelscale.enlarge(colour[::-1])[3, 3, 1] == 9
        assert qelscale.enlarge(gray[:256, :256], times=3).shape == (2048, 2048)
        kept = qelscale.enlarge(colour)[::2, ::2]   # a view alone keeps the buffer
        try:
            qelscale.enlarge(gray, (0, 0, 1, 9))
        except qelscale.RegionTooSmallError:
            pass
        assert kept[-1, -1, 0] == 9
    print("done")
    """)
    assert out == "done\n"


def test_results_alive_at_exit_are_released_quietly():
    child = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import numpy as np, qelscale
        kept = qelscale.enlarge(np.zeros((5, 5, 3), np.uint8))
        cycle = [qelscale.enlarge(np.zeros((4, 4), np.uint8))]
        cycle.append(cycle)
        print(kept.shape)
        """)], env=dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p)),
        capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stdout, child.stderr) == (0, "(10, 10, 3)\n", "")


def test_result_outlives_its_source_and_views_outlive_the_result():
    src = random_image((40, 30, 3))
    expected = enlarge_rule(src)
    result = qelscale.enlarge(src)
    del src
    gc.collect()
    np.testing.assert_array_equal(result, expected)
    release = weakref.ref(result.base.release)
    view = result[10:20, ::-1]
    del result
    gc.collect()
    assert release() is not None
    np.testing.assert_array_equal(view, expected[10:20, ::-1])
    # The buffer is the result's to write.
    view[0, 0] = (1, 2, 3)
    assert view[0, 0].tolist() == [1, 2, 3]
    del view
    assert release() is None


def test_threads_enlarge_at_once():
    sources = [random_image((97 + i, 61 + 3 * i) + ((3,) if i % 2 else ()), seed=i)
               for i in range(8)]
    expected = [enlarge_rule(s) for s in sources]
    start = threading.Barrier(len(sources))
    wrong = []

    def work(i):
        start.wait()
        for _ in range(30):
            if not np.array_equal(qelscale.enlarge(sources[i]), expected[i]):
                wrong.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(sources))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


def test_the_package_under_test():
    # The source tree's, unless the run is for an installed copy.
    source = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "qelscale")
    from_source = os.path.dirname(os.path.abspath(qelscale.__file__)) == source
    assert from_source != bool(os.environ.get("QELSCALE_TEST_INSTALLED")), qelscale.__file__


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


@pytest.mark.skipif(not os.path.exists(README), reason="no README.md beside the package")
def test_readme_example():
    pytest.importorskip("PIL", reason="the example needs Pillow (python3-pil)")
    with open(README, encoding="utf-8") as readme:
        text = readme.read()
    block = text.split("<!-- python-example -->\n", 1)[1].split("```python\n", 1)[1]
    example = block.split("\n```", 1)[0]
    test = doctest.DocTestParser().get_doctest(example, {}, "README.md", README, 0)
    assert len(test.examples) >= 5
    runner = doctest.DocTestRunner()
    runner.run(test)
    assert runner.failures == 0


def test_docstring_examples():
    pytest.importorskip("PIL", reason="enlarge_image()'s example needs Pillow (python3-pil)")
    failures, tried = doctest.testmod(qelscale)
    assert tried >= 5 and failures == 0
