#!/usr/bin/env bash
# The run's own processor time ("time taken" of each run, its thread's clock,
# reading and the execution's set-up left out), from the binary and from the
# Python module in turn, REPEAT times each; prints both medians and the ratio.
# usage: bench/python_cpu.sh REGION [OPTIONS...]   (REPEAT=7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
region=$1; shift
out=$(mktemp -d /tmp/epiregion_cpu_XXXXXX)
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < ${REPEAT:-7}; i++)); do
  d=$(mktemp -d "$out/b.XXXXXX")
  "$root/build/epiregion" -f "$region/" -b "$d/" --quiet "$@" | sed -n 's/.*time taken \([0-9.]*\)s$/\1/p' >> "$out/binary"
  /usr/bin/python3 "$root/bench/python_run.py" "$region" --log -- --quiet "$@" |
    sed -n 's/.*time taken \([0-9.]*\)s$/\1/p' >> "$out/python"
done
median() { sort -n "$1" | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
b=$(median "$out/binary") p=$(median "$out/python")
awk -v b="$b" -v p="$p" -v n="$(wc -l < "$out/binary")" \
  'BEGIN {printf "run time (median of %d): binary %.2f s, Python %.2f s, ratio %.3f\n", n, b, p, p / b}'
