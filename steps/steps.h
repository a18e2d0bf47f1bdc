#pragma once
// The half-day passes over all agents. Each walks the agents in ascending
// identifier order; that order fixes the sequence of random draws. The counts
// go to the run's statistics.

#include <cstdint>

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistics.h"

// The infection draw of one exposure, and the counting of new illnesses and
// detections of an infected agent.
void updateAgentState(Agent& agent, const Parameters& p, double P, uint32_t agroup,
                      Statistics& stats);

void simulateDaytime(agent_map_type& agents, const Parameters& p, Statistics& stats);
void simulateNighttime(agent_map_type& agents, const Parameters& p, Statistics& stats);
void simulateDaytimeWeekend(agent_map_type& agents, const Parameters& p, Statistics& stats);
// Steps and tests for detection every infected agent; with step_antivirals, also
// advances the antiviral courses as the plain weekday does.
void step_and_detect(agent_map_type& agents, const Parameters& p, Statistics& stats,
                     bool step_antivirals = false);
void step_without_detection(agent_map_type& agents);

// Intervention-aware passes: the isolation factors apply to contributions and exposures.
void simulateDaytime_SD(agent_map_type& agents, const Parameters& p, Statistics& stats);
void simulateNighttime_SD(agent_map_type& agents, const Parameters& p, Statistics& stats);
void simulateDaytimeWeekend_SD(agent_map_type& agents, const Parameters& p);

// The end-of-day state counts of one agent (part of both nighttime passes).
void count_night_state(const Agent& agent, DailyStatistics& day);
