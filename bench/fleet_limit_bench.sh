#!/usr/bin/env bash
# A thousand simulated devices downloaded with the command-line tool under
# the stock soft open-file limit (ulimit -Sn 1024): how many devices finish
# and the wall time of each run, for two builds of the tool (before and
# after a change) in interleaved rounds, beside a yardstick run of the second
# build with no soft limit (ulimit -Sn as high as the hard limit). The
# devices run in one simulator process of their own (the second build's
# `yotsync device --count N`), so that their work is not counted.
#
#   bench/fleet_limit_bench.sh TOOL_OLD TOOL_NEW [DEVICES] [ROUNDS] [SOFT]
#     TOOL_OLD, TOOL_NEW  two builds of the tool
#     DEVICES             simulated devices (default 1000)
#     ROUNDS              rounds of old, new, yardstick (default 3)
#     SOFT                the soft open-file limit of the limited runs (default 1024)
# Prints one line per run: tool, limit, ok, failed, wall seconds, and the
# failure reasons by count. Needs python3. Linux only.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 TOOL_OLD TOOL_NEW [DEVICES] [ROUNDS] [SOFT]" >&2; exit 2; }
tool_old=$1
tool_new=$2
devices=${3:-1000}
rounds=${4:-3}
soft=${5:-1024}
work=$(mktemp -d)
farm=""
trap '[ -z "$farm" ] || kill "$farm" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 -c '
import sys
# PLU records of the 147 fields of the category, the fields after the price empty.
sys.stdout.write("".join("PLU\t%d\tItem %d\t%d,2%s\r\n" % (k, k, 100 + k % 900, "\t" * 144) for k in range(1, 101)))
' > "$work/plu.txt"

"$tool_new" device --count "$devices" > "$work/farm.out" 2>&1 &
farm=$!
for _ in $(seq 1 600); do
  [ "$(grep -c '^listening on ' "$work/farm.out" || true)" -ge "$devices" ] && break
  sleep 0.1
done
sed -n 's/^listening on //p' "$work/farm.out" > "$work/hosts.txt"
[ "$(wc -l < "$work/hosts.txt")" -eq "$devices" ] || { echo "the devices did not start" >&2; exit 1; }

# One download of every device; prints the run's line.
run() {
  local label=$1 tool=$2 limit=$3
  local start end
  start=$(date +%s.%N)
  set +e
  bash -c 'ulimit -Sn "$1"; shift; exec "$@"' _ "$limit" "$tool" download --category PLU \
    --hosts "$work/hosts.txt" --quiet --json "$work/result.json" "$work/plu.txt" \
    > /dev/null 2> "$work/stderr.txt"
  set -e
  end=$(date +%s.%N)
  python3 - "$label" "$limit" "$start" "$end" "$work/result.json" <<'PY'
import collections, json, sys
label, limit, start, end, path = sys.argv[1:]
devices = json.load(open(path))["devices"]
ok = sum(1 for d in devices if d["result"] == "ok")
reasons = collections.Counter(d["reason"] for d in devices if d["result"] != "ok")
print("%-10s ulimit -Sn %-6s ok %4d  failed %4d  wall %6.2f s  %s" % (
    label, limit, ok, len(devices) - ok, float(end) - float(start),
    "; ".join("%d x %s" % (n, r) for r, n in reasons.most_common(3))))
PY
}

hard=$(ulimit -Hn)
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  run old "$tool_old" "$soft"
  run new "$tool_new" "$soft"
  run yardstick "$tool_new" "$hard"
done
