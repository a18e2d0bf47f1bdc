#!/usr/bin/env bash
# The Python module against the binary, on generated regions, timed as whole
# processes by /usr/bin/time, A and B in turn after a warm-up of each, with the
# medians and the median of the ratios pair by pair:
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
[ -x /usr/bin/time ] || { echo "GNU time is needed (/usr/bin/time)" >&2; exit 1; }
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 5000000)

wall() {  # command ...: the wall seconds of one execution
  /usr/bin/time -f %e -o "$out/time" "$@" > /dev/null 2>&1
  cat "$out/time"
}
median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# pairs A B: RUNS executions of each in turn after one of each not counted;
# sets pair_a, pair_b (medians) and pair_ratio (the median of A / B).
pairs() {
  local a=$1 b=$2 i ta tb
  : > "$out/a"; : > "$out/b"; : > "$out/r"
  eval "$a" > /dev/null 2>&1; eval "$b" > /dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    ta=$(eval wall "$a"); tb=$(eval wall "$b")
    echo "$ta" >> "$out/a"; echo "$tb" >> "$out/b"
    awk -v x="$ta" -v y="$tb" 'BEGIN {print x / y}' >> "$out/r"
  done
  pair_a=$(median < "$out/a"); pair_b=$(median < "$out/b"); pair_ratio=$(median < "$out/r")
}

for n in "${sizes[@]}"; do
  region=$bench_dir/region_$n
  [ -f "$region/population.dat" ] || "$synth" -n "$n" -o "$region" > /dev/null
  out=$bench_dir/python_out
  rm -rf "$out"; mkdir -p "$out"
  # A fresh output folder each time: two executions in one second would share a name.
  plain="-q unmitigated.dat -V no_vaccination.dat -c 0.001 --quiet"
  binary="sh -c 'd=\$(mktemp -d $out/b.XXXXXX) && exec $bin -f $region/ -b \$d/ $plain \"\$@\"' -"
  python="/usr/bin/python3 $root/bench/python_run.py $region -- $plain"
  for what in run setup; do
    d=$days; [ $what = setup ] && d=1
    pairs "$python -d $d" "$binary -d $d"
    eval "${what}_py=$pair_a ${what}_bin=$pair_b ${what}_ratio=$pair_ratio"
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
