# Shell functions for tests that drive the real application in a private X server.
# Source it, then: start_x_server; measure_by_clicks APP_DIR SECONDS [COMMAND...];
# stop_x_session.
# Needs $src (the source folder) and $tmp (a temporary folder of the test).

xvfb_pid=""
app_pid=""

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_x_server() {
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -n 1 "$tmp/display")"
}

stop_x_session() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    app_pid=""
    xvfb_pid=""
}

# Starts COMMAND (default: APP_DIR/velkarin) from the root folder, clicks "測定開始" as soon as
# the window shows, waits SECONDS, clicks "測定停止", checks that the history beside the
# executable holds turns, closes the window and checks the exit status. Leaves the output in
# $tmp/out.txt, the seconds from the start to the window in $window_s and the turns in
# $rotations.
measure_by_clicks() {
    local app_dir=$1 seconds=$2
    shift 2
    [ $# -gt 0 ] || set -- "$app_dir/velkarin"
    local started
    started=$(date +%s%N)
    (cd / && DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus QT_QPA_PLATFORM=xcb \
        exec "$@" >"$tmp/out.txt" 2>"$tmp/err.txt") &
    app_pid=$!
    # "測定開始" sits at the bottom of the side panel of the 1000 x 700 window.
    local click="/usr/bin/python3 $src/tests/support/click_window.py Velkarin 875 595"
    local tries=0
    until $click 2; do
        kill -0 "$app_pid" 2>/dev/null && [ $((tries += 1)) -lt 60 ] ||
            fail "the window did not appear: $(cat "$tmp/out.txt" "$tmp/err.txt")"
    done
    window_s=$(awk -v ns=$(($(date +%s%N) - started)) 'BEGIN { printf "%.1f", ns / 1e9 }')
    sleep "$seconds"
    $click 15 || fail "the window went away"
    for _ in $(seq 100); do [ -f "$app_dir/history.json" ] && break; sleep 0.1; done
    [ -f "$app_dir/history.json" ] || fail "no history.json beside the executable: $(cat "$tmp/out.txt")"
    rotations=$(/usr/bin/python3 -c \
        'import json,sys; print(json.load(open(sys.argv[1]))[0]["rotations"])' "$app_dir/history.json")
    /usr/bin/python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > 0 else 1)' "$rotations" ||
        fail "no turns counted"
    grep -q "履歴保存: 回転数+" "$tmp/out.txt" || fail "no save line: $(cat "$tmp/out.txt")"
    /usr/bin/python3 "$src/tests/support/close_window.py" Velkarin 5 || fail "could not close"
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    [ "$status" -eq 0 ] || fail "exit status $status"
}
