#include "driver/series_files.h"

#include "base/format.h"

namespace {

// Column order of infections_by_setting.csv, as indices of the group counts.
constexpr std::array<int, 8> kSettingOrder = {
    MixingGroups::GroupHousehold,     MixingGroups::GroupHouseholdCluster,
    MixingGroups::GroupNeighbourhood, MixingGroups::GroupCommunity,
    MixingGroups::GroupWorkplace,     MixingGroups::GroupSchool,
    MixingGroups::GroupGrade,         MixingGroups::GroupClass,
};

}  // namespace

void SeriesFiles::open(const std::string& dir) {
  group_before_.fill(0);
  by_setting_.open(dir + "/infections_by_setting.csv");
  by_setting_.line(
      "day,household,household_cluster,neighbourhood,community,workplace,school,grade,class,"
      "airport,seeded_sla,seeded_population,total");
  by_sla_.open(dir + "/infections_by_sla.csv");
  by_sla_.line("day,sla,infections,infected,removed,population");
  events_.open(dir + "/events.csv");
  events_.line("day,event,amount,total");
}

void SeriesFiles::write_seeding(SeedType type, const SlaCounts& seeded_by_sla,
                                const sla_map_type& slas) {
  uint64_t seeded = 0;
  for (uint64_t n : seeded_by_sla) seeded += n;
  const uint64_t by_sla = type == SeedTypes::NumberOfSLAs ? seeded : 0;
  const uint64_t by_population = type == SeedTypes::PopulationRandom ? seeded : 0;
  by_setting_.line(fmt::cat("0,0,0,0,0,0,0,0,0,0,", by_sla, ",", by_population, ",", seeded));
  buf_.clear();
  for (size_t s = 0; s < slas.size(); ++s) {
    buf_ += fmt::cat("0,", slas[s].getID(), ",", seeded_by_sla[s], ",", seeded_by_sla[s], ",0,",
                     slas[s].getMemberCount(), "\n");
  }
  by_sla_.write(buf_);
}

void SeriesFiles::write_day(uint32_t day, uint64_t airport_infections, const sla_map_type& slas) {
  buf_.clear();
  fmt::append(buf_, day);
  uint64_t total = airport_infections;
  for (int g : kSettingOrder) {
    const uint64_t today = g_cumulative_infected_in_group[g] - group_before_[g];
    total += today;
    buf_ += ',';
    fmt::append(buf_, today);
  }
  group_before_ = g_cumulative_infected_in_group;
  by_setting_.line(fmt::cat(buf_, ",", airport_infections, ",0,0,", total));

  buf_.clear();
  for (size_t s = 0; s < slas.size(); ++s) {
    buf_ += fmt::cat(day, ",", slas[s].getID(), ",", g_sla_infection_incidence_map[s], ",",
                     g_sla_infected_prevalence_map[s], ",", g_sla_number_removed_map[s], ",",
                     slas[s].getMemberCount(), "\n");
  }
  by_sla_.write(buf_);
}

void SeriesFiles::event(uint32_t day, const char* kind, std::optional<int64_t> amount,
                        std::optional<int64_t> total) {
  std::string line = fmt::cat(day, ",", kind, ",");
  if (amount) fmt::append(line, *amount);
  line += ',';
  if (total) fmt::append(line, *total);
  events_.line(line);
}

void SeriesFiles::close() {
  by_setting_.close();
  by_sla_.close();
  events_.close();
}
