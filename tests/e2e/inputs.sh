#!/usr/bin/env bash
# Every input is read whole or refused with its place: the real binary on the
# committed region with one input file changed per case, its exact standard
# error line and exit status; what can be refused before the results folder is
# made leaves the output folder as it was; then the command-line entry points
# (--help, --version, --parameters, an unknown option, --check) and that none of
# them creates anything; last the paths as typed, each run writing where it was
# asked to.
#
# usage: inputs.sh BINARY REGION_DIR [SYNTH]
set -euo pipefail
shopt -s lastpipe  # the cases read their file from a pipe and count in this shell
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") region=$(cd "$2" && pwd) synth=${3:-}
tmp=$(mktemp -d /tmp/epiregion_inputs_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
asan=0
ldd "$bin" | grep libasan > /dev/null && asan=1  # all read: -q could fail the pipe
fail=0
n=0

# A fresh input folder: the region's files linked, FILE replaced by what stdin holds.
fresh() {  # $1: folder; $2: file to write from stdin ("" for none)
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir" "${dir}_out/results"
  local f
  for f in "$region"/*; do ln -s "$f" "$dir/"; done
  if [ -n "$2" ]; then
    rm -f "$dir/$2"
    cat > "$dir/$2"
  fi
}

# Runs the binary on the folder; leaves stdout, stderr and the status beside it.
run() {  # $1: folder; remaining: options
  local dir=$1
  shift
  set +e
  (cd "$tmp" && exec "$bin" -f "$dir/" -b "${dir}_out/" -d 2 "$@" > "$dir.stdout" 2> "$dir.stderr")
  echo $? > "$dir.status"
  set -e
}

# One case: the file as changed (stdin), the expected status and standard error,
# in which <in> stands for the input folder. "re:" makes the line an extended regex.
expect() {  # $1: name; $2: file; $3: status; $4: stderr line ("" for none); remaining: options
  local name=$1 file=$2 status=$3 line=$4
  shift 4
  n=$((n + 1))
  local dir=$tmp/c$n
  fresh "$dir" "$file"
  run "$dir" "$@"
  local got
  got=$(sed "s#$dir/#<in>#g" "$dir.stderr")
  local ok=1
  [ "$(cat "$dir.status")" = "$status" ] || ok=0
  if [[ $line == re:* ]]; then
    [ "$(wc -l < "$dir.stderr")" = 1 ] && grep -qxE "${line#re:}" <<< "$got" || ok=0
  else
    [ "$got" = "$line" ] || ok=0
  fi
  if [ "$ok" = 0 ]; then
    echo "FAIL $name: status $(cat "$dir.status") (want $status), stderr:"
    echo "$got" | head -n 5
    echo "  want: $line"
    fail=1
  fi
}

# The output folder as fresh() made it: a refusal before the start leaves it so.
untouched() {  # $1: folder
  [ "$(cd "${1}_out" && find . | sort)" = "$(printf '.\n./results')" ]
}
# As expect, and nothing is created.
expect_untouched() {
  local next=$tmp/c$((n + 1))
  expect "$@"
  untouched "$next" || { echo "FAIL $1: the output folder changed: $(cd "${next}_out" && find . | sort | tr "\n" " ")"; fail=1; }
}

pop=$region/population.dat
# --- missing and unreadable files, refused before anything is created
for f in SLA.dat CDinSLA.dat DZinSLA.dat WG.dat SCHOOLinDZ.dat population.dat SeedSLAs.dat; do
  n=$((n + 1))
  dir=$tmp/c$n
  fresh "$dir" ""
  rm "$dir/$f"
  run "$dir"
  got=$(sed "s#$dir/#<in>#g" "$dir.stderr")
  if [ "$got" != "Cannot read <in>$f: No such file or directory" ] || [ "$(cat "$dir.status")" != 1 ] ||
     ! untouched "$dir"; then
    echo "FAIL missing $f: $got; $(cd "${dir}_out" && find . | sort | tr '\n' ' ')"
    fail=1
  fi
done
n=$((n + 1))
dir=$tmp/c$n
fresh "$dir" ""
rm "$dir/population.dat"
mkdir "$dir/population.dat"
run "$dir"
[ "$(sed "s#$dir/#<in>#g" "$dir.stderr")" = "Cannot read <in>population.dat: Is a directory" ] && untouched "$dir" ||
  { echo "FAIL population.dat as a directory: $(cat "$dir.stderr")"; fail=1; }
if [ "$(id -u)" != 0 ]; then  # root reads any file
  n=$((n + 1))
  dir=$tmp/c$n
  fresh "$dir" WG.dat < "$region/WG.dat"
  chmod 000 "$dir/WG.dat"
  run "$dir"
  [ "$(sed "s#$dir/#<in>#g" "$dir.stderr")" = "Cannot read <in>WG.dat: Permission denied" ] ||
    { echo "FAIL unreadable WG.dat: $(cat "$dir.stderr")"; fail=1; }
fi

# --- tokens that are no value of their field
awk 'NR == 50 { $3 = $3 "x" } { print }' "$pop" | expect "stray letter" population.dat 1 \
  "<in>population.dat:50: household cluster '5x' is not a number"
awk 'NR == 2 { $1 = 70000 } { print }' "$pop" | expect "age group too wide" population.dat 1 \
  "<in>population.dat:2: age group '70000' is out of range (-32768 to 32767)"
awk 'NR == 3 { $1 = "4294967297" } { print }' "$pop" | expect "age group 2^32+1" population.dat 1 \
  "<in>population.dat:3: age group '4294967297' is out of range (-32768 to 32767)"
awk 'NR == 4 { $1 = 5 } { print }' "$pop" | expect "age group outside the bands" population.dat 1 \
  "<in>population.dat:4: age group 5 of record 3 is not 0 to 4"
awk 'NR == 5 { $2 = "18446744073709551616" } { print }' "$pop" | expect "identifier beyond 64 bits" \
  population.dat 1 "<in>population.dat:5: household '18446744073709551616' is too large (at most 18446744073709551615)"
awk 'NR == 6 { $2 = -3 } { print }' "$pop" | expect "negative household" population.dat 1 \
  "<in>population.dat:6: household '-3' is negative"
awk 'NR == 7 { $4 = "9223372036854775808" } { print }' "$pop" | expect "place of work beyond 63 bits" \
  population.dat 1 \
  "<in>population.dat:7: place of work '9223372036854775808' is out of range (-9223372036854775808 to 9223372036854775807)"
{ cat "$pop"; printf '3 1 1 0\n\n'; } | expect "record cut short" population.dat 1 \
  "<in>population.dat:6001: record cut short at the end of the file: no census district"
printf '' | expect "no agents" population.dat 1 "<in>population.dat holds no agents"
printf '\n \n' | expect "only blanks" population.dat 1 "<in>population.dat holds no agents"
printf '10000 1197\n10005 996.5\n' | expect "fraction" SLA.dat 1 \
  "<in>SLA.dat:2: second value '996.5' is not a whole number"
printf '10000 1197\n-10005 996\n' | expect "negative identifier" SLA.dat 1 \
  "<in>SLA.dat:2: SLA identifier '-10005' is negative"
sed '3s/.*/100003 82 4e3/' "$region/WG.dat" | expect "exponent" WG.dat 1 \
  "<in>WG.dat:3: workplace count '4e3' is not a whole number"
sed '3s/.*/100003 82 4294967296/' "$region/WG.dat" | expect "count beyond 32 bits" WG.dat 1 \
  "<in>WG.dat:3: workplace count '4294967296' is too large (at most 4294967295)"
sed '1s/.*/100001 18446744073709551615 2/' "$region/WG.dat" | expect "identifiers past 2^64" WG.dat 1 \
  "<in>WG.dat:1: workplaces 18446744073709551615 and the 1 after it go beyond 18446744073709551615"
printf '1000001 10000\n1000002 1e4\n' | expect "exponent in an identifier" CDinSLA.dat 1 \
  "<in>CDinSLA.dat:2: SLA '1e4' is not a whole number"
printf '10000 100001\n10005\n' | expect "cut short after one value" DZinSLA.dat 1 \
  "<in>DZinSLA.dat:2: record cut short at the end of the file: no destination zone"
printf '1 100001 186\n2 100002 x\n' | expect "school size" SCHOOLinDZ.dat 1 \
  "<in>SCHOOLinDZ.dat:2: school size 'x' is not a number"
printf '20000 10010 10015\n4294967296 10000\n' | expect "passengers beyond 32 bits" SeedSLAs.dat 1 \
  "<in>SeedSLAs.dat:2: passenger count '4294967296' is too large (at most 4294967295)"
printf '20000 10010 #10015\n' | expect "airport comment" SeedSLAs.dat 1 \
  "<in>SeedSLAs.dat:1: SLA '#10015' is not a number"
printf '20000 10010 77\n' | expect "unknown SLA keeps its text" SeedSLAs.dat 1 \
  "Unknown SLA in <in>SeedSLAs.dat: 77"
sed '2s/.*/999999 40 42/' "$region/WG.dat" | expect "workplaces in an unknown zone" WG.dat 1 \
  "<in>WG.dat:2: Unknown DZ: 999999"
printf '10000 100001\n10077 100002\n' | expect "zone in an unknown SLA" DZinSLA.dat 1 \
  "<in>DZinSLA.dat:2: Unknown SLA: 10077"
# A value too few on line 50: the record takes line 51's first value as its district.
awk 'NR == 50 { $0 = "3 9999 9999 0" } { print }' "$pop" | expect "record a value short" population.dat 1 \
  "<in>population.dat:51: Unknown census collection district: 1 (the record's values begin on line 50: a value too many or too few there?)"

# --- a group listed again: the first listing kept, a warning naming both lines
# (fatal under --strict); the same record again says nothing.
listed_again() {  # $1: name; $2: file; $3: line appended; $4: warning ("" for none); remaining: options
  { cat "$region/$2"; echo "$3"; } | expect "$1" "$2" "$([ -n "$4" ] && [ "${5:-}" = --strict ] && echo 1 || echo 0)" "$4" "${@:5}"
}
listed_again "district in another SLA" CDinSLA.dat "1000001 10005" \
  "<in>CDinSLA.dat:15: census district 1000001 listed again with SLA 10005; the first listing, line 1 with SLA 10000, is kept"
listed_again "district in another SLA, strict" CDinSLA.dat "1000001 10005" \
  "<in>CDinSLA.dat:15: census district 1000001 listed again with SLA 10005; the first listing, line 1 with SLA 10000, is kept" --strict
listed_again "district repeated" CDinSLA.dat "1000001 10000" "" --strict
listed_again "zone in another SLA" DZinSLA.dat "10005 100001" \
  "<in>DZinSLA.dat:5: destination zone 100001 listed again with SLA 10005; the first listing, line 1 with SLA 10000, is kept"
listed_again "school in another zone" SCHOOLinDZ.dat "1 100002 186" \
  "<in>SCHOOLinDZ.dat:5: school 1 listed again with destination zone 100002; the first listing, line 1 with destination zone 100001, is kept"
listed_again "SLA listed again" SLA.dat "10000 5" \
  "<in>SLA.dat:5: SLA 10000 listed again with second value 5; the first listing, line 1 with second value 1197, is kept"
listed_again "workplaces in two runs" WG.dat "100002 30 20" \
  "<in>WG.dat:5: workplace 30 is also in the run of line 1 (39 from 1 in destination zone 100001), which keeps it"
listed_again "workplace run repeated" WG.dat "100001 1 39" "" --strict
n=$((n + 1)); dir=$tmp/c$n
{ cat "$region/CDinSLA.dat"; echo "1000002 10010"; } | fresh "$dir" CDinSLA.dat
run "$dir" --check
{ [ "$(cat "$dir.status")" = 0 ] && grep -qx "warnings: 1" "$dir.stdout" &&
  grep -qx "  $dir/CDinSLA.dat:15: census district 1000002 listed again with SLA 10010; the first listing, line 2 with SLA 10000, is kept" "$dir.stdout"; } ||
  { echo "FAIL --check lists a group listed again: $(grep -A2 '^warnings' "$dir.stdout")"; fail=1; }

# --- airports that can infect nobody: one warning (fatal under --strict)
printf '' | expect "no airport" SeedSLAs.dat 0 \
  "Warning: <in>SeedSLAs.dat lists no airport; seeding through the airports will infect nobody"
printf '0 10000\n150\n' | expect "no airport with passengers and residents" SeedSLAs.dat 0 \
  "Warning: <in>SeedSLAs.dat lists no airport with both passengers and residents in its SLAs; seeding through the airports will infect nobody"
printf '0 10000\n150\n' | expect "no airport to infect, strict" SeedSLAs.dat 1 \
  "Warning: <in>SeedSLAs.dat lists no airport with both passengers and residents in its SLAs; seeding through the airports will infect nobody" --strict --check
n=$((n + 1)); dir=$tmp/c$n
printf '' | fresh "$dir" SeedSLAs.dat
run "$dir" --check
{ [ "$(cat "$dir.status")" = 0 ] && grep -qx "airports: 0" "$dir.stdout" &&
  grep -qx "  Warning: $dir/SeedSLAs.dat lists no airport; seeding through the airports will infect nobody" "$dir.stdout"; } ||
  { echo "FAIL --check lists the airports that infect nobody"; fail=1; }

printf '1908295144\n13780x\n' | expect_untouched "seed" loaded_seed.dat 1 \
  "<in>loaded_seed.dat:2: seed '13780x' is not a number"
printf '1 0\n' | expect_untouched "too few seeds" loaded_seed.dat 1 \
  "Seed file <in>loaded_seed.dat holds 2 seeds, but 3 runs were asked for." -r 3
# The real cause first: a folder that is not there is no seed count.
expect_untouched "missing input folder" "" 1 "Cannot read $tmp/nowhere/SLA.dat: No such file or directory" \
  -f "$tmp/nowhere/"
expect_untouched "runs beyond the seeds" "" 1 \
  "Seed file <in>loaded_seed.dat holds 5 seeds, but 4294967295 runs were asked for." -r -1
expect_untouched "more SLAs than the region has" "" 1 \
  "Cannot seed 4294967295 SLAs: the region has only 4 SLAs." -s -1 -a 0.01
expect_untouched "missing output folder" "" 1 \
  "Cannot write results into $tmp/nowhere/: No such file or directory" -b "$tmp/nowhere/"
[ ! -e "$tmp/nowhere" ] || { echo "FAIL missing output folder: $tmp/nowhere was made"; fail=1; }

# A sparse file of many gigabytes: nothing reserved for it, refused at its first word.
n=$((n + 1))
dir=$tmp/c$n
fresh "$dir" population.dat < /dev/null
truncate -s 20G "$dir/population.dat"
run "$dir"
[ "$(sed "s#$dir/#<in>#g" "$dir.stderr")" = \
  "<in>population.dat:1: age group '\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' is not a number" ] ||
  { echo "FAIL sparse population file: $(cat "$dir.stderr")"; fail=1; }
rm -f "$dir/population.dat"

# --- what is read as before: a byte-order mark, CRLF line ends
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$pop"; } | expect "mark and CRLF" population.dat 0 ""
{ printf '\xEF\xBB\xBF'; cat "$region/SeedSLAs.dat"; printf '\n\n'; } | expect "mark, blank lines" SeedSLAs.dat 0 ""

# A region of one agent at work and no school: the passes over empty kinds of group.
n=$((n + 1)); dir=$tmp/c$n
mkdir -p "$dir" "${dir}_out/results"
printf '1000001 10000\n' > "$dir/CDinSLA.dat"
printf '10000 100001\n' > "$dir/DZinSLA.dat"
: > "$dir/SCHOOLinDZ.dat"
printf '10000 1\n' > "$dir/SLA.dat"
printf '1 10000\n' > "$dir/SeedSLAs.dat"
printf '100001 1 1\n' > "$dir/WG.dat"
printf '3 1 1 1 1000001\n' > "$dir/population.dat"
printf '1\n' > "$dir/loaded_seed.dat"
run "$dir" -d 3
[ "$(cat "$dir.status")" = 0 ] && [ ! -s "$dir.stderr" ] ||
  { echo "FAIL region without schools: status $(cat "$dir.status"), $(head -n 2 "$dir.stderr")"; fail=1; }

# --- counts that cannot fit in memory are refused before allocating
sed '1s/.*/100001 1 4000000000/' "$region/WG.dat" | expect "workplaces beyond memory" WG.dat 1 \
  "re:<in>WG.dat:1: 4000000000 workplaces would take [0-9]+ MiB of memory; [0-9]+ MiB are available"
# Airport catchments beyond memory: counted first, refused at their line with
# next to nothing allocated (SLA 10010 has 2530 residents).
reps=$(awk '/^MemTotal:/ { printf "%d", $2 * 1024 / 4 / 2530 + 1000 }' /proc/meminfo)
if [ "$reps" -le 20000000 ]; then
  n=$((n + 1))
  dir=$tmp/c$n
  awk -v k="$reps" 'BEGIN { printf "5"; for (i = 0; i < k; i++) printf " 10010"; print "" }' |
    fresh "$dir" SeedSLAs.dat
  set +e
  (cd "$tmp" && exec /usr/bin/time -f %M -o "$dir.rss" "$bin" -f "$dir/" -b "${dir}_out/" -d 2 > /dev/null 2> "$dir.stderr")
  status=$?
  set -e
  grep -qxE "$dir/SeedSLAs.dat:1: [0-9]+ catchment entries would take [0-9]+ MiB of memory; [0-9]+ MiB are available" \
    "$dir.stderr" && [ "$status" = 1 ] && [ "$(tail -n 1 "$dir.rss")" -lt 1000000 ] ||
    { echo "FAIL airport catchments beyond memory: $(head -c 300 "$dir.stderr"), $(tail -n 1 "$dir.rss") KiB"; fail=1; }
else
  echo "skipped airport catchments beyond memory: the file would be too large for this machine's memory"
fi
# Sanitizer builds reserve more address space than the limit leaves.
if [ "$asan" = 0 ]; then
  n=$((n + 1))
  dir=$tmp/c$n
  awk 'BEGIN { printf "5"; for (i = 0; i < 200000; i++) printf " 10010"; print "" }' |
    fresh "$dir" SeedSLAs.dat
  set +e
  (ulimit -v 1000000 && cd "$tmp" && exec "$bin" -f "$dir/" -b "${dir}_out/" -d 2 > /dev/null 2> "$dir.stderr")
  status=$?
  set -e
  grep -qxE "$dir/SeedSLAs.dat:1: [0-9]+ catchment entries would take [0-9]+ MiB of memory; [0-9]+ MiB are available" \
    "$dir.stderr" && [ "$status" = 1 ] || { echo "FAIL airport catchment beyond memory: $(cat "$dir.stderr")"; fail=1; }
fi

# --- parameter files: warnings on standard error, --strict makes them fatal
for strict in "" --strict; do
  n=$((n + 1))
  dir=$tmp/c$n
  fresh "$dir" ""
  mkdir -p "$dir/SD_intervention_input"
  printf 'SD_intervention: yes\n' > "$dir/SD_intervention_input/SD_intervention_input.dat"
  run "$dir" $strict
  want="<in>SD_intervention_input/SD_intervention_input.dat:1: SD_intervention: value 'yes' does not begin with a number; 0 stored"
  [ "$(sed "s#$dir/#<in>#g" "$dir.stderr")" = "$want" ] && [ "$(cat "$dir.status")" = "$([ -n "$strict" ] && echo 1 || echo 0)" ] ||
    { echo "FAIL parameter warning ${strict:-(plain)}: $(cat "$dir.stderr")"; fail=1; }
done
# Arithmetic at the edges of the types: never wrapped, refused by name or run through.
param_case() {  # $1: name; $2: folder; $3: file; $4: text; $5: status; $6: stderr line; remaining: options
  n=$((n + 1))
  local dir=$tmp/c$n
  fresh "$dir" ""
  mkdir -p "$dir/$2"
  printf "$4" > "$dir/$2/$3"
  run "$dir" "${@:7}"
  local got
  got=$(sed "s#$dir/#<in>#g" "$dir.stderr")
  if [ "$got" != "$6" ] || [ "$(cat "$dir.status")" != "$5" ]; then
    echo "FAIL $1: status $(cat "$dir.status"), stderr: $got"
    echo "  want: $6"
    fail=1
  fi
}
# Courses that cannot be held are refused before any draw, by --check as by a run.
for opt in "" --check; do
  param_case "largest recovery bounds $opt" Parameter_input Parameter_input.dat \
    'recovery_period_low: 2147483647\nrecovery_period_hi: 2147483647\n' 1 \
    "Invalid disease parameters: latent_period (0), incubation_period_mu (1.644) with incubation_period_sig (0.363) and recovery_period_hi (2.14748e+09) are too long together: infections would last beyond 4294967295 half-day steps." $opt
  param_case "long latent period $opt" Parameter_input Parameter_input.dat \
    'latent_period: 2147483000\nrecovery_period_hi: 1000\n' 1 \
    "Invalid disease parameters: latent_period (2.14748e+09), incubation_period_mu (1.644) with incubation_period_sig (0.363) and recovery_period_hi (1000) are too long together: infections would last beyond 4294967295 half-day steps." $opt
  param_case "long incubation $opt" Parameter_input Parameter_input.dat 'incubation_period_mu: 21\n' 1 \
    "Invalid disease parameters: latent_period (0), incubation_period_mu (21) with incubation_period_sig (0.363) and recovery_period_hi (10) are too long together: infections would last beyond 4294967295 half-day steps." $opt
done
# A course of twenty million steps: agent 0's curve is one line, not a line a step.
param_case "long course" Parameter_input Parameter_input.dat \
  'recovery_period_low: 10000000\nrecovery_period_hi: 10000000\n' 0 ""
{ [ "$(stat -c %s "$tmp/c$n.stdout")" -lt 1000000 ] &&
  grep -qE '^titer: 200000[0-9]{2} steps, more than 10000, not listed: 0 up to step 0, rising to its peak at step [0-9]+, 0 again at step 200000[0-9]{2}$' "$tmp/c$n.stdout"; } ||
  { echo "FAIL long course: $(stat -c %s "$tmp/c$n.stdout") bytes of standard output"; fail=1; }
# A word of megabytes in a parameter file: shown cut, and read in linear time.
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
mkdir -p "$dir/SD_intervention_input"
awk 'BEGIN { w = "x"; while (length(w) < 2000000) w = w w; w = substr(w, 1, 2000000);
  print w ":"; print "duration_SD: 7" w }' > "$dir/SD_intervention_input/SD_intervention_input.dat"
x80=$(printf 'x%.0s' $(seq 80))
start=$(date +%s)
run "$dir"
want="<in>SD_intervention_input/SD_intervention_input.dat:1: unknown key '$x80...' of 2000001 bytes; ignored
<in>SD_intervention_input/SD_intervention_input.dat:2: duration_SD: value '7$(printf 'x%.0s' $(seq 79))...' read only in part; 7 stored"
[ "$(sed "s#$dir/#<in>#g" "$dir.stderr")" = "$want" ] && [ "$(cat "$dir.status")" = 0 ] &&
  [ $(($(date +%s) - start)) -lt 30 ] && ! grep -q "$x80$x80" "${dir}_out"/results/*/run.json ||
  { echo "FAIL long words: $(head -c 300 "$dir.stderr")"; fail=1; }
param_case "largest durations last to the end" SD_intervention_input SD_intervention_input.dat \
  'n_detected_SD_trigger: 0\nduration_SD: 2147483647\nSchool_closure: 1\nn_detected_SC_trigger: 0\nduration_SC: 2147483647\nCI_intervention: 1\nHQ_intervention: 1\nduration_HQ: 2147483647\n' \
  0 ""
# A file named on the command line is what was asked for: never the defaults.
for named in "-P Parameter_input" "-V Pharm_intervention_input" "-q SD_intervention_input"; do
  expect_untouched "named parameter file missing (${named% *})" "" 1 \
    "Cannot read <in>${named#* }/nothere.dat: No such file or directory" "${named% *}" nothere.dat
done
# Antivirals take two steps off a course shorter than two: it ends at once, never
# wrapped into a course that lasts the whole run.
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
mkdir -p "$dir/Parameter_input" "$dir/Pharm_intervention_input"
printf 'recovery_period_low: 0\nrecovery_period_hi: 1\nincubation_period_mu: 0\n' > "$dir/Parameter_input/Parameter_input.dat"
printf 'Pharm_intervention: 1\nn_vac_pre_epidemic_1: 0\nn_vac_pre_epidemic_2: 0\nGTAP: 1\nTAP: 1\nIntervention_delay: 0\n' \
  > "$dir/Pharm_intervention_input/pharm_intervention_input.dat"
run "$dir" -c 0.05 -d 10
prevalence=$(cut -d, -f2 "${dir}_out"/results/*/R0*/Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat | tr '\n' ' ')
[ "$(cat "$dir.status")" = 0 ] && [ ! -s "$dir.stderr" ] && [[ $prevalence == "254 59 2 0 0 "* ]] ||
  { echo "FAIL antivirals on a course below two steps: prevalence $prevalence"; fail=1; }
expect "arguments that are not options" "" 0 "Warning: ignored arguments that are not options: extra words" extra words
expect "arguments that are not options, strict" "" 1 "Warning: ignored arguments that are not options: extra" extra --strict

# Clock seeds: runs within one second still get distinct seeds, each recorded.
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
run "$dir" -u 0 -r 3
seeds=$(cat "${dir}_out"/results/*/saved_seed.dat)
{ [ "$(cat "$dir.status")" = 0 ] && [ "$(echo "$seeds" | wc -l)" = 3 ] && [ "$(echo "$seeds" | sort -u | wc -l)" = 3 ]; } ||
  { echo "FAIL clock seeds: $seeds"; fail=1; }

# --- the command line
nothing_created() {  # $1: folder
  [ -z "$(ls -A "${1}_out/results")" ]
}
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
run "$dir" --help
{ [ "$(cat "$dir.status")" = 0 ] && [ ! -s "$dir.stderr" ] && grep -q '^Usage: epiregion' "$dir.stdout" &&
  grep -q -- '--check' "$dir.stdout" && grep -q 'docs/guide.md' "$dir.stdout" && nothing_created "$dir"; } ||
  { echo "FAIL --help"; fail=1; }
[ "$("$bin" -h | head -n 1)" = "Usage: epiregion [OPTION]..." ] || { echo "FAIL -h"; fail=1; }
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
run "$dir" --version
{ [ "$(cat "$dir.status")" = 0 ] && grep -qxE 'epiregion [0-9]+\.[0-9]+\.[0-9]+' "$dir.stdout" &&
  grep -qxE 'commit [0-9a-z.-]+' "$dir.stdout" && nothing_created "$dir"; } || { echo "FAIL --version"; fail=1; }
# --parameters: the table, one line a parameter, from any folder and creating
# nothing; the files epiregion-synth writes hold exactly its file keys (the SLA
# lists as comments), each in its own file. Any other argument is refused.
mkdir "$tmp/table"
table() {  # options; leaves $tmp/table.{stdout,stderr,status}
  set +e
  (cd "$tmp/table" && exec "$bin" "$@" > "$tmp/table.stdout" 2> "$tmp/table.stderr")
  echo $? > "$tmp/table.status"
  set -e
}
table --parameters
tab=$'\t'
{ [ "$(cat "$tmp/table.status")" = 0 ] && [ ! -s "$tmp/table.stderr" ] &&
  [ "$(head -n 1 "$tmp/table.stdout")" = "source${tab}key${tab}kind${tab}default${tab}range" ] &&
  grep -qxF "option${tab}-p${tab}float${tab}0.08${tab}non-negative" "$tmp/table.stdout" &&
  grep -qxF "option${tab}-t${tab}float${tab}2.75${tab}non-negative" "$tmp/table.stdout" &&
  [ -z "$(awk -F '\t' 'NF != 5' "$tmp/table.stdout")" ] && [ -z "$(ls -A "$tmp/table")" ]; } ||
  { echo "FAIL --parameters: status $(cat "$tmp/table.status"), $(head -c 300 "$tmp/table.stderr" "$tmp/table.stdout")"
    fail=1; }
cp "$tmp/table.stdout" "$tmp/parameters.tsv"
if [ -n "$synth" ]; then
  "$synth" -n 200 -o "$tmp/synth" > /dev/null
  for file in general:Parameter_input/Parameter_input.dat \
      pharmaceutical:Pharm_intervention_input/pharm_intervention_input.dat \
      intervention:SD_intervention_input/SD_intervention_input.dat; do
    written=$(awk '$1 ~ /:$/ { print $1 } $1 == "#" && $3 == "<SLA" { print $2 }' "$tmp/synth/${file#*:}" | sort)
    listed=$(awk -F '\t' -v s="${file%%:*}" '$1 == s { print $2 }' "$tmp/parameters.tsv" | sort)
    { [ -n "$written" ] && [ "$written" = "$listed" ]; } ||
      { echo "FAIL --parameters against ${file#*:}:"; diff <(echo "$written") <(echo "$listed") | head; fail=1; }
  done
  # The presets set keys of their own file only.
  for preset in "$tmp"/synth/*_input/*.dat; do
    case $(basename "$(dirname "$preset")") in
      Parameter_input) source=general ;;
      Pharm_intervention_input) source=pharmaceutical ;;
      *) source=intervention ;;
    esac
    for key in $(awk '$1 ~ /:$/ { print $1 }' "$preset"); do
      awk -F '\t' -v s="$source" -v k="$key" '$1 == s && $2 == k { found = 1 } END { exit !found }' \
        "$tmp/parameters.tsv" || { echo "FAIL --parameters lacks $key of $preset"; fail=1; }
    done
  done
fi
for extra in "-r 2" "--help" "words"; do
  # shellcheck disable=SC2086
  table --parameters $extra
  { [ "$(cat "$tmp/table.status")" = 1 ] &&
    [ "$(cat "$tmp/table.stderr")" = "Option --parameters takes no other argument." ] &&
    [ -z "$(ls -A "$tmp/table")" ]; } ||
    { echo "FAIL --parameters $extra: status $(cat "$tmp/table.status"), $(cat "$tmp/table.stderr")"; fail=1; }
done
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
run "$dir" -x
{ [ "$(cat "$dir.status")" = 1 ] && [ "$(cat "$dir.stderr")" = "$bin: invalid option -- 'x'
Try 'epiregion --help'." ] && nothing_created "$dir"; } || { echo "FAIL unknown option: $(cat "$dir.stderr")"; fail=1; }
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
run "$dir" --runs
{ [ "$(cat "$dir.status")" = 1 ] && [ "$(tail -n 1 "$dir.stderr")" = "Try 'epiregion --help'." ] &&
  nothing_created "$dir"; } || { echo "FAIL missing value"; fail=1; }

# --check: the summary of the region, nothing created.
want=$(cat <<'EOF'
Region in <in>
agents: 6000
  age group 0 (0-4): 361
  age group 1 (5-18): 1072
  age group 2 (19-29): 814
  age group 3 (30-64): 2714
  age group 4 (65+): 1039
households: 2262
household clusters: 577
census districts: 14
SLAs: 4
destination zones: 4
workplaces: 203
schools: 4 with 24 grades and 54 classes
airports: 3
  20000 passengers a day, catchment of 3807 agents
  15000 passengers a day, catchment of 1197 agents
  0 passengers a day, catchment of 996 agents
seeds: 5 in loaded_seed.dat for 2 runs
parameters that differ from their defaults: 1
  duration_SD: 7
warnings: 2
  <in>SD_intervention_input/SD_intervention_input.dat:2: unknown key 'FoI_SD_comunity:'; did you mean 'FoI_SD_community:'?
  <in>SD_intervention_input/SD_intervention_input.dat:3: unknown key 'hq_intervention:'; did you mean 'HQ_intervention:'?
EOF
)
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
mkdir -p "$dir/SD_intervention_input"
printf 'duration_SD: 7\nFoI_SD_comunity: 0.2\nhq_intervention: 1\n' > "$dir/SD_intervention_input/SD_intervention_input.dat"
run "$dir" --check -r 2
got=$(sed -n '/^Region in /,$p' "$dir.stdout" | sed "s#$dir/#<in>#g")
{ [ "$(cat "$dir.status")" = 0 ] && [ "$got" = "$want" ] && nothing_created "$dir"; } ||
  { echo "FAIL --check summary:"; diff <(echo "$want") <(echo "$got") | head -n 20 || true; fail=1; }
# -p and -t are parameters: --check lists them with the files' (-p as read, in single precision).
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
run "$dir" --check -t 3 -p 0.1
got=$(sed -n '/^parameters that differ/,/^warnings/p' "$dir.stdout")
{ [ "$(cat "$dir.status")" = 0 ] && [ "$got" = "parameters that differ from their defaults: 2
  -p 0.1
  -t 3
warnings: 0" ] && nothing_created "$dir"; } || { echo "FAIL --check with -p and -t: $got"; fail=1; }
expect "--check with fewer seeds than runs" "" 1 \
  "Seed file <in>loaded_seed.dat holds 5 seeds, but 6 runs were asked for." --check -r 6
nothing_created "$tmp/c$n" || { echo "FAIL --check refused created something"; fail=1; }
expect "--check with more SLAs than the region has" "" 1 "Cannot seed 9 SLAs: the region has only 4 SLAs." \
  --check -a 0.5 -s 9
# From another folder, with no output folder at all: it writes nothing, so needs none.
mkdir "$tmp/elsewhere"
set +e
(cd "$tmp/elsewhere" && exec "$bin" --check -f "$region" > "$tmp/elsewhere.stdout" 2> "$tmp/elsewhere.stderr")
status=$?
set -e
{ [ "$status" = 0 ] && [ ! -s "$tmp/elsewhere.stderr" ] && grep -qx "Region in $region/" "$tmp/elsewhere.stdout" &&
  [ -z "$(ls -A "$tmp/elsewhere")" ]; } ||
  { echo "FAIL --check from another folder: status $status, $(cat "$tmp/elsewhere.stderr")"; fail=1; }
# Standard output that cannot be written is an error, as in a run.
if [ -w /dev/full ]; then
  for opt in --help --version --check --parameters; do
    set +e
    args=("$opt")
    [ "$opt" = --parameters ] || args+=(-f "$region/")  # it takes no other argument
    (cd "$tmp/elsewhere" && exec "$bin" "${args[@]}" > /dev/full 2> "$tmp/full.stderr")
    status=$?
    set -e
    [ "$status" = 1 ] && [ "$(cat "$tmp/full.stderr")" = "Could not write standard output: No space left on device" ] ||
      { echo "FAIL $opt on /dev/full: status $status, $(cat "$tmp/full.stderr")"; fail=1; }
  done
fi

# --- paths as typed: each case runs in its own folder p<k>, from the folder given,
# and must make one results folder, in the place given, holding what a run with
# plain paths writes. Paths are relative to the case folder.
digest() {  # every file of a results folder but its record, run folders without their time stamp
  (cd "$1" && find . -type f ! -name run.json | sort | while read -r f; do
    echo "${f%%_D*}/${f##*/}"
    cat "$f"
  done) | md5sum
}
path_case() {  # $1: name; $2: working folder; $3: results/ expected; $4: banner's output directory; rest: options
  local name=$1 cwd=$2 where=$3 banner=$4
  shift 4
  n=$((n + 1))
  local root=$tmp/p$n
  mkdir -p "$root/in" "$root/$cwd"
  ln -s "$region"/* "$root/in/"
  mkdir -p "$root/out" "$root/dotted.1/out" "$root/run_results"
  set +e
  (cd "$root/$cwd" && exec "$bin" -d 3 "$@" > "$root.stdout" 2> "$root.stderr")
  local status=$?
  set -e
  local made
  made=$(cd "$root" && find . -type d -path '*results/P*' -prune | sort)
  local ok=1
  [ "$status" = 0 ] && [ ! -s "$root.stderr" ] || ok=0
  [[ $made == "./$where"/P0-08_T2-75_D*_AP* ]] && [ "$(echo "$made" | wc -l)" = 1 ] || ok=0
  grep -qxF "	output directory: $banner" "$root.stdout" || ok=0
  [ "$ok" = 1 ] && [ "$(digest "$root/$made")" = "$reference" ] || ok=0
  if [ "$ok" = 0 ]; then
    echo "FAIL path $name: status $status, made '$made' (want ./$where/P...), stderr: $(head -n 3 "$root.stderr")"
    grep "output directory" "$root.stdout"
    fail=1
  fi
  rm -rf "$root"
}
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
run "$dir" -d 3
reference=$(digest "$(echo "${dir}_out"/results/P*)")
path_case "./out/" . out/results ./out/ -f in/ -b ./out/
path_case "../out/" in/sub out/results ../../out/ -f .. -b ../../out/
path_case "a folder with a dot" dotted.1 dotted.1/out/results "$tmp/p$((n + 1))/dotted.1/out/" \
  -f ../in -b "$tmp/p$((n + 1))/dotted.1/out/"
path_case "folders without their slash" . out/results out/ -f in -b out
path_case "a prefix of the output" . run_results run_ -f in/ -b run_
path_case "./ as output" out out/results ./ -f ../in -b ./
# A prefix of the file names: the region's files renamed in_L<name>; the population
# file's name then labels the folder (_Lpopulation).
n=$((n + 1))
root=$tmp/p$n
mkdir -p "$root/region" "$root/out"
for f in "$region"/*; do ln -s "$f" "$root/region/in_L$(basename "$f")"; done
set +e
(cd "$root" && exec "$bin" -d 3 -f region/in_L -b out > "$root.stdout" 2> "$root.stderr")
status=$?
set -e
made=$(echo "$root"/out/results/P*_AP_Lpopulation)
{ [ "$status" = 0 ] && [ -d "$made" ] && [ "$(digest "$made")" = "$reference" ] &&
  grep -qxF "	input directory: region/in_L" "$root.stdout"; } ||
  { echo "FAIL path prefix of the input files: status $status, $(head -n 3 "$root.stderr")"; fail=1; }

[ "$fail" = 0 ] && echo "ok inputs ($n cases)"
exit "$fail"
