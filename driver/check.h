#pragma once
// --check: reads every input and parameter file as a start would, prints a
// summary of the region and creates nothing.

#include "driver/settings.h"

// Returns the exit status: 0, or the process ends with status 1 on anything a
// real start would refuse.
int check_inputs(Settings& s);
