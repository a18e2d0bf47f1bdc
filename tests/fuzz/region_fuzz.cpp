// The geography, workplace, school and population files together. The input
// holds the six files in order, separated by lines of "%%".
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"

namespace {
const char* const kFiles[] = {"SLA.dat", "CDinSLA.dat", "DZinSLA.dat", "WG.dat", "SCHOOLinDZ.dat", "population.dat"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_parts({reinterpret_cast<const char*>(data), size}, kFiles);
  if (fuzz::workplaces_listed() > 100000) return 0;
  fuzz::read_region();
  return 0;
}
