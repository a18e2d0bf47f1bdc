#pragma once
// Seeds of the runs: read from the seed input file or taken from the clock, and
// recorded one line per run so that a results folder can be replayed.

#include <cstdint>
#include <string>
#include <vector>

#include "base/out_file.h"

class SeedFiles {
 public:
  // Start-up: creates the record file and reads the input seeds. With reuse on, a
  // missing, empty or short seed file ends the process with status 1.
  void start(const std::string& base_dir, const std::string& database_input, bool reuse, uint32_t n_runs);
  // The two halves: the seeds are read before the results folder is made, so
  // that a refusal leaves nothing behind; the record is made in it.
  void read(const std::string& database_input, bool reuse, uint32_t n_runs);
  void open_record(const std::string& base_dir);
  // Chooses, prints and records the seed of a run and re-seeds both streams.
  uint32_t seed_run(uint32_t run);
  // The two halves: the choice, recorded (called in run order), and the message
  // with the seeding of this thread's streams.
  uint32_t choose(uint32_t run);
  void announce(uint32_t seed);
  // The record as if only runs 0..n-1 had been chosen: runs past a refusal that
  // started on other threads are dropped.
  void keep_first(uint32_t n);
  void close() { record_.close(); }
  uint32_t current() const { return seed_; }
  const std::vector<uint32_t>& seeds() const { return random_seed_; }

 private:
  OutFile record_;
  std::vector<uint32_t> random_seed_;
  std::vector<uint32_t> chosen_;  // as recorded, in run order
  uint32_t seed_ = 0;
  bool reuse_ = true;
};

// The clock seed of a run after one seeded with previous: the clock reading, or one
// more than previous when the clock has not moved past it.
uint32_t next_clock_seed(uint32_t previous, uint32_t clock);

// Every seed of the file; a token that is no 32-bit seed ends the process with
// its place. A missing file (or a directory) gives none, with opened false.
std::vector<uint32_t> read_seed_file(const std::string& path, bool& opened);
