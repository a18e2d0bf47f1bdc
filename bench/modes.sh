# shellcheck shell=bash
# The simulator's benchmark modes as parameter files, in one place so that every
# script measures the same configurations. Sourced, not run.
#   plain  every intervention off
#   sd+ci  social distancing triggered at 100 detected cases, and case isolation
#   all    every intervention: social distancing (trigger 100), school closure,
#          case isolation, home quarantine, and the pharmaceutical interventions
#          with both vaccines and antivirals. The vaccine budgets scale with the
#          region (priority vaccine: 5 % before the epidemic and 1 % a week;
#          general vaccine: 10 % before and 1 % a week), so that an epidemic still
#          happens; antivirals go to half the households and working groups of a
#          detected case (TAP) and half its census district (GTAP).
# Keys not written keep their defaults.

# usage: bench_mode_files MODE AGENTS INPUT_DIR
bench_mode_files() {
  local mode=$1 n=$2 input=$3
  local sd=$input/SD_intervention_input/SD_intervention_input.dat
  local pharm=$input/Pharm_intervention_input/pharm_intervention_input.dat
  mkdir -p "$(dirname "$sd")" "$(dirname "$pharm")"
  case $mode in
    plain)
      echo "SD_intervention: 0" > "$sd"
      echo "Pharm_intervention: 0" > "$pharm" ;;
    sd+ci)
      printf '%s\n' "SD_intervention: 1" "n_detected_SD_trigger: 100" "CI_intervention: 1" > "$sd"
      echo "Pharm_intervention: 0" > "$pharm" ;;
    all)
      printf '%s\n' "SD_intervention: 1" "n_detected_SD_trigger: 100" "School_closure: 1" \
        "CI_intervention: 1" "HQ_intervention: 1" > "$sd"
      printf '%s\n' "Pharm_intervention: 1" \
        "n_vac_pre_epidemic_1: $((n / 20))" "n_vac_per_week_1: $((n / 100))" \
        "n_vac_pre_epidemic_2: $((n / 10))" "n_vac_per_week_2: $((n / 100))" \
        "TAP: 0.5" "GTAP: 0.5" > "$pharm" ;;
    *) echo "unknown mode: $mode (plain, sd+ci, all)" >&2; return 1 ;;
  esac
}
