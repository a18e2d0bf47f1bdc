#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on its seed corpus. New inputs go to a
# scratch folder, so the committed corpus stays as it is.
#   run_fuzz.sh TARGET SEED_CORPUS SECONDS [libFuzzer options...]
set -euo pipefail
target=$1 seeds=$2 seconds=$3
shift 3
# A finding is kept where the script was started, and shown in the log.
artifacts=$PWD/
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rc=0
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts" "$@" "$scratch" "$seeds" || rc=$?
if [ "$rc" != 0 ]; then
  for f in "$artifacts"crash-* "$artifacts"leak-* "$artifacts"timeout-* "$artifacts"oom-*; do
    [ -f "$f" ] || continue
    echo "== $f"
    od -c "$f" | head -n 40
  done
fi
exit "$rc"
