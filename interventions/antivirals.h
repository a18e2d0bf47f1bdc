#pragma once
// Daily antiviral distribution around the day's detected cases (GTAP by census
// district, TAP by household and working group).

#include "model/agent.h"

void dynamic_intervention(agent_map_type& agents);
