#pragma once
// The files of a run: one table entry per file, with its name, its header row and
// what it writes each day. They only read the counters the passes raise, so
// writing them draws nothing. Every line is flushed as it is written.
//
// A counter's own file is its entry in the registry in model/statistics.h; the
// table in series_files.cpp holds the files that combine counters.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/out_file.h"
#include "model/enums.h"
#include "model/statistical_areas.h"
#include "model/statistics.h"

// What a day's lines are made from.
struct SeriesDay {
  uint32_t day;
  uint64_t airport_infections;  // today's
  const Statistics& stats;
  const sla_map_type& slas;
  // The infections by setting before today, for today's share of the run totals.
  const std::array<uint64_t, 8>& group_before;
};

// When a file gets its lines.
enum class Cadence {
  Daily,
  WhileIsolating,  // daily, under case isolation or home quarantine
  Seeding,         // daily, with a line for the seeding first
  Events,          // as the events happen
};

struct Series {
  std::string file;    // in the run folder
  const char* header;  // the first row, or nullptr
  Cadence cadence;
  // Appends the day's lines, each with its line end.
  void (*write)(const SeriesDay& day, std::string& out);
};

class SeriesFiles {
 public:
  SeriesFiles();
  void open(const std::string& run_dir);
  // Day 0: the infections of the initial seeding, before the first day.
  void write_seeding(SeedType type, const SlaCounts& seeded_by_sla, const sla_map_type& slas);
  // The day's lines, after the day's counts are complete.
  void write_day(uint32_t day, uint64_t airport_infections, const Statistics& stats,
                 const sla_map_type& slas, bool isolating);
  // One line of events.csv; amount and total are left empty when they mean nothing.
  void event(uint32_t day, const char* kind, std::optional<int64_t> amount = std::nullopt,
             std::optional<int64_t> total = std::nullopt);
  void close();
  // The files in the order they are opened and written.
  std::vector<std::string> names() const;

 private:
  std::vector<Series> series_;  // the table's, the counters' own among them
  std::vector<OutFile> files_;  // one per series
  size_t by_setting_, by_sla_, events_;
  std::array<uint64_t, 8> group_before_{};
  std::string buf_;
};
