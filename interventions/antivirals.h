#pragma once
// Daily antiviral distribution around the day's detected cases (GTAP by census
// district, TAP by household and working group).

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistics.h"

// Prints the day's doses from `day`.
void dynamic_intervention(agent_map_type& agents, const Parameters& p, const DailyStatistics& day);
