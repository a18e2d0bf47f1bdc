#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on its seed corpus. New inputs go to a
# scratch folder, so the committed corpus stays as it is.
#   run_fuzz.sh TARGET SEED_CORPUS SECONDS [libFuzzer options...]
set -euo pipefail
target=$1 seeds=$2 seconds=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@" "$scratch" "$seeds"
