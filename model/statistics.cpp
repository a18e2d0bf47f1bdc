/*
 * Turns the counters raised by a simulation's passes, and the states of its agents and districts,
 * into resets, head counts, two population files and a console report. The resets walk the counter
 * lists, so they also size the vectors held by SLA. District functions read and write the run
 * records bound to the calling thread, so that binding must be in place first. The report only
 * reads its counters, so they have to be complete for the day before it is printed.
 */
#include "model/statistics.h"

#include <iostream>

#include "base/format.h"
#include "base/log.h"
#include "base/out_file.h"

// A default-constructed object has empty SLA vectors. This one sizes them to n_slas zeros, which
// count_new_infection needs because it indexes them without a bounds check.
DailyStatistics::DailyStatistics(size_t n_slas) { reset_counters(*this, n_slas); }
RunStatistics::RunStatistics(size_t n_slas) { reset_counters(*this, n_slas); }

void write_population_summaries(const agent_map_type& agents, const sla_map_type& slas,
                                const std::string& base_dir) {
  {
    // The enclosing block ends this file's lifetime before the age file is opened under the same
    // name.
    OutFile f(base_dir + "/SLA_pop.dat");
    for (const auto& s : slas) {
      f.line(fmt::cat(s.getID(), " ", static_cast<double>(s.getMemberCount())));
    }
  }
  AgeCounts by_age{};
  for (const Agent& a : agents) ++by_age[a.getAgeGroup()];
  OutFile f(base_dir + "/AgeGroup_pop.dat");
  std::string line;
  // Five is the length of AgeCounts. Every number is followed by a space, the last one too, so
  // counts 3, 7, 4, 9, 2 give "3 7 4 9 2 ".
  for (int ag = 0; ag < 5; ++ag) {
    fmt::append(line, by_age[ag]);
    line += ' ';
  }
  f.line(line);
}

// Leaves stats.run and stats.vac untouched, so cumulative counts carry over from day to day.
void reZero(Groups& groups, Statistics& stats) {
  reZeroGroups(groups);
  reset_counters(stats.day, groups.statistical_local_areas.size());
}

void reset_run_statistics(Groups& groups, Statistics& stats) {
  // CensusDistrict::reZero does not touch this tally, which therefore lasts across days until it
  // is cleared here.
  for (auto& cd : groups.census_districts) cd.rezero_n_infecteds_tot();
  reset_counters(stats.run, groups.statistical_local_areas.size());
}

uint64_t getNumAgentsInfected(const agent_map_type& agents) {
  uint64_t n = 0;
  for (const Agent& a : agents) n += a.isInfected();
  return n;
}
uint64_t getNumAgentsIll(const agent_map_type& agents) {
  uint64_t n = 0;
  for (const Agent& a : agents) n += a.isIll();
  return n;
}
uint64_t getNumAgentsRemoved(const agent_map_type& agents) {
  uint64_t n = 0;
  for (const Agent& a : agents) n += a.isRemoved();
  return n;
}
uint64_t getNumAgentsRecovered(const agent_map_type& agents) {
  uint64_t n = 0;
  // An agent with a prior infection who is infected again now is left out until that infection
  // ends.
  for (const Agent& a : agents) n += a.isInfectedPrior() && !a.isInfected();
  return n;
}

// Counting consumes the marks: each newly infected flag is cleared as it is counted, so a second
// call returns 0 until infect_CD sets one again. Call it once per counting period and keep the
// result.
int32_t count_CD_incidence(cd_map_type& census_districts) {
  int32_t n = 0;
  for (auto& cd : census_districts) {
    if (cd.is_CD_newly_infected()) {
      ++n;
      cd.is_not_newly_infected();
    }
  }
  return n;
}

int32_t count_CD_prevalence(const cd_map_type& census_districts) {
  int32_t n = 0;
  // Adds one per district with a nonzero tally, whatever its size: tallies 0, 3 and 1 give 2.
  // Nothing is cleared, so it can be repeated.
  for (const auto& cd : census_districts) n += cd.get_n_infecteds_tot() != 0;
  return n;
}

