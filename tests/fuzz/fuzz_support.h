#pragma once
// Shared set-up of the fuzz targets: the readers run in-process on files in a
// private temporary folder, a fatal input error throws instead of ending the
// process, and the console output is dropped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "population/create_population.h"

namespace fuzz {

// Thrown by the fatal handler: the reader refused the input in an orderly way.
struct Refused {};

// Once per process; returns the folder (with a trailing slash) the inputs go to.
const std::string& init();

// The reader's options: its school records go to that folder too.
const ReadOptions& read_options();

void write_file(const std::string& name, std::string_view data);

// Splits data at each separator into at most max_parts parts; missing parts are empty.
std::vector<std::string_view> split(std::string_view data, std::string_view separator, size_t max_parts);

// Reads the region in the folder as the program does; a refusal is a valid outcome.
void read_region();

// The number of workplaces WG.dat lists. Millions of them from one short line are
// valid input and only measure memory, so the targets skip such inputs.
uint64_t workplaces_listed();

// Writes the files named, in order, from data split at lines of "%%"; files
// beyond the last part are written empty.
void write_parts(std::string_view data, std::span<const char* const> names);

// A small valid region (geography, workplaces, schools, population) in the folder.
void write_small_region();

}  // namespace fuzz
