// The geography, workplace, school and population files together. The input
// holds the six files in order, separated by lines of "%%".
#include <cstdint>
#include <string>

#include "population/create_population.h"
#include "population/number_reader.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kFiles[] = {"SLA.dat", "CDinSLA.dat", "DZinSLA.dat", "WG.dat", "SCHOOLinDZ.dat", "population.dat"};

// Millions of workplaces from one short line are valid, and only measure memory.
bool workplaces_within(uint64_t limit) {
  NumberReader in(fuzz::init() + "WG.dat");
  uint64_t dz = 0, first = 0, total = 0;
  uint32_t count = 0;
  while (in.read(dz) && in.read(first) && in.read(count)) {
    total += count;
    if (total > limit) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::init();
  const auto parts = fuzz::split({reinterpret_cast<const char*>(data), size}, "\n%%\n", 6);
  for (size_t i = 0; i < 6; ++i) fuzz::write_file(kFiles[i], parts[i]);
  if (!workplaces_within(100000)) return 0;
  try {
    agent_map_type agents;
    Groups groups;
    CreatePopulation::readPopulation(agents, groups, dir, dir + "population.dat");
  } catch (const fuzz::Refused&) {
  }
  return 0;
}
