#pragma once
// The tables written beside the daily series of a run, each with a header row:
// infections by setting, infections by SLA, and the events that change the
// epidemic's course. They only read counters the passes raise anyway, so writing
// them draws nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/output_files.h"
#include "model/enums.h"
#include "model/statistical_areas.h"
#include "model/statistics.h"

class SeriesFiles {
 public:
  void open(const std::string& run_dir);
  // Day 0: the infections of the initial seeding, before the first day.
  void write_seeding(SeedType type, const SlaCounts& seeded_by_sla, const sla_map_type& slas);
  // The day's lines, after the day's counts are complete.
  void write_day(uint32_t day, uint64_t airport_infections, const sla_map_type& slas);
  // One line of events.csv; amount and total are left empty when they mean nothing.
  void event(uint32_t day, const char* kind, std::optional<int64_t> amount = std::nullopt,
             std::optional<int64_t> total = std::nullopt);
  void close();

 private:
  OutFile by_setting_, by_sla_, events_;
  std::array<uint64_t, 8> group_before_{};
  std::string buf_;
};
