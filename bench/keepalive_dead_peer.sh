#!/usr/bin/env bash
# How long the library takes to end an exchange with a device that has died:
# the device accepts the connection and then disappears from the network (its
# kernel no longer answers). Only keep-alive and the connection's user
# time-out can notice.
#
#   bench/keepalive_dead_peer.sh [upload|download] TOOL...
#     upload    (the default) the device is silent after the command line:
#               nothing waits to be acknowledged, keep-alive must end it
#     download  a data file far larger than the socket buffers and a device
#               that reads nothing: sent data waits to be acknowledged, which
#               keep-alive alone does not act on
#     TOOL: the command-line tool, e.g. build/linux/yotsync, or
#           cmake/wine-run.sh build/win32/yotsync.exe (with YOT_WINEPREFIX set)
#
# Everything runs inside a private network namespace (its own 127.0.0.1), so
# nothing else on the machine is touched: a listener accepts and reads
# nothing, the tool starts the exchange with its silence cut-off off, and one
# second after the connection stands (and, for a download, its send queue
# has filled) a traffic-control filter drops every packet on that
# namespace's loopback.
# Needs root, unshare, tc, ss, python3 and clang (for the one-line BPF filter).
# Prints the tool's result line and the time from the drop to the end.
set -euo pipefail
mode=upload
case "${1:-}" in upload|download) mode=$1; shift ;; esac
[ $# -ge 1 ] || { echo "usage: $0 [upload|download] TOOL..." >&2; exit 2; }

if [ "${YOT_IN_NAMESPACE:-}" != 1 ]; then
  # The tool runs from the work folder: give its paths absolute.
  tool=()
  for word in "$@"; do [ -e "$word" ] && tool+=("$(realpath "$word")") || tool+=("$word"); done
  set -- "${tool[@]}"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cat > "$work/drop.c" <<'EOF'
#include <linux/bpf.h>
#include <linux/pkt_cls.h>
__attribute__((section("classifier"), used)) int drop(struct __sk_buff *skb) { return TC_ACT_SHOT; }
char _license[] __attribute__((section("license"), used)) = "GPL";
EOF
  clang -O2 -target bpf -I/usr/include/"$(gcc -print-multiarch)" -c "$work/drop.c" -o "$work/drop.o"
  YOT_IN_NAMESPACE=1 YOT_WORK="$work" exec unshare -n "$0" "$mode" "$@"
fi

work=$YOT_WORK
ip link set lo up
# Wine's server makes the program's sockets, so it must start in here too:
# stop any server of the prefix outside, start one inside, stop it at the end.
wine_runner=""
case "$1" in */wine-run.sh) wine_runner=$1; "$wine_runner" --stop; "$wine_runner" --boot ;; esac
python3 - > "$work/port" <<'EOF' &
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
time.sleep(3600)
EOF
listener=$!
trap 'kill $listener 2>/dev/null || true; [ -z "$wine_runner" ] || "$wine_runner" --stop' EXIT
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

# The file name is relative: a Windows build would read "/tmp/..." as an option.
cd "$work"
if [ "$mode" = download ]; then
  # 200000 records, about 6 MB: far more than both sides' socket buffers.
  python3 -c '
import sys
sys.stdout.write("".join("PLU\t%d\tItem %d\t%d,2\t\r\n" % (k, k, 100 + k % 900) for k in range(1, 200001)))
' > plu.txt
  "$@" download --category PLU --host "127.0.0.1:$port" --timeout 0 plu.txt &
else
  "$@" upload --category PLU --host "127.0.0.1:$port" --timeout 0 upload.txt &
fi
tool=$!
until ss -Htn state established "( dport = :$port )" | grep -q .; do sleep 0.05; done
if [ "$mode" = download ]; then
  # The send queue (the second column) holds data the device has not taken.
  until ss -Htn state established "( dport = :$port )" | awk '$2 > 0 { found = 1 } END { exit !found }'; do
    sleep 0.05
  done
fi
sleep 1
tc qdisc add dev lo clsact
tc filter add dev lo ingress bpf da obj "$work/drop.o" sec classifier
start=$(date +%s.%N)
set +e
wait $tool
status=$?
end=$(date +%s.%N)
echo "tool exit $status; the exchange ended $(awk "BEGIN { printf \"%.2f\", $end - $start }") s after the device vanished (1 s after its last traffic)"
