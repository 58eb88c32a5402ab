#!/bin/sh
# Ctrl-C as Wine delivers it: SIGINT sent to the Wine process of yotsync.exe
# in the middle of an upload from a slow device (a listener on an ephemeral
# 127.0.0.1 port that sends a record every 20 ms). Wine turns the signal into
# the console's Ctrl-C event. The tool must exit 130 and leave the old file
# byte for byte with no temporary file beside it; after one interrupt it
# prints the summary, a second one quits at once. This runs on the host: a
# Win32 test program under Wine without a terminal has no console to send
# the event through.
#   wine_interrupt_test.sh WINE_RUN TOOL_EXE
set -u
wine_run=$1
tool=$2
work=$(mktemp -d)
device_pid=
tool_pid=
failures=0

cleanup() {
  [ -n "$tool_pid" ] && kill -KILL "$tool_pid" 2>/dev/null
  [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED ($1): $2"
  failures=$((failures + 1))
}

# One case: $1 its name, $2 the number of SIGINTs.
run_case() {
  rm -rf "$work/case"
  mkdir "$work/case"
  python3 - "$work/case/port" <<'PY' &
import os, socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
with open(sys.argv[1] + ".new", "w") as f:
    f.write(str(server.getsockname()[1]))
os.rename(sys.argv[1] + ".new", sys.argv[1])
server.settimeout(60)
connection, _ = server.accept()
connection.recv(64)
try:
    for i in range(1, 100000):
        connection.sendall(b"PLU\t%d\tname\t\r\n" % i)
        time.sleep(0.02)
except OSError:
    pass
PY
  device_pid=$!
  for _ in $(seq 100); do [ -f "$work/case/port" ] && break; sleep 0.1; done
  port=$(cat "$work/case/port")
  printf 'PLU\t7\tkept\t\r\n' > "$work/case/up.txt"
  cp "$work/case/up.txt" "$work/old.txt"
  "$wine_run" "$tool" upload --category PLU --host "127.0.0.1:$port" "$work/case/up.txt" \
    > "$work/out.txt" 2> "$work/err.txt" &
  tool_pid=$!
  for _ in $(seq 600); do grep -q ' receiving$' "$work/out.txt" 2>/dev/null && break; sleep 0.1; done
  grep -q ' receiving$' "$work/out.txt" || fail "$1" "the upload never got under way"
  for _ in $(seq "$2"); do kill -INT "$tool_pid"; done
  wait "$tool_pid"
  code=$?
  tool_pid=
  kill "$device_pid" 2>/dev/null
  wait "$device_pid" 2>/dev/null
  device_pid=
  [ "$code" -eq 130 ] || fail "$1" "exit $code, not 130"
  cmp -s "$work/old.txt" "$work/case/up.txt" || fail "$1" "the old file changed"
  left=$(ls -A "$work/case" | grep -v -x -e up.txt -e port)
  [ -z "$left" ] || fail "$1" "left behind: $left"
  if [ "$2" -eq 1 ]; then
    grep -q "^127.0.0.1:$port  *FAILED  *receiving .* interrupted$" "$work/out.txt" ||
      fail "$1" "no summary row saying interrupted"
  fi
  [ "$failures" -eq 0 ] || { cat "$work/out.txt" "$work/err.txt"; }
}

run_case "one Ctrl-C" 1
run_case "two Ctrl-C" 2
[ "$failures" -eq 0 ] && echo "passed"
exit "$failures"
