#!/bin/bash
# The measures travel as one value (interventions/measures.h): no pass or
# update takes a measure's switch as a bool of its own (`bool SD_flag`,
# `bool SC`) or its factors as doubles (`double FoI_SD_home`). Usage:
# measure_flags.sh SOURCE_DIR
set -u
cd "$1" || exit 2
# FILE FUNCTION, and why it may.
allowed=(
  # The distancing state's factor as the pooled passes' limits compare it: a
  # number the pass is given, not a measure's switch.
  "steps/steps.cpp distanced_factor"
)
status=0
while IFS=: read -r file line text; do
  for entry in "${allowed[@]}"; do
    [[ "$file" == "${entry%% *}" && "$text" == *"${entry#* }("* ]] && continue 2
  done
  echo "$file:$line: a measure's switch or factor passed alone; pass Measures or a MeasureSet:" \
    "$text"
  status=1
done < <(grep -HnE '\bbool +[A-Z]{2}(_flag)? *[,)]|\bdouble +FoI_[A-Za-z_]+ *[,)]' \
           model/*.h model/*.cpp steps/*.h steps/*.cpp interventions/*.h interventions/*.cpp \
           driver/*.h driver/*.cpp)
exit $status
