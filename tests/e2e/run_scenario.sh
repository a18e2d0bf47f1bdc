#!/usr/bin/env bash
# Runs the simulator on the committed test region with one scenario's options and
# parameter files, normalises what depends on the clock or the machine (time
# stamps in folder names, processor time, temporary paths) and compares every
# output file, standard output, standard error and the exit status with the
# stored expectations. UPDATE_GOLDEN=1 rewrites the expectations instead.
#
# usage: run_scenario.sh BINARY REGION_DIR SCENARIO_DIR GOLDEN_DIR
set -euo pipefail
source "$(dirname "$0")/scenario_inputs.sh"
bin=$1 region=$2 scenario=$3 golden=$4
name=$(basename "$scenario")
here=$(cd "$(dirname "$0")" && pwd)

run_once() {  # $1: work dir; leaves the normalised tree in $1/result
  local work=$1 in=$1/in/ out=$1/out/
  mkdir -p "$in" "$out/results" "$work/result"
  local args
  scenario_inputs "$region" "$scenario" "$in"
  local rc=0
  (cd "$work" && "$bin" -f "$in" -b "$out" "${args[@]}" > "$work/stdout.raw" 2> "$work/stderr.raw") || rc=$?
  echo "$rc" > "$work/result/exit_status"
  local stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}'
  sed -E -e "s#$work#<work>#g" -e "s#$stamp#<stamp>#g" -e 's#^Time taken: [0-9.]+s#Time taken: <t>s#' -e 's#, time taken [0-9.]+s$#, time taken <t>s#' \
    "$work/stdout.raw" > "$work/result/stdout"
  sed -E -e "s#$work#<work>#g" -e "s#$stamp#<stamp>#g" "$work/stderr.raw" > "$work/result/stderr"
  local base
  for base in "$out"/results/*/; do
    [ -d "$base" ] || continue
    # The run record holds times and paths: checked against the other outputs
    # and the command line instead of compared byte for byte.
    if [ ! -f "$base/run.json" ]; then
      echo "no run.json in $base" >> "$work/record_problems"
    else
      "$here/check_run_record.py" "$base" "$rc" "$work/stderr.raw" "$in" "${args[@]}" \
        >> "$work/record_problems" 2>&1 || true
    fi
    for f in "$base"*; do
      if [ "$(basename "$f")" = run.json ]; then
        continue
      elif [ -d "$f" ]; then
        local run; run=$(basename "$f" | sed -E "s#_D$stamp##")
        mkdir -p "$work/result/$run"
        cp "$f"/* "$work/result/$run/" 2>/dev/null || true
      else
        cp "$f" "$work/result/"
      fi
    done
  done
}

tmp=$(mktemp -d /tmp/epiregion_e2e_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
run_once "$tmp/a"

if [ "${UPDATE_GOLDEN:-0}" = 1 ]; then
  rm -rf "$golden"
  mkdir -p "$golden"
  cp -r "$tmp/a/result/." "$golden/"
  echo "updated $golden"
  exit 0
fi

status=0
if [ -s "$tmp/a/record_problems" ]; then
  echo "FAIL $name: the run record does not match the execution:"
  head -n 20 "$tmp/a/record_problems"
  status=1
fi
if ! diff -r "$golden" "$tmp/a/result" > "$tmp/diff.txt"; then
  echo "FAIL $name: outputs differ from the stored expectations:"
  head -n 40 "$tmp/diff.txt"
  status=1
fi
if [ -f "$scenario/twice" ]; then
  run_once "$tmp/b"
  if ! diff -r "$tmp/a/result" "$tmp/b/result" > "$tmp/diff2.txt"; then
    echo "FAIL $name: two executions with the same seeds differ:"
    head -n 40 "$tmp/diff2.txt"
    status=1
  fi
fi
[ "$status" = 0 ] && echo "ok $name"
exit "$status"
