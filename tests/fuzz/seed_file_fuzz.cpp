// The seed input file, read alone and at start-up with reuse on.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/seeds.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::init();
  fuzz::write_file("loaded_seed.dat", {reinterpret_cast<const char*>(data), size});
  bool opened = false;
  std::vector<uint32_t> seeds;
  try {
    seeds = read_seed_file(dir + "loaded_seed.dat", opened);
  } catch (const fuzz::Refused&) {
    return 0;  // a word that is no seed, named with its line
  }
  const uint32_t runs = size == 0 ? 1 : 1 + data[0] % 8;
  try {
    SeedFiles files;
    files.start(dir, dir, true, runs);
    for (uint32_t run = 0; run < runs; ++run) {
      if (files.seed_run(run) != seeds.at(run)) __builtin_trap();
    }
    files.close();
  } catch (const fuzz::Refused&) {
    if (seeds.size() >= runs) __builtin_trap();  // enough seeds were there
  }
  return 0;
}
