#!/bin/sh
# Writes demo/plu_items.csv: a thousand PLU items with names, prices, a
# discount on every third item and an activity rule on every fifth, the
# header row holding field numbers. Run once; the output is committed.
set -eu
cd "$(dirname "$0")"
awk 'BEGIN {
  print "2,4,6,34,35,36,37,38,39,40,41,42"
  for (i = 1; i <= 1000; i++) {
    price = sprintf("%d.%d", 1 + i % 50, i % 10)
    if (price ~ /\.0$/) sub(/\.0$/, "", price)
    discount = "0,0,0,0"
    if (i % 3 == 0) discount = sprintf("1,%d,%d,%d.5", 1 + i % 2, 5 + i % 20, 10 + i % 30)
    rule = "0,0,0,0,0"
    if (i % 5 == 0) rule = sprintf("2,3,%d,%d,0.%d", 800 + i % 100, 1700 + i % 100, 5 + i % 5)
    printf "%d,Item %04d,%s,%s,%s\r\n", i, i, price, discount, rule
  }
}' > plu_items.csv
