#!/usr/bin/env bash
# Every input is read whole or refused with its place: the real binary on the
# committed region with one input file changed per case, its exact standard
# error line and exit status; then the command-line entry points (--help,
# --version, an unknown option, --check) and that none of them creates anything.
#
# usage: inputs.sh BINARY REGION_DIR
set -euo pipefail
shopt -s lastpipe  # the cases read their file from a pipe and count in this shell
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") region=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/epiregion_inputs_XXXXXX)  # no "." in the path, as the folder names need
trap 'rm -rf "$tmp"' EXIT
asan=0
ldd "$bin" | grep -q libasan && asan=1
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

pop=$region/population.dat
# --- missing and unreadable files
for f in SLA.dat CDinSLA.dat DZinSLA.dat WG.dat SCHOOLinDZ.dat population.dat SeedSLAs.dat; do
  n=$((n + 1))
  dir=$tmp/c$n
  fresh "$dir" ""
  rm "$dir/$f"
  run "$dir"
  got=$(sed "s#$dir/#<in>#g" "$dir.stderr")
  if [ "$got" != "Cannot read <in>$f: No such file or directory" ] || [ "$(cat "$dir.status")" != 1 ]; then
    echo "FAIL missing $f: $got"
    fail=1
  fi
done
n=$((n + 1))
dir=$tmp/c$n
fresh "$dir" ""
rm "$dir/population.dat"
mkdir "$dir/population.dat"
run "$dir"
[ "$(sed "s#$dir/#<in>#g" "$dir.stderr")" = "Cannot read <in>population.dat: Is a directory" ] ||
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
printf '1908295144\n13780x\n' | expect "seed" loaded_seed.dat 1 "<in>loaded_seed.dat:2: seed '13780x' is not a number"
printf '1 0\n' | expect "too few seeds" loaded_seed.dat 1 \
  "Seed file <in>loaded_seed.dat holds 2 seeds, but 3 runs were asked for." -r 3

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
param_case() {  # $1: name; $2: folder; $3: file; $4: text; $5: status; $6: stderr line
  n=$((n + 1))
  local dir=$tmp/c$n
  fresh "$dir" ""
  mkdir -p "$dir/$2"
  printf "$4" > "$dir/$2/$3"
  run "$dir"
  local got
  got=$(sed "s#$dir/#<in>#g" "$dir.stderr")
  if [ "$got" != "$6" ] || [ "$(cat "$dir.status")" != "$5" ]; then
    echo "FAIL $1: status $(cat "$dir.status"), stderr: $got"
    echo "  want: $6"
    fail=1
  fi
}
param_case "largest recovery bounds" Parameter_input Parameter_input.dat \
  'recovery_period_low: 2147483647\nrecovery_period_hi: 2147483647\n' 1 \
  "Disease parameters give agent 0 a peak at 9.77363 and an end of infection at 4.29497e+09 half-day steps; both must lie in 0 to 4294967295: latent_period (0), the incubation period drawn from incubation_period_mu (1.644) and recovery_period_hi (2.14748e+09) are too long together."
param_case "largest durations last to the end" SD_intervention_input SD_intervention_input.dat \
  'n_detected_SD_trigger: 0\nduration_SD: 2147483647\nSchool_closure: 1\nn_detected_SC_trigger: 0\nduration_SC: 2147483647\nCI_intervention: 1\nHQ_intervention: 1\nduration_HQ: 2147483647\n' \
  0 ""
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
expect "named parameter file missing" "" 0 \
  "Warning: parameter file <in>Parameter_input/nothere.dat named on the command line does not exist; the defaults are used" \
  -P nothere.dat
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
warnings: 1
  <in>SD_intervention_input/SD_intervention_input.dat:2: unknown key 'FoI_SD_comunity:'; did you mean 'FoI_SD_community:'?
EOF
)
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
mkdir -p "$dir/SD_intervention_input"
printf 'duration_SD: 7\nFoI_SD_comunity: 0.2\n' > "$dir/SD_intervention_input/SD_intervention_input.dat"
run "$dir" --check -r 2
got=$(sed -n '/^Region in /,$p' "$dir.stdout" | sed "s#$dir/#<in>#g")
{ [ "$(cat "$dir.status")" = 0 ] && [ "$got" = "$want" ] && nothing_created "$dir"; } ||
  { echo "FAIL --check summary:"; diff <(echo "$want") <(echo "$got") | head -n 20; fail=1; }
expect "--check with fewer seeds than runs" "" 1 \
  "Seed file <in>loaded_seed.dat holds 5 seeds, but 6 runs were asked for." --check -r 6
nothing_created "$tmp/c$n" || { echo "FAIL --check refused created something"; fail=1; }
expect "--check with more SLAs than the region has" "" 1 "Cannot seed 9 SLAs: the region has only 4 SLAs." \
  --check -a 0.5 -s 9
n=$((n + 1)); dir=$tmp/c$n; fresh "$dir" ""
rmdir "${dir}_out/results"
run "$dir" --check
[ "$(cat "$dir.status")" = 1 ] && [ "$(cat "$dir.stderr")" = "Cannot create a results folder in ${dir}_out/results/: No such file or directory" ] ||
  { echo "FAIL --check without a results folder: $(cat "$dir.stderr")"; fail=1; }

[ "$fail" = 0 ] && echo "ok inputs ($n cases)"
exit "$fail"
