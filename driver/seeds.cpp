/*
 * Picks the random seed of each run, records it and seeds the random streams with it. Seeds come
 * from an input file, checked against the number of runs, or from the clock. read must come before
 * choose, which takes over its list or first clock value, and open_record before the first choice
 * is written.
 */
#include "driver/seeds.h"

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "base/errors.h"
#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "population/number_reader.h"

std::vector<uint32_t> read_seed_file(const std::string& path, bool& opened) {
  std::vector<uint32_t> seeds;
  NumberReader in(path);
  opened = in.is_open();
  while (in.more()) seeds.push_back(static_cast<uint32_t>(in.read_unsigned("seed", UINT32_MAX)));
  return seeds;
}

// With previous 1000, a clock at 1000 or 990 gives 1001, and a clock at 1005 gives 1005.
uint32_t next_clock_seed(uint32_t previous, uint32_t clock) {
  // Seeds of one execution rise, so none repeats before the 32-bit range wraps.
  return clock > previous ? clock : previous + 1;
}

void SeedFiles::start(const std::string& base_dir, const std::string& database_input, bool reuse,
                      uint32_t n_runs) {
  open_record(base_dir);
  read(database_input, reuse, n_runs);
}

void SeedFiles::open_record(const std::string& base_dir) {
  record_.open(base_dir + "/saved_seed.dat");
}

void SeedFiles::read(const std::string& database_input, bool reuse, uint32_t n_runs) {
  reuse_ = reuse;
  const std::string path = database_input + "loaded_seed.dat";
  if (reuse) {
    bool opened = false;
    random_seed_ = read_seed_file(path, opened);
    if (!opened) runlog::out() << "File loaded_seed.dat does not exist." << std::endl;
    // The second test matters when n_runs is 0: an empty list passes the first, yet front() below
    // needs an element.
    if (random_seed_.size() < n_runs || random_seed_.empty()) {
      fatal(fmt::cat("Seed file ", path, " holds ", random_seed_.size(), " seeds, but ", n_runs,
                     " runs were asked for."));
    }
    seed_ = random_seed_.front();
  } else {
    seed_ = static_cast<uint32_t>(std::time(nullptr));
  }
}

uint32_t SeedFiles::choose(uint32_t run) {
  if (reuse_) {
    seed_ = random_seed_.at(run);
  } else if (run > 0) {
    // Runs started within one second would otherwise be copies of each other;
    // every seed is recorded, so each run stays repeatable.
    seed_ = next_clock_seed(seed_, static_cast<uint32_t>(std::time(nullptr)));
  }
  record_.line(fmt::cat(seed_));
  chosen_.push_back(seed_);
  return seed_;
}

// The record is rewritten from chosen_: with seeds 7, 8, 9 and n = 2, it is reopened and given 7
// and 8.
void SeedFiles::keep_first(uint32_t n) {
  if (n >= chosen_.size() || !record_.ok()) return;
  chosen_.resize(n);
  const std::string path = record_.path();
  record_.open(path);
  for (uint32_t seed : chosen_) record_.line(fmt::cat(seed));
}

void SeedFiles::announce(uint32_t seed) {
  runlog::out() << "Used random number seed: " << seed << std::endl;
  rng::srand(seed);
  runlog::out() << "printing seed : " << seed << std::endl;
  // The second stream starts one higher, so the two never share a seed; 4294967295 wraps to 0.
  rng::generator().seed(seed + 1);
}

uint32_t SeedFiles::seed_run(uint32_t run) {
  const uint32_t seed = choose(run);
  announce(seed);
  return seed;
}
