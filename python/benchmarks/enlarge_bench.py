"""Times qelscale.enlarge() against the same rule written in numpy and against OpenCV's
cv2.resize (bilinear; where python3-opencv is installed), at 64 x 64, 512 x 512, 1920 x 1080 and
4096 x 4096, gray and colour; then the per-call overhead and the speed-up of threads.

    QELSCALE_LIBRARY=build/default/libQelscale.so.3 /usr/bin/python3 python/benchmarks/enlarge_bench.py

Each figure is the best of several repeats of the mean time of one call. cv2.resize does a
different enlargement (pixel centres at half-pixel offsets), of the same output size: it is a
peer in speed only. --quick runs a few calls of the smallest size only, to see that it works.
"""
import argparse
import os
import sys
import threading
import time
import timeit

# The rule from the tests; the package as installed, else the one beside this folder.
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(here), "tests"))
sys.path.append(os.path.dirname(here))

import numpy as np  # noqa: E402

import qelscale  # noqa: E402
from numpy_rule import enlarge_rule  # noqa: E402

try:
    import cv2
except ImportError:
    cv2 = None

SIZES = [(64, 64), (512, 512), (1920, 1080), (4096, 4096)]


def best_time(call, repeats, min_seconds):
    """The best over `repeats` of the mean seconds of one call, each mean over enough calls
    to take `min_seconds`."""
    timer = timeit.Timer(call)
    number, _ = timer.autorange()
    number = max(1, int(number * min_seconds / 0.2))
    return min(timer.repeat(repeat=repeats, number=number)) / number


def show(seconds):
    return f"{seconds * 1e6:9.1f} us" if seconds < 1e-3 else f"{seconds * 1e3:9.2f} ms"


def table(sizes, repeats, min_seconds):
    rng = np.random.default_rng(1)
    peers = ["qelscale.enlarge", "numpy rule"]
    if cv2:
        peers += ["cv2.resize", "cv2, 1 thread"]
    print(f"{'source':>16} {'kind':>6} " + " ".join(f"{p:>16}" for p in peers)
          + f" {'numpy/qelscale':>15}" + (f" {'cv2 1t/qelscale':>16}" if cv2 else ""))
    for width, height in sizes:
        for tail, kind in (((), "gray"), ((3,), "colour")):
            src = rng.integers(0, 256, (height, width) + tail, np.uint8)
            times = [best_time(lambda: qelscale.enlarge(src), repeats, min_seconds),
                     best_time(lambda: enlarge_rule(src), repeats, min_seconds)]
            ratios = f" {times[1] / times[0]:14.1f}x"
            if cv2:
                threads_before = cv2.getNumThreads()
                for count in (threads_before, 1):
                    cv2.setNumThreads(count)
                    times.append(best_time(lambda: cv2.resize(
                        src, (2 * width, 2 * height), interpolation=cv2.INTER_LINEAR),
                        repeats, min_seconds))
                cv2.setNumThreads(threads_before)
                ratios += f" {times[3] / times[0]:15.1f}x"
            print(f"{f'{width} x {height}':>16} {kind:>6} "
                  + " ".join(f"{show(t):>16}" for t in times) + ratios)


def overhead(repeats, min_seconds):
    """What one call costs beyond the enlargement: enlarge() of a 3 x 3 image, whose 36-byte
    result takes the library next to nothing, and the bare ctypes call of a refused request."""
    tiny = np.zeros((3, 3), np.uint8)
    whole = best_time(lambda: qelscale.enlarge(tiny), repeats, min_seconds)
    src, dst = qelscale._library.ImageDesc(), qelscale._library.ImageDesc()
    src.bits_per_pixel = 8  # a 1 x 1 region: refused before any work
    request = qelscale._library.ScaleRequest(qelscale._library.QEL_SCALE_DOUBLE, 0)
    args = [qelscale._library.ctypes.byref(r) for r in (src, request, dst)] + [None]
    bare = best_time(lambda: qelscale._lib.Qel_gray_scale(*args), repeats, min_seconds)
    print(f"per call: enlarge() of a 3 x 3 image {whole * 1e6:.2f} us; "
          f"of it the bare ctypes call {bare * 1e6:.2f} us")


