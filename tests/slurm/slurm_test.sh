#!/usr/bin/env bash
# Runs ensembles as job arrays on a one-node Slurm cluster brought up here (munge,
# slurmctld and slurmd on 127.0.0.1, all state under one temporary folder) and
# compares the merged results with one plain execution of the same runs.
#   1. a job array submitted with sbatch from an unrelated folder, without the
#      submitter's environment, merged: identical to the plain execution;
#   2. a job array in which one task fails: the merge refuses and names the task,
#      its seeds and its log; resubmitting that index alone, then merging: identical.
#
# usage: slurm_test.sh SIMULATOR SYNTH ENSEMBLE_TOOL
# Exits 77 (skipped) where Slurm is not installed or cannot start, saying why;
# under CI (CI=true), which installs Slurm, that is a failure instead.
set -u -o pipefail
sim=$(realpath -- "$1") synth=$(realpath -- "$2") tool=$(realpath -- "$3")
here=$(cd "$(dirname "$0")" && pwd)

wait_limit=90    # seconds, for any one wait
daemon_life=420  # seconds; the daemons stop by themselves after this, whatever happens

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }
skip() {
  [[ ${CI:-} == true ]] && fail "Slurm cannot run on this CI machine: $*"
  printf 'SKIP: Slurm cannot run here: %s\n' "$*"
  exit 77
}

for c in munged slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
  command -v "$c" > /dev/null || skip "no $c (install the Debian packages slurm-wlm and munge)"
done
(( EUID == 0 )) || skip "slurmd must run as root to start jobs"
node=$(hostname -s) || skip "no short hostname"
getent hosts "$node" > /dev/null || skip "the hostname $node does not resolve"

# Dot-free (the simulator turns every "." of its output path into "-") and open to
# all for traversal, as munged requires of its socket's folders.
tmp=""
for (( i = 0; i < 20; i++ )); do
  t=$(mktemp -d /tmp/epiregion_slurm_XXXXXX) || fail "mktemp"
  if [[ $t == *.* ]]; then rmdir "$t"; else tmp=$t; break; fi
done
[[ -n $tmp ]] || fail "no dot-free temporary folder"
chmod 711 "$tmp"
# Every process started here, and every job, carries this so none can outlive the test.
tag="EPIREGION_SLURM_TEST=$tmp"

