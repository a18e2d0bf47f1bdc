# shellcheck shell=bash
# The parameter files of the benchmark modes, sourced by the bench scripts.
#
# bench_mode_files MODE AGENTS INPUT_DIR writes INPUT_DIR/SD_intervention_input/
# SD_intervention_input.dat and INPUT_DIR/Pharm_intervention_input/
# pharm_intervention_input.dat for MODE:
#   plain  social distancing and pharmaceutical interventions off
#   sd+ci  social distancing (trigger 100) and case isolation
#   all    every intervention: social distancing and school closure (trigger 100
#          each), case isolation, home quarantine, both vaccines and both
#          antiviral policies. The vaccine budgets are scaled to the region (1 %
#          and 2 % before the epidemic, 1 % a week each after), where the
#          defaults would vaccinate the whole of a small one.
bench_mode_files() {
  local mode=$1 n=$2 input=$3
  local sd=$input/SD_intervention_input pharm=$input/Pharm_intervention_input
  mkdir -p "$sd" "$pharm"
  case $mode in
    plain)
      echo "SD_intervention: 0" > "$sd/SD_intervention_input.dat"
      echo "Pharm_intervention: 0" > "$pharm/pharm_intervention_input.dat" ;;
    sd+ci)
      printf '%s\n' "SD_intervention: 1" "n_detected_SD_trigger: 100" "CI_intervention: 1" \
        > "$sd/SD_intervention_input.dat"
      echo "Pharm_intervention: 0" > "$pharm/pharm_intervention_input.dat" ;;
    all)
      printf '%s\n' "SD_intervention: 1" "n_detected_SD_trigger: 100" "CI_intervention: 1" \
        "HQ_intervention: 1" "School_closure: 1" "n_detected_SC_trigger: 100" \
        > "$sd/SD_intervention_input.dat"
      printf '%s\n' "Pharm_intervention: 1" "n_vac_pre_epidemic_1: $((n / 100))" \
        "n_vac_pre_epidemic_2: $((n / 50))" "n_vac_per_week_1: $((n / 100))" \
        "n_vac_per_week_2: $((n / 100))" "GTAP: 0.5" "TAP: 0.5" \
        > "$pharm/pharm_intervention_input.dat" ;;
    *) echo "unknown mode $mode" >&2; return 1 ;;
  esac
}
