#include <exception>
#include <iostream>
#include <new>

#include "driver/simulation.h"

// A region too large for the machine, or a lookup that finds nothing, ends in one
// line and status 1 rather than an abort; every output line is already flushed.
int main(int argc, char** argv) {
  try {
    return run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "Out of memory: the region and its runs do not fit in this machine's memory." << std::endl;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "Internal error: " << e.what() << std::endl;
  }
  return 1;
}
