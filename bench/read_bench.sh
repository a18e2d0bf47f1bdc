#!/usr/bin/env bash
# Time and peak memory of reading a generated region: the simulator with no
# run (-r 0) reads the geography, the population, the schools' grades and
# classes and the parameter files, writes the summaries and stops.
#
# usage: bench/read_bench.sh [AGENTS ...]     (default: 1000000 10000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/epiregion
synth=$root/build/epiregion-synth
bench_dir=${BENCH_DIR:-/tmp/epiregion_bench}
[ -x "$bin" ] && [ -x "$synth" ] || { echo "build first: make build" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)

printf '%-10s %10s %14s %14s\n' agents read_s peak_MiB peak_B_agent
for n in "${sizes[@]}"; do
  region=$bench_dir/region_$n
  [ -f "$region/population.dat" ] || "$synth" -n "$n" -o "$region" > /dev/null
  out=$bench_dir/out_read
  rm -rf "$out"; mkdir -p "$out/results"
  /usr/bin/time -v "$bin" -f "$region/" -b "$out/" -r 0 > "$out/log" 2> "$out/time"
  awk -F': ' -v n="$n" '
    /Elapsed \(wall clock\)/ { k = split($2, t, ":"); s = 0; for (i = 1; i <= k; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%-10d %10.2f %14.0f %14.0f\n", n, s, rss / 1024, rss * 1024 / n }' "$out/time"
done
