#pragma once
// The half-day passes over all agents. Each walks the agents in ascending
// identifier order; that order fixes the sequence of random draws. The counts
// go to the run's statistics.

#include <cstdint>

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistics.h"
#include "steps/run_context.h"

// The infection draw of one exposure, and the counting of new illnesses and
// detections of an infected agent; an infection is noted in the record, if any.
void updateAgentState(Agent& agent, const Parameters& p, double P, uint32_t agroup,
                      Statistics& stats, TransmissionRecord* record = nullptr);

void simulateDaytime(const RunContext& run);
void simulateNighttime(const RunContext& run);
void simulateDaytimeWeekend(const RunContext& run);
// Steps and tests for detection every infected agent; with step_antivirals, also
// advances the antiviral courses as the plain weekday does.
void step_and_detect(const RunContext& run, bool step_antivirals = false);
void step_without_detection(const RunContext& run);

// Intervention-aware passes: the isolation factors apply to contributions and exposures.
void simulateDaytime_SD(const RunContext& run);
void simulateNighttime_SD(const RunContext& run);
void simulateDaytimeWeekend_SD(const RunContext& run);

// The end-of-day state counts of one agent (part of both nighttime passes).
void count_night_state(const Agent& agent, DailyStatistics& day);
