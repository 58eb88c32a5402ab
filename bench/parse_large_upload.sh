#!/usr/bin/env bash
# `yotsync parse` of a large upload file: two builds of the tool read the same
# file (1M PLU records of 147 fields, about 380 bytes a line) in interleaved
# rounds, writing TSV to /dev/null; wall time and peak resident memory (GNU
# time) of each run, and the median of each tool over the rounds.
#
#   bench/parse_large_upload.sh TOOL_A TOOL_B [RECORDS] [ROUNDS]
#     TOOL_A, TOOL_B  two builds of the tool (e.g. before and after a change)
#     RECORDS         PLU records in the upload (default 1000000)
#     ROUNDS          rounds of A then B (default 3)
# The file is made in a temporary folder (TMPDIR, /tmp by default) and
# removed at the end. Needs python3 and GNU time (/usr/bin/time). Linux only.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 TOOL_A TOOL_B [RECORDS] [ROUNDS]" >&2; exit 2; }
tool_a=$1
tool_b=$2
records=${3:-1000000}
rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# PLU record lines as a device sends them back: the builder's field kinds
# (whole numbers, scaled decimals, texts), a key, a name and a price.
python3 - "$records" > "$work/up.txt" <<'PY'
import sys
i, d, e = "0", "0,0", ""
rule = [i, i, d, d, d]
fields = (["PLU"] + [i] * 2 + [e] + ["3"] + [d] * 3 + [i] * 7 + [e] + [e] * 7 + [i] * 12 +
          [d] * 2 + rule * 4 + [i] * 3 + [d] + [i] * 2 + [d] * 2 + [i] * 11 + [d, i, d] +
          [e] * 13 + rule * 2 + [e] * 20 + [i] + [d] * 24)
assert len(fields) == 147
out = sys.stdout
block = []
for key in range(1, int(sys.argv[1]) + 1):
    fields[1] = str(key)
    fields[2] = str(key % 1000)
    fields[3] = "Item %07d" % key
    fields[5] = "%d,2" % (100 + key % 90000)
    block.append("\t".join(fields) + "\t\r\n")
    if len(block) == 10000:
        out.write("".join(block))
        block = []
out.write("".join(block))
PY
size=$(stat -c %s "$work/up.txt")
echo "upload file: $records records, $size bytes"

run() {  # TOOL -> "seconds kilobytes"
  /usr/bin/time -f "%e %M" -o "$work/time" \
    "$1" parse --category PLU "$work/up.txt" --format tsv -o /dev/null 2> "$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  cat "$work/time"
}
a_times=(); b_times=(); a_mem=(); b_mem=()
for round in $(seq 1 "$rounds"); do
  read -r t m < <(run "$tool_a"); a_times+=("$t"); a_mem+=("$m")
  echo "round $round A: ${t} s, ${m} KiB peak"
  read -r t m < <(run "$tool_b"); b_times+=("$t"); b_mem+=("$m")
  echo "round $round B: ${t} s, ${m} KiB peak"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "A median: $(median "${a_times[@]}") s, $(median "${a_mem[@]}") KiB peak  ($tool_a)"
echo "B median: $(median "${b_times[@]}") s, $(median "${b_mem[@]}") KiB peak  ($tool_b)"
