#!/usr/bin/env bash
# The demo from the newcomer's point of view: scripts/demo prepares a demo folder with a short
# generated recording; the demo starts in a real X server, a mouse click on "測定開始" starts the
# measurement, a second click stops it, and the history beside the demo's own executable holds
# the counted turns. Closing the window ends it with status 0.
# Usage: test_demo.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/demo" --dir "$tmp/demo" --build "$build" --seconds 25 --prepare-only
[ -f "$tmp/demo/config.json" ] || fail "no config.json in the demo folder"

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$tmp/display")"

DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus QT_QPA_PLATFORM=xcb \
    "$tmp/demo/velkarin" >"$tmp/out.txt" 2>"$tmp/err.txt" &
app_pid=$!

# "測定開始" sits at the bottom of the side panel of the 1000 x 700 window.
click="/usr/bin/python3 $src/tests/support/click_window.py Velkarin 875 595 15"
$click || fail "the window did not appear"
sleep 15
$click || fail "the window went away"
for _ in $(seq 100); do [ -f "$tmp/demo/history.json" ] && break; sleep 0.1; done
[ -f "$tmp/demo/history.json" ] || fail "no history.json after stopping; output: $(cat "$tmp/out.txt")"
rotations=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[0]["rotations"])' \
    "$tmp/demo/history.json")
/usr/bin/python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 0 else 1)' "$rotations" ||
    fail "no turns counted"
grep -q "履歴保存: 回転数+" "$tmp/out.txt" || fail "no save line: $(cat "$tmp/out.txt")"

/usr/bin/python3 "$src/tests/support/close_window.py" Velkarin 5 || fail "could not close"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "demo counted $rotations turns"
