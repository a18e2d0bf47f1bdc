// The population file against a fixed small region.
#include <cstdint>
#include <string>

#include "population/create_population.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool region = (fuzz::write_small_region(), true);
  (void)region;
  const std::string& dir = fuzz::init();
  fuzz::write_file("population.dat", {reinterpret_cast<const char*>(data), size});
  try {
    agent_map_type agents;
    Groups groups;
    CreatePopulation::readPopulation(agents, groups, dir, dir + "population.dat");
  } catch (const fuzz::Refused&) {
  }
  return 0;
}
