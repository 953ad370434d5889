#!/usr/bin/env bash
# The portable package: built with cpack, unpacked into a temporary folder, started there from
# another working directory; it measures a recording and writes its settings and history beside
# its own executable. The packaged replay tool counts the same recording, and the packaged export
# tool writes the activity log's bins.
# Usage: test_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
source "$src/tests/support/x11_session.sh"
trap 'stop_x_session; rm -rf "$tmp"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >/dev/null
archive=$(ls "$tmp"/out/velkarin-*.tar.gz)
mkdir "$tmp/unpacked"
tar -xzf "$archive" -C "$tmp/unpacked"
app_dir=$(ls -d "$tmp"/unpacked/velkarin-*)
for f in velkarin libvelkarin-opencv-capture.so velkarin-replay velkarin-export README.md README.ja.md icon.ico; do
    [ -e "$app_dir/$f" ] || fail "the package lacks $f"
done
# OpenCV's video module comes with the capture module alone, which finds its libraries.
if ldd "$app_dir/velkarin" | grep -q libopencv_videoio; then
    fail "the application loads OpenCV's video module at start"
fi
if ldd "$app_dir/libvelkarin-opencv-capture.so" | grep -q "not found"; then
    fail "the capture module lacks libraries: $(ldd "$app_dir/libvelkarin-opencv-capture.so" | grep "not found")"
fi

"$build/tools/velkarin-wheelgen" --output "$tmp/wheel.mp4" --markers 2 --speed 0.8 \
    --duration 20 --crf 28 >/dev/null
printf '{"connection_mode": "custom", "custom_url": "%s"}' "$tmp/wheel.mp4" >"$app_dir/config.json"

summary=$(cd / && "$app_dir/velkarin-replay" "$tmp/wheel.mp4" | tail -n 1)
case "$summary" in
    sensor_count=*) ;;
    *) fail "the packaged replay tool printed: $summary" ;;
esac

start_x_server
measure_by_clicks "$app_dir" 10
[ ! -e /history.json ] || fail "history written into the working directory"

# A minute of activity, as hourly bins: the hour holds its entries and is missing (one minute of
# sixty logged).
printf 'time,entries,rotations,distance_m,no_picture_s\n2026-12-15T07:16:00+00:00,12,6,7.5,0\n' \
    >"$tmp/activity.csv"
(cd / && TZ=UTC0 "$app_dir/velkarin-export" --format csv --bin 60 "$tmp/activity.csv" "$tmp/bins.csv") ||
    fail "the packaged export tool failed"
grep -qx '2026-12-15T07:00:00+00:00,12,6,7.5,1' "$tmp/bins.csv" ||
    fail "the packaged export tool wrote: $(head -n 10 "$tmp/bins.csv")"
[ "$(wc -l <"$tmp/bins.csv")" -eq 25 ] || fail "the binned CSV has $(wc -l <"$tmp/bins.csv") lines"
echo "package counted $rotations turns; replay: $summary"
