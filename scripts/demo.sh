#!/bin/sh
# The whole system in one run: a simulated device on a free 127.0.0.1 port,
# the sample PLU items built into a download data file, downloaded with the
# progress display, uploaded back, parsed and compared field by field with
# the CSV, the category cleared, the device stopped. Exit 0 only when every
# field came back as set and the clear left the category empty.
set -eu
tool=${1:-build/linux/yotsync}
items=demo/plu_items.csv
work=$(mktemp -d)
device_pid=
cleanup() {
  if [ -n "$device_pid" ]; then
    kill "$device_pid" 2>/dev/null || true
    wait "$device_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s\n' "$1"; }

step "device: $tool device --listen 127.0.0.1:0"
"$tool" device --listen 127.0.0.1:0 >"$work/device.log" 2>&1 &
device_pid=$!
tries=0
until grep -q '^listening on ' "$work/device.log"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$device_pid" 2>/dev/null; then
    echo "demo: the device did not start"; cat "$work/device.log"; exit 1
  fi
  sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/device.log")
host=127.0.0.1:$port
head -n 1 "$work/device.log"

step "build: $items into a PLU download data file"
"$tool" build --category PLU --csv "$items" -o "$work/plu.txt"

step "download to $host"
"$tool" download --category PLU --host "$host" "$work/plu.txt"

step "upload from $host"
"$tool" upload --category PLU --host "$host" "$work/uploaded.txt"

step "parse the uploaded records and compare every field with the CSV"
"$tool" parse --category PLU "$work/uploaded.txt" >"$work/parsed.csv"
# The sample's values hold no comma or quote, so a plain split reads both.
awk -F, '
  { sub(/\r$/, "") }
  NR == FNR {
    if (FNR == 1) { columns = split($0, field, ","); next }
    rows++
    for (i = 1; i <= columns; i++) want[rows, i] = $i
    next
  }
  {
    got++
    for (i = 1; i <= columns; i++) {
      if ($(field[i]) != want[got, i]) {
        printf "record %d field %d: set \"%s\", came back \"%s\"\n", got, field[i], want[got, i], $(field[i])
        bad++
      }
    }
  }
  END {
    if (got != rows) { printf "%d records set, %d came back\n", rows, got; bad++ }
    if (bad == 0) printf "%d records, %d fields each: all came back as set\n", rows, columns
    exit bad > 0
  }' "$items" "$work/parsed.csv"

step "clear PLU on $host"
"$tool" clear --category PLU --host "$host"
"$tool" upload --category PLU --host "$host" "$work/after-clear.txt" >/dev/null
if [ -s "$work/after-clear.txt" ]; then
  echo "demo: the category still holds records after the clear"; exit 1
fi
echo "the category is empty"

step "stop the device"
kill -TERM "$device_pid"
wait "$device_pid"
device_pid=
cat "$work/device.log"
printf '\ndemo: the round trip matched\n'
