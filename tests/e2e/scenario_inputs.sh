# shellcheck shell=bash
# scenario_inputs REGION SCENARIO IN: fills the input folder IN with links to the
# region's files and the scenario's parameter files under their default names,
# and reads the scenario's options into the array `args`.
scenario_inputs() {
  local region=$1 scenario=$2 in=$3 f
  mkdir -p "$in"
  for f in "$region"/*; do ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$in"; done
  [ -f "$scenario/general.dat" ] && mkdir -p "$in/Parameter_input" && cp "$scenario/general.dat" "$in/Parameter_input/Parameter_input.dat"
  [ -f "$scenario/pharm.dat" ] && mkdir -p "$in/Pharm_intervention_input" && cp "$scenario/pharm.dat" "$in/Pharm_intervention_input/pharm_intervention_input.dat"
  [ -f "$scenario/sd.dat" ] && mkdir -p "$in/SD_intervention_input" && cp "$scenario/sd.dat" "$in/SD_intervention_input/SD_intervention_input.dat"
  args=()
  if [ -f "$scenario/args" ]; then read -r -a args < "$scenario/args"; fi
}
