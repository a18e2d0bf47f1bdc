// The population file against a fixed small region.
#include <cstdint>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool region = (fuzz::write_small_region(), true);
  (void)region;
  fuzz::write_file("population.dat", {reinterpret_cast<const char*>(data), size});
  fuzz::read_region();
  return 0;
}
