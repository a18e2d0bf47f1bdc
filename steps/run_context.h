#pragma once
// The world one run simulates, handed to the half-day passes: the population
// and the parameters every run shares, the run's own records and statistics,
// and what helps it, its pass pool and its record of transmissions (each null
// when the run has none).

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistical_areas.h"
#include "model/statistics.h"

namespace parallel {
class PassPool;
}
class TransmissionRecord;

struct RunContext {
  agent_map_type& agents;
  Groups& groups;
  Agent::Stores& stores;
  const Parameters& p;
  Statistics& stats;
  parallel::PassPool* pool = nullptr;
  TransmissionRecord* record = nullptr;
};
