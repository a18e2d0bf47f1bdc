#!/usr/bin/env bash
# Output that cannot be written is never lost silently: under a file-size limit,
# and on a full file system the simulator says which file failed and why, writes
# everything else in full, and ends with status 1; a results/ that cannot be made
# is refused in one line before anything is created.
#
# usage: failure_paths.sh BINARY REGION_DIR [cgroup]
set -euo pipefail
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") region=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/epiregion_fail_XXXXXX)
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT
fail=0
check() {  # $1: description; remaining: command that must succeed
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    fail=1
  fi
}

args=(-d 180 -r 1)
in=$tmp/in/
mkdir -p "$in"
for f in "$region"/*; do ln -s "$f" "$in"; done


# Runs and records the program's exit status in $out.status.
run_status() {
  local out=$1 limit=$2
  # The console goes through pipes to writers outside the limited shell, so
  # only the output files meet the limit.
  set +e
  { (ulimit -f "$limit" && cd "$tmp" && exec "$bin" -f "$in" -b "$out/" "${args[@]}" 2>&3 3>&-) \
      | cat > "$out.stdout"
    echo "${PIPESTATUS[0]}" > "$out.status"; } 3>&1 | cat > "$out.stderr"
  set -e
}

# Every file of the run, relative to its results folder, time stamps removed;
# the run record is checked on its own.
files_of() {
  (cd "$1"/results/*/ && find . -type f ! -name run.json | sort)
}

# The run record says "failed" with the first reason on standard error, or it
# could never be written and that was said.
record_says_failed() {
  local out=$1 record
  record=$(echo "$out"/results/*/run.json)
  if [ ! -f "$record" ] && grep -q "^Could not .*/run.json: .*; going on without the run record.$" "$out.stderr"; then
    return 0
  fi
  python3 - "$record" "$out.stderr" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
first = open(sys.argv[2]).read().splitlines()[0]
sys.exit(0 if r["status"] == "failed" and r["reason"] == first else 1)
PY
}

# Each output file of $2 is a prefix of the same file of the reference run $1;
# a file that stopped short is named on standard error of $2.
compare_with_reference() {
  local ref=$1 out=$2 ok=0
  local refdir outdir
  refdir=$(echo "$ref"/results/*/)
  outdir=$(echo "$out"/results/*/)
  while read -r f; do
    local r=$refdir/$f o
    o=$(ls -d "$outdir"/$(dirname "$f" | sed -E 's/_D[0-9_-]+$/_D*/')/"$(basename "$f")" 2>/dev/null | head -n1)
    if [ -z "$o" ] || [ ! -f "$o" ]; then
      grep -q "Could not create output file .*$(basename "$f")" "$out.stderr" || { echo "  $f missing and not reported"; ok=1; }
      continue
    fi
    local rs os
    rs=$(stat -c %s "$r")
    os=$(stat -c %s "$o")
    if ! cmp -s -n "$os" "$r" "$o" || [ "$os" -gt "$rs" ]; then
      echo "  $f is not a prefix of the reference"
      ok=1
    elif [ "$os" -lt "$rs" ] && ! grep -q "^Could not write output file .*/$(basename "$f"): " "$out.stderr"; then
      echo "  $f stopped short at $os of $rs bytes without a report"
      ok=1
    fi
  done < <(files_of "$ref")
  return $ok
}

# Standard output without what depends on the clock and the output folder.
console() {
  sed -E -e '/^Time taken/d' -e "s#$tmp/$2/#<out>/#g" \
    -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}#<stamp>#g' "$1"
}

