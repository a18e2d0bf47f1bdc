#pragma once
// The program: start-up, the runs and their days.

#include <string>
#include <vector>

#include "model/agent.h"
#include "model/statistical_areas.h"

// A region read once and shared by the executions started from it in-process
// (the Python module): the population, its groups, the stores of the first
// thread's runs and the warnings the reading gave.
struct LoadedRegion {
  agent_map_type agents;
  Groups groups;
  Agent::Stores stores;
  std::vector<std::string> warnings;
};
// Reads folder/population.dat with the simulator's reader; a refusal goes
// through fatal().
void read_region(LoadedRegion& region, const std::string& folder);

// With a region, its population is used instead of reading the one of the
// input folder (-f still names where the seeds, the airports and the
// parameter files are read).
int run_program(int argc, char** argv, LoadedRegion* region = nullptr);
