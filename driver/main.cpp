#include <exception>
#include <iostream>
#include <new>

#include "base/errors.h"
#include "base/out_file.h"
#include "driver/simulation.h"

// A region too large for the machine, or a lookup that finds nothing, ends in one
// line and status 1 rather than an abort; every output line is already flushed.
// Both go through fatal(), so that the run record says why.
int main(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  take_over_standard_output();
  try {
    return run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal("Out of memory: the region and its runs do not fit in this machine's memory.");
  } catch (const std::exception& e) {
    fatal(std::string("Internal error: ") + e.what());
  }
}
