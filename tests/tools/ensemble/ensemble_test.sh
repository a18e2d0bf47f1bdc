#!/usr/bin/env bash
# Checks epiregion-ensemble against one plain execution of the simulator on a
# small synthetic region.
#
# usage: ensemble_test.sh SIMULATOR SYNTH ENSEMBLE_TOOL CASE
#   CASE: exact | console | slurm | failure | seeds | interrupt_jobs | interrupt_merge
set -u -o pipefail
sim=$1 synth=$2 tool=$3 case=$4

fail() { printf 'FAIL %s: %s\n' "$case" "$*" >&2; exit 1; }

# The simulator turns every "." of its output path into "-", so keep dots out.
tmp=""
for (( i = 0; i < 20; i++ )); do
  t=$(mktemp -d /tmp/ensemble_test_XXXXXX) || fail "mktemp"
  if [[ $t == *.* ]]; then rmdir "$t"; else tmp=$t; break; fi
done
[[ -n $tmp ]] || fail "no dot-free temporary folder"
trap 'rm -rf "$tmp"' EXIT

region=$tmp/region
"$synth" -n 3000 -o "$region" > /dev/null || fail "synth"
echo "SD_intervention: 0" >> "$region/SD_intervention_input/SD_intervention_input.dat"
echo "Pharm_intervention: 0" >> "$region/Pharm_intervention_input/pharm_intervention_input.dat"
opts=(-d 20 -c 0.002)