daemons=() names=()
cluster_up=0
stop_all() {
  local rc=$? i p
  set +e
  if (( cluster_up )); then
    scancel --user="$(id -un)" 2> /dev/null
    for (( i = 0; i < 30 && $(squeue -h 2> /dev/null | wc -l) > 0; i++ )); do sleep 1; done
  fi
  # Last started, first stopped: slurmd, slurmctld, munged.
  for (( i = ${#daemons[@]} - 1; i >= 0; i-- )); do
    p=${daemons[i]}
    kill -TERM "$p" 2> /dev/null
    for (( t = 0; t < 50; t++ )); do kill -0 "$p" 2> /dev/null || break; sleep 0.2; done
    kill -KILL "$p" 2> /dev/null
    wait "$p" 2> /dev/null
    printf '%s stopped (pid %s)\n' "${names[i]}" "$p"
  done
  # Job steps and their processes left behind by a daemon killed hard.
  local left=()
  for p in $(grep -lzxF -- "$tag" /proc/[0-9]*/environ 2> /dev/null | cut -d/ -f3); do
    [[ $p == "$$" || $p == "$BASHPID" ]] || left+=("$p")
  done
  if (( ${#left[@]} > 0 )); then
    printf 'stopping leftover processes %s\n' "${left[*]}"
    kill -KILL "${left[@]}" 2> /dev/null
  fi
  if (( rc != 0 && rc != 77 )); then
    for f in "$tmp"/slurmctld.log "$tmp"/slurmd.log "$tmp"/munged.out; do
      [[ -f $f ]] && { printf -- '--- last lines of %s\n' "${f##*/}"; tail -n 15 "$f"; }
    done
  fi
  rm -rf -- "$tmp"
  exit "$rc"
}
trap stop_all EXIT
trap 'exit 1' INT TERM HUP

start_daemon() {
  local name=$1
  shift
  env "$tag" timeout -k 5 "$daemon_life" "$@" > "$tmp/$name.out" 2>&1 &
  daemons+=($!) names+=("$name")
}

alive() { kill -0 "${daemons[$1]}" 2> /dev/null; }

# munged refuses keys that others can read.
(umask 077 && head -c 1024 /dev/urandom > "$tmp/munge.key") || fail "cannot write a munge key"
mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool"
start_daemon munged munged -F --key-file="$tmp/munge.key" --socket="$tmp/munge/socket" \
  --pid-file="$tmp/munge/pid" --log-file="$tmp/munge/log" --seed-file="$tmp/munge/seed"
for (( i = 0; i < 50; i++ )); do [[ -S $tmp/munge/socket ]] || ! alive 0 && break; sleep 0.2; done
[[ -S $tmp/munge/socket ]] || skip "munged did not start: $(tail -n 1 "$tmp/munged.out")"
printf 'munged started (pid %s, own key, socket %s)\n' "${daemons[0]}" "$tmp/munge/socket"

port_free() { ! (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
port=0
for (( i = 0; i < 50; i++ )); do
  p=$(( 20000 + RANDOM % 40000 ))
  port_free "$p" && port_free $(( p + 1 )) && { port=$p; break; }
done
(( port )) || skip "no two free ports on 127.0.0.1"

# Two tasks at a time, fewer on a one-core machine: slurmd refuses a node
# configured with more CPUs than it has.
cpus=$(( $(nproc) < 2 ? $(nproc) : 2 ))
cat > "$tmp/slurm.conf" <<EOF
ClusterName=epiregion-test
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmctldPort=$port
SlurmdPort=$(( port + 1 ))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge/socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
PlugStackConfig=$tmp/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=10 State=UP
EOF
: > "$tmp/plugstack.conf"
export SLURM_CONF=$tmp/slurm.conf

start_daemon slurmctld slurmctld -D -f "$SLURM_CONF"
start_daemon slurmd slurmd -D -f "$SLURM_CONF" -N "$node"
cluster_up=1
state=""
for (( i = 0; i < wait_limit * 2; i++ )); do
  alive 1 || skip "slurmctld exited: $(grep -m 1 -i 'fatal\|error' "$tmp/slurmctld.out")"
  alive 2 || skip "slurmd exited: $(grep -m 1 -i 'fatal\|error' "$tmp/slurmd.out")"
  state=$(sinfo -h -n "$node" -o %t 2> /dev/null)
  [[ $state == idle ]] && break
  sleep 0.5
done
[[ $state == idle ]] || skip "node $node not idle after ${wait_limit}s (state '$state')"
grep -h 'version .* started' "$tmp/slurmctld.out" "$tmp/slurmd.out"
printf 'slurmctld started (pid %s, port %s), slurmd started (pid %s, port %s); node %s idle\n' \
  "${daemons[1]}" "$port" "${daemons[2]}" $(( port + 1 )) "$node"

# ---------------------------------------------------------------- jobs

# Submits with sbatch "$@" from a folder of its own and without the submitter's
# environment; sets job to the job id.
submit() {
  local out
  mkdir -p "$tmp/submit"
  out=$(cd "$tmp/submit" && env "$tag" sbatch --export=NONE "$@" 2>&1) || fail "sbatch $*: $out"
  printf '%s\n' "$out"
  job=$(sed -n 's/^Submitted batch job \([0-9][0-9]*\)$/\1/p' <<< "$out")
  [[ -n $job ]] || fail "no job id from sbatch"
}

# Waits until job $1 has left the queue; writes "index state exit_code" per task
# to file $2 and shows it.
finished() {
  local i q
  for (( i = 0; i < wait_limit; i++ )); do
    q=$(squeue -h -j "$1" -o %i) || fail "squeue failed"
    [[ -z $q ]] && break
    sleep 1
  done
  [[ -z $q ]] || fail "job $1 still queued after ${wait_limit}s: $q"
  squeue -h -j "$1" --states=all -o '%K %T' | sort -n > "$tmp/states" || fail "squeue failed"
  local k st code
  : > "$2"
  while read -r k st; do
    code=$(scontrol -o show job "$1_$k" | sed -n 's/.* ExitCode=\([^ ]*\).*/\1/p') || fail "scontrol failed"
    printf '%s %s %s\n' "$k" "$st" "$code" >> "$2"
  done < "$tmp/states"
  cat "$2"
}

# Output folder $1 must hold exactly one results folder equal, file by file, to
# the plain execution's, the merge's own ensemble_logs/ aside. Run folders carry
# the time they were written, so both sides are compared under R<k> names.
same_as_reference() {
  local entries=("$1"/results/* "$1"/results/.[!.]*) side d f
  (( ${#entries[@]} == 1 )) || fail "$1/results/ holds: ${entries[*]}"
  rm -rf "$tmp/cmp"
  for side in ref:"$ref" got:"${entries[0]}"; do
    d=$tmp/cmp/${side%%:*}
    mkdir -p "$d"
    for f in "${side#*:}"/*; do
      # The record names its own folders and times: compared by its meaning below.
      [[ ${f##*/} == ensemble_logs || ${f##*/} == run.json ]] && continue
      ln -s "$f" "$d/$(sed -E 's/^(R[0-9]+)_D.*/\1/' <<< "${f##*/}")"
    done
  done
  diff -r "$tmp/cmp/ref" "$tmp/cmp/got" || fail "merged results differ from the plain execution"
  /usr/bin/python3 "$here/../tools/ensemble/same_record.py" "${entries[0]}" "$ref" ||
    fail "merged run.json differs from the plain execution's"
  printf 'identical to the plain execution: %s (%d files)\n' "${entries[0]##*/}" \
    "$(find -L "$tmp/cmp/got" -type f | wc -l)"
}

shopt -s nullglob
region=$tmp/region
"$synth" -n 3000 -o "$region" > /dev/null || fail "synth"
echo "SD_intervention: 0" >> "$region/SD_intervention_input/SD_intervention_input.dat"
echo "Pharm_intervention: 0" >> "$region/Pharm_intervention_input/pharm_intervention_input.dat"
opts=(-d 20 -c 0.002)
mkdir -p "$tmp/ref/results"
"$sim" -f "$region/" -b "$tmp/ref/" -r 8 "${opts[@]}" > "$tmp/ref.log" 2>&1 || fail "plain execution"
ref=$(echo "$tmp"/ref/results/*)

echo "== case 1: a job array of 4 tasks, merged"
# A blank and a "%" in the work folder's path try the quoting of the batch directives.
awork="$tmp/a work%1"
mkdir -p "$tmp/a/results" "$awork"
"$tool" --sim "$sim" --input "$region/" --output "$tmp/a/" --runs 8 --jobs 4 --work "$awork/" \
  --slurm-script "$tmp/a.sh" "${opts[@]}" || fail "job-array script not written"
# Held until the folder it was submitted from is gone: nothing of the job may
# depend on that folder, which compute nodes often do not share.
submit --hold "$tmp/a.sh"
rm -rf "$tmp/submit"
scontrol release "$job" || fail "scontrol release $job"
finished "$job" "$tmp/a_states"
[[ $(cat "$tmp/a_states") == $'0 COMPLETED 0:0\n1 COMPLETED 0:0\n2 COMPLETED 0:0\n3 COMPLETED 0:0' ]] ||
  fail "not every task completed"
work=("$awork"/ensemble-work-*)
"$tool" --merge "${work[0]}" || fail "merge"
same_as_reference "$tmp/a"

echo "== case 2: one task fails, is resubmitted alone, then merged"
# The slice holding the fifth seed is given a bad option while $tmp/broken exists,
# and hangs while $tmp/hang exists.
mapfile -t seeds < <(head -n 8 "$region/loaded_seed.dat")
printf '#!/bin/bash\nreal=%q bad=%q broken=%q hang=%q\n' "$sim" "${seeds[4]}" "$tmp/broken" "$tmp/hang" \
  > "$tmp/sometimes_bad"
cat >> "$tmp/sometimes_bad" <<'EOF'
for (( i = 1; i < $#; i++ )); do [[ ${!i} == -f ]] && { j=$(( i + 1 )); in=${!j}; }; done
if grep -qx "$bad" "${in}loaded_seed.dat"; then
  [[ -e $broken ]] && exec "$real" "$@" -d x
  [[ -e $hang ]] && exec sleep 300
fi
exec "$real" "$@"
EOF
chmod +x "$tmp/sometimes_bad"
touch "$tmp/broken"
mkdir -p "$tmp/b/results" "$tmp/b_work"
"$tool" --sim "$tmp/sometimes_bad" --input "$region/" --output "$tmp/b/" --runs 8 --jobs 4 \
  --work "$tmp/b_work/" --slurm-script "$tmp/b.sh" "${opts[@]}" || fail "job-array script not written"
submit "$tmp/b.sh"
finished "$job" "$tmp/b_states"
[[ $(cat "$tmp/b_states") == $'0 COMPLETED 0:0\n1 COMPLETED 0:0\n2 FAILED 1:0\n3 COMPLETED 0:0' ]] ||
  fail "Slurm did not record task 2 alone as failed with the simulator's exit status"
work=("$tmp"/b_work/ensemble-work-*)
"$tool" --merge "${work[0]}" > "$tmp/merge.out" 2> "$tmp/merge.err" && fail "merge of a failed task succeeded"
cat "$tmp/merge.err"
grep -qF "job 2 (runs 4-5, seeds ${seeds[4]} ${seeds[5]}) failed with exit status 1; log: ${work[0]}/job-2/log" \
  "$tmp/merge.err" || fail "the failed task, its seeds or its log not named"
grep -q "Invalid value .x' for option -d" "${work[0]}/job-2/log" || fail "the task's log lacks the simulator's error"
left=("$tmp"/b/results/* "$tmp"/b/results/.[!.]*)
(( ${#left[@]} == 0 )) || fail "results/ written despite the failure: ${left[*]}"
# The merge's own advice, run as given.
resubmit=$(sed -n 's/.*resubmit only these: \(sbatch .*\); then merge again: .*$/\1/p' "$tmp/merge.err")
[[ $resubmit == "sbatch --array=2 $tmp/b.sh" ]] || fail "no resubmission advice for task 2 alone: '$resubmit'"
grep -qF "then merge again: epiregion-ensemble --merge ${work[0]}" "$tmp/merge.err" || fail "no merge advice"
rm "$tmp/broken"
eval "submit ${resubmit#sbatch }"
finished "$job" "$tmp/b2_states"
[[ $(cat "$tmp/b2_states") == '2 COMPLETED 0:0' ]] || fail "the resubmitted task did not complete"
"$tool" --merge "${work[0]}" || fail "merge after the resubmission"
same_as_reference "$tmp/b"

echo "== case 3: a hanging task is cancelled"
touch "$tmp/hang"
mkdir -p "$tmp/c/results" "$tmp/c_work"
"$tool" --sim "$tmp/sometimes_bad" --input "$region/" --output "$tmp/c/" --runs 8 --jobs 4 \
  --work "$tmp/c_work/" --slurm-script "$tmp/c.sh" "${opts[@]}" > /dev/null || fail "job-array script not written"
submit "$tmp/c.sh"
work=("$tmp"/c_work/ensemble-work-*)
# Cancelled once the task has started the simulator; a second more lets its script
# reach the point where it passes the signal on.
for (( i = 0; i < wait_limit; i++ )); do
  [[ $(squeue -h -j "$job" -t RUNNING -o %K) == 2 && -e ${work[0]}/job-2/log ]] && break
  sleep 1
done
sleep 1
scancel "${job}_2" || fail "scancel"
finished "$job" "$tmp/c_states"
grep -q '^2 CANCELLED ' "$tmp/c_states" || fail "task 2 not recorded as cancelled"
"$tool" --merge "${work[0]}" > /dev/null 2> "$tmp/merge.err" && fail "merge of a cancelled task succeeded"
cat "$tmp/merge.err"
grep -qF "job 2 (runs 4-5, seeds ${seeds[4]} ${seeds[5]}) failed with exit status 143 (killed by SIGTERM)" \
  "$tmp/merge.err" || fail "the cancelled task not named as killed"
grep -q "batch output: ${work[0]}/job-2/slurm.out (\*\*\* JOB [0-9]* ON $node CANCELLED AT .* \*\*\*)" \
  "$tmp/merge.err" || fail "Slurm's word on the cancelled task not quoted"
echo PASS
