#!/bin/sh
# Runs a Windows program under Wine for ctest, in a private prefix inside the
# build folder (YOT_WINEPREFIX, set by the tests; else ./wineprefix).
#   wine-run.sh PROGRAM ARGS...   run PROGRAM
#   wine-run.sh --boot            create the prefix (run once before the tests)
#   wine-run.sh --stop            end this prefix's wineserver and its programs
set -e
export WINEPREFIX="${YOT_WINEPREFIX:-$PWD/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
case "$1" in
  --boot)
    # One wineserver and Wine's services for the whole run, started here with
    # their output detached: a server or service that a test program started
    # would hold that program's output open, and ctest would wait for it. The
    # server ends 5 s after its last program, or at --stop.
    mkdir -p "$WINEPREFIX"
    wineserver -p5 </dev/null >/dev/null 2>&1 &
    wine wineboot --init </dev/null >/dev/null 2>&1
    exit 0 ;;
  --stop) [ -d "$WINEPREFIX" ] || exit 0; wineserver -k 2>/dev/null || true; exit 0 ;;
esac
exec wine "$@"
