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
source "$src/tests/support/x11_session.sh"
trap 'stop_x_session; rm -rf "$tmp"' EXIT

"$src/scripts/demo" --dir "$tmp/demo" --build "$build" --seconds 25 --prepare-only
[ -f "$tmp/demo/config.json" ] || fail "no config.json in the demo folder"
start_x_server
measure_by_clicks "$tmp/demo" 15
echo "demo counted $rotations turns"
