#!/usr/bin/env python3
"""Writes the measured tables of bench/README.md and README.md from one benchmark run.

    make_tables.py RUN JSON README BENCH_README

RUN is the run's description (key=value lines: commit, date, command, cpu, ...), JSON the
benchmark's --benchmark_out file of that run. Each table goes between the lines
<!-- measured: NAME --> and <!-- measured: end --> of its file, replacing what was there; the
rest of the files is left as it is. bench/refresh_tables.sh runs this after the benchmark.
"""
import json
import re
import sys
import textwrap

# The contenders in table order; copy and fresh are what the ratios divide by.
CONTENDERS = ["copy", "fresh", "fresh_pages", "qelscale", "qelscale_c", "qelscale_sse2",
              "qelscale_ssse3", "qelscale_avx2", "qelscale_neon", "opencv", "libyuv"]
PATHS = [("qelscale_avx2", "avx2"), ("qelscale_ssse3", "ssse3"), ("qelscale_sse2", "sse2"),
         ("qelscale_neon", "neon"), ("qelscale_c", "plain")]
# What the shipped library should take, as a multiple of copy (or, for the largest, of fresh).
GOALS = [("gray", "64x64", "copy", 0.90), ("color", "64x64", "copy", 1.25),
         ("gray", "512x512", "copy", 1.10), ("color", "512x512", "copy", 1.30),
         ("gray", "1920x1080", "copy", 0.90), ("color", "1920x1080", "copy", 0.90),
         ("gray", "4096x4096", "fresh", 0.35), ("color", "4096x4096", "fresh", 0.35)]


def load(path):
    """Median real time (seconds) and bytes per second of each case, by name without
    /real_time, in the order the run lists them."""
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    medians = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = re.sub(r"/real_time$", "", b.get("run_name", b["name"]))
        medians[name] = (b["real_time"] * scale[b["time_unit"]], b.get("bytes_per_second"))
    return medians


def header(run, what):
    text = (f"{what}: one run at commit `{run['commit']}`, {run['date']}, on {run['cpu']}, "
            f"{run['system']}; {run['compiler']}; {run['benchmark']}; {run['peers']}; "
            f"transparent huge pages `{run['huge_pages']}`. Medians of the repetitions of:")
    command = run["command"].replace(" --", " \\\n    --")
    return (textwrap.fill(text, 96, break_long_words=False, break_on_hyphens=False)
            + f"\n\n```sh\n{command}\n```\n")


def cases(medians, narrow):
    """(kind, size) pairs in run order: the narrow regions have no fresh baseline."""
    seen = []
    for name in medians:
        parts = name.split("/")
        if len(parts) != 3 or parts[0] == "heap":
            continue
        key = (parts[1], parts[2])
        is_narrow = f"fresh/{key[0]}/{key[1]}" not in medians
        if key not in seen and is_narrow == narrow:
            seen.append(key)
    # Gray before color, small before large, whatever order the run interleaved them in.
    def order(key):
        w, h = (int(n) for n in key[1].split("x"))
        return (0 if key[0] == "gray" else 1, w * h, w)
    return sorted(seen, key=order)


def us(seconds):
    # Two decimals where one would round a short call to a few tenths.
    return f"{seconds * 1e6:.2f}" if seconds < 1e-5 else f"{seconds * 1e6:.1f}"


def full_table(medians):
    rows = ["| case | contender | median µs | GB/s of result | × copy | × fresh |",
            "|---|---|---:|---:|---:|---:|"]
    for kind, size in cases(medians, narrow=False):
        copy = medians[f"copy/{kind}/{size}"][0]
        fresh = medians[f"fresh/{kind}/{size}"][0]
        for who in CONTENDERS:
            m = medians.get(f"{who}/{kind}/{size}")
            if m is None:
                continue
            t, rate = m
            gbs = f"{rate / 1e9:.2f}" if rate else "–"
            rows.append(f"| {kind} {size} | {who} | {us(t)} | {gbs} | {t / copy:.2f} | "
                        f"{t / fresh:.2f} |")
    return "\n".join(rows) + "\n"


