#!/usr/bin/env bash
# Runs a command in a private X server, with or without a system tray host: the command sees
# that server through DISPLAY and draws on it (QT_QPA_PLATFORM=xcb), without a D-Bus session,
# so that Qt's tray icon is the X11 one. The tray host is trayer, a panel on the top right;
# it is ready once it owns the _NET_SYSTEM_TRAY_S0 selection. Both end with the command.
# Usage: with_tray_host.sh tray|none COMMAND [ARGS...]; exits with the command's status.
set -euo pipefail
host=$1
shift
case "$host" in
tray | none) ;;
*)
    echo "FAIL: the first argument is tray or none, not '$host'" >&2
    exit 2
    ;;
esac

tmp=$(mktemp -d)
xvfb_pid=""
trayer_pid=""
cleanup() {
    [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || {
    echo "FAIL: Xvfb did not start" >&2
    exit 1
}
export DISPLAY=":$(head -n 1 "$tmp/display")"

if [ "$host" = tray ]; then
    trayer --edge top --align right --width 10 --height 32 >"$tmp/trayer.log" 2>&1 &
    trayer_pid=$!
    /usr/bin/python3 - <<'EOF' || {
import sys
import time

from Xlib import X, display

d = display.Display()
selection = d.intern_atom("_NET_SYSTEM_TRAY_S0")
deadline = time.monotonic() + 10
while d.get_selection_owner(selection) == X.NONE:
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.1)
EOF
        echo "FAIL: trayer did not take the tray: $(cat "$tmp/trayer.log")" >&2
        exit 1
    }
fi

status=0
DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
