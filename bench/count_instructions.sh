#!/usr/bin/env bash
# Counts the aarch64 instructions that one enlargement runs, per result byte, for the plain and
# the NEON rows, under qemu-user: qemu logs each translated block's instructions (in_asm) and,
# with block chaining off, every execution of a block (exec, nochain), and the counts are added
# up here. One run enlarges the case once and another three times, so that start-up, loading
# and the source's set-up cancel out: (three - once) / 2 is one call through the entry logic,
# the allocation and the release included. Counts, not times: emulated time says nothing about
# a real processor's.
#
# usage: bench/count_instructions.sh [BUILD_DIR]   (default build/arm64-bench; the arm64-bench
#        preset builds qelscale_enlarge_once there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/arm64-bench}
program=$build/bench/qelscale_enlarge_once
qemu=${QEL_QEMU_AARCH64:-qemu-aarch64}
sysroot=${QEL_AARCH64_SYSROOT:-/usr/aarch64-linux-gnu}

# Instructions executed by one run of the program with the given arguments.
count() {
    "$qemu" -L "$sysroot" -d in_asm,exec,nochain -D /dev/fd/3 "$program" "$@" 3>&1 >/dev/null |
        awk '
            /^IN:/ { inblock = 1; start = ""; n = 0; next }
            inblock && /^0x[0-9a-f]+:/ {
                if (start == "") { start = substr($1, 3, length($1) - 3); sub(/^0+/, "", start) }
                ++n
                next
            }
            inblock { if (start != "") size[start] = n; inblock = 0 }
            /^Trace / { split($4, f, "/"); pc = f[2]; sub(/^0+/, "", pc); total += size[pc] }
            END { printf "%.0f\n", total }'
}

echo "| case | result bytes | plain: instructions per result byte | NEON | plain / NEON |"
echo "|---|---:|---:|---:|---:|"
for kind in gray color; do
    for size in 64x64 512x512 1920x1080; do
        w=${size%x*}
        h=${size#*x}
        px=1
        [[ $kind == color ]] && px=3
        bytes=$(( (2 * w * px + 3) / 4 * 4 * 2 * h ))
        per_byte=()
        for path in plain neon; do
            once=$(count "$path" "$kind" "$w" "$h" 1)
            thrice=$(count "$path" "$kind" "$w" "$h" 3)
            per_byte+=("$(awk -v a="$once" -v b="$thrice" -v n="$bytes" \
                'BEGIN { printf "%.3f", (b - a) / 2 / n }')")
        done
        ratio=$(awk -v p="${per_byte[0]}" -v q="${per_byte[1]}" 'BEGIN { printf "%.1f", p / q }')
        echo "| $kind $size | $bytes | ${per_byte[0]} | ${per_byte[1]} | $ratio× |"
    done
done
