#!/usr/bin/env bash
# Unpacks Debian's arm64 Google Benchmark (libbenchmark-dev, libbenchmark1debian) into
# build/arm64-benchmark for the arm64-bench preset. The packages are fetched with apt-get
# download and unpacked with dpkg -x, never installed: an installed libc6:arm64 (which they
# depend on) would put its libraries in the system's loader cache, and the emulated programs of
# the arm64 preset would load them instead of the cross sysroot's, which do not match its loader.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=build/arm64-benchmark
if [[ -f $dest/usr/lib/aarch64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake ]]; then
    exit 0
fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    # Only so that apt knows the arm64 packages; nothing of arm64 is installed.
    dpkg --add-architecture arm64
    apt-get update -qq
fi
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
chmod a+rwx "$debs"   # apt fetches as its own user
(cd "$debs" && apt-get download -qq libbenchmark-dev:arm64 libbenchmark1debian:arm64)
mkdir -p "$dest"
for deb in "$debs"/*.deb; do
    dpkg -x "$deb" "$dest"
done
echo "unpacked into $dest:" $(cd "$debs" && ls)
