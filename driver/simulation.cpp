#include "driver/simulation.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <random>

#include "base/errors.h"
#include "base/format.h"
#include "base/interrupts.h"
#include "base/parameters.h"
#include "base/random.h"
#include "driver/check.h"
#include "driver/console.h"
#include "driver/run_record.h"
#include "driver/seeds.h"
#include "driver/series_files.h"
#include "driver/settings.h"
#include "interventions/antivirals.h"
#include "interventions/compliance.h"
#include "interventions/isolation.h"
#include "interventions/vaccination.h"
#include "model/agent.h"
#include "model/statistics.h"
#include "population/create_population.h"
#include "seeding/epidemic.h"
#include "steps/steps.h"

namespace {

std::string working_directory() {
  char* dir = get_current_dir_name();
  if (dir == nullptr) return ".";
  std::string s(dir);
  std::free(dir);
  return s;
}


struct RunState {
  bool SD_trigger = false;
  int64_t SD_timer = 0;
  bool SC_trigger = false;
  int64_t SC_timer = 0;
  uint64_t n_airport_infections = 0;
  bool airport_imports_stopped = false;
  int64_t av_doses_total = 0;
};

class Simulation {
 public:
  Simulation(Settings& s, QuietLog& log) : s_(s), log_(log) {}
  void run_all();

 private:
  void run_one(uint32_t run);
  void choose_seed_slas(std::vector<uint32_t>& seedSLA, std::vector<uint32_t>& num_agent_to_be_infected);
  void draw_disease_parameters(uint32_t run);
  void simulate_day(uint32_t day, bool weekend, RunState& st);
  void end_of_day_triggers(uint32_t day, RunState& st);
  void note_seeding();

