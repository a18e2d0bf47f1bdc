#!/usr/bin/env bash
# How far whole runs are from this machine's floor, measured in one sitting.
#
# The floor's two parts, measured first:
#   bandwidth  build-bench/bench/triad_bench (a STREAM-style triad over 384 MiB) on one
#              thread, on THREADS threads and on every core: GB/s, the best of 5;
#   one draw   build-bench/bench/draw_bench's BM_StreamRand, one value of the simulator's
#              own stream: ns, the best of 5. (An exposure's event test through a pass's
#              cursor, BM_EventByCursorChance, costs more: the rest is the pass's work.)
#
# Then the simulator on each region (BENCH_DIR/region_N, generated when missing;
# BENCH_DIR=/tmp/shared_regions uses the shared ones), in the modes of bench/modes.sh
# (plain, sd+ci, all), with --threads 1 and --threads THREADS on one run: 60 days
# seeded with -c 0.001 (-d 61), and the set-up alone (-d 1: reads the region and sets
# up the run, simulates no day) of the same mode and threads. Each figure is the best
# of REPEAT executions, taken in turn (every configuration once, then again), so that
# a busy spell of the machine does not fall on one configuration only.
#   ns per agent-day = (run - setup) / (agents * days simulated), wall time
#   floor            = bytes per agent-day / bandwidth + draws per agent-day * ns per draw,
#                      with one core's bandwidth for --threads 1 and THREADS threads' for
#                      --threads THREADS (the draws come from one stream in agent order:
#                      they stay on one core)
#   x floor          = ns per agent-day / floor;  all/plain = all's ns / plain's, same threads
#
# Bytes and draws per agent-day are those of the plain schedule's passes on the run's
# own epidemic: the least any mode must do. They are counted from the record sizes
# (build-bench/bench/record_sizes), the group counts of the run's run.json, the pupils
# of population.dat (age group 1 at a school) and the run's daily series: infected
# prevalence I, detected prevalence, incidence, and removed R (infections_by_sla.csv);
# susceptible S = agents - I - R at the end of each day. Per simulated day (w = 1 on a
# weekday, 0 at the weekend):
#   bytes: the agent records, once per exposure pass: (1 + w) * 32 * agents;
#          the night's groups, households, clusters, districts and SLAs, once each;
#          on weekdays the working groups' accumulators and their dense copy (+ 8 each);
#          the daily reset, every group's record again;
#          each infected agent: its record's and its AgentCold's cache lines at each of
#          its two half-day steps, its household's and cluster's at night and its
#          workplace's on weekdays: 64 * (6 + w).
#   draws: each susceptible agent 4 at night (household, cluster, district, SLA) and on
#          weekdays 1 for its working groups, 3 for a pupil (class, grade, school; pupils
#          taken to be as common among the susceptible as in the population);
#          each infected agent not yet detected 1 (its detection); each new infection 2
#          (its course draws one or two); the day's check draw.
#   Left out: grades and classes (not in run.json; about a hundredth of the agents), and
#   every intervention's own work, which is what the all/plain ratio shows.
#
# usage: bench/floor_bench.sh [AGENTS ...]       (default: 1000000 5000000)
#   REPEAT (default 3), THREADS (default 14), BENCH_DIR (default /tmp/epiregion_bench),
#   WORK_DIR (the runs' input and output folders; default a fresh folder, removed after)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/modes.sh
source "$root/bench/modes.sh"
bin=$root/build/epiregion
synth=$root/build/epiregion-synth
micro=$root/build-bench/bench
bench_dir=${BENCH_DIR:-/tmp/epiregion_bench}
repeat=${REPEAT:-3}
threads=${THREADS:-14}
cores=$(nproc)
modes=(plain sd+ci all)
run_threads=(1)
[ "$threads" = 1 ] || run_threads+=("$threads")
for b in "$bin" "$synth" "$micro/triad_bench" "$micro/draw_bench" "$micro/record_sizes"; do
  [ -x "$b" ] || { echo "build first: make build bench-build ($b is missing)" >&2; exit 1; }
done
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 5000000)
if [ -n "${WORK_DIR:-}" ]; then
  work=$WORK_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/floor_bench_XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
[[ $work != *.* ]] || { echo "WORK_DIR must hold no '.': the simulator turns them into '-'" >&2; exit 1; }

# ---- the floor's parts ----
# The best of 5 repetitions: other work on the machine only ever lowers bandwidth
# and lengthens a draw.
thread_counts=$(printf '%s\n' 1 "$threads" "$cores" | sort -n -u | tr '\n' ' ')
# shellcheck disable=SC2086
"$micro/triad_bench" --benchmark_format=csv --benchmark_repetitions=5 $thread_counts \
  2> /dev/null > "$work/triad.csv"
declare -A bandwidth  # GB/s by thread count
while read -r t gbs; do bandwidth[$t]=$gbs; done < <(awk -F, '
  $1 ~ /threads:[0-9]+"$/ { t = $1; sub(/.*threads:/, "", t); sub(/"/, "", t)
                            if ($6 / 1e9 > best[t]) best[t] = $6 / 1e9 }
  END { for (t in best) print t, best[t] }' "$work/triad.csv")
"$micro/draw_bench" --benchmark_filter='^BM_StreamRand$' --benchmark_format=csv \
  --benchmark_repetitions=5 2> /dev/null > "$work/draw.csv"