def narrow_table(medians):
    paths = [(key, label) for key, label in PATHS
             if any(name.startswith(key + "/") for name in medians)]
    rows = ["| region | copy µs | qelscale µs | qelscale × copy | "
            + " | ".join(label for _, label in paths) + " |",
            "|---|---:|---:|---:|" + "---:|" * len(paths)]
    for kind, size in cases(medians, narrow=True):
        copy = medians[f"copy/{kind}/{size}"][0]
        lib = medians[f"qelscale/{kind}/{size}"][0]
        cells = [f"{medians[f'{key}/{kind}/{size}'][0] / copy:.2f}" for key, _ in paths]
        rows.append(f"| {kind} {size} | {us(copy)} | {us(lib)} | {lib / copy:.2f} | "
                    + " | ".join(cells) + " |")
    return "\n".join(rows) + "\n"


def heap_table(medians):
    rows = ["| result MiB | malloc µs | mapping µs | mapping × malloc |", "|---:|---:|---:|---:|"]
    sizes = sorted((name.split("/")[2] for name in medians if name.startswith("heap/malloc/")),
                   key=int)
    for n in sizes:
        plain = medians[f"heap/malloc/{n}"][0]
        mapped = medians[f"heap/mapped/{n}"][0]
        rows.append(f"| {n} | {us(plain)} | {us(mapped)} | {mapped / plain:.2f} |")
    return "\n".join(rows) + "\n"


def goals_table(medians):
    rows = ["| case | goal | measured |", "|---|---:|---:|"]
    for kind, size, base, goal in GOALS:
        lib = medians.get(f"qelscale/{kind}/{size}")
        ref = medians.get(f"{base}/{kind}/{size}")
        if lib is None or ref is None:
            continue
        ratio = lib[0] / ref[0]
        shown = f"{ratio:.2f}" if ratio <= goal else f"**{ratio:.2f}**"
        rows.append(f"| {kind} {size} | ≤ {goal:.2f} × `{base}` | {shown} |")
    peers = [(lib_name, peer) for lib_name in ["qelscale"] for peer in ["opencv", "libyuv"]]
    ratios = []
    for kind, size in cases(medians, narrow=False):
        lib = medians[f"qelscale/{kind}/{size}"][0]
        for _, peer in peers:
            m = medians.get(f"{peer}/{kind}/{size}")
            if m is not None:
                ratios.append((m[0] / lib, peer, kind, size))
    if ratios:
        low, high = min(ratios), max(ratios)
        rows.append(f"| every case | faster than OpenCV and libyuv | {low[0]:.1f}× "
                    f"({low[1]}, {low[2]} {low[3]}) to {high[0]:.0f}× faster |")
    return "\n".join(rows) + "\n"


def summary_table(medians):
    rows = ["| case | median µs | GB/s of result | × copy | × fresh |",
            "|---|---:|---:|---:|---:|"]
    for kind, size in cases(medians, narrow=False):
        t, rate = medians[f"qelscale/{kind}/{size}"]
        copy = medians[f"copy/{kind}/{size}"][0]
        fresh = medians[f"fresh/{kind}/{size}"][0]
        rows.append(f"| {kind} {size} | {us(t)} | {rate / 1e9:.2f} | {t / copy:.2f} | "
                    f"{t / fresh:.2f} |")
    return "\n".join(rows) + "\n"


def replace(path, tables):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for name, body in tables.items():
        pattern = re.compile(r"(<!-- measured: " + re.escape(name) + r" -->\n).*?"
                             r"(<!-- measured: end -->)", re.S)
        if not pattern.search(text):
            sys.exit(f"{path}: no <!-- measured: {name} --> ... <!-- measured: end --> block")
        text = pattern.sub(lambda m: m.group(1) + body + m.group(2), text, count=1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    run_path, json_path, readme, bench_readme = sys.argv[1:]
    with open(run_path) as f:
        run = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    medians = load(json_path)
    replace(bench_readme, {
        "header": header(run, "Measured") + "\n",
        "cases": full_table(medians),
        "narrow": narrow_table(medians),
        "heap": heap_table(medians),
        "goals": goals_table(medians),
    })
    replace(readme, {
        "summary": header(run, "The shipped library") + "\n" + summary_table(medians),
    })


if __name__ == "__main__":
    main()
