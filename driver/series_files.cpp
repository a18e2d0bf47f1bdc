/*
 * Turns the counters of a run into the text files of its folder, driven by one table. A row of
 * kSeries and the OutFile at the same index in files_ belong together, so position is the only
 * link between them. open comes first, then write_seeding for day 0, then write_day once per day
 * in order; event may be called at any point between open and close. write_day hands each
 * formatter a SeriesDay of references, collects the text in the shared buf_ and remembers the
 * cumulative setting counts, so that the next day can be written as a difference.
 */
#include "driver/series_files.h"

#include <span>
#include <string_view>

#include "base/format.h"

namespace {

// Column order of infections_by_setting.csv, as indices of the group counts.
constexpr std::array<int, 8> kSettingOrder = {
    MixingGroups::GroupHousehold,     MixingGroups::GroupHouseholdCluster,
    MixingGroups::GroupNeighbourhood, MixingGroups::GroupCommunity,
    MixingGroups::GroupWorkplace,     MixingGroups::GroupSchool,
    MixingGroups::GroupGrade,         MixingGroups::GroupClass,
};

// A count per SLA as a share of its residents, each followed by a blank.
void sla_line(std::string& out, const SlaCounts& counts, const sla_map_type& slas) {
  // The loop runs over slas, so counts needs an entry for each of them in the same order. The
  // casts keep the fraction: 5 cases among 2000 residents is the share 0.0025, where whole-number
  // division would give 0.
  for (size_t s = 0; s < slas.size(); ++s) {
    fmt::append(out,
                static_cast<double>(counts[s]) / static_cast<double>(slas[s].getMemberCount()));
    out += ' ';
  }
  out += '\n';
}

// A count per age group, each followed by a blank.
void age_line(std::string& out, const AgeCounts& counts) {
  // Covers age groups 0 to 4, the same five that the I_SLA and P_SLA rows name one by one.
  for (int ag = 0; ag < 5; ++ag) {
    fmt::append(out, counts[ag]);
    out += ' ';
  }
  out += '\n';
}

// Adds only the line end; the separators are passed in among the parts, so each formatter decides
// between commas and tabs.
template <typename... Ts>
void line(std::string& out, const Ts&... parts) {
  out += fmt::cat(parts...);
  out += '\n';
}

// The age group is a template argument because Series::write is a bare function pointer, which
// cannot carry a captured value.
template <int ag>
void incidence_by_sla_of_age(const SeriesDay& d, std::string& out) {
  sla_line(out, d.stats.day.ag_sla_incidence[ag], d.slas);
}
template <int ag>
void prevalence_by_sla_of_age(const SeriesDay& d, std::string& out) {
  sla_line(out, d.stats.day.ag_sla_prevalence[ag], d.slas);
}

// A daily file of counts by age group.
template <AgeCounts DailyStatistics::*counts>
void by_age(const SeriesDay& d, std::string& out) {
  age_line(out, d.stats.day.*counts);
}

// Rows are written in this order. The lambdas capture nothing, which is what lets them convert to
// the function pointer in Series; whatever a formatter needs must come through SeriesDay.
const Series kSeries[] = {
    {"IP.dat", nullptr, Cadence::Daily,
     [](const SeriesDay& d, std::string& out) {
       line(out, d.stats.day.detected_incidence, ",", d.stats.day.detected_prevalence);
     }},
    {"Iinf_Pinf_Iill_Pill_Idet_Pdet_CDI_CDP.dat", nullptr, Cadence::Daily,
     [](const SeriesDay& d, std::string& out) {
       const DailyStatistics& s = d.stats.day;
       line(out, s.infected_incidence, ",", s.infected_prevalence, ",", s.illness_incidence, ",",
            s.illness_prevalence, ",", s.detected_incidence, ",", s.detected_prevalence, ",",
            s.CD_incidence, ",", s.CD_prevalence);
     }},
    {"IinfGE_IinfPR_IdetGE_IdetPR.dat", nullptr, Cadence::Daily,
     [](const SeriesDay& d, std::string& out) {
       const DailyStatistics& s = d.stats.day;
       line(out, s.infected_incidence_VACge, ",", s.infected_incidence_VACpr, ",",
            s.detected_incidence_VACge, ",", s.detected_incidence_VACpr);
     }},
    {"Vaccinations_priority_Ag.dat", nullptr, Cadence::Daily,
     [](const SeriesDay& d, std::string& out) {
       const VaccinationCounts& v = d.stats.vac;
       line(out, v.num_vac_PV, ",", v.num_vac_children_PV, ",", v.num_vac_18_to_64_PV, ",",
            v.num_vac_65_plus_PV);
     }},
    {"Vaccinations_general_Ag.dat", nullptr, Cadence::Daily,
     [](const SeriesDay& d, std::string& out) {
       const VaccinationCounts& v = d.stats.vac;
       line(out, v.num_vac_GV, ",", v.num_vac_children_GV, ",", v.num_vac_18_to_64_GV, ",",
            v.num_vac_65_plus_GV);
     }},
    {"I_SLA.dat", nullptr, Cadence::Daily,
     [](const SeriesDay& d, std::string& out) {
       sla_line(out, d.stats.day.sla_incidence, d.slas);
     }},
    {"P_SLA.dat", nullptr, Cadence::Daily,
     [](const SeriesDay& d, std::string& out) {
       sla_line(out, d.stats.day.sla_prevalence, d.slas);
     }},
    {"I_SLA-0.dat", nullptr, Cadence::Daily, incidence_by_sla_of_age<0>},
    {"P_SLA-0.dat", nullptr, Cadence::Daily, prevalence_by_sla_of_age<0>},
    {"I_SLA-1.dat", nullptr, Cadence::Daily, incidence_by_sla_of_age<1>},
    {"P_SLA-1.dat", nullptr, Cadence::Daily, prevalence_by_sla_of_age<1>},
    {"I_SLA-2.dat", nullptr, Cadence::Daily, incidence_by_sla_of_age<2>},
    {"P_SLA-2.dat", nullptr, Cadence::Daily, prevalence_by_sla_of_age<2>},
    {"I_SLA-3.dat", nullptr, Cadence::Daily, incidence_by_sla_of_age<3>},
    {"P_SLA-3.dat", nullptr, Cadence::Daily, prevalence_by_sla_of_age<3>},
    {"I_SLA-4.dat", nullptr, Cadence::Daily, incidence_by_sla_of_age<4>},
    {"P_SLA-4.dat", nullptr, Cadence::Daily, prevalence_by_sla_of_age<4>},
    {"I_infection_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_infection_incidence>},
    {"P_infection_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_infection_prevalence>},
    {"I_illness_Ag.dat", nullptr, Cadence::Daily, by_age<&DailyStatistics::ag_illness_incidence>},
    {"P_illness_Ag.dat", nullptr, Cadence::Daily, by_age<&DailyStatistics::ag_illness_prevalence>},
    {"I_detection_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_detection_incidence>},
    {"P_detection_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_detection_prevalence>},
    {"I_detection_VACge_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_detection_incidence_VACge>},
    {"I_detection_VACpr_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_detection_incidence_VACpr>},
    {"I_infection_VACge_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_infection_incidence_VACge>},
    {"I_infection_VACpr_Ag.dat", nullptr, Cadence::Daily,
     by_age<&DailyStatistics::ag_infection_incidence_VACpr>},
    {"CI_HQ.dat", nullptr, Cadence::WhileIsolating,
     [](const SeriesDay& d, std::string& out) {
       line(out, d.stats.run.CI_agents, "\t", d.stats.run.HQ_agents);
     }},
    {"infections_by_setting.csv",
     "day,household,household_cluster,neighbourhood,community,workplace,school,grade,class,"
     "airport,seeded_sla,seeded_population,total",
     Cadence::Seeding,
     [](const SeriesDay& d, std::string& out) {
       const auto& groups = d.stats.run.cumulative_infected_in_group;
       fmt::append(out, d.day);
       // Starts from the airport imports because the loop below adds only the eight settings.
       uint64_t total = d.airport_infections;
       for (int g : kSettingOrder) {
         // The counts run up over the whole run, so today's share is a difference: 130 now and 118
         // before gives 12. The subtraction is unsigned and relies on the counts not falling
         // within a run.
         const uint64_t today = groups[g] - d.group_before[g];
         total += today;
         out += ',';
         fmt::append(out, today);
       }
       // The two zeros fill the seeded columns, which only the day 0 row uses. With 3 household
       // and 2 school infections and 4 at the airport, the total is 9.
       line(out, ",", d.airport_infections, ",0,0,", total);
     }},
    {"infections_by_sla.csv", "day,sla,infections,infected,removed,population", Cadence::Seeding,
     [](const SeriesDay& d, std::string& out) {
       const DailyStatistics& s = d.stats.day;
       for (size_t i = 0; i < d.slas.size(); ++i) {
         line(out, d.day, ",", d.slas[i].getID(), ",", s.sla_infection_incidence[i], ",",
              s.sla_infected_prevalence[i], ",", s.sla_number_removed[i], ",",
              d.slas[i].getMemberCount());
       }
     }},
    {"events.csv", "day,event,amount,total", Cadence::Events, nullptr},
};

// An unknown name gives 0, which is also the index of the first row, so the names looked up in the
// constructor must match the table letter for letter.
size_t index_of(std::string_view file) {
  for (size_t i = 0; i < std::size(kSeries); ++i) {
    if (file == kSeries[i].file) return i;
  }
  return 0;
}

}  // namespace

// The three special files are found by name, so rows can be added or moved without touching the
// code that writes to them.
SeriesFiles::SeriesFiles()
    : files_(std::size(kSeries)),
      by_setting_(index_of("infections_by_setting.csv")),
      by_sla_(index_of("infections_by_sla.csv")),
      events_(index_of("events.csv")) {}

void SeriesFiles::open(const std::string& dir) {
  // Day 1 is measured from zero; totals left from an earlier open would be subtracted from the new
  // run's counts.
  group_before_.fill(0);
  for (size_t i = 0; i < files_.size(); ++i) {
    files_[i].open(dir + "/" + kSeries[i].file);
    if (kSeries[i].header != nullptr) files_[i].line(kSeries[i].header);
  }
}

void SeriesFiles::write_seeding(SeedType type, const SlaCounts& seeded_by_sla,
                                const sla_map_type& slas) {
  uint64_t seeded = 0;
  for (uint64_t n : seeded_by_sla) seeded += n;
  const uint64_t by_sla = type == SeedTypes::NumberOfSLAs ? seeded : 0;
  const uint64_t by_population = type == SeedTypes::PopulationRandom ? seeded : 0;
  // The ten leading zeros are the day, the eight settings and the airport. Seeding 30 and 20
  // agents in two SLAs ends the row with 50,0,50.
  files_[by_setting_].line(
      fmt::cat("0,0,0,0,0,0,0,0,0,0,", by_sla, ",", by_population, ",", seeded));
  buf_.clear();
  for (size_t s = 0; s < slas.size(); ++s) {
    // The seeded number appears twice, as new infections and as currently infected, with nobody
    // removed yet.
    buf_ += fmt::cat("0,", slas[s].getID(), ",", seeded_by_sla[s], ",", seeded_by_sla[s], ",0,",
                     slas[s].getMemberCount(), "\n");
  }
  files_[by_sla_].write(buf_);
}

void SeriesFiles::write_day(uint32_t day, uint64_t airport_infections, const Statistics& stats,
                            const sla_map_type& slas, bool isolating) {
  const SeriesDay d{day, airport_infections, stats, slas, group_before_};
  for (size_t i = 0; i < files_.size(); ++i) {
    const Series& s = kSeries[i];
    // This test must stay ahead of the call below: the events row has a null write pointer.
    if (s.cadence == Cadence::Events || (s.cadence == Cadence::WhileIsolating && !isolating))
      continue;
    buf_.clear();
    s.write(d, buf_);
    files_[i].write(buf_);
  }
  // Has to follow the loop, since d refers to group_before_ itself; updated earlier, today's
  // differences would be zero.
  group_before_ = stats.run.cumulative_infected_in_group;
}

void SeriesFiles::event(uint32_t day, const char* kind, std::optional<int64_t> amount,
                        std::optional<int64_t> total) {
  // Both commas are written even when a number is absent, so the row keeps four fields: day 12
  // gives 12,social_distancing_end,, for example. The kind is not quoted and must hold no comma.
  std::string line = fmt::cat(day, ",", kind, ",");
  if (amount) fmt::append(line, *amount);
  line += ',';
  if (total) fmt::append(line, *total);
  files_[events_].line(line);
}

void SeriesFiles::close() {
  for (OutFile& f : files_) f.close();
}