draw_ns=$(awk -F, '$1 == "\"BM_StreamRand\"" { if (best == "" || $3 < best) best = $3 }
  END { printf "%.3f", best }' "$work/draw.csv")
declare -A size
while read -r name bytes; do size[$name]=$bytes; done < <("$micro/record_sizes")

echo "floor parts: triad $(for t in $thread_counts; do printf '%s thread(s) %.1f GB/s, ' "$t" "${bandwidth[$t]}"; done)one draw $draw_ns ns"

# ---- whole runs ----
measure() {  # input out days threads; prints the wall seconds
  local input=$1 out=$2 days=$3 t=$4
  rm -rf "$out"; mkdir -p "$out/results"
  /usr/bin/time -v "$bin" -f "$input" -b "$out/" -c 0.001 -d "$days" --threads "$t" \
    > "$out/log" 2> "$out/time" || { tail -5 "$out/time" >&2; exit 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0
    for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$out/time"
}

# Bytes and draws per agent-day of a finished run (see the header): "bytes draws".
work_of_run() {  # out pupil_share
  local out=$1 pupils=$2 folder json
  folder=$(ls -d "$out"/results/*/R0_*)
  json=$(ls "$out"/results/*/run.json)
  count() { awk -F'[:,]' -v k="\"$1\"" '$1 ~ k { print $2 + 0; exit }' "$json"; }
  awk -F, -v n="$(count agents)" -v hh="$(count households)" -v hc="$(count household_clusters)" \
    -v cd="$(count census_districts)" -v sla="$(count slas)" \
    -v wg="$(( $(count workplaces) + $(count schools) ))" -v pupils="$pupils" \
    -v s_agent="${size[agent]}" -v s_hh="${size[household]}" -v s_hc="${size[household_cluster]}" \
    -v s_cd="${size[census_district]}" -v s_sla="${size[sla]}" -v s_wg="${size[working_group]}" '
    FNR == 1 { file++ }
    file == 1 && FNR > 1 && $1 > 0 { removed[$1] += $5; next }   # infections_by_sla.csv
    file == 2 {                                                   # the daily series
      d = FNR; w = ((d - 1) % 7 + 1 <= 5)
      infected = $2; undetected = $2 - $6; s = n - infected - removed[d]
      night = hh * s_hh + hc * s_hc + cd * s_cd + sla * s_sla
      bytes += (1 + w) * s_agent * n + night + w * wg * (s_wg + 8) + night + wg * s_wg
      bytes += infected * 64 * (6 + w)
      draws += s * (4 + w * (1 + 2 * pupils)) + undetected + 2 * $1 + 1
      days = d
    }
    END { printf "%.1f %.2f\n", bytes / (n * days), draws / (n * days) }' \
    "$folder/infections_by_sla.csv" "$folder/Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat"
}

printf '\n%-9s %-6s %7s %4s %11s %9s %9s %9s %9s %8s %8s\n' agents mode threads days infections \
  B_agent_d draws_a_d ns_agent_d floor_ns x_floor /plain
declare -A best_run best_setup
for n in "${sizes[@]}"; do
  region=$bench_dir/region_$n
  [ -f "$region/population.dat" ] || "$synth" -n "$n" -o "$region" > /dev/null
  pupil_share=$(awk '$1 == 1 && $4 < 0 { p++ } END { print p / NR }' "$region/population.dat")
  for mode in "${modes[@]}"; do
    input=$work/input_${mode}_$n/
    rm -rf "$input"; mkdir -p "$input"
    for f in "$region"/*.dat; do ln -s "$f" "$input"; done
    bench_mode_files "$mode" "$n" "$input"
  done
  best_run=(); best_setup=()
  for ((r = 0; r < repeat; r++)); do
    for mode in "${modes[@]}"; do
      for t in "${run_threads[@]}"; do
        k=$mode/$t
        s=$(measure "$work/input_${mode}_$n/" "$work/setup" 1 "$t")
        w=$(measure "$work/input_${mode}_$n/" "$work/run_${mode}_$t" 61 "$t")
        if [ -z "${best_setup[$k]:-}" ] || awk -v a="$s" -v b="${best_setup[$k]}" 'BEGIN { exit !(a < b) }'; then
          best_setup[$k]=$s
        fi
        if [ -z "${best_run[$k]:-}" ] || awk -v a="$w" -v b="${best_run[$k]}" 'BEGIN { exit !(a < b) }'; then
          best_run[$k]=$w
        fi
      done
    done
  done
  declare -A ns=()
  for mode in "${modes[@]}"; do
    out=$work/run_${mode}_1
    read -r bytes draws < <(work_of_run "$out" "$pupil_share")
    days=$(grep -c '=== Start of day' "$out/log")
    infections=$(awk -F, '{ s += $1 } END { print s }' "$out"/results/*/R0_*/Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat)
    for t in "${run_threads[@]}"; do
      k=$mode/$t
      ns[$k]=$(awk -v w="${best_run[$k]}" -v s="${best_setup[$k]}" -v n="$n" -v d="$days" \
        'BEGIN { printf "%.1f", (w - s) * 1e9 / (n * d) }')
      bw=${bandwidth[$t]}
      awk -v n="$n" -v m="$mode" -v t="$t" -v d="$days" -v inf="$infections" -v b="$bytes" \
        -v dr="$draws" -v ns="${ns[$k]}" -v bw="$bw" -v dn="$draw_ns" -v plain="${ns[plain/$t]}" 'BEGIN {
        floor = b / bw + dr * dn
        ratio = m == "plain" ? "-" : sprintf("%.2f", ns / plain)
        printf "%-9d %-6s %7d %4d %11d %9.0f %9.2f %9.1f %9.1f %8.2f %8s\n", n, m, t, d, inf, b, dr, ns, floor, ns / floor, ratio }'
    done
  done
done
