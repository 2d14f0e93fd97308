#!/usr/bin/env bash
# Measures once and rewrites every measured table from that one run: the full tables in
# bench/README.md and the summary in README.md, each headed by the commit, the machine, the
# date and the command. The run's output stays in build/bench/measured/ (bench.json, the
# benchmark's own JSON, and bench.txt, what it printed).
#
#   bench/refresh_tables.sh            build the bench preset, run, rewrite the tables
#   bench/refresh_tables.sh --tables   rewrite the tables from the run already in build/
#
# The benchmark is pinned to one core (QEL_BENCH_CPU, default 2) when taskset is there. The
# peers (OpenCV, libyuv) are measured when their Debian packages are installed. The tables are
# written by bench/make_tables.py (Python 3).
set -euo pipefail
cd "$(dirname "$0")/.."

out=build/bench/measured
run=(build/bench/bench/qelscale_bench --benchmark_repetitions=9
     --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2
     --benchmark_report_aggregates_only=true
     --benchmark_out="$out/bench.json" --benchmark_out_format=json)

if [[ ${1:-} != --tables ]]; then
    cmake --workflow --preset bench
    mkdir -p "$out"
    pin=()
    if command -v taskset >/dev/null; then
        pin=(taskset -c "${QEL_BENCH_CPU:-2}")
    fi
    # What the run was made from and on, written before it starts.
    {
        echo "commit=$(git describe --always --dirty --abbrev=7)"
        echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
        echo "command=${pin[*]}${pin:+ }${run[*]}"
        echo "cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) cores"
        echo "system=$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)"
        cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/bench/CMakeCache.txt)
        echo "compiler=$("$cxx" --version | head -1), $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' build/bench/CMakeCache.txt)"
        echo "benchmark=Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null || echo '?')"
        echo "peers=OpenCV $(dpkg-query -W -f='${Version}' libopencv-imgproc-dev 2>/dev/null || echo 'not installed'), libyuv $(dpkg-query -W -f='${Version}' libyuv-dev 2>/dev/null || echo 'not installed')"
        echo "huge_pages=$(sed 's/.*\[\(.*\)\].*/\1/' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo '?')"
    } >"$out/run.txt"
    "${pin[@]}" "${run[@]}" | tee "$out/bench.txt"
fi

python3 bench/make_tables.py "$out/run.txt" "$out/bench.json" README.md bench/README.md
