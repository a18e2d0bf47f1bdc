#!/usr/bin/env bash
# The Python module against the binary, on generated regions, timed by
# farm-bench (whole processes, A and B in turn, the ratio pair by pair):
#   run     one run of DAYS - 1 days on the plain schedule (-c 0.001, the
#           generated region's unmitigated.dat and no_vaccination.dat), from
#           Python (read the region, run) and from the binary
#   setup   the same with -d 1: reading and setting up a run, no day
# The run's cost beyond reading is run - setup for each; their ratio is the
# Python module's price (at most 1.05 wanted). Then, in one process, further
# scenarios on the loaded region: the time of each to its first simulated day
# (a -d 1 execution), against the binary's setup, which reads the region again.
#
# usage: bench/python_bench.sh [AGENTS ...]   (default: 1000000 5000000; DAYS=61, RUNS=5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/epiregion
synth=$root/build/epiregion-synth
bench_dir=${BENCH_DIR:-/tmp/epiregion_bench}
days=${DAYS:-61}
runs=${RUNS:-5}
[ -x "$bin" ] && [ -x "$synth" ] && ls "$root"/build/python/epiregion/_core*.so > /dev/null 2>&1 ||
  { echo "build first: make build (with pybind11-dev)" >&2; exit 1; }
command -v farm-bench > /dev/null || { echo "farm-bench not on PATH" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 5000000)

median_wall() {  # farm-bench output: the median of the wall seconds of A (or B)
  awk -v who="$1" '$1 == who && $2 == "wall" {print $4}'
}
ratio_wall() { awk '$1 == "A/B" && $2 == "wall" {print $4}'; }

for n in "${sizes[@]}"; do
  region=$bench_dir/region_$n
  [ -f "$region/population.dat" ] || "$synth" -n "$n" -o "$region" > /dev/null
  out=$bench_dir/python_out
  rm -rf "$out"; mkdir -p "$out"
  # A fresh output folder each time: two executions in one second would share a name.
  plain="-q unmitigated.dat -V no_vaccination.dat -c 0.001 --quiet"
  binary="sh -c 'd=\$(mktemp -d $out/b.XXXXXX) && exec $bin -f $region/ -b \$d/ $plain \"\$@\" > /dev/null' -"
  python="/usr/bin/python3 $root/bench/python_run.py $region -- $plain"
  for what in run setup; do
    d=$days; [ $what = setup ] && d=1
    farm-bench -n "$runs" --timeout 3000 --vs "$binary -d $d" -- $python -d $d > "$out/$what.txt" 2>&1
    eval "${what}_py=\$(median_wall A < \"$out/$what.txt\")"
    eval "${what}_bin=\$(median_wall B < \"$out/$what.txt\")"
    eval "${what}_ratio=\$(ratio_wall < \"$out/$what.txt\")"
    rm -rf "$out"/b.*
  done
  again=$(/usr/bin/python3 "$root/bench/python_run.py" "$region" --again 5 -- $plain -d 2)
  awk -v n="$n" -v d="$((days - 1))" -v rp="$run_py" -v rb="$run_bin" -v sp="$setup_py" -v sb="$setup_bin" \
      -v rr="$run_ratio" -v again="$again" 'BEGIN {
    printf "%d agents, %d days: wall median, Python %.3f s, binary %.3f s (pairwise A/B %s); ", n, d, rp, rb, rr
    printf "setup (-d 1) Python %.3f s, binary %.3f s\n", sp, sb
    printf "  run beyond reading and set-up: Python %.3f s, binary %.3f s, ratio %.3f\n", rp - sp, rb - sb, (rp - sp) / (rb - sb)
    printf "  in one process: %s; the binary reads and sets up in %.3f s\n", again, sb
  }'
done
