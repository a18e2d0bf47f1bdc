// Synthetic region generator: writes a complete, self-consistent input
// directory for a region of N agents.
#pragma once

#include <cstdint>
#include <string>

namespace synth {

inline constexpr uint64_t kMaxAgents = 100'000'000;

struct SynthOptions {
  uint64_t agents = 100000;
  uint32_t slas = 0;  // 0 = about one per 8,000 agents
  uint32_t seed = 1;
  std::string out;
  bool force = false;  // replace a folder that already holds files
};

struct SynthStats {
  uint64_t agents = 0;
  uint64_t households = 0;
  uint64_t clusters = 0;
  uint64_t cds = 0;
  uint64_t dzs = 0;
  uint64_t slas = 0;
  uint64_t workplaces = 0;
  uint64_t schools = 0;
  uint64_t workers = 0;  // agents with a workplace
  uint64_t pupils = 0;   // children attending a school
  uint64_t staff = 0;    // adults working at a school
};

// Number of SLAs used when options.slas is 0.
uint32_t auto_slas(uint64_t agents);

// Writes the region into a new temporary folder beside `out` and renames it
// into place, so that `out` is either left as it was or holds the whole region.
// Returns 0 on success; otherwise 1 with a one-line message in `error`.
int write_region(const SynthOptions& options, std::string& error, SynthStats* stats = nullptr);

// Command-line entry point; returns the process exit status.
int synth_main(int argc, char** argv);

}  // namespace synth