# One plain execution of 8 runs: the expected result (with "$@", the simulator's
# options the jobs are also given).
reference() {
  mkdir -p "$tmp/ref/results"
  "$sim" -f "$region/" -b "$tmp/ref/" -r 8 "${opts[@]}" "$@" > "$tmp/ref.log" 2>&1 || fail "reference execution"
  ref=$(echo "$tmp"/ref/results/*)
}

# The only entry of results/ of output folder $1 must equal the reference, file by file.
same_as_reference() {
  local entries=("$1"/results/*)
  local hidden=("$1"/results/.[!.]*)
  (( ${#entries[@]} == 1 && ${#hidden[@]} == 0 )) || fail "results/ holds ${entries[*]} ${hidden[*]}"
  local got=${entries[0]} k f r g
  for f in saved_seed.dat SLA_pop.dat AgeGroup_pop.dat config.dat; do
    cmp "$ref/$f" "$got/$f" || fail "$f differs"
  done
  grep -qx 'number of runs: 8' "$got/config.dat" || fail "config.dat has the wrong number of runs"
  local runs=("$got"/R*_D*)
  (( ${#runs[@]} == 8 )) || fail "${#runs[@]} run folders instead of 8"
  for (( k = 0; k < 8; k++ )); do
    r=("$ref/R${k}_D"*) g=("$got/R${k}_D"*)
    [[ -d ${g[0]} ]] || fail "no run folder R${k}_D*"
    diff -r "${r[0]}" "${g[0]}" > /dev/null || fail "run $k differs"
  done
  [[ -s $got/ensemble_logs/job-3.log ]] || fail "no log of job 3"
  # The merged record reads as one execution's: runs renumbered, its own folders.
  /usr/bin/python3 "$(dirname "$0")/same_record.py" "$got" "$ref" || fail "merged run.json differs"
}

# No process of session $1 is left, and nothing but the empty results/ folder
# in output folder $2 (no partial merged folder).
nothing_left() {
  local left
  left=$(ps -o pid=,args= -s "$1" 2>/dev/null)
  [[ -z $left ]] || fail "processes left: $left"
  left=("$2"/results/* "$2"/results/.[!.]*)
  (( ${#left[@]} == 0 )) || fail "results/ is not empty: ${left[*]}"
}

# Starts "$@" (the tool, perhaps behind env) in a session of its own, so that
# ps can find whatever it leaves behind.
start_session() {
  # A background command starts with SIGINT ignored; the tool must not.
  /usr/bin/python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$@" > "$tmp/ens.log" 2> "$tmp/err" &
  ens=$!
}

shopt -s nullglob
case $case in
  exact)
    reference
    mkdir -p "$tmp/ens/results" "$tmp/fake"
    # The merge's checks run with Debian's Python, whatever python3 comes first on PATH.
    printf '#!/bin/sh\necho "not the python of the tools" >&2\nexit 3\n' > "$tmp/fake/python3"
    chmod +x "$tmp/fake/python3"
    PATH="$tmp/fake:$PATH" "$tool" --sim "$sim" --input "$region/" --output "$tmp/ens/" --runs 8 --jobs 4 \
      -- "${opts[@]}" > "$tmp/ens.log" 2>&1 || fail "ensemble exited $?: $(cat "$tmp/ens.log")"
    same_as_reference "$tmp/ens"
    work=("$tmp"/ens/ensemble-work-*)
    (( ${#work[@]} == 0 )) || fail "work folder left behind"
    ;;

  console)
    # --quiet, --progress, --strict and --name reach every job, whatever their
    # place and abbreviation, and the merge equals one execution with the same
    # options. The simulator is wrapped to note its arguments and take --name off
    # (the runs are the same with any name).
    reference --quiet --progress --strict
    printf '#!/usr/bin/env bash\nreal=%q args=%q\n' "$sim" "$tmp/args" > "$tmp/note_sim"
    cat >> "$tmp/note_sim" <<'EOF'
printf '%s\n' "$*" >> "$args"
a=(); while (( $# )); do if [[ $1 == --name* ]]; then [[ $1 == *=* ]] || shift; shift; else a+=("$1"); shift; fi; done
exec "$real" "${a[@]}"
EOF
    chmod +x "$tmp/note_sim"
    mkdir -p "$tmp/ens/results"
    "$tool" --sim "$tmp/note_sim" --input "$region/" --output "$tmp/ens/" --runs 8 --jobs 4 --quiet \
      -- -d 20 --pro 0.002 --prog --strict --name=scen-a > "$tmp/ens.log" 2>&1 ||
      fail "ensemble exited $?: $(cat "$tmp/ens.log")"
    same_as_reference "$tmp/ens"
    [[ $(grep -c -- ' --quiet -d 20 --pro 0.002 --prog --strict --name=scen-a$' "$tmp/args") == 4 ]] ||
      fail "the options did not reach every job: $(cat "$tmp/args")"
    for log in "$tmp"/ens/results/*/ensemble_logs/job-*.log; do
      grep -q '^Initiating run' "$log" && fail "${log##*/} is not quiet"
      grep -q '^Run 1: seed' "$log" && grep -q '^run 2 of 2, day ' "$log" || fail "${log##*/}: $(cat "$log")"
    done
    for c in "--name" "--quiet=1" "--threads 2" "--check" "--pr"; do
      read -r -a extra <<< "$c"
      "$tool" --sim "$sim" --input "$region/" --output "$tmp/ens/" --runs 8 --jobs 4 -- "${extra[@]}" \
        > /dev/null 2> "$tmp/err" && fail "'$c' accepted"
      [[ $(wc -l < "$tmp/err") == 1 ]] || fail "'$c': not one line: $(cat "$tmp/err")"
    done
    grep -q 'use its --threads T' <("$tool" --input "$region/" --output "$tmp/ens/" --runs 1 --jobs 1 \
      -- --threads 2 2>&1) || fail "--threads after -- not explained"
    "$tool" --help | tr '\n' ' ' | grep -q -- '--quiet, --progress, --strict and --name NAME' ||
      fail "--help does not say so"
    ;;

  slurm)
    reference --threads 2
    mkdir -p "$tmp/ens/results" "$tmp/work"
    # Each task runs its two runs on two threads, on the two CPUs it asks for.
    "$tool" --sim "$sim" --input "$region/" --output "$tmp/ens/" --runs 8 --jobs 4 --threads 2 \
      --work "$tmp/work/" --slurm-script "$tmp/array.sh" "${opts[@]}" > /dev/null || fail "script not written"
    grep -qx '#SBATCH --array=0-3' "$tmp/array.sh" || fail "no array directive"
    grep -qx '#SBATCH --cpus-per-task=2' "$tmp/array.sh" || fail "no CPUs asked for the threads"
    grep -qx 'per_task=( --threads 2 )' "$tmp/array.sh" || fail "threads not passed to the simulator"
    work=("$tmp"/work/ensemble-work-*)
    (( ${#work[@]} == 1 )) || fail "no single work folder"
    for k in 0 1 2; do
      SLURM_ARRAY_TASK_ID=$k bash "$tmp/array.sh" || fail "task $k"
    done
    # Task 3 has not run yet: the merge must refuse.
    "$tool" --merge "${work[0]}" 2> "$tmp/merge.err" && fail "merge of unfinished tasks succeeded"
    grep -q 'job 3 .*has not finished' "$tmp/merge.err" || fail "unfinished task not reported: $(cat "$tmp/merge.err")"
    SLURM_ARRAY_TASK_ID=3 bash "$tmp/array.sh" || fail "task 3"
    "$tool" --merge "${work[0]}" > /dev/null || fail "merge"
    same_as_reference "$tmp/ens"
    ;;

  failure)
    # A simulator that fails for the slice holding the fifth seed.
    mapfile -t seeds < <(head -n 8 "$region/loaded_seed.dat")
    printf '#!/usr/bin/env bash\nreal=%q bad=%q\n' "$sim" "${seeds[4]}" > "$tmp/fake_sim"
    cat >> "$tmp/fake_sim" <<'EOF'
for (( i = 1; i < $#; i++ )); do [[ ${!i} == -f ]] && { j=$(( i + 1 )); in=${!j}; }; done
if grep -qx "$bad" "${in}loaded_seed.dat"; then echo "fake failure" >&2; exit 3; fi
exec "$real" "$@"
EOF
    chmod +x "$tmp/fake_sim"
    mkdir -p "$tmp/ens/results"
    "$tool" --sim "$tmp/fake_sim" --input "$region/" --output "$tmp/ens/" --runs 8 --jobs 4 "${opts[@]}" \
      > /dev/null 2> "$tmp/err" && fail "failed job not noticed"
    grep -q "job 2 (runs 4-5, seeds ${seeds[4]} ${seeds[5]}) failed with exit status 3" "$tmp/err" ||
      fail "failure not reported: $(cat "$tmp/err")"
    left=("$tmp"/ens/results/* "$tmp"/ens/results/.[!.]*)
    (( ${#left[@]} == 0 )) || fail "results/ is not empty: ${left[*]}"
    logs=("$tmp"/ens/ensemble-work-*/job-2/log)
    grep -q 'fake failure' "${logs[0]}" || fail "job log not kept"
    ;;

  seeds)
    mkdir -p "$tmp/in" "$tmp/ens/results"
    for f in "$region"/*; do ln -s "$f" "$tmp/in/"; done
    rm "$tmp/in/loaded_seed.dat"
    printf '1\n2\n3\n' > "$tmp/in/loaded_seed.dat"
    bad_calls=(
      "--runs 4 --jobs 2"
      "--runs 3 --jobs 0"
      "--runs x3 --jobs 2"
      "--runs 3 --jobs 2 -r 5"
      "--runs 3 --jobs 2 --threads 0"
      "--runs 3 --jobs 2 --slurm-script /dev/null"
    )
    for c in "${bad_calls[@]}"; do
      read -r -a extra <<< "$c"
      "$tool" --sim "$sim" --input "$tmp/in/" --output "$tmp/ens/" "${extra[@]}" > /dev/null 2> "$tmp/err" &&
        fail "'$c' succeeded"
      [[ $(wc -l < "$tmp/err") == 1 ]] || fail "'$c': not one line on stderr: $(cat "$tmp/err")"
    done
    "$tool" --sim "$sim" --input "$tmp/in/" --output "$tmp/ens/" --runs 4 --jobs 2 2> "$tmp/err"
    grep -q 'holds 3 seeds, fewer than the 4 runs' "$tmp/err" || fail "too few seeds not explained"
    "$tool" --sim "$sim" --input "$tmp/nowhere/" --output "$tmp/ens/" --runs 1 --jobs 1 2> "$tmp/err"
    grep -q 'input folder .* does not exist' "$tmp/err" || fail "missing input folder not explained"
    left=("$tmp"/ens/results/* "$tmp"/ens/*)
    [[ ${left[*]} == "$tmp/ens/results" ]] || fail "files left behind: ${left[*]}"
    ;;

  interrupt_jobs)
    # The simulator's console is read slowly, so every job is still running
    # when the signal comes; a signal makes the reader drain it at once.
    {
      printf '#!/usr/bin/env bash\n%q "$@" | ' "$sim"
      printf '{ trap "fast=1" TERM INT HUP; fast=0\n'
      printf '  while IFS= read -r l; do printf "%%s\\n" "$l"; (( fast )) || sleep 0.01; done; }\n'
    } > "$tmp/slow_sim"
    chmod +x "$tmp/slow_sim"
    for sig in TERM HUP INT; do
      rm -rf "$tmp/ens"; mkdir -p "$tmp/ens/results"
      start_session "$tool" --sim "$tmp/slow_sim" --input "$region/" --output "$tmp/ens/" --runs 8 --jobs 4 \
        -- "${opts[@]}"
      for (( i = 0; i < 200; i++ )); do
        logs=("$tmp"/ens/ensemble-work-*/job-*/log)
        (( ${#logs[@]} == 4 )) && grep -q "Initiating run 0" "${logs[@]}" && break
        sleep 0.05
      done
      sleep 0.2
      kill -"$sig" "$ens"
      wait "$ens"; rc=$?
      want=$(( 128 + $(kill -l "$sig") ))
      [[ $rc == "$want" ]] || fail "SIG$sig: exit status $rc, not $want: $(cat "$tmp/err")"
      [[ $(wc -l < "$tmp/err") == 1 ]] && grep -q "interrupted by SIG$sig" "$tmp/err" ||
        fail "SIG$sig: not one line: $(cat "$tmp/err")"
      nothing_left "$ens" "$tmp/ens"
      records=("$tmp"/ens/ensemble-work-*/job-*/out/results/*/run.json)
      (( ${#records[@]} == 4 )) || fail "SIG$sig: work folder not kept"
      grep -L '"status": "interrupted"' "${records[@]}" | grep -q . && fail "SIG$sig: a job record is not interrupted"
    done
    ;;

  interrupt_merge)
    # A slow cp holds the merge open; the signal must remove the partial folder.
    mkdir -p "$tmp/bin" "$tmp/ens/results"
    printf '#!/bin/sh\nsleep 0.3\nexec /bin/cp "$@"\n' > "$tmp/bin/cp"
    chmod +x "$tmp/bin/cp"
    start_session env PATH="$tmp/bin:$PATH" "$tool" --sim "$sim" --input "$region/" --output "$tmp/ens/" \
      --runs 8 --jobs 4 -- "${opts[@]}"
    for (( i = 0; i < 400; i++ )); do
      partial=("$tmp"/ens/results/.ensemble-partial-*)
      (( ${#partial[@]} == 1 )) && break
      sleep 0.05
    done
    (( ${#partial[@]} == 1 )) || fail "the merge never started: $(cat "$tmp/err")"
    kill -TERM "$ens"
    wait "$ens"; rc=$?
    [[ $rc == 143 ]] || fail "exit status $rc, not 143: $(cat "$tmp/err")"
    [[ $(wc -l < "$tmp/err") == 1 ]] || fail "not one line: $(cat "$tmp/err")"
    nothing_left "$ens" "$tmp/ens"
    work=("$tmp"/ens/ensemble-work-*/)
    (( ${#work[@]} == 1 )) || fail "work folder not kept"
    # The kept work folder still merges, but not while a job's record is not
    # complete.
    records=("${work[0]}"job-1/out/results/*/run.json)
    sed -i 's/^  "status": "complete",$/  "status": "interrupted",/' "${records[0]}"
    "$tool" --merge "${work[0]}" > /dev/null 2> "$tmp/err" && fail "merge of an interrupted job succeeded"
    grep -q "job 1 .*exited 0 but was interrupted" "$tmp/err" || fail "interrupted job not named: $(cat "$tmp/err")"
    sed -i 's/^  "status": "interrupted",$/  "status": "complete",/' "${records[0]}"
    # A record that is not a regular file is not taken for none (a folder made
    # before run records).
    mv "${records[0]}" "$tmp/run.json"
    mkdir "${records[0]}"
    "$tool" --merge "${work[0]}" > /dev/null 2> "$tmp/err" && fail "merge with a folder for a record succeeded"
    grep -q "job 1 .*exited 0 but has an unreadable run.json (is a directory, not a regular file)" "$tmp/err" ||
      fail "a folder for a record not named: $(cat "$tmp/err")"
    rmdir "${records[0]}"
    mv "$tmp/run.json" "${records[0]}"
    ip=("${work[0]}"job-2/out/results/*/R0_D*/IP.dat)
    cp "${ip[0]}" "$tmp/IP.dat"
    echo "0,0" >> "${ip[0]}"
    "$tool" --merge "${work[0]}" > /dev/null 2> "$tmp/err" && fail "merge of uneven series succeeded"
    grep -q "job 2 .*has series of different lengths in R0_D.* (IP.dat)" "$tmp/err" ||
      fail "uneven series not named: $(cat "$tmp/err")"
    cp "$tmp/IP.dat" "${ip[0]}"
    reference
    "$tool" --merge "${work[0]}" > /dev/null || fail "merge of the kept work folder"
    same_as_reference "$tmp/ens"
    ;;

  *) fail "unknown case" ;;
esac
echo "PASS $case"
