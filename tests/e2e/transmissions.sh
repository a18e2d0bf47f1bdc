#!/usr/bin/env bash
# --transmissions on every scenario: with the record on, every other file,
# standard output, standard error and the exit status are byte for byte those
# without it, on one thread and on three; the record is the same on either;
# and check_transmissions.py finds it agreeing with the run's own files
# (infections by day and setting equal infections_by_setting.csv's cells).
#
# usage: transmissions.sh BINARY REGION_DIR SCENARIOS_DIR [THREADS]
set -euo pipefail
source "$(dirname "$0")/scenario_inputs.sh"
bin=$(realpath "$1") region=$2 scenarios=$3 threads=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d /tmp/epiregion_transmissions_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

run() {  # $1: work dir, $2: scenario dir, then options; leaves $1/{stdout,stderr,status,results}
  local work=$1 scenario=$2; shift 2
  local in=$work/in/
  mkdir -p "$in" "$work/out/results" "$work/results"
  local args
  scenario_inputs "$region" "$scenario" "$in"
  local rc=0
  (cd "$work" && "$bin" -f "$in" -b "$work/out/" "${args[@]}" "$@" > "$work/stdout.raw" 2> "$work/stderr.raw") || rc=$?
  echo "$rc" > "$work/status"
  local stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}'
  for f in stdout stderr; do
    sed -E -e "s#$work/#<work>/#g" -e "s#$stamp#<stamp>#g" -e 's#^Time taken: [0-9.]+s#Time taken#' \
      -e 's#, time taken [0-9.]+s$#, time taken#' "$work/$f.raw" > "$work/$f"
  done
  # The folders are named with the time of the run: deepest first.
  find "$work/out/results" -mindepth 1 -maxdepth 1 -type d | while read -r base; do
    cp -r "$base" "$work/results/$(basename "$base" | sed -E "s#_D$stamp##")"
  done
  find "$work/results" -depth -name '*_D[0-9]*' | while read -r d; do
    mv "$d" "$(dirname "$d")/$(basename "$d" | sed -E "s#_D$stamp##")"
  done
}

same_but_record() {  # $1: without, $2: with
  diff -r -x run.json -x transmissions.csv "$1/results" "$2/results" > "$tmp/diff" ||
    fail "$2: files differ from $1: $(head -5 "$tmp/diff")"
  for f in stdout stderr status; do
    cmp -s "$1/$f" "$2/$f" || fail "$2: $f differs from $1: $(diff "$1/$f" "$2/$f" | head -5)"
  done
  if [ -n "$(find "$1/results" -name transmissions.csv)" ]; then fail "$1: a record without the option"; fi
}

n_scenarios=0 n_records=0
for scenario in "$scenarios"/*/; do
  name=$(basename "$scenario")
  run "$tmp/${name}_off_1" "$scenario"
  run "$tmp/${name}_on_1" "$scenario" --transmissions
  run "$tmp/${name}_off_n" "$scenario" --threads "$threads"
  run "$tmp/${name}_on_n" "$scenario" --transmissions --threads "$threads"
  same_but_record "$tmp/${name}_off_1" "$tmp/${name}_on_1"
  same_but_record "$tmp/${name}_off_n" "$tmp/${name}_on_n"
  diff -r "$tmp/${name}_on_1/results" "$tmp/${name}_on_n/results" -x run.json > "$tmp/diff" ||
    fail "$name: the record differs on $threads threads: $(head -5 "$tmp/diff")"
  for run_dir in "$tmp/${name}_on_1"/results/*/R*/; do
    [ -d "$run_dir" ] || continue
    [ -f "$run_dir/transmissions.csv" ] || fail "$name: no transmissions.csv in $run_dir"
    /usr/bin/python3 "$here/check_transmissions.py" "$run_dir" || fail "$name: $run_dir"
    n_records=$((n_records + 1))
  done
  grep -q '"transmissions": true' "$tmp/${name}_on_1"/out/results/*/run.json 2> /dev/null ||
    [ "$(cat "$tmp/${name}_on_1/status")" != 0 ] || fail "$name: run.json without the setting"
  n_scenarios=$((n_scenarios + 1))
done
[ "$n_records" -gt 0 ] || fail "no records checked in $scenarios"
echo "PASS ($n_scenarios scenarios, $n_records records checked)"
