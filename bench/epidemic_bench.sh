#!/usr/bin/env bash
# Speed and memory of whole runs on generated regions.
#
# For each population size: generates the region once (kept under BENCH_DIR),
# then runs the simulator three ways with /usr/bin/time -v:
#   setup  -d 1: reads the population and sets up one run, simulates no day
#   plain  -d 61: 60 days of the plain schedule, seeded with -c 0.001,
#          social distancing and pharmaceutical interventions off
#   sd+ci  the same 60 days with social distancing (trigger 100) and case isolation on
#   all    the same 60 days with every intervention on (bench/modes.sh)
#   record plain with --transmissions: the record of who infected whom
# and prints the population read time, seconds per simulated day, nanoseconds per
# agent-day ((run - setup) / (agents * days)) and peak resident bytes per agent.
# Each figure is the best of REPEAT executions (default 3).
#
# usage: bench/epidemic_bench.sh [AGENTS ...]     (default: 1000000 5000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/epiregion
synth=$root/build/epiregion-synth
bench_dir=${BENCH_DIR:-/tmp/epiregion_bench}
source "$root/bench/modes.sh"
[ -x "$bin" ] && [ -x "$synth" ] || { echo "build first: make build" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 5000000)

measure() {  # region out days mode agents [options]; prints "wall_s rss_kb"
  local region=$1 out=$2 days=$3 mode=$4 agents=$5
  shift 5
  local input=$out/input/
  rm -rf "$out"; mkdir -p "$out/results" "$input"
  for f in "$region"/*.dat; do ln -s "$f" "$input"; done
  bench_mode_files "$mode" "$agents" "$input"
  # The best of REPEAT executions: other work on the machine only ever adds time.
  local best="" rss=0 i w
  for ((i = 0; i < ${REPEAT:-3}; i++)); do
    rm -rf "$out/results"; mkdir -p "$out/results"
    /usr/bin/time -v "$bin" -f "$input" -b "$out/" -c 0.001 -d "$days" "$@" > "$out/log" 2> "$out/time"
    w=$(awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$out/time")
    rss=$(awk -F': ' '/Maximum resident set size/{print $2}' "$out/time")
    if [ -z "$best" ] || awk -v a="$w" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$w; fi
  done
  echo "$best $rss"
}

printf '%-10s %-7s %10s %10s %12s %14s\n' agents mode read_s s_per_day ns_agent_day peak_B_agent
for n in "${sizes[@]}"; do
  region=$bench_dir/region_$n
  if [ ! -f "$region/population.dat" ]; then
    "$synth" -n "$n" -o "$region" > /dev/null
  fi
  read -r setup_wall setup_rss < <(measure "$region" "$bench_dir/out_setup" 1 plain "$n")
  for mode in plain sd+ci all record; do
    if [ "$mode" = record ]; then
      read -r wall rss < <(measure "$region" "$bench_dir/out_$mode" 61 plain "$n" --transmissions)
    else
      read -r wall rss < <(measure "$region" "$bench_dir/out_$mode" 61 "$mode" "$n")
    fi
    days=$(grep -c '=== Start of day' "$bench_dir/out_$mode/log")
    awk -v n="$n" -v m="$mode" -v r="$setup_wall" -v w="$wall" -v d="$days" -v rss="$rss" 'BEGIN {
      printf "%-10d %-7s %10.2f %10.3f %12.1f %14.0f\n", n, m, r, (w - r) / d, (w - r) * 1e9 / (n * d), rss * 1024 / n }'
  done
done
