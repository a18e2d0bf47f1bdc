#!/usr/bin/env bash
# --quiet leaves every file as a full log's run writes it; --progress reports each
# run on standard error, in lines of a fixed form, without touching standard
# output; with neither, standard error stays empty when it is not a terminal.
#
# usage: console_options.sh BINARY REGION_DIR
set -euo pipefail
bin=$1 region=$2
tmp=$(mktemp -d /tmp/epiregion_console_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

run() {  # $1: name, then options; leaves $tmp/$1/{stdout,stderr,results}
  local name=$1; shift
  mkdir -p "$tmp/$name/out/results"
  "$bin" -f "$region/" -b "$tmp/$name/out/" -c 0.002 -d 20 -r 2 "$@" \
    > "$tmp/$name/stdout" 2> "$tmp/$name/stderr" || fail "$name: exit status $?"
  mv "$tmp/$name/out/results/"* "$tmp/$name/results"
  for d in "$tmp/$name/results"/R*; do mv "$d" "${d%_D*}"; done
}
normal() { sed -E -e "s#$tmp/[a-z]+/#<dir>/#g" -e 's#_D[0-9_-]+#_D<stamp>#g' -e 's#^Time taken: .*#Time taken#' "$1"; }

run plain
run quiet --quiet
run progress --progress

diff -r -x run.json "$tmp/plain/results" "$tmp/quiet/results" > /dev/null || fail "--quiet changed the files"
diff -r -x run.json "$tmp/plain/results" "$tmp/progress/results" > /dev/null || fail "--progress changed the files"
[ -s "$tmp/plain/stderr" ] && fail "standard error not empty without --progress"
[ -s "$tmp/quiet/stderr" ] && fail "standard error not empty with --quiet alone"
[ "$(wc -l < "$tmp/quiet/stdout")" -eq 15 ] || fail "--quiet: expected 15 lines, got: $(cat "$tmp/quiet/stdout")"
cmp -s <(normal "$tmp/plain/stdout") <(normal "$tmp/progress/stdout") || fail "--progress changed standard output"
pattern='^run [12] of 2, day [0-9]+ of 19, infected [0-9]+, elapsed [0-9hms]+(, about [0-9hms]+ left)?$'
if grep -Evq "$pattern" "$tmp/progress/stderr"; then
  fail "progress lines not of the form expected: $(grep -Ev "$pattern" "$tmp/progress/stderr" | head -3)"
fi
for r in 1 2; do
  grep -q "^run $r of 2, day 19 of 19, " "$tmp/progress/stderr" || fail "no final progress line of run $r"
done
# On a terminal the line comes unasked and is redrawn in place.
if command -v script > /dev/null; then
  mkdir -p "$tmp/tty/out/results"
  script -qec "'$bin' -f '$region/' -b '$tmp/tty/out/' -c 0.002 -d 20 -r 2 --quiet > /dev/null" \
    "$tmp/tty/typescript" > /dev/null || fail "on a terminal: exit status $?"
  grep -q $'\rrun 2 of 2, day 19 of 19, ' "$tmp/tty/typescript" || fail "no progress line on a terminal"
fi
# Two named scenarios started in the same second into one output folder each
# get their folder; without a name the second would find the first's.
mkdir -p "$tmp/named/out/results"
for label in base school-closure; do
  "$bin" -f "$region/" -b "$tmp/named/out/" -c 0.002 -d 3 --quiet --name "$label" \
    > "$tmp/named/$label.stdout" 2>&1 &
done
for job in $(jobs -p); do wait "$job" || fail "named scenarios at once: exit status $?"; done
for label in base school-closure; do
  ls -d "$tmp/named/out/results/"*"_PP0-002_$label" > /dev/null 2>&1 || fail "no results folder for --name $label"
  grep -q "\"name\": \"$label\"" "$tmp/named/out/results/"*"_$label/run.json" || fail "run.json lacks name $label"
done
echo "ok console options"
