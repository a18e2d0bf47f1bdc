#!/usr/bin/env bash
# With every isolation factor 1.0 the intervention branch must give, in
# distribution, the epidemic of the plain branch, weekends included (on both
# nobody is exposed by day on a weekend day; the earlier rule, which added the
# infected's home and community contributions once more, gave 38 % more
# infections over these two weeks); a factor below 1 applied in any one setting
# must show. Each case runs 40 seeds on the committed region and compares the
# mean number infected by the end of day 14.
#
# usage: intervention_equivalence.sh BINARY REGION_DIR
set -euo pipefail
bin=$1 region=$(cd "$2" && pwd)
tmp=$(mktemp -d /tmp/epiregion_equiv_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
seq 1000 1039 > "$tmp/seeds"

mean_infected() {  # name, then lines of the intervention parameter file
  local name=$1; shift
  local in=$tmp/$name/in/ out=$tmp/$name/out/
  mkdir -p "$in/SD_intervention_input" "$in/Pharm_intervention_input" "$out/results"
  for f in "$region"/*.dat; do ln -s "$f" "$in"; done
  rm "$in/loaded_seed.dat"; cp "$tmp/seeds" "$in/loaded_seed.dat"
  printf '%s\n' "$@" > "$in/SD_intervention_input/SD_intervention_input.dat"
  echo "Pharm_intervention: 0" > "$in/Pharm_intervention_input/pharm_intervention_input.dat"
  (cd "$tmp/$name" && "$bin" -f "$in" -b "$out" -r 40 -d 15 -c 0.03 > log 2>&1)
  # infections of days 1 to 14, averaged over runs
  awk -F, 'FNR == 1 { runs++ } { s += $1 } END { printf "%.2f\n", s / runs }' \
    "$out"/results/*/R*/Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat
}

plain=$(mean_infected plain "SD_intervention: 0")
# Social distancing from day 2 for everyone, with factors 1: the branch alone.
ones=$(mean_infected ones "SD_intervention: 1" "n_detected_SD_trigger: 0" "compliance_rate_SD: 1" \
  "FoI_SD_community: 1" "FoI_SD_work: 1" "FoI_SD_home: 1")
status=0
check() {  # label value expectation(same|lower)
  local verdict
  verdict=$(awk -v p="$plain" -v v="$2" -v want="$3" 'BEGIN {
    rel = (v - p) / p
    if (want == "same") print (rel > -0.05 && rel < 0.05) ? "ok" : "FAIL"
    else print (rel < -0.1) ? "ok" : "FAIL" }')
  echo "$verdict $1: mean infected $2 against $plain without interventions (expected $3)"
  [ "$verdict" = ok ] || status=1
}
check "factors 1.0" "$ones" same
for setting in community work home; do
  v=$(mean_infected "low_$setting" "SD_intervention: 1" "n_detected_SD_trigger: 0" "compliance_rate_SD: 1" \
    "FoI_SD_community: 1" "FoI_SD_work: 1" "FoI_SD_home: 1" "FoI_SD_$setting: 0.2")
  check "FoI_SD_$setting 0.2" "$v" lower
done
exit "$status"
