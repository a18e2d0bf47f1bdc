#!/usr/bin/env bash
# Instructions an agent-day, counted by callgrind: repeatable whatever the load
# on the machine, so a change of the passes can be held to a small margin.
# For each binary: the 100,000-agent generated region, one run on one thread,
# -c 0.001, setup (-d 1) and 60 days (-d 61) in the plain and all modes
# (bench/modes.sh); an agent-day is (days - setup) / (agents * 60).
#
# usage: bench/instructions_bench.sh [BINARY ...]     (default: build/epiregion)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
synth=$root/build/epiregion-synth
bench_dir=${BENCH_DIR:-/tmp/epiregion_bench}
source "$root/bench/modes.sh"
command -v valgrind > /dev/null || { echo "valgrind is needed" >&2; exit 1; }
[ -x "$synth" ] || { echo "build first: make build" >&2; exit 1; }
bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=("$root/build/epiregion")
n=100000
region=$bench_dir/region_$n
[ -f "$region/population.dat" ] || "$synth" -n "$n" -o "$region" > /dev/null

instructions() {  # binary mode days; prints the instructions of the whole process
  local out=$bench_dir/out_instructions
  rm -rf "$out"; mkdir -p "$out/results" "$out/input"
  for f in "$region"/*.dat; do ln -s "$f" "$out/input/"; done
  bench_mode_files "$2" "$n" "$out/input"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" -f "$out/input/" -b "$out/" \
    -c 0.001 -d "$3" -r 1 > /dev/null 2> "$out/valgrind"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/valgrind"
}

printf '%-40s %-6s %14s %14s\n' binary mode instructions per_agent_day
for bin in "${bins[@]}"; do
  setup=$(instructions "$bin" plain 1)
  for mode in plain all; do
    total=$(instructions "$bin" "$mode" 61)
    awk -v b="$bin" -v m="$mode" -v t="$total" -v s="$setup" -v n="$n" \
      'BEGIN { printf "%-40s %-6s %14d %14.2f\n", b, m, t, (t - s) / (n * 60) }'
  done
done