def threads(counts, calls_per_thread, shape=(1080, 1920, 3)):
    """Calls per second of enlargements of one image in 1, 2, 4 ... threads at once; then the
    same with the library loaded through ctypes.PyDLL, which holds the GIL during the call: the
    control, where threads cannot overlap."""
    src = np.random.default_rng(2).integers(0, 256, shape, np.uint8)

    def rates():
        base = None
        for count in counts:
            start = threading.Barrier(count + 1)

            def work():
                for _ in range(3):  # untimed: a thread's first calls fault in its heap's pages
                    qelscale.enlarge(src)
                start.wait()
                for _ in range(calls_per_thread):
                    qelscale.enlarge(src)

            pool = [threading.Thread(target=work) for _ in range(count)]
            for t in pool:
                t.start()
            start.wait()
            began = time.perf_counter()
            for t in pool:
                t.join()
            rate = count * calls_per_thread / (time.perf_counter() - began)
            base = base or rate
            yield count, rate, rate / base

    print(f"threads enlarging {' x '.join(map(str, shape))} at once (calls/s, speed-up):")
    released = list(rates())
    held_lib = qelscale._library.load(qelscale._lib._name, keep_gil=True)
    saved = dict(qelscale._SCALE)
    qelscale._SCALE.update({1: held_lib.Qel_gray_scale, 3: held_lib.Qel_color_scale})
    try:
        held = list(rates())
    finally:
        qelscale._SCALE.update(saved)
    for (count, rate, gain), (_, held_rate, held_gain) in zip(released, held):
        print(f"{count:3d}: {rate:8.1f} {gain:4.1f}x   GIL held (control): {held_rate:8.1f} "
              f"{held_gain:4.1f}x")


def gil_progress(calls=20, shape=(4096, 4096, 3)):
    """How much Python the main thread runs while another thread enlarges: the loops per
    second of a counting loop beside the enlargements, against the same loop alone. Near 1
    when the call releases the GIL (given a free core); near 0 when it keeps it (PyDLL)."""
    src = np.random.default_rng(3).integers(0, 256, shape, np.uint8)
    qelscale.enlarge(src)

    def count_beside(work):
        """Loops per second of the main thread while `work` runs in another thread."""
        done = []
        worker = threading.Thread(target=lambda: (work(), done.append(True)))
        loops = 0
        began = time.perf_counter()
        worker.start()
        while not done:
            loops += 1
        rate = loops / (time.perf_counter() - began)
        worker.join()
        return rate

    alone = count_beside(lambda: time.sleep(0.5))
    held_lib = qelscale._library.load(qelscale._lib._name, keep_gil=True)
    print(f"main thread's Python while one thread enlarges {' x '.join(map(str, shape))}:")
    for label, scale in (("GIL released", qelscale._lib.Qel_color_scale),
                         ("GIL held (control)", held_lib.Qel_color_scale)):
        saved = qelscale._SCALE[3]
        qelscale._SCALE[3] = scale
        try:
            beside = count_beside(lambda: [qelscale.enlarge(src) for _ in range(calls)])
        finally:
            qelscale._SCALE[3] = saved
        print(f"  {label:>18}: {beside / alone:5.2f} of its speed beside a sleeping thread")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="64 x 64 only, briefly")
    parser.add_argument("--threads", default="1,2,4,8", help="thread counts, comma-separated")
    args = parser.parse_args()
    print(f"{qelscale.__file__} with {qelscale._lib._name}")
    if args.quick:
        table(SIZES[:1], 1, 0.01)
        overhead(1, 0.01)
        threads([1, 2], 2)
        gil_progress(calls=1, shape=(512, 512, 3))
        return
    print(f"numpy {np.__version__}, " + (f"OpenCV {cv2.__version__} ({cv2.getNumThreads()} "
          "threads)" if cv2 else "no OpenCV (python3-opencv)") + f", {os.cpu_count()} CPUs")
    table(SIZES, 7, 0.2)
    overhead(7, 0.2)
    counts = [int(n) for n in args.threads.split(",")]
    threads(counts, 40)
    threads(counts, 400, (512, 512, 3))
    gil_progress()


if __name__ == "__main__":
    main()
