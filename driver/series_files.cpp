/*
 * Turns the day's counters into lines of text and writes them to a run's output files. The table
 * of hand-written formats and the files generated from the counter lists are merged into one list
 * of series when a SeriesFiles is built, and each series has an output file at the same index.
 * open starts a run, write_seeding adds the lines for day 0, and write_day then lets each series
 * due that day fill a shared buffer. The totals by setting are kept from one day to the next, so
 * write_day has to be called once per day, in order.
 */
#include "driver/series_files.h"

#include <concepts>
#include <string_view>
#include <type_traits>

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
  for (size_t s = 0; s < slas.size(); ++s) {
    // The casts force a floating-point division: 3 cases among 400 residents give 0.0075, where
    // whole numbers would give 0.
    fmt::append(out,
                static_cast<double>(counts[s]) / static_cast<double>(slas[s].getMemberCount()));
    out += ' ';
  }
  out += '\n';
}

// A count per age group, each followed by a blank.
void age_line(std::string& out, const AgeCounts& counts) {
  for (int ag = 0; ag < 5; ++ag) {
    fmt::append(out, counts[ag]);
    out += ' ';
  }
  out += '\n';
}

template <typename... Ts>
void line(std::string& out, const Ts&... parts) {
  out += fmt::cat(parts...);
  out += '\n';
}

// The line forms of a counter's own file, by its kind; an age-and-SLA
// counter's, of age group ag.
template <std::integral T>
void counter_line(std::string& out, const T& count, int, const sla_map_type&) {
  line(out, count);
}
// The overloads share one parameter list, unused parameters included, so that counter_series can
// call them the same way for every kind of counter.
void counter_line(std::string& out, const AgeCounts& counts, int, const sla_map_type&) {
  age_line(out, counts);
}
void counter_line(std::string& out, const SlaCounts& counts, int, const sla_map_type& slas) {
  sla_line(out, counts, slas);
}
void counter_line(std::string& out, const AgeSlaCounts& counts, int ag, const sla_map_type& slas) {
  sla_line(out, counts[ag], slas);
}

// The kinds with a file form, in the order their files follow one another.
enum class FileKind { Sla, AgeSla, Age, Scalar, None };
template <typename T>
constexpr FileKind kFileKind = std::is_integral_v<T>             ? FileKind::Scalar
                               : std::is_same_v<T, AgeCounts>    ? FileKind::Age
                               : std::is_same_v<T, SlaCounts>    ? FileKind::Sla
                               : std::is_same_v<T, AgeSlaCounts> ? FileKind::AgeSla
                                                                 : FileKind::None;

// Finds the part of the statistics that holds a counter from the counter's owner type, so a member
// pointer can be applied without naming day, run or vac.
template <typename S>
const S& part(const Statistics& s) {
  if constexpr (std::is_same_v<S, DailyStatistics>) {
    return s.day;
  } else if constexpr (std::is_same_v<S, RunStatistics>) {
    return s.run;
  } else {
    return s.vac;
  }
}

// The day's line of counter M's file (of age group ag).
template <auto M, int ag>
void counter_series(const SeriesDay& d, std::string& out) {
  counter_line(out, part<typename Counter<M>::Owner>(d.stats).*M, ag, d.slas);
}

// Runs at compile time over one counter list. A counter without a file passes; one with a file
// fails if its type has no line form, or if '%' is missing from an age-and-SLA name or present in
// another. Without the '%', the five age groups would all open the same file name.
template <typename S>
constexpr bool files_have_line_forms() {
  bool ok = true;
  S::each_counter([&](auto c) {
    using T = typename decltype(c)::Type;
    if (c.file == nullptr) return;
    bool has_age = false;
    for (const char* p = c.file; *p != 0; ++p) has_age = has_age || *p == '%';
    if (kFileKind<T> == FileKind::None || has_age != (kFileKind<T> == FileKind::AgeSla)) ok = false;
  });
  return ok;
}
static_assert(
    files_have_line_forms<DailyStatistics>() && files_have_line_forms<RunStatistics>() &&
        files_have_line_forms<VaccinationCounts>(),
    "a counter's file needs a line form, and '%' in its name if and only if by age and SLA");

// The files of the counters of S's list that have one, of kind k (of age group ag).
template <typename S>
void add_counter_files(std::vector<Series>& out, FileKind k, int ag) {
  S::each_counter([&](auto c) {
    using T = typename decltype(c)::Type;
    // Counters without a line form must be dropped at compile time: counter_series would not
    // compile for them, as no counter_line overload takes their type.
    if constexpr (kFileKind<T> != FileKind::None) {
      if (c.file == nullptr || kFileKind<T> != k) return;
      // The age group is a template argument but ag is known only at run time, so all five
      // versions are instantiated and ag picks one. It must therefore be 0 to 4.
      constexpr void (*by_age[5])(const SeriesDay&, std::string&) = {
          counter_series<c.member, 0>, counter_series<c.member, 1>, counter_series<c.member, 2>,
          counter_series<c.member, 3>, counter_series<c.member, 4>};
      std::string file = c.file;
      if (const size_t at = file.find('%'); at != std::string::npos) {
        // A name such as x_%.dat becomes x_3.dat for age group 3; one digit is enough for groups 0
        // to 4.
        file.replace(at, 1, 1, static_cast<char>('0' + ag));
      }
      out.push_back({file, nullptr, Cadence::Daily, by_age[ag]});
    }
  });
}