# With "cgroup": a region too large for the memory limit of the process's
# control group, as a batch job has: a child group of this shell's own is made
# for the run, with the older hierarchy or the unified one; status 77 (skipped)
# where this shell may make none.
if [ "${3:-}" = cgroup ]; then
  cgroup=""
  own_group() {  # $1: controllers field of /proc/self/cgroup ("" for the unified line)
    awk -F: -v c="$1" '$2 == c || (c == "memory" && $2 ~ /(^|,)memory(,|$)/) { print $3; exit }' /proc/self/cgroup
  }
  mount_of() {  # $1: "cgroup2", or "cgroup" with the memory controller
    awk -v t="$1" '{ for (i = 7; $i != "-"; i++); if ($(i + 1) == t && (t == "cgroup2" || $(i + 3) ~ /(^|,)memory(,|$)/)) { print $5; exit } }' /proc/self/mountinfo
  }
  make_group() {  # $1: bytes; sets cgroup, or returns 1
    local m g
    m=$(mount_of cgroup) g=$(own_group memory)
    if [ -n "$m" ] && [ -n "$g" ] && mkdir "$m${g%/}/epiregion_test_$$" 2>/dev/null; then
      cgroup=$m${g%/}/epiregion_test_$$
      echo "$1" > "$cgroup/memory.limit_in_bytes" && return 0
    fi
    m=$(mount_of cgroup2) g=$(own_group "")
    # The own group must hand the memory controller down already: it is not changed.
    if [ -n "$m" ] && [ -n "$g" ] && grep -qw memory "$m${g%/}/cgroup.subtree_control" 2>/dev/null &&
      mkdir "$m${g%/}/epiregion_test_$$" 2>/dev/null; then
      cgroup=$m${g%/}/epiregion_test_$$
      echo "$1" > "$cgroup/memory.max" && return 0
    fi
    [ -n "$cgroup" ] && rmdir "$cgroup"
    cgroup=""
    return 1
  }
  if make_group $((400 << 20)); then
    [ -z "${KEEP:-}" ] && trap 'cleanup; [ -n "$cgroup" ] && rmdir "$cgroup" 2>/dev/null' EXIT
    big=$tmp/bigcg/
    mkdir -p "$big" "$tmp/cg/results"
    cp "$region"/* "$big"
    awk 'NR == 1 { $3 = 10000000 } { print }' "$region/WG.dat" > "$big/WG.dat"
    set +e
    (echo 0 > "$cgroup/cgroup.procs" && cd "$tmp" && exec "$bin" -f "$big" -b "$tmp/cg/" -d 3 > "$tmp/cg.stdout" 2> "$tmp/cg.stderr")
    status=$?
    set -e
    check "cgroup limit: exit status 1 (got $status)" test "$status" = 1
    check "cgroup limit: one line, at most the group's 400 MiB available" grep -qxE \
      "${big}WG.dat:1: 10000000 workplaces would take [0-9]+ MiB of memory; ([0-9]{1,2}|[0-3][0-9]{2}|400) MiB are available" "$tmp/cg.stderr"
    check "cgroup limit: nothing else" test "$(wc -l < "$tmp/cg.stderr")" = 1
    rmdir "$cgroup" && cgroup=""
    [ "$fail" = 0 ] && echo "ok cgroup limit"
    exit "$fail"
  fi
  echo "skipped: no child control group with a memory limit can be made here"
  exit 77
fi

# The reference run, without limits.
mkdir -p "$tmp/ref/results"
run_status "$tmp/ref" unlimited
check "reference run succeeds" test "$(cat "$tmp/ref.status")" = 0
check "reference run reports nothing" test ! -s "$tmp/ref.stderr"

# File-size limits: at 4 KiB the daily SLA files stop, at 1 KiB the settings record too.
for limit in 4 1; do
  out=$tmp/limit$limit
  mkdir -p "$out/results"
  run_status "$out" "$limit"
  check "limit ${limit} KiB: exit status 1" test "$(cat "$out.status")" = 1
  check "limit ${limit} KiB: reasons given" grep -q ": File too large$" "$out.stderr"
  check "limit ${limit} KiB: outputs are prefixes, short ones reported" compare_with_reference "$tmp/ref" "$out"
  check "limit ${limit} KiB: the run record says failed" record_says_failed "$out"
  check "limit ${limit} KiB: the console output is complete" \
    cmp -s <(console "$tmp/ref.stdout" ref) <(console "$out.stdout" "limit$limit")
done
check "limit 1 KiB: the settings record is reported" grep -q "^Could not write output file .*/config.dat: File too large$" "$tmp/limit1.stderr"
check "limit 4 KiB: the settings record is whole" \
  cmp -s "$(echo "$tmp"/ref/results/*/config.dat)" "$(echo "$tmp"/limit4/results/*/config.dat)"

