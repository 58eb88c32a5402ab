#!/usr/bin/env bash
# What writing the upload file costs the host: two builds of the command-line
# tool fetch the same upload from the same simulated device (a process of its
# own, so that its work is not counted), in interleaved rounds; the CPU time
# (user + system) of each tool process, median over the rounds, and the
# system writes of one upload each are compared.
#
#   bench/upload_file_cost.sh TOOL_A TOOL_B [RECORDS] [ROUNDS]
#     TOOL_A, TOOL_B  two builds of the tool (e.g. before and after a change;
#                     set LD_LIBRARY_PATH per tool with env if they share a
#                     library name: "env LD_LIBRARY_PATH=old old/yotsync")
#     RECORDS         PLU records in the upload (default 200000)
#     ROUNDS          rounds of A then B (default 5)
# Needs python3, strace and GNU time (/usr/bin/time). Linux only.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 TOOL_A TOOL_B [RECORDS] [ROUNDS]" >&2; exit 2; }
tool_a=$1
tool_b=$2
records=${3:-200000}
rounds=${4:-5}
work=$(mktemp -d)
device=""
trap '[ -z "$device" ] || kill "$device" 2>/dev/null || true; rm -rf "$work"' EXIT

# The device keeps its records in a folder; one download seeds it.
mkdir "$work/device"
python3 -c '
import sys
sys.stdout.write("".join("PLU\t%d\tItem %d\t%d,2\t1\t0\t\r\n" % (k, k, 100 + k % 900) for k in range(1, int(sys.argv[1]) + 1)))
' "$records" > "$work/plu.txt"
$tool_b device --data "$work/device" > "$work/device.log" 2>&1 &
device=$!
for _ in $(seq 100); do grep -q "listening on" "$work/device.log" 2>/dev/null && break; sleep 0.05; done
host=$(sed -n 's/^listening on //p' "$work/device.log")
$tool_b download --category PLU --host "$host" "$work/plu.txt" > /dev/null

# One upload by a tool: prints its CPU seconds.
cpu_of() {
  /usr/bin/time -f "%U %S" -o "$work/time.txt" \
    $1 upload --category PLU --host "$host" "$work/up.txt" > /dev/null
  cmp -s "$work/up.txt" "$work/plu.txt" || { echo "the upload file differs" >&2; exit 1; }
  awk '{ print $1 + $2 }' "$work/time.txt"
}
# The system writes of one upload by a tool (traced apart: tracing slows
# every system call down).
writes_of() {
  strace -f -c -e trace=write,writev,pwrite64 -o "$work/strace.txt" \
    $1 upload --category PLU --host "$host" "$work/up.txt" > /dev/null
  awk '$NF ~ /^(write|writev|pwrite64)$/ { n += $4 } END { print n + 0 }' "$work/strace.txt"
}

writes_a=$(writes_of "$tool_a")
writes_b=$(writes_of "$tool_b")
: > "$work/a"
: > "$work/b"
for _ in $(seq "$rounds"); do
  cpu_of "$tool_a" >> "$work/a"
  cpu_of "$tool_b" >> "$work/b"
done
python3 - "$work/a" "$work/b" "$records" "$writes_a" "$writes_b" <<'EOF'
import statistics, sys
rows = [[float(line) for line in open(p)] for p in sys.argv[1:3]]
records = int(sys.argv[3])
writes = [int(w) for w in sys.argv[4:6]]
cpu = [statistics.median(r) for r in rows]
for name, c, w, r in zip("AB", cpu, writes, rows):
    print(f"tool {name}: CPU {c:.3f} s per upload of {records} records "
          f"(rounds: {' '.join(f'{x:.2f}' for x in r)}), {w} system writes")
print(f"B/A CPU: {cpu[1] / cpu[0]:.2f}; B/A system writes: {writes[1] / max(writes[0], 1):.4f}")
EOF