// The counters' own files: those by SLA, those by age and SLA age by age, those
// by age, the scalars; within a kind in the lists' order, the day's first.
void add_counter_files(std::vector<Series>& out) {
  // Each call walks all three lists and keeps one kind, so the order of the calls below sets the
  // order of the files. The age group matters only for AgeSla; the other kinds pass 0 as a filler.
  const auto add = [&](FileKind k, int ag) {
    add_counter_files<DailyStatistics>(out, k, ag);
    add_counter_files<RunStatistics>(out, k, ag);
    add_counter_files<VaccinationCounts>(out, k, ag);
  };
  add(FileKind::Sla, 0);
  for (int ag = 0; ag < 5; ++ag) add(FileKind::AgeSla, ag);
  add(FileKind::Age, 0);
  add(FileKind::Scalar, 0);
}

// Where the counters' own files come among the table's: an entry without a file.
const Series kCounterFiles{"", nullptr, Cadence::Daily, nullptr};

// The lambdas capture nothing, which lets them convert to the plain function pointer in Series.
// Everything they need has to arrive through SeriesDay.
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
    kCounterFiles,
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
       // The total starts from the airport infections, as they belong to no setting in the loop
       // below.
       uint64_t total = d.airport_infections;
       for (int g : kSettingOrder) {
         // The group counts run over the whole run, so the day's share is a difference: 120 now
         // and 110 before today give 10.
         const uint64_t today = groups[g] - d.group_before[g];
         total += today;
         out += ',';
         fmt::append(out, today);
       }
       // The two zeros fill the seeded_sla and seeded_population columns, which get their numbers
       // only in the day 0 line.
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

std::vector<Series> all_series() {
  std::vector<Series> all;
  for (const Series& s : kSeries) {
    // The entry with an empty name is a placeholder: the generated files take its position and it
    // never becomes a series itself.
    if (s.file.empty()) {
      add_counter_files(all);
    } else {
      all.push_back(s);
    }
  }
  return all;
}

// An unmatched name gives 0, the index of the first file, so the names passed by the constructor
// must be spelled exactly as in the table.
size_t index_of(const std::vector<Series>& series, std::string_view file) {
  for (size_t i = 0; i < series.size(); ++i) {
    if (file == series[i].file) return i;
  }
  return 0;
}

}  // namespace

// The members are initialised in the order the class declares them, and series_ has to be first:
// the size of files_ and the three indices are read from it.
SeriesFiles::SeriesFiles()
    : series_(all_series()),
      files_(series_.size()),
      by_setting_(index_of(series_, "infections_by_setting.csv")),
      by_sla_(index_of(series_, "infections_by_sla.csv")),
      events_(index_of(series_, "events.csv")) {}

void SeriesFiles::open(const std::string& dir) {
  // With the earlier totals at zero, the first day's share equals the run totals so far, and
  // nothing carries over from a previous run.
  group_before_.fill(0);
  for (size_t i = 0; i < files_.size(); ++i) {
    files_[i].open(dir + "/" + series_[i].file);
    if (series_[i].header != nullptr) files_[i].line(series_[i].header);
  }
}

void SeriesFiles::write_seeding(SeedType type, const SlaCounts& seeded_by_sla,
                                const sla_map_type& slas) {
  uint64_t seeded = 0;
  for (uint64_t n : seeded_by_sla) seeded += n;
  // Five agents seeded by SLAs end the line with 5,0,5 and five seeded at random with 0,5,5. For
  // another seed type both columns stay 0 and only the total shows the count.
  const uint64_t by_sla = type == SeedTypes::NumberOfSLAs ? seeded : 0;
  const uint64_t by_population = type == SeedTypes::PopulationRandom ? seeded : 0;
  // The ten leading zeros are the day, the eight settings and the airport, so that the line lines
  // up with the header.
  files_[by_setting_].line(
      fmt::cat("0,0,0,0,0,0,0,0,0,0,", by_sla, ",", by_population, ",", seeded));
  buf_.clear();
  for (size_t s = 0; s < slas.size(); ++s) {
    // The seeded count stands twice, as the day's infections and as those currently infected; the
    // 0 after it is the number removed.
    buf_ += fmt::cat("0,", slas[s].getID(), ",", seeded_by_sla[s], ",", seeded_by_sla[s], ",0,",
                     slas[s].getMemberCount(), "\n");
  }
  files_[by_sla_].write(buf_);
}

void SeriesFiles::write_day(uint32_t day, uint64_t airport_infections, const Statistics& stats,
                            const sla_map_type& slas, bool isolating) {
  const SeriesDay d{day, airport_infections, stats, slas, group_before_};
  for (size_t i = 0; i < files_.size(); ++i) {
    const Series& s = series_[i];
    // The Events series has no write function, so it must be skipped before the call below.
    // CI_HQ.dat gets no line on days without isolation, so its line numbers need not match the
    // days.
    if (s.cadence == Cadence::Events || (s.cadence == Cadence::WhileIsolating && !isolating))
      continue;
    buf_.clear();
    s.write(d, buf_);
    files_[i].write(buf_);
  }
  // Only after the loop: d refers to group_before_ itself, and an earlier update would turn
  // today's shares into zeros.
  group_before_ = stats.run.cumulative_infected_in_group;
}

void SeriesFiles::event(uint32_t day, const char* kind, std::optional<int64_t> amount,
                        std::optional<int64_t> total) {
  // The commas are written even when a value is absent, so each line keeps four columns: day 12
  // with amount 30 and no total ends in 30 and a comma.
  std::string line = fmt::cat(day, ",", kind, ",");
  if (amount) fmt::append(line, *amount);
  line += ',';
  if (total) fmt::append(line, *total);
  files_[events_].line(line);
}

std::vector<std::string> SeriesFiles::names() const {
  std::vector<std::string> out;
  for (const Series& s : series_) out.push_back(s.file);
  return out;
}

void SeriesFiles::close() {
  for (OutFile& f : files_) f.close();
}
