#pragma once
// What a start can refuse before it creates anything, and --check: reads every
// input and parameter file as a start would, prints a summary of the region and
// creates nothing.

#include "driver/seeds.h"
#include "driver/settings.h"

// Ends the process with one line and status 1, in this order, on: a parameter
// file named on the command line that cannot be read; a required input file
// that cannot be read; too few seeds for the runs (read into `seeds`); a seeding
// that asks for more than the region holds, where that is known without reading
// the population.
void refuse_before_start(const Settings& s, SeedFiles& seeds);

// The output folder must exist (in the prefix form, <prefix>results/ must);
// ends the process with one line naming it otherwise. True when results/ is
// missing in it and is to be made.
bool check_output_folder(const Settings& s);

// Returns the exit status: 0, or the process ends with status 1 on anything a
// real start would refuse.
int check_inputs(Settings& s);
