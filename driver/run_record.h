#pragma once
// run.json beside config.dat: how a results folder was made (program, command
// line, settings, parameters, population, warnings, runs) and whether it is
// complete. Rewritten whole at each stage, so that it always parses; a folder
// whose record still says "running" was killed without warning.

#include <cstdint>
#include <string>

#include "base/parameters.h"
#include "driver/settings.h"
#include "model/agent.h"
#include "model/statistical_areas.h"

namespace run_record {

// Once the results folder exists: status "running". Fatal errors from here on
// are recorded as the failure's reason.
void start(const Settings& s, int argc, char** argv);
void population_read(const agent_map_type& agents, const Groups& groups);
void parameters_read(const Parameters& p);
void run_started(uint32_t run, uint32_t seed, const std::string& folder);
// Runs may report from several threads at once; each names itself.
void day_ended(uint32_t run, uint32_t days_simulated);
void run_ended(uint32_t run);
// A run past a refusal, started on another thread: as if it had never started.
void run_dropped(uint32_t run);

void complete();
void failed(const std::string& reason);
void interrupted(int sig);

// The end of an execution: standard output and the output files are checked,
// the record says complete or failed, and the exit status is returned.
int finish_execution();
// The end of an execution that made no results folder (--help, --version,
// --check): a failed write to standard output is one line and status 1.
int finish_without_record(int status);

// The record's text as it would be written now (for tests).
std::string text();
// Forgets everything (for tests).
void reset();

}  // namespace run_record