# Runs on a small tmpfs, where one can be mounted, and checks the outcome.
#   on_tmpfs NAME MOUNT_OPTIONS WHAT EXPECTED_STDERR_LINE
on_tmpfs() {
  local out=$tmp/$1 what=$3 line=$4
  mkdir -p "$out"
  if ! mount -t tmpfs -o "$2" tmpfs "$out" 2>/dev/null; then
    echo "skipped $what: no tmpfs can be mounted here"
    return
  fi
  mounted=$out
  mkdir -p "$out/results"
  run_status "$out" unlimited
  check "$what: exit status 1" test "$(cat "$out.status")" = 1
  check "$what: reasons given" grep -q "$line" "$out.stderr"
  check "$what: outputs are prefixes, short and missing ones reported" compare_with_reference "$tmp/ref" "$out"
  check "$what: the run record says failed" record_says_failed "$out"
  umount "$out"
  mounted=""
}

# Standard output past a file-size limit that the output files stay within:
# the reason, and the record says so.
out=$tmp/stdout_limit
mkdir -p "$out/results"
set +e
(ulimit -f 64 && cd "$tmp" && exec "$bin" -f "$in" -b "$out/" "${args[@]}" > "$out.stdout" 2> "$out.stderr")
echo $? > "$out.status"
set -e
check "standard output past the limit: exit status 1" test "$(cat "$out.status")" = 1
check "standard output past the limit: one line with the reason" \
  test "$(cat "$out.stderr")" = "Could not write standard output: File too large"
check "standard output past the limit: the run record says failed" record_says_failed "$out"
check "standard output past the limit: what was written is the start of the log" \
  cmp -s <(console "$out.stdout" stdout_limit) \
    <(console "$tmp/ref.stdout" ref | head -c "$(console "$out.stdout" stdout_limit | wc -c)")

# A full file system.
on_tmpfs full size=48k "full file system" ": No space left on device$"
# A file system that runs out of files: the first outputs are made, the rest
# cannot be created and each of those is named.
on_tmpfs inodes size=16m,nr_inodes=24 "out of files" \
  "^Could not create output file .*: No space left on device$"

# A region too large for the memory allowed: one line, status 1. Sanitizer
# builds reserve more address space than any such limit leaves.
if ! ldd "$bin" | grep libasan > /dev/null; then
  big=$tmp/big/
  mkdir -p "$big" "$tmp/oom/results"
  cp "$region"/* "$big"
  awk 'NR == 1 { $3 = 100000000 } { print }' "$region/WG.dat" > "$big/WG.dat"
  set +e
  (ulimit -v 500000 && cd "$tmp" && exec "$bin" -f "$big" -b "$tmp/oom/" -d 3 > "$tmp/oom.stdout" 2> "$tmp/oom.stderr")
  status=$?
  set -e
  check "out of memory: exit status 1" test "$status" = 1
  # Refused at the record that asks for it, before anything is allocated.
  check "out of memory: one line" grep -qxE \
    "${big}WG.dat:1: 100000000 workplaces would take [0-9]+ MiB of memory; [0-9]+ MiB are available" "$tmp/oom.stderr"
  check "out of memory: nothing else" test "$(wc -l < "$tmp/oom.stderr")" = 1
fi

# A file where results/ belongs: one line, and the output folder as it was.
out=$tmp/nofolder
mkdir -p "$out"
touch "$out/results"
run_status "$out" unlimited
check "results/ a file: exit status 1" test "$(cat "$out.status")" = 1
check "results/ a file: the message" test "$(cat "$out.stderr")" = "Cannot write results into $out/results/: Not a directory"
check "results/ a file: nothing created" test "$(cd "$out" && find . | sort | tr '\n' ' ')" = ". ./results "
if [ "$(id -u)" != 0 ]; then  # root writes anywhere
  out=$tmp/readonly
  mkdir -p "$out"
  chmod 555 "$out"
  run_status "$out" unlimited
  check "results/ cannot be made: exit status 1" test "$(cat "$out.status")" = 1
  check "results/ cannot be made: the message" test "$(cat "$out.stderr")" = "Cannot create folder $out/results/: Permission denied"
  chmod 755 "$out"
fi

[ "$fail" = 0 ] && echo "ok failure paths"
exit "$fail"
