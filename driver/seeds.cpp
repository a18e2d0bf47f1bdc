#include "driver/seeds.h"

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "driver/errors.h"
#include "driver/format.h"
#include "driver/random.h"
#include "population/number_reader.h"

std::vector<uint32_t> read_seed_file(const std::string& path, bool& opened) {
  std::vector<uint32_t> seeds;
  NumberReader in(path);
  opened = in.is_open();
  uint32_t s = 0;
  while (in.read(s)) seeds.push_back(s);
  return seeds;
}

void SeedFiles::start(const std::string& base_dir, const std::string& database_input, bool reuse,
                      uint32_t n_runs) {
  reuse_ = reuse;
  record_.open(base_dir + "/saved_seed.dat");
  const std::string path = database_input + "loaded_seed.dat";
  if (reuse) {
    bool opened = false;
    random_seed_ = read_seed_file(path, opened);
    if (!opened) std::cout << "File loaded_seed.dat does not exist." << std::endl;
    if (random_seed_.size() < n_runs || random_seed_.empty()) {
      fatal(fmt::cat("Seed file ", path, " holds ", random_seed_.size(), " seeds, but ", n_runs,
                     " runs were asked for."));
    }
    seed_ = random_seed_.front();
  } else {
    seed_ = static_cast<uint32_t>(std::time(nullptr));
  }
  rng::srand(seed_);
}

uint32_t SeedFiles::seed_run(uint32_t run) {
  if (reuse_) {
    seed_ = random_seed_.at(run);
  } else if (run > 0) {
    seed_ = static_cast<uint32_t>(std::time(nullptr));
  }
  std::cout << "Used random number seed: " << seed_ << std::endl;
  rng::srand(seed_);
  record_.line(fmt::cat(seed_));
  std::cout << "printing seed : " << seed_ << std::endl;
  rng::generator().seed(seed_ + 1);
  return seed_;
}
