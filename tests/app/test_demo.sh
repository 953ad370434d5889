#!/usr/bin/env bash
# The demo from the newcomer's point of view: scripts/demo, started in a real X server with an
# empty demo folder, renders its recording and opens the window; a mouse click on "測定開始"
# starts the measurement, a second click stops it, and the history beside the demo's own
# executable holds the counted turns. Closing the window ends it with status 0. Prints the time
# from the empty folder to the window as a benchmark line.
# Usage: test_demo.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
source "$src/tests/support/x11_session.sh"
trap 'stop_x_session; rm -rf "$tmp"' EXIT

start_x_server
measure_by_clicks "$tmp/demo" 15 "$src/scripts/demo" --dir "$tmp/demo" --build "$build"
[ -f "$tmp/demo/config.json" ] || fail "no config.json in the demo folder"
echo "demo counted $rotations turns"
echo "benchmark: demo from an empty folder to its window in $window_s s ($(nproc) cores, load $(cut -d ' ' -f 1 /proc/loadavg))"
