#!/usr/bin/env bash
# run_under_wine.sh <Windows build folder> <LANG> <code page|any> [ctest arguments...]
# Runs the test programs of a Windows build (cmake/windows-core) through its ctest under Wine,
# with LANG set to the given locale, in a fresh headless Wine prefix that is removed afterwards
# together with its wineserver. The code page is the one GetACP() must give under that locale
# (test_windows_host checks it); "any" only shows it. Prints the code page the programs saw and
# the time taken; exits non-zero when the Wine prefix cannot be made, a test fails, no test ran,
# or a whole run (no ctest arguments) did not run test_windows_host.
set -euo pipefail
build=$1 lang=$2 code_page=$3
shift 3

if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
    echo "run_under_wine.sh: no Windows build in $build" >&2
    exit 1
fi
# Wine falls back to another code page for a locale the system does not have.
if [[ "$lang" != C.* ]] && ! locale -a 2>/dev/null | grep -qix "${lang/UTF-8/utf8}"; then
    echo "run_under_wine.sh: the locale $lang is missing: scripts/setup compiles it" >&2
    exit 1
fi

# No display, no Mono or Gecko installers, no debug chatter.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/velkarin-wine.XXXXXX")
cleanup() {
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$SECONDS
wineboot --init
wineserver -w
echo "wine prefix: $((SECONDS - start)) s"

[[ "$code_page" == any ]] && code_page=""
start=$SECONDS
status=0
LANG=$lang LC_ALL='' VELKARIN_EXPECT_ACP=$code_page \
    ctest --test-dir "$build" --output-on-failure --timeout 600 --no-tests=error "$@" ||
    status=$?
seen=$(grep -a -m1 -o 'GetACP() = [0-9]*' "$build/Testing/Temporary/LastTest.log" ||
    echo 'GetACP() not reported')
# A whole run (no test chosen) must have run the Windows host check.
if [[ $# -eq 0 && "$seen" == 'GetACP() not reported' ]]; then
    echo "run_under_wine.sh: test_windows_host did not run" >&2
    status=1
fi
echo "LANG=$lang: $([[ $status -eq 0 ]] && echo passed || echo FAILED), $seen ($((SECONDS - start)) s)"
exit "$status"