  Settings& s_;
  QuietLog& log_;
  Progress progress_;
  agent_map_type agents_;
  Groups groups_;
  SeedFiles seeds_;
  SeriesFiles series_;
  Statistics stats_;
  VaccinationQueues queues_;
};

void Simulation::run_all() {
  interrupts::on_stop([this](int sig) {
    progress_.clear();
    series_.close();
    seeds_.close();
    run_record::interrupted(sig);
  });
  seeds_.start(s_.base_dir, s_.database_input, reuse_seed, s_.n_runs);
  interrupts::safe_point();

  std::cout << "Reading Population..." << std::endl;
  CreatePopulation::readPopulation(agents_, groups_, s_.database_input, s_.pop_fname);
  std::cout << "Done" << std::endl;
  run_record::population_read(agents_, groups_);
  interrupts::safe_point();

  write_population_summaries(agents_, groups_.statistical_local_areas, s_.base_dir);
  stats_ = Statistics(groups_.statistical_local_areas.size());

  if (seed_type == SeedTypes::Airport) {
    Epidemic::init_airport_seeded_slas(s_.database_input, groups_.statistical_local_areas);
  } else if (seed_type == SeedTypes::PopulationRandom) {
    Epidemic::init_random_population_seed(agents_);
  }
  interrupts::safe_point();

  read_parameter_files(s_.database_input, s_.Parameter_input_fname,
                       s_.Pharm_intervention_input_fname, s_.SD_intervention_input_fname,
                       sla_identifiers(groups_.statistical_local_areas),
                       {s_.named_general, s_.named_pharm, s_.named_sd});
  run_record::parameters_read();
  check_parameters();
  // The runs go on without a settings record that cannot be written; the
  // failure is reported and the exit status says so.
  write_settings_record(s_.base_dir + "/config.dat",
                        {s_.p_trans, s_.trans_scaler, agents_.size(), s_.n_days, s_.n_runs});

  progress_.start(s_.progress, s_.n_runs, s_.n_days > 0 ? s_.n_days - 1 : 0);
  for (uint32_t run = 0; run < s_.n_runs; ++run) run_one(run);
  seeds_.close();
  progress_.clear();
  if (log_.on())
    log_.user() << "Finished " << s_.n_runs << " runs; results in " << s_.base_dir << std::endl;
}

void Simulation::draw_disease_parameters(uint32_t run) {
  std::cout << "setting disease parameters for agents..." << std::endl;
  const PeriodSums sums = draw_natural_history(agents_);
  const double count = static_cast<double>(agents_.size());
  std::cout << "average incubation period for run " << run << " : "
            << fmt::num(sums.incubation / count) << std::endl;
  std::cout << "average recovery period for run " << run << " : " << fmt::num(sums.recovery / count)
            << std::endl;
}

void Simulation::choose_seed_slas(std::vector<uint32_t>& seedSLA,
                                  std::vector<uint32_t>& num_agent_to_be_infected) {
  const auto& slas = groups_.statistical_local_areas;
  if (s_.n_slas_to_infect > slas.size()) {
    fatal(fmt::cat("Cannot seed ", s_.n_slas_to_infect, " SLAs: the region has only ", slas.size(),
                  " SLAs."));
  }
  std::vector<uint32_t> remaining(slas.size());
  for (uint32_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
  for (uint32_t k = 0; k < s_.n_slas_to_infect; ++k) {
    const uint64_t r = static_cast<uint64_t>(rng::rand());
    const size_t index = static_cast<size_t>(r % remaining.size());
    const uint32_t sla = remaining[index];
    seedSLA.push_back(sla);
    // A count beyond 32 bits saturates into the "not enough agents" refusal.
    const double n = static_cast<double>(slas[sla].getMemberCount()) * s_.p_agents_to_infect_in_sla;
    num_agent_to_be_infected.push_back(n < 4294967295.0 ? static_cast<uint32_t>(n) : UINT32_MAX);
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

void Simulation::run_one(uint32_t run) {
  interrupts::safe_point();
  const clock_t tStart = std::clock();
  std::cout << "Initiating run " << run << "." << std::endl;
  std::cout << disease_parameter_block();
  RunState st;
  seeds_.seed_run(run);
  draw_disease_parameters(run);
  reset_run_statistics(groups_, stats_);
  stats_.vac = VaccinationCounts{};

  const std::string run_dir = fmt::cat(s_.base_dir, "/R", run, "_D", time_stamp_now());
  if (makeDir(run_dir) != 0) fatal(fmt::cat("Making directory: ", run_dir, " failed. Exiting."));
  std::cout << "Created folder " << run_dir << " for results." << std::endl;
  series_.open(run_dir);
  run_record::run_started(run, seeds_.current(), run_dir);

  std::vector<uint32_t> seedSLA, num_agent_to_be_infected;
  if (seed_type == SeedTypes::NumberOfSLAs) choose_seed_slas(seedSLA, num_agent_to_be_infected);

  std::cout << "Initialising all agents..." << std::endl;
  InfectedRoster::clear();
  for (Agent& a : agents_) {
    a.setVacState(VacStates::notvaccinated);
    a.setAVState(AVStates::Notexposed);
    a.reset_intervention();
    a.init();
  }

  if (SD_intervention) {
    assign_SD_compliance(agents_);
    std::cout << "Assigning social distancing compliance to agents" << std::endl;
  }
  if (CI_intervention) {
    assign_CI_compliance(agents_);
    std::cout << "assigning case isolation compliance to agents at rate: " << fmt::num(compliance_rate_CI)
              << std::endl;
    if (HQ_intervention) {
      assign_HQ_compliance(agents_);
      std::cout << "done assigning CI compliance, now assigning HQ compliance at rate: "
                << fmt::num(compliance_rate_HQ) << std::endl;
    }
  }
  if (School_closure) {
    assign_SC_compliance_students_teachers(agents_);
    std::cout << "Assigning school closure compliance to students and teachers (parents comply dynamically)"
              << std::endl;
  }
  if (HQ_intervention && !CI_intervention) {
    std::cout << "WARNING: Home quarantine has not been implemented, it is conditional on Case Isolation"
              << std::endl;
  }
  set_Compliance_states_all(agents_);

  queues_ = VaccinationQueues{};
  if (pharm_intervention) {
    std::cout << pharmaceutical_parameter_block();
    std::cout << (vac_SLA_bool != 0 ? "\tVaccinating only in spcified SLAs"
                                    : "... Vaccinating in all SLAs ...")
              << std::endl;
    build_vaccination_queues(agents_, queues_);
    pre_epidemic_vaccination(agents_, queues_, stats_.vac);
    if (stats_.vac.num_vac_PV > 0)
      series_.event(0, "vaccination_priority", stats_.vac.num_vac_PV, stats_.vac.num_vac_PV);
    if (stats_.vac.num_vac_GV > 0)
      series_.event(0, "vaccination_general", stats_.vac.num_vac_GV, stats_.vac.num_vac_GV);
  }

  const bool intervention_branch = SD_intervention || CI_intervention || School_closure;
  if (intervention_branch) std::cout << social_distancing_parameter_block();

  if (seed_type == SeedTypes::NumberOfSLAs) {
    std::cout << "Seeding " << seedSLA.size() << " SLAs with infections..." << std::endl;
    for (size_t i = 0; i < seedSLA.size(); ++i) {
      const auto& sla = groups_.statistical_local_areas[seedSLA[i]];
      std::cout << "Infecting " << num_agent_to_be_infected[i] << " people in SLA:" << sla.getID() << "."
                << std::endl;
      Epidemic::seed_epi_sla(num_agent_to_be_infected[i], sla, agents_, AVEd, VEd_1, VEd_2);
    }
  } else if (seed_type == SeedTypes::PopulationRandom) {
    Epidemic::seed_epi_agents(s_.p_pop_to_infect, agents_, AVEd, VEd_1, VEd_2);
  }

  note_seeding();
  stats_.day.infected_prevalence = getNumAgentsInfected(agents_);
  stats_.day.illness_prevalence = getNumAgentsIll(agents_);
  const uint64_t N = agents_.size();
  std::cout << "\nStarting simulation (max days=" << s_.n_days << " and "
            << stats_.day.infected_prevalence << "/" << N << " agents already infected,\n"
            << stats_.day.illness_prevalence << "/" << N << " agents already symptomatic"
            << std::endl;

  uint32_t day_of_week = 0, days_simulated = 0;
  for (uint32_t day = 1; day < s_.n_days && (day <= 9 || (stats_.day.infected_prevalence != 0 &&
                                                          N > stats_.day.number_removed));
       ++day) {
    std::cout << "\t=== Start of day " << day << " ===\n";
    std::cout << "**********RNG CHECK: " << rng::rand() << "\n";
    day_of_week = day_of_week == 7 ? 1 : day_of_week + 1;
    const bool weekend = day_of_week == 6 || day_of_week == 7;
    std::cout << (weekend ? "it's the weekend" : "it's a weekday") << "\n";
    reZero(groups_, stats_);

    uint64_t airport_today = 0;
    const bool imports = stats_.run.detected_cumulative <= 19 || !SD_intervention;
    if (seed_type == SeedTypes::Airport && !imports && !st.airport_imports_stopped) {
      st.airport_imports_stopped = true;
      series_.event(day, "airport_imports_stop", std::nullopt, st.n_airport_infections);
    }
    if (seed_type == SeedTypes::Airport && imports) {
      std::cout << "... Seeding via international airports ..." << "\n";
      std::vector<uint64_t> infected;
      Epidemic::seed_epi_airports(agents_, infected, AVEd, VEd_1, VEd_2);
      for (uint64_t id : infected) {
        const Agent& a = agents_[id];
        ++st.n_airport_infections;
        ++airport_today;
        ++stats_.day.sla_infection_incidence[a.getSLAIndex()];
        ++stats_.day.infected_incidence;
        ++stats_.day.ag_infection_incidence[a.getAgeGroup()];
        if (a.getVacState() == VacStates::vaccinated_priority) {
          ++stats_.day.ag_infection_incidence_VACpr[a.getAgeGroup()];
        } else if (a.getVacState() == VacStates::vaccinated_general) {
          ++stats_.day.ag_infection_incidence_VACge[a.getAgeGroup()];
        }
      }
      std::cout << "\tInfected " << infected.size() << " agents in SLAs near airports/urban centres." << "\n";
    }

    simulate_day(day, weekend, st);

    stats_.run.detected_cumulative += stats_.day.detected_incidence;
    stats_.run.illness_cumulative += stats_.day.illness_incidence;
    stats_.run.infected_cumulative += stats_.day.infected_incidence;
    end_of_day_triggers(day, st);
    stats_.day.CD_incidence = count_CD_incidence(groups_.census_districts);
    stats_.day.CD_prevalence = count_CD_prevalence(groups_.census_districts);

    const DayAnalysis analysis = print_day_analysis(stats_, N, st.n_airport_infections);
    series_.write_day(day, airport_today, stats_, groups_.statistical_local_areas,
                      HQ_intervention || CI_intervention);

    if (pharm_intervention) {
      const uint64_t PV_before = stats_.vac.num_vac_PV, GV_before = stats_.vac.num_vac_GV;
      progressive_vaccination_priority(agents_, queues_, stats_.vac);
      if (stats_.vac.num_vac_PV > PV_before)
        series_.event(day, "vaccination_priority", stats_.vac.num_vac_PV - PV_before,
                      stats_.vac.num_vac_PV);
      progressive_vaccination_general(agents_, queues_, stats_.vac);
      if (stats_.vac.num_vac_GV > GV_before)
        series_.event(day, "vaccination_general", stats_.vac.num_vac_GV - GV_before,
                      stats_.vac.num_vac_GV);
      if (GTAP > 0 || TAP > 0) dynamic_intervention(agents_, stats_.day);
    }
    if (stats_.day.AV_doses > 0) {
      st.av_doses_total += stats_.day.AV_doses;
      series_.event(day, "antiviral_doses", stats_.day.AV_doses, st.av_doses_total);
    }
    std::cout << "\tPercentage sum: " << fmt::num(analysis.percentage_sum) << "\n\t" << "=== End of day " << day
              << " ===\n\t" << std::endl;
    days_simulated = day;
    progress_.day(run, day, stats_.day.infected_prevalence, false);
    run_record::day_ended(day);
    interrupts::safe_point();
  }
  progress_.day(run, days_simulated, stats_.day.infected_prevalence, true);

  series_.close();
  char line[64];
  const double seconds = static_cast<double>(std::clock() - tStart) / 1000000.0;
  std::snprintf(line, sizeof line, "Time taken: %.2fs\n", seconds);
  std::cout << line << std::flush;
  if (log_.on()) {
    progress_.clear();
    std::snprintf(line, sizeof line, "%.2fs", seconds);
    log_.user() << "Run " << run << ": seed " << seeds_.current() << ", " << days_simulated
                << " days, infected " << stats_.run.infected_cumulative << ", ill "
                << stats_.run.illness_cumulative << ", detected " << stats_.run.detected_cumulative
                << ", time taken " << line << std::endl;
  }
  run_record::run_ended();
}

// Day 0 of the extra series: the infections the initial seeding placed, by SLA.
void Simulation::note_seeding() {
  const auto& slas = groups_.statistical_local_areas;
  SlaCounts seeded(slas.size(), 0);
  for (const Agent& a : agents_) {
    if (a.isInfected()) ++seeded[a.getSLAIndex()];
  }
  series_.write_seeding(seed_type, seeded, slas);
}

void Simulation::simulate_day(uint32_t day, bool weekend, RunState& st) {
  const bool intervention_branch = SD_intervention || CI_intervention || School_closure;
  if (!weekend) {
    std::cout << "it's not a weekend so we're simulating daytime then nighttime\n";
  } else {
    std::cout << "it is a weekend so we're essentially simulating nighttime twice\n";
  }
  if (!intervention_branch) {
    if (!weekend) {
      std::cout << "... simulating agents during the day period ...\n";
      simulateDaytime(agents_, stats_);
    } else {
      std::cout << "... simulating agents during the day (weekend) period ...\n";
      simulateDaytimeWeekend(agents_, stats_);
    }
    std::cout << "... simulating agents during the night period ...\n";
    simulateNighttime(agents_, stats_);
    return;
  }

  if (st.SD_timer == 1) std::cout << "SD trigger reached.\n";
  if (st.SC_timer == 1) std::cout << "SC trigger reached. Children, Teachers, and some parents will stay home.\n";
  if (st.SD_trigger) {
    st.SD_timer += 1;
    std::cout << "SD applied, timer: " << st.SD_timer << "\n";
    if (st.SD_timer == 2) series_.event(day, "social_distancing_start", duration_SD);
  }
  if (st.SC_trigger) {
    assign_SC_compliance_parents(agents_, p_parent_stays_home);
    st.SC_timer += 1;
    std::cout << "SC applied, timer: " << st.SC_timer << "\n";
    if (st.SC_timer == 2) series_.event(day, "school_closure_start", duration_SC);
  }
  std::cout << "... updating infection and detection status ...\n";
  // Antiviral courses advance on weekdays here as on the plain schedule.
  step_and_detect(agents_, stats_, !weekend);
  if (!weekend) {
    std::cout << "... applying/updating social distancing measures for daytime ...\n";
    update_Isolation_states_and_factors(agents_, stats_.run, st.SD_trigger, CI_intervention,
                                        HQ_intervention, st.SC_trigger, IsolationSettings::Work);
    std::cout << "... simulating agents during the day period ...\n";
    simulateDaytime_SD(agents_, stats_);
  } else {
    std::cout << "... applying/updating social distancing measures for daytime (weekend) ...\n";
    update_Isolation_states_and_factors(agents_, stats_.run, st.SD_trigger, CI_intervention,
                                        HQ_intervention, st.SC_trigger,
                                        IsolationSettings::HomeAndCommunity);
    std::cout << "... simulating agents during the daytime (weekend) period ...\n";
    simulateDaytimeWeekend_SD(agents_);
  }
  std::cout << "... updating infection status ...\n";
  step_without_detection(agents_);
  std::cout << "... applying/updating social distancing measures for nighttime ...\n";
  update_Isolation_states_and_factors(agents_, stats_.run, st.SD_trigger, CI_intervention,
                                      HQ_intervention, st.SC_trigger,
                                      IsolationSettings::HomeAndCommunity);
  std::cout << "... simulating agents during the night period ...\n";
  simulateNighttime_SD(agents_, stats_);
  if (HQ_intervention) {
    std::cout << "updating home quarantine clocks\n";
    update_HQ(agents_);
  }
}

void Simulation::end_of_day_triggers(uint32_t day, RunState& st) {
  // Thresholds are signed and compared after sign extension, so a negative one never fires.
  auto reached = [this](int threshold) {
    return stats_.run.detected_cumulative >= static_cast<uint64_t>(static_cast<int64_t>(threshold));
  };
  // Widened, so that a duration of the largest int does not overflow.
  const int64_t SD_end = static_cast<int64_t>(duration_SD) + 1;
  const int64_t SC_end = static_cast<int64_t>(duration_SC) + 1;
  if (SD_intervention && !st.SD_trigger && reached(n_detected_SD_trigger) && st.SD_timer < SD_end) {
    st.SD_trigger = true;
    st.SD_timer = 1;
  }
  if (School_closure && !st.SC_trigger && reached(n_detected_SC_trigger) && st.SC_timer < SC_end) {
    st.SC_trigger = true;
    st.SC_timer = 1;
  }
  if (st.SD_timer == SD_end) {
    // Only a measure that was in force ends; a zero duration never starts one.
    if (st.SD_trigger && SD_end > 1) series_.event(day, "social_distancing_end");
    st.SD_trigger = false;
    std::cout << "SD duration exceeded, stopping social distancing\n";
  }
  if (st.SC_timer == SC_end) {
    if (st.SC_trigger && SC_end > 1) series_.event(day, "school_closure_end");
    st.SC_trigger = false;
    std::cout << "SC duration exceeded, re-opening schools\n";
  }
}

}  // namespace

int run_program(int argc, char** argv) {
  std::ios::sync_with_stdio(true);
  // Past a file-size limit a write then fails and is reported, instead of the
  // signal ending the process with the other files half-written.
  std::signal(SIGXFSZ, SIG_IGN);
  Settings s;
  s.set_directories(working_directory());
  parse_arguments(argc, argv, s, reuse_seed);
  if (s.help || s.version) {
    std::cout << (s.help ? usage_text() : version_text()) << std::flush;
    return 0;
  }
  s.pop_fname = s.database_input + "population.dat";
  if (s.check) {
    seed_type = choose_seed_type(s.p_pop_to_infect, s.p_agents_to_infect_in_sla);
    return check_inputs(s);
  }
  std::cout << start_banner(s) << std::flush;
  seed_type = choose_seed_type(s.p_pop_to_infect, s.p_agents_to_infect_in_sla);

  Epidemic::init_transmission_rates(s.p_trans, s.trans_scaler);
  s.base_dir = results_folder_name(s, seed_type, time_stamp_now());
  if (makeDir(s.base_dir) != 0) fatal(fmt::cat("Making directory: ", s.base_dir, " failed. Exiting."));
  std::cout << "Created folder " << s.base_dir << "." << std::endl;
  run_record::start(s, argc, argv);
  interrupts::install();

  QuietLog log;
  if (s.quiet) log.start();
  Simulation sim(s, log);
  sim.run_all();
  return run_record::finish_execution();
}
