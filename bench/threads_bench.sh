#!/usr/bin/env bash
# Throughput of many runs on one machine: R runs of 60 days on a generated region
# with --threads T, against the same runs as epiregion-ensemble --jobs J (one
# process per job). Prints runs per hour, the peak resident memory and, for the
# threads, the bytes per agent each run beyond the first costs.
#
# For the ensemble the peak is its largest job's times the jobs running at once
# (each job is a process with the whole population).
#
# usage: bench/threads_bench.sh [AGENTS] [COUNTS...]   (default: 5000000 1 4 8 14)
#   RUNS (default 14) runs per measurement; BENCH_DIR (default /tmp/epiregion_bench);
#   MODE (default plain) one of bench/modes.sh's modes
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/modes.sh
source "$root/bench/modes.sh"
bin=$root/build/epiregion
synth=$root/build/epiregion-synth
ensemble=$root/tools/ensemble/epiregion-ensemble
bench_dir=${BENCH_DIR:-/tmp/epiregion_bench}
[ -x "$bin" ] && [ -x "$synth" ] || { echo "build first: make build" >&2; exit 1; }
[[ $bench_dir != *.* ]] || { echo "BENCH_DIR must hold no '.': the simulator turns them into '-'" >&2; exit 1; }
n=${1:-5000000}; shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4 8 14)
runs=${RUNS:-14}

region=$bench_dir/region_$n
[ -f "$region/population.dat" ] || "$synth" -n "$n" -o "$region" > /dev/null
input=$bench_dir/threads_input_$n/
rm -rf "$input"; mkdir -p "$input"
for f in "$region"/*.dat; do ln -s "$f" "$input"; done
bench_mode_files "${MODE:-plain}" "$n" "$input"
opts=(-c 0.001 -d 61)

out=$bench_dir/threads_out/
measure() {  # command...; prints "wall_s peak_kib"
  rm -rf "$out"; mkdir -p "$out/results"
  /usr/bin/time -v "$@" > "$bench_dir/threads_log" 2> "$bench_dir/threads_time" ||
    { tail -5 "$bench_dir/threads_time" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; w=s}
              /Maximum resident set size/{m=$2} END {print w, m}' "$bench_dir/threads_time"
}

printf '%-20s %6s %10s %12s %14s\n' how runs runs_per_h peak_GiB B_agent_extra
one_peak=""
for t in "${counts[@]}"; do
  read -r wall peak < <(measure "$bin" -f "$input" -b "$out" "${opts[@]}" -r "$runs" --threads "$t")
  [ -n "$one_peak" ] || one_peak=$peak
  awk -v t="$t" -v r="$runs" -v w="$wall" -v p="$peak" -v p1="$one_peak" -v n="$n" 'BEGIN {
    extra = t > 1 ? sprintf("%.0f", (p - p1) * 1024 / (n * (t - 1))) : "-"
    printf "%-20s %6d %10.0f %12.2f %14s\n", "--threads " t, r, r * 3600 / w, p / 1048576, extra }'
done
for j in "${counts[@]}"; do
  read -r wall peak < <(measure "$ensemble" --sim "$bin" --input "$input" --output "$out" --runs "$runs" \
    --jobs "$j" -- "${opts[@]}")
  awk -v j="$j" -v r="$runs" -v w="$wall" -v p="$peak" 'BEGIN {
    printf "%-20s %6d %10.0f %12.2f %14s\n", "ensemble --jobs " j, r, r * 3600 / w, p * j / 1048576, "-" }'
done