DayAnalysis print_day_analysis(const Statistics& stats, uint64_t n_agents,
                               uint64_t n_airport_infections) {
  using AgeGroups::Age0to4, AgeGroups::Age5to18, AgeGroups::Age19to29, AgeGroups::Age30to64,
      AgeGroups::Age65Plus;
  std::string out;
  out += " computing child symptomatic rate \n";
  // With no infected children this is 0/0 in floating point, which prints as not-a-number rather
  // than stopping the run. The adult rate behaves the same way.
  const double child_fraction = static_cast<double>(stats.day.ag_illness_prevalence[Age0to4] +
                                                    stats.day.ag_illness_prevalence[Age5to18]) /
                                static_cast<double>(stats.day.ag_infection_prevalence[Age0to4] +
                                                    stats.day.ag_infection_prevalence[Age5to18]);
  out += " computing adult symptomatic rate \n";
  const double adult_fraction = static_cast<double>(stats.day.ag_illness_prevalence[Age19to29] +
                                                    stats.day.ag_illness_prevalence[Age30to64] +
                                                    stats.day.ag_illness_prevalence[Age65Plus]) /
                                static_cast<double>(stats.day.ag_infection_prevalence[Age19to29] +
                                                    stats.day.ag_infection_prevalence[Age30to64] +
                                                    stats.day.ag_infection_prevalence[Age65Plus]);
  // Imports belong to no mixing group, so they are taken out of the denominator. The subtraction
  // is unsigned and needs infected_cumulative to be at least n_airport_infections. When the two
  // are equal the divisor is 0 and the shares are not finite.
  const double divisor = static_cast<double>(stats.run.infected_cumulative - n_airport_infections);
  double shares[8];
  double percentage_sum = 0.0;
  uint64_t group_total = 0;
  for (int i = 0; i < 8; ++i) {
    // With 110 infected, 10 of them imports, and 25 infected through group 0, the share is 25 /
    // 100 = 0.25, printed further down as 25.
    shares[i] = static_cast<double>(stats.run.cumulative_infected_in_group[i]) / divisor;
    percentage_sum += shares[i];
    group_total += stats.run.cumulative_infected_in_group[i];
  }
  const double N = static_cast<double>(n_agents);
  auto prop = [&](uint64_t c) { return static_cast<double>(c) / N; };
  out += "... day analysis ...\n";
  out += fmt::cat("\tDetection Incidence (Prop.): ", stats.day.detected_incidence, " (",
                  prop(stats.day.detected_incidence), ")\n\t");
  out += fmt::cat("Infection Incidence (Prop.): ", stats.day.infected_incidence, " (",
                  prop(stats.day.infected_incidence), ")\n\t");
  out += fmt::cat("Illness Incidence (Prop.): ", stats.day.illness_incidence, " (",
                  prop(stats.day.illness_incidence), ")\n\t");
  out += "\n\t";
  out +=
      fmt::cat("Detection Incidence - Vac. General: ", stats.day.detected_incidence_VACge, "\n\t");
  out +=
      fmt::cat("Detection Incidence - Vac. Priority: ", stats.day.detected_incidence_VACpr, "\n\t");
  out +=
      fmt::cat("Infection Incidence - Vac. General: ", stats.day.infected_incidence_VACge, "\n\t");
  out +=
      fmt::cat("Infection Incidence - Vac. Priority: ", stats.day.infected_incidence_VACpr, "\n\t");
  out += "\n\t";
  out += fmt::cat("Detected Case Prevalence (Prop.): ", stats.day.detected_prevalence, " (",
                  prop(stats.day.detected_prevalence), ")\n\t");
  out += fmt::cat("Infection Prevalence (Prop.): ", stats.day.infected_prevalence, " (",
                  prop(stats.day.infected_prevalence), ")\n\t");
  out += fmt::cat("Illness Prevalence (Prop.): ", stats.day.illness_prevalence, " (",
                  prop(stats.day.illness_prevalence), ")\n\t");
  out += "\n\t";
  out += fmt::cat("Cumulative Detected (Prop.): ", stats.run.detected_cumulative, " (",
                  prop(stats.run.detected_cumulative), ")\n\t");
  out += fmt::cat("Cumulative Infected (Prop.): ", stats.run.infected_cumulative, " (",
                  prop(stats.run.infected_cumulative), ")\n\t");
  out += fmt::cat("Cumulative Ill (Prop.): ", stats.run.illness_cumulative, " (",
                  prop(stats.run.illness_cumulative), ")\n\t");
  out += fmt::cat("Number removed (Prop.): ", stats.day.number_removed, " (",
                  prop(stats.day.number_removed), ")\n\t");
  out += "\n\t";
  out += fmt::cat("Symptomatic Fraction in Children: ", child_fraction, "\n\t");
  out += fmt::cat("Symptomatic Fraction in Adults: ", adult_fraction, "\n\t");
  out += "\n\t";
  out += "Per cent infected from group [HH, HC, CD, SLA, WG, CL, GR, SCH]: [";
  for (int i = 0; i < 8; ++i) out += fmt::cat(100.0 * shares[i], ", ");
  out += "]\n";
  out += fmt::cat("\tPercentage sum: ", 100.0 * percentage_sum, "\n");
  out += fmt::cat("\tNumber of airport infections: ", n_airport_infections, "\n");
  // The unsigned sum may wrap below zero, and the cast to signed recovers the small negative
  // difference: 90 + 5 - 97 shows as -2. Zero means the groups and the imports together account
  // for every infection.
  out += fmt::cat(
      "\tGroup sum diff: ",
      static_cast<int64_t>(group_total + n_airport_infections - stats.run.infected_cumulative),
      "\n");
  // The report is assembled in one string and handed to the log in a single write.
  runlog::out() << out;
  // Returned as a fraction, not multiplied by 100 as in the printed line: about 1.0 when the group
  // counts add up to the divisor.
  return {percentage_sum};
}
