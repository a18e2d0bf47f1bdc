#!/usr/bin/env bash
# One run on several threads writes every file and standard output exactly as
# on one, on a generated region large enough that every part of the shared
# walks holds agents of many SLAs, schools and workplaces and the epidemic
# reaches thousands of them (a quarter of the region): plain, distancing with case isolation (the
# intervention day), antivirals alone (on the plain day, no vaccine to hold the
# epidemic back), and every intervention; each also with --transmissions.
#
# usage: one_run_threads.sh BINARY SYNTH_BINARY [THREADS]
set -euo pipefail
bin=$1 synth=$2 threads=${3:-3}
tmp=$(mktemp -d /tmp/epiregion_one_run_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$synth" -n 40000 -s 24 -r 7 -o "$tmp/region" > /dev/null

mode_files() {  # $1: mode, $2: input dir
  local sd=$2/SD_intervention_input pharm=$2/Pharm_intervention_input
  mkdir -p "$sd" "$pharm"
  case $1 in
    plain)
      echo "SD_intervention: 0" > "$sd/SD_intervention_input.dat"
      echo "Pharm_intervention: 0" > "$pharm/pharm_intervention_input.dat" ;;
    sd_ci)
      printf '%s\n' "SD_intervention: 1" "n_detected_SD_trigger: 50" "CI_intervention: 1" \
        > "$sd/SD_intervention_input.dat"
      echo "Pharm_intervention: 0" > "$pharm/pharm_intervention_input.dat" ;;
    antivirals)
      echo "SD_intervention: 0" > "$sd/SD_intervention_input.dat"
      printf '%s\n' "Pharm_intervention: 1" "n_vac_pre_epidemic_1: 0" "n_vac_pre_epidemic_2: 0" \
        "n_vac_per_week_1: 0" "n_vac_per_week_2: 0" "GTAP: 0.5" "TAP: 0.5" \
        > "$pharm/pharm_intervention_input.dat" ;;
    all)
      printf '%s\n' "SD_intervention: 1" "n_detected_SD_trigger: 50" "CI_intervention: 1" \
        "HQ_intervention: 1" "School_closure: 1" "n_detected_SC_trigger: 50" \
        > "$sd/SD_intervention_input.dat"
      printf '%s\n' "Pharm_intervention: 1" "n_vac_pre_epidemic_1: 400" \
        "n_vac_pre_epidemic_2: 800" "n_vac_per_week_1: 400" "n_vac_per_week_2: 400" \
        "GTAP: 0.5" "TAP: 0.5" > "$pharm/pharm_intervention_input.dat" ;;
  esac
}

run() {  # $1: work dir, $2: mode, then options
  local work=$1 mode=$2; shift 2
  mkdir -p "$work/in" "$work/out/results"
  for f in "$tmp/region"/*.dat; do ln -s "$f" "$work/in/"; done
  mode_files "$mode" "$work/in"
  "$bin" -f "$work/in/" -b "$work/out/" -c 0.002 -d 50 -t 10 -r 1 "$@" > "$work/stdout" 2> "$work/stderr" ||
    fail "$work: exit status $?"
  [ -s "$work/stderr" ] && fail "$work: standard error: $(head -3 "$work/stderr")"
  mv "$work/out/results" "$work/results"
  # The folders are named with the time of the run: deepest first.
  find "$work/results" -depth -name '*_D[0-9]*' | while read -r d; do
    mv "$d" "$(dirname "$d")/$(basename "$d" | sed -E 's#_D[0-9]{4}(-[0-9]{2}){2}_[0-9]{2}(-[0-9]{2}){2}##')"
  done
}
normal() {
  sed -E -e "s#$tmp/[a-z0-9_]+/#<dir>/#g" -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}#<stamp>#g' \
    -e 's#^Time taken: .*#Time taken#' -e 's#, time taken [0-9.]+s$#, time taken#' "$1"
}

same() {  # $1, $2: work dirs; then files diff leaves out
  local a=$1 b=$2; shift 2
  diff -r -x run.json "$@" "$a/results" "$b/results" > /dev/null || fail "$b: files differ from $a"
  cmp -s <(normal "$a/stdout") <(normal "$b/stdout") ||
    fail "$b: standard output differs: $(diff <(normal "$a/stdout") <(normal "$b/stdout") | head -5)"
}

# With the record of transmissions too (its infectors drawn from the shared
# walks' contributions): the other files as without it, the record the same on
# one thread and on several.
for mode in plain sd_ci antivirals all; do
  run "$tmp/${mode}_1" "$mode"
  run "$tmp/${mode}_n" "$mode" --threads "$threads"
  same "$tmp/${mode}_1" "$tmp/${mode}_n"
  run "$tmp/${mode}_record_1" "$mode" --transmissions
  run "$tmp/${mode}_record_n" "$mode" --transmissions --threads "$threads"
  same "$tmp/${mode}_1" "$tmp/${mode}_record_1" -x transmissions.csv
  same "$tmp/${mode}_1" "$tmp/${mode}_record_n" -x transmissions.csv
  same "$tmp/${mode}_record_1" "$tmp/${mode}_record_n"
  /usr/bin/python3 "$(dirname "$0")/check_transmissions.py" "$tmp/${mode}_record_1"/results/*/R0/ ||
    fail "$mode: the record"
done
echo "PASS"
