#!/usr/bin/env bash
# --threads: eight runs on four threads write every file and standard output
# exactly as on one thread, for scenarios on each branch of the day (plain,
# distancing with isolation and quarantine, school closure, vaccination with
# antivirals, every intervention at once, airport seeding); with --quiet the short log keeps its order too.
# One run on four threads (its passes shared out) writes the same as on one.
#
# usage: threads.sh BINARY REGION_DIR SCENARIOS_DIR [THREADS]
set -euo pipefail
bin=$1 region=$2 scenarios=$3 threads=${4:-4}
runs=8
tmp=$(mktemp -d /tmp/epiregion_threads_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

run() {  # $1: work dir, $2: scenario, then options; leaves $1/{stdout,stderr,results}
  local work=$1 scenario=$scenarios/$2; shift 2
  local in=$work/in/
  mkdir -p "$in" "$work/out/results"
  for f in "$region"/*; do ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$in"; done
  # Eight seeds, one per run.
  rm "$in/loaded_seed.dat"
  printf '%s\n' 11 23 35 47 59 61 73 85 > "$in/loaded_seed.dat"
  mkdir -p "$in/Pharm_intervention_input" "$in/SD_intervention_input"
  cp "$scenario/pharm.dat" "$in/Pharm_intervention_input/pharm_intervention_input.dat"
  cp "$scenario/sd.dat" "$in/SD_intervention_input/SD_intervention_input.dat"
  local args=()
  read -r -a args < "$scenario/args"
  "$bin" -f "$in" -b "$work/out/" "${args[@]}" -r "$runs" "$@" > "$work/stdout" 2> "$work/stderr" ||
    fail "$work: exit status $?"
  [ -s "$work/stderr" ] && [ -z "${stderr_ok:-}" ] && fail "$work: standard error: $(head -3 "$work/stderr")"
  mv "$work/out/results/"* "$work/results"
  for d in "$work/results"/R*; do mv "$d" "${d%_D*}"; done
}
normal() {
  sed -E -e "s#$tmp/[a-z0-9_]+/#<dir>/#g" -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}#<stamp>#g' \
    -e 's#^Time taken: .*#Time taken#' -e 's#, time taken [0-9.]+s$#, time taken#' "$1"
}
same() {  # $1, $2: work dirs
  diff -r -x run.json "$1/results" "$2/results" > /dev/null || fail "$2: files differ from $1"
  cmp -s <(normal "$1/stdout") <(normal "$2/stdout") ||
    fail "$2: standard output differs from $1: $(diff <(normal "$1/stdout") <(normal "$2/stdout") | head -5)"
  /usr/bin/python3 - "$2/results/run.json" "$runs" <<'PY' || fail "$2: run.json"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == "complete", r["status"]
assert [x["run"] for x in r["runs"]] == list(range(int(sys.argv[2]))), r["runs"]
assert all(x["status"] == "complete" for x in r["runs"]), r["runs"]
PY
}

for s in plain_slas case_isolation_quarantine school_closure pharmaceutical all_interventions plain_airport; do
  run "$tmp/${s}_1" "$s"
  run "$tmp/${s}_n" "$s" --threads "$threads"
  same "$tmp/${s}_1" "$tmp/${s}_n"
done
# Airports busy enough that each day's imports draw through the binomial's
# rejection branch, on every thread at once.
mkdir -p "$tmp/busy_airports"
for f in "$region"/*; do ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$tmp/busy_airports/"; done
rm "$tmp/busy_airports/SeedSLAs.dat"
printf '%s\n' "1000000 10010 10015" "600000 10000" "400000 10005" > "$tmp/busy_airports/SeedSLAs.dat"
region=$tmp/busy_airports run "$tmp/busy_airports_1" plain_airport
region=$tmp/busy_airports run "$tmp/busy_airports_n" plain_airport --threads "$threads"
same "$tmp/busy_airports_1" "$tmp/busy_airports_n"
run "$tmp/quiet_1" plain_slas --quiet
run "$tmp/quiet_n" plain_slas --quiet --threads "$threads"
same "$tmp/quiet_1" "$tmp/quiet_n"
# Memory for fewer runs at once than asked for: a warning, and the same files.
# Sanitizer builds reserve more address space than the limit leaves.
# grep reads all of ldd's output: with -q it could stop early and, under pipefail, fail the pipe.
if ! ldd "$bin" | grep -E "libasan|libtsan" > /dev/null; then
  (ulimit -v 400000 && stderr_ok=1 run "$tmp/limited" plain_slas --threads 16)
  grep -qxE "Warning: 8 runs at once would take [0-9]+ MiB of address space beside the population, and [0-9]+ MiB are left; [1-7] runs? go(es)? at once" \
    "$tmp/limited/stderr" && [ "$(wc -l < "$tmp/limited/stderr")" = 1 ] ||
    fail "fewer runs at once: $(head -3 "$tmp/limited/stderr")"
  same "$tmp/plain_slas_1" "$tmp/limited"
fi
runs=1
for s in plain_slas case_isolation_quarantine school_closure pharmaceutical plain_airport; do
  run "$tmp/${s}_one_1" "$s"
  run "$tmp/${s}_one_n" "$s" --threads "$threads"
  same "$tmp/${s}_one_1" "$tmp/${s}_one_n"
done
# A refusal in a run leaves what one thread leaves: the runs before it whole,
# its own log so far, its line and status 1, and nothing of the runs after it
# (not started, or removed), however the threads race.
refused() {  # $1: work dir, $2: input dir, then options; leaves $1/{stdout,stderr,status,results}
  local work=$1 in=$2
  shift 2
  mkdir -p "$work/out/results"
  local rc=0
  "$bin" -f "$in/" -b "$work/out/" "$@" > "$work/stdout" 2> "$work/stderr" || rc=$?
  echo "$rc" > "$work/status"
  # Refused before the results folder is made: nothing to compare but the lines.
  if [ -z "$(ls -A "$work/out/results")" ]; then mkdir "$work/results"; return; fi
  mv "$work/out/results/"* "$work/results"
  for d in "$work/results"/R*; do [ -e "$d" ] && mv "$d" "${d%_D*}"; done
  /usr/bin/python3 - "$work/results/run.json" <<'PY'
import json, re, sys
r = json.load(open(sys.argv[1]))
for k in ("command_line", "start_time", "end_time", "peak_memory_kib"):
    r.pop(k)
for k in ("threads", "database_output"):
    r["settings"].pop(k)
for x in r["runs"]:
    x["folder"] = re.sub("_D.*", "", x["folder"])
json.dump(r, open(sys.argv[1], "w"), indent=1)
PY
}
same_refusal() {  # $1: name, $2: input dir, then options
  local name=$1 in=$2
  shift 2
  refused "$tmp/${name}_1" "$in" "$@"
  refused "$tmp/${name}_n" "$in" "$@" --threads "$threads"
  local a=$tmp/${name}_1 b=$tmp/${name}_n
  [ "$(cat "$a/status")" = 1 ] && [ "$(wc -l < "$a/stderr")" = 1 ] || fail "$name: one thread: $(head -3 "$a/stderr")"
  cmp -s "$a/status" "$b/status" || fail "$name: exit status $(cat "$b/status")"
  cmp -s "$a/stderr" "$b/stderr" || fail "$name: standard error: $(head -3 "$b/stderr")"
  diff -r "$a/results" "$b/results" > /dev/null ||
    fail "$name: files differ: $(diff -r "$a/results" "$b/results" | head -5)"
  cmp -s <(normal "$a/stdout" | sed "s#_[1n]/out/#/out/#g") <(normal "$b/stdout" | sed "s#_[1n]/out/#/out/#g") ||
    fail "$name: standard output differs: $(diff <(normal "$a/stdout") <(normal "$b/stdout") | head -5)"
}
# Every run would refuse its seeding: refused before anything is made.
same_refusal seed_proportion "$region" -c 1.5 -d 5 -r 3
same_refusal seed_slas "$region" -a 0.1 -s 9 -d 5 -r 5
# Courses too long for their field: refused before the first run now, on any
# number of threads alike (a run can meet them only beyond six standard
# deviations of the incubation period).
mkdir -p "$tmp/courses/Parameter_input"
for f in "$region"/*; do ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$tmp/courses/"; done
rm "$tmp/courses/loaded_seed.dat"
printf '%s\n' 2 4 8 10 > "$tmp/courses/loaded_seed.dat"
printf 'incubation_period_mu: 7\nincubation_period_sig: 4\n' > "$tmp/courses/Parameter_input/Parameter_input.dat"
same_refusal courses "$tmp/courses" -d 60 -r 4
[ "$(ls "$tmp/courses_1/results" | grep -c '^R')" = 0 ] || fail "courses: one thread should leave no run"
echo "PASS"
