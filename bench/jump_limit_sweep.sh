#!/usr/bin/env bash
# Measures where the jump rule starts counting one passage twice: a single marker passes the
# sensor region (150 px) at rising speeds, 30 fps, markers 220 px from the wheel centre; for
# each speed prints the marker's travel per frame, the ground-truth entries after the warm-up
# and the count of the replay tool for each min_interval_ms given.
# Usage: bench/jump_limit_sweep.sh BUILD_DIR [SPEEDS] [INTERVALS] [MARKER_SIZE]
# (MARKER_SIZE as the generator's --marker-size, default 50x50)
set -euo pipefail
build=${1:?build directory}
speeds=${2:-"0.5 1.0 1.5 1.6 1.65 1.7 1.8 2.0 2.2 2.4 2.6 3.0"}
intervals=${3:-"30 33 34 40 67 70"}
marker_size=${4:-50x50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'turns/s  px/frame  truth'
for ms in $intervals; do printf '  %6s' "${ms}ms"; done
printf '\n'
for speed in $speeds; do
    video="$work/v.mp4"
    # The wheel stands still through the 2-second warm-up, marker 60 degrees before the region,
    # and again at the end, so every entry shows on the frames.
    turning=$(awk -v s="$speed" 'BEGIN { printf "%.3f", 7.5 / s }')
    "$build/tools/velkarin-wheelgen" --output "$video" --size 320x240 \
        --profile "stop:2.2,hold:$turning:$speed,stop:0.3" --start-angle -60 \
        --marker-size "$marker_size"
    truth=$(awk -F, 'NR > 1 && $1 >= 2.0 { n++ } END { print n + 0 }' "$work/v.truth.csv")
    travel=$(awk -v s="$speed" 'BEGIN { printf "%.1f", 2 * 3.141592653589793 * 220 * s / 30 }')
    printf '%7s  %8s  %5s' "$speed" "$travel" "$truth"
    for ms in $intervals; do
        printf '{"marker_count": 1, "min_interval_ms": %s}' "$ms" >"$work/config.json"
        count=$("$build/tools/velkarin-replay" --config "$work/config.json" "$video" |
            tail -n 1 | sed 's/sensor_count=\([0-9]*\).*/\1/')
        printf '  %6s' "$count"
    done
    printf '\n'
done
