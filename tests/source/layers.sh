#!/bin/bash
# Each folder includes only from itself and the folders below it, so no
# dependency runs back up: base < model < population, seeding; model < steps
# < interventions (which share a run's pass pool) < driver. Usage: layers.sh SOURCE_DIR
set -u
cd "$1" || exit 2
declare -A allowed=(
  [base]="base"
  [model]="base model"
  [population]="base model population"
  [seeding]="base model population seeding"
  [steps]="base model steps"
  [interventions]="base model steps interventions"
)
status=0
for dir in "${!allowed[@]}"; do
  while IFS=: read -r file line text; do
    target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
    if [[ " ${allowed[$dir]} " != *" $target "* ]]; then
      echo "$file:$line: $dir/ must not include $target/: $text"
      status=1
    fi
  done < <(grep -Hn '^#include "[^"]*/' "$dir"/*.h "$dir"/*.cpp)
done
exit $status
