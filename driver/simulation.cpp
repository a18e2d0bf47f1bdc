#include "driver/simulation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/errors.h"
#include "base/format.h"
#include "base/interrupts.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/parameters.h"
#include "base/random.h"
#include "driver/check.h"
#include "driver/console.h"
#include "driver/run_record.h"
#include "driver/seeds.h"
#include "driver/series_files.h"
#include "driver/settings.h"
#include "interventions/antivirals.h"
#include "interventions/isolation.h"
#include "interventions/measures.h"
#include "interventions/school_closure.h"
#include "interventions/vaccination.h"
#include "model/agent.h"
#include "model/statistics.h"
#include "population/create_population.h"
#include "seeding/epidemic.h"
#include "steps/parallel_passes.h"
#include "steps/steps.h"
#include "steps/transmissions.h"

namespace {

std::string working_directory() {
  char* dir = get_current_dir_name();
  if (dir == nullptr) return ".";
  std::string s(dir);
  std::free(dir);
  return s;
}

// The processor time of this thread: a run's own, also while other threads run
// theirs (the process's clock would count them all).
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Everything one run changes beside the agents' and groups' own state.
struct RunState {
  RunState(uint32_t r, uint32_t s, size_t n_slas) : run(r), seed(s), stats(n_slas) {}

  uint32_t run;
  uint32_t seed;
  rng::Streams streams;  // bound to the thread for the run
  double started = cpu_seconds();
  Statistics stats;
  SeriesFiles files;
  OutFile transmissions;  // with --transmissions
  VaccinationQueues queues;
  AntiviralRound antivirals;
  IsolationTracker isolation;
  SchoolClosureCare care;
  MeasureDays measure_days;  // which triggered measures are in force
  uint64_t n_airport_infections = 0;
  bool airport_imports_stopped = false;
  int64_t av_doses_total = 0;
  uint32_t days_simulated = 0;
};

// A safe point on a worker thread: the run stops there, its files closed, and
// the main thread ends the execution once every worker has stopped.
struct RunStopped {};

// What the runs of an execution share.
struct Execution {
  Execution(const Settings& settings, QuietLog& quiet_log, SeedFiles& seed_files)
      : s(settings), log(quiet_log), seeds(seed_files) {}

  const Settings& s;
  QuietLog& log;
  Progress progress;
  SeedFiles& seeds;    // read before the results folder was made
  Epidemic seeding;    // the airport catchments or the random-seeding list, read once
  bool held = false;   // runs on worker threads: their logs are held for their turn
  std::mutex console;  // the progress line, and the logs written in run order
  std::unique_ptr<const GroupMembers> av_members;  // while antivirals are distributed
  // Runs on worker threads: the first run in run order that refused (the
  // runs after it stop), and the folders of the runs started, under console.
  std::atomic<uint32_t> refused_run{UINT32_MAX};
  std::map<uint32_t, std::string> run_dirs;
};

// Runs runs, one after another, on the shared population with its own stores.
class Runner {
 public:
  // With pass_threads > 1, each run's passes also use that many threads in all.
  Runner(Execution& ex, const Parameters& p, agent_map_type& agents, Groups& groups,
         Agent::Stores& stores, uint32_t pass_threads = 1)
      : ex_(ex), s_(ex.s), p_(p), measures_(p), agents_(agents), groups_(groups), stores_(stores) {
    if (pass_threads > 1) {
      pool_ = std::make_unique<parallel::PassPool>(pass_threads, groups_, stores_);
      pool_ranges_ = RangeThreads::of(*pool_);
    }
    if (s_.transmissions) record_ = std::make_unique<TransmissionRecord>(agents_, groups_);
  }
  // One run: prepare it, simulate each day while it goes on, finish.
  void run_one(uint32_t run, uint32_t seed);
  // While a run is going: the one to close at a stop.
  RunState* current() { return current_; }
  // With held logs, the short log's line of the run last finished.
  const std::string& user_line() const { return user_line_; }

 private:
  void prepare_run(RunState& st);
  bool goes_on(const RunState& st, uint32_t day) const;
  void simulate_day(RunState& st, uint32_t day);
  void finish_run(RunState& st);
  void safe_point();

  void choose_seed_slas(std::vector<uint32_t>& seedSLA, std::vector<uint32_t>& num_agent_to_be_infected);
  void draw_disease_parameters(uint32_t run);
  void reset_agents();
  void vaccinate_before_the_epidemic(RunState& st);
  void seed_the_epidemic(const std::vector<uint32_t>& seedSLA,
                         const std::vector<uint32_t>& num_agent_to_be_infected);
  uint64_t import_airport_infections(RunState& st, uint32_t day);
  void half_days(RunState& st, uint32_t day, bool weekend);
  // Where the measures' events of the day go: the run's events.csv.
  static MeasureEvent events_of(RunState& st, uint32_t day) {
    return [&st, day](const char* kind, std::optional<int64_t> amount) {
      st.files.event(day, kind, amount);
    };
  }
  RunContext context(RunState& st) {
    return {agents_, groups_, stores_, p_, st.stats, pool_.get(), record_.get()};
  }
  void end_of_day_triggers(RunState& st, uint32_t day);
  void vaccinate_and_treat(RunState& st, uint32_t day);
  void note_seeding(RunState& st);
  void write_transmissions(RunState& st);
  void progress(uint32_t run, uint32_t day, uint64_t infected, bool last);

  Execution& ex_;
  const Settings& s_;
  const Parameters& p_;
  const Measures measures_;
  agent_map_type& agents_;
  Groups& groups_;
  Agent::Stores& stores_;
  RunState* current_ = nullptr;
  std::string user_line_;
  std::unique_ptr<parallel::PassPool> pool_;
  RangeThreads pool_ranges_;  // the pool's ranges, for the antiviral distribution
  std::unique_ptr<TransmissionRecord> record_;  // with --transmissions
};

class Simulation {
 public:
  Simulation(const Settings& s, QuietLog& log, SeedFiles& seeds, LoadedRegion* region)
      : ex_(s, log, seeds),
        s_(s),
        preloaded_(region != nullptr),
        region_(region != nullptr ? *region : own_),
        agents_(region_.agents),
        groups_(region_.groups) {}
  void run_all();

 private:
  uint32_t runs_at_once(uint32_t wanted) const;
  void run_in_order(const Parameters& p);
  void run_on_threads(const Parameters& p, uint32_t n_threads);
  // The first thread's: those the reader filled, or the loaded region's.
  Agent::Stores& first_stores() { return region_.stores; }

  Execution ex_;
  const Settings& s_;
  const bool preloaded_;
  LoadedRegion own_;  // read here when no region was loaded before
  LoadedRegion& region_;
  agent_map_type& agents_;
  Groups& groups_;
  Runner* single_ = nullptr;  // the runner of a single thread
};

void Simulation::run_all() {
  interrupts::on_stop([this](int sig) {
    ex_.progress.clear();
    if (single_ != nullptr && single_->current() != nullptr) single_->current()->files.close();
    ex_.seeds.close();
    run_record::interrupted(sig);
  });
  ex_.seeds.open_record(s_.base_dir);
  interrupts::safe_point();

  if (!preloaded_) {
    runlog::out() << "Reading Population..." << std::endl;
    CreatePopulation::readPopulation(agents_, groups_, region_.stores, s_.database_input,
                                     s_.pop_fname, ReadOptions{});
  } else {
    for (const std::string& w : region_.warnings) warn_again(w);
    // As fresh as a reader's: the last execution's runs leave group marks (a
    // census district's new infection) that only a simulated day clears.
    region_.stores.size_for(agents_.size(), groups_);
    // This thread may still point at the stores of a region read or run before.
    Agent::use(groups_, region_.stores);
  }
  groups_.rates = Epidemic::transmission_rates(s_.parameters.p_trans, s_.parameters.trans_scaler);
  if (!preloaded_) runlog::out() << "Done" << std::endl;
  run_record::population_read(agents_, groups_);
  interrupts::safe_point();

  write_population_summaries(agents_, groups_.statistical_local_areas, s_.base_dir);

  if (s_.seed_type == SeedTypes::Airport) {
    ex_.seeding.init_airport_seeded_slas(s_.database_input, groups_);
  } else if (s_.seed_type == SeedTypes::PopulationRandom) {
    ex_.seeding.init_random_population_seed(agents_);
  }
  interrupts::safe_point();

  const Parameters p = read_parameter_files(
      s_.database_input, s_.Parameter_input_fname, s_.Pharm_intervention_input_fname,
      s_.SD_intervention_input_fname, sla_identifiers(groups_.statistical_local_areas),
      {s_.named_general, s_.named_pharm, s_.named_sd}, s_.parameters);
  run_record::parameters_read(p);
  check_parameters(p);
  if (p.pharm_intervention && p.antiviral_offer().offered())
    ex_.av_members = std::make_unique<const GroupMembers>(agents_, groups_);
  // The runs go on without a settings record that cannot be written; the
  // failure is reported and the exit status says so.
  write_settings_record(s_.base_dir + "/config.dat", p, {agents_.size(), s_.n_days, s_.n_runs});

  ex_.progress.start(s_.progress, s_.n_runs, s_.n_days > 0 ? s_.n_days - 1 : 0);
  const uint32_t n_threads = runs_at_once(std::min(s_.threads, s_.n_runs));
  if (n_threads <= 1) {
    run_in_order(p);
  } else {
    run_on_threads(p, n_threads);
  }
  ex_.seeds.close();
  ex_.progress.clear();
  if (ex_.log.on())
    ex_.log.user() << "Finished " << s_.n_runs << " runs; results in " << s_.base_dir << std::endl;
}

// Each run beside the first has records of its own for every agent and group
// (73 to 75 bytes an agent, measured on a million agents of the synthetic
// region), and each of its threads a stack and a heap arena of address space
// (8 and 64 MiB; measured, 74 MiB a run beside its records). Fewer runs go at
// once when that many cannot fit, with a warning: the results are the same,
// only later.
uint32_t Simulation::runs_at_once(uint32_t wanted) const {
  if (wanted <= 1) return wanted;
  constexpr uint64_t kRunBytesPerAgent = 80;
  constexpr uint64_t kThreadAddressSpace = uint64_t{72} << 20;
  const uint64_t run_bytes = std::max<uint64_t>(agents_.size(), 1) * kRunBytesPerAgent;
  const uint64_t run_space = run_bytes + uint64_t{s_.threads / wanted} * kThreadAddressSpace;
  const MemoryLeft left = memory_left();
  const uint64_t extra = std::min(left.memory / run_bytes, left.address_space / run_space);
  if (extra + 1 >= wanted) return wanted;
  const auto fit = static_cast<uint32_t>(extra + 1);
  const bool by_memory = left.memory / run_bytes <= extra;
  warn(fmt::cat("Warning: ", wanted, " runs at once would take ",
                (wanted - 1) * (by_memory ? run_bytes : run_space) >> 20, " MiB ",
                by_memory ? "of memory" : "of address space", " beside the population, and ",
                (by_memory ? left.memory : left.address_space) >> 20, " MiB are left; ", fit,
                fit == 1 ? " run goes" : " runs go", " at once"));
  return fit;
}

void Simulation::run_in_order(const Parameters& p) {
  Runner runner(ex_, p, agents_, groups_, first_stores(), s_.threads);
  single_ = &runner;
  for (uint32_t run = 0; run < s_.n_runs; ++run) {
    interrupts::safe_point();
    runner.run_one(run, ex_.seeds.choose(run));
  }
  single_ = nullptr;
}

namespace {

// A run's log while it waits for the runs before it.
struct HeldLog {
  std::ostringstream log;
  std::string user_line;
  bool done = false;
};

}  // namespace

// The runs go to the threads in run order. Every thread simulates the one
// population, which no run changes, with stores of its own: the first thread
// those the reader filled, the others fresh ones made before any run.
// A run's log is held until every run before it has been written, so that
// standard output is that of one thread.
void Simulation::run_on_threads(const Parameters& p, uint32_t n_threads) {
  ex_.held = true;
  std::vector<std::unique_ptr<Agent::Stores>> stores;
  for (uint32_t t = 1; t < n_threads; ++t) {
    stores.push_back(std::make_unique<Agent::Stores>());
    stores.back()->size_for(agents_.size(), groups_);
  }
  std::vector<std::unique_ptr<Runner>> runners;
  // The spare threads, shared out; with fewer runs at once than asked for (see
  // runs_at_once), as many as each run would have had.
  const uint32_t pass_threads = s_.threads / std::min(s_.threads, s_.n_runs);
  runners.push_back(
      std::make_unique<Runner>(ex_, p, agents_, groups_, first_stores(), pass_threads));
  for (auto& st : stores)
    runners.push_back(std::make_unique<Runner>(ex_, p, agents_, groups_, *st, pass_threads));

  std::mutex dispatch;
  uint32_t next_run = 0;
  bool stopping = false;
  std::string refusal;  // the line of ex_.refused_run, under dispatch
  std::map<uint32_t, std::unique_ptr<HeldLog>> held;  // under ex_.console
  uint32_t next_to_write = 0;
  // Writes the finished logs whose turn has come; with stopped, every log held.
  const auto write_in_order = [&](bool stopped) {
    while (!held.empty() && held.begin()->first == next_to_write &&
           (stopped || held.begin()->second->done)) {
      HeldLog& h = *held.begin()->second;
      std::cout << h.log.str() << std::flush;
      if (h.done && ex_.log.on()) {
        ex_.progress.clear();
        ex_.log.user() << h.user_line << std::flush;
      }
      held.erase(held.begin());
      ++next_to_write;
    }
  };
  const auto work = [&](Runner& runner) {
    for (;;) {
      uint32_t run = 0, seed = 0;
      HeldLog* slot = nullptr;
      {
        const std::lock_guard<std::mutex> hold(dispatch);
        if (interrupts::pending() != 0) stopping = true;
        if (stopping || next_run >= s_.n_runs) return;
        run = next_run++;
        seed = ex_.seeds.choose(run);  // in run order, as one thread records them
        const std::lock_guard<std::mutex> hold_console(ex_.console);
        slot = held.emplace(run, std::make_unique<HeldLog>()).first->second.get();
      }
      runlog::send_to(&slot->log);
      try {
        const FatalThrowsHere refusals_come_here;
        runner.run_one(run, seed);
      } catch (const RunStopped&) {
        runlog::send_to(nullptr);
        const std::lock_guard<std::mutex> hold(dispatch);
        stopping = true;
        return;
      } catch (const Refusal& r) {
        // Ends the execution as on one thread once the runs before it are written;
        // no run starts after it, and the later ones stop.
        runlog::send_to(nullptr);
        const std::lock_guard<std::mutex> hold(dispatch);
        if (run < ex_.refused_run) {
          ex_.refused_run = run;
          refusal = r.line;
        }
        stopping = true;
        return;
      }
      runlog::send_to(nullptr);
      const std::lock_guard<std::mutex> hold(ex_.console);
      slot->user_line = runner.user_line();
      slot->done = true;
      write_in_order(false);
    }
  };
  // A fatal error in a run: the logs whose turn has come, then this run's own
  // so far, and the process ends without waiting for the other runs.
  set_fatal_while_threaded([&] {
    const std::lock_guard<std::mutex> hold(ex_.console);
    write_in_order(false);
    std::ostream& own = runlog::out();
    runlog::send_to(nullptr);
    for (const auto& [run, h] : held) {
      if (&h->log == &own) std::cout << h->log.str() << std::flush;
    }
  });
  std::vector<std::thread> threads;
  for (auto& r : runners) {
    try {
      threads.emplace_back(work, std::ref(*r));
    } catch (const std::system_error& e) {
      // The runs started take the others in turn.
      if (threads.empty()) fatal(fmt::cat("Could not start a thread for the runs: ", e.what()));
      warn(fmt::cat("Warning: could not start more threads for the runs (", e.what(), "); ",
                    threads.size(), threads.size() == 1 ? " run goes" : " runs go", " at once"));
      break;
    }
  }
  for (std::thread& t : threads) t.join();
  set_fatal_while_threaded({});
  const uint32_t refused = ex_.refused_run;
  if (refused != UINT32_MAX && interrupts::pending() == 0) {
    // What one thread leaves: the runs before the refused one, its log so far,
    // and none of the runs after it.
    ex_.progress.clear();
    for (const auto& [run, dir] : ex_.run_dirs) {
      if (run <= refused) continue;
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      run_record::run_dropped(run);
    }
    ex_.seeds.keep_first(refused + 1);
    write_in_order(false);
    if (const auto h = held.find(refused); h != held.end()) std::cout << h->second->log.str();
    ex_.held = false;
    fatal(refusal);
  }
  {
    const std::lock_guard<std::mutex> hold(ex_.console);
    write_in_order(interrupts::pending() != 0);
  }
  ex_.held = false;
  interrupts::safe_point();  // a stop during the runs ends the execution here
}

void Runner::draw_disease_parameters(uint32_t run) {
  runlog::out() << "setting disease parameters for agents..." << std::endl;
  const PeriodSums sums = draw_natural_history(agents_, p_);
  const double count = static_cast<double>(agents_.size());
  runlog::out() << "average incubation period for run " << run << " : "
                << fmt::num(sums.incubation / count) << std::endl;
  runlog::out() << "average recovery period for run " << run << " : "
                << fmt::num(sums.recovery / count) << std::endl;
}

void Runner::choose_seed_slas(std::vector<uint32_t>& seedSLA,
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

void Runner::run_one(uint32_t run, uint32_t seed) {
  Agent::use(groups_, stores_);
  RunState st(run, seed, groups_.statistical_local_areas.size());
  const rng::Bind draws(st.streams);
  current_ = &st;
  try {
    prepare_run(st);
    for (uint32_t day = 1; goes_on(st, day); ++day) simulate_day(st, day);
    finish_run(st);
  } catch (...) {
    current_ = nullptr;
    throw;
  }
  current_ = nullptr;
}

void Runner::safe_point() {
  if (!ex_.held) {
    interrupts::safe_point();
  } else if (interrupts::pending() != 0 || (current_ != nullptr && current_->run > ex_.refused_run)) {
    throw RunStopped{};
  }
}

void Runner::progress(uint32_t run, uint32_t day, uint64_t infected, bool last) {
  const std::lock_guard<std::mutex> hold(ex_.console);
  ex_.progress.day(run, day, infected, last);
}

void Runner::prepare_run(RunState& st) {
  runlog::out() << "Initiating run " << st.run << "." << std::endl;
  runlog::out() << disease_parameter_block(p_);
  ex_.seeds.announce(st.seed);
  draw_disease_parameters(st.run);
  reset_run_statistics(groups_, st.stats);

  const std::string run_dir = fmt::cat(s_.base_dir, "/R", st.run, "_D", time_stamp_now());
  if (makeDir(run_dir) != 0) fatal(fmt::cat("Making directory: ", run_dir, " failed. Exiting."));
  if (ex_.held) {
    const std::lock_guard<std::mutex> hold(ex_.console);
    ex_.run_dirs[st.run] = run_dir;
  }
  runlog::out() << "Created folder " << run_dir << " for results." << std::endl;
  st.files.open(run_dir);
  if (record_) {
    record_->start_run(st.seed);
    st.transmissions.open(run_dir + "/transmissions.csv");
    st.transmissions.line(TransmissionRecord::kHeader);
  }
  run_record::run_started(st.run, st.seed, run_dir);

  std::vector<uint32_t> seedSLA, num_agent_to_be_infected;
  if (s_.seed_type == SeedTypes::NumberOfSLAs) choose_seed_slas(seedSLA, num_agent_to_be_infected);
  reset_agents();
  assign_compliance(agents_, measures_);
  vaccinate_before_the_epidemic(st);
  if (measures_.intervention_schedule()) runlog::out() << social_distancing_parameter_block(p_);
  seed_the_epidemic(seedSLA, num_agent_to_be_infected);
  note_seeding(st);
  write_transmissions(st);

  st.stats.day.infected_prevalence = getNumAgentsInfected(agents_);
  st.stats.day.illness_prevalence = getNumAgentsIll(agents_);
  const uint64_t N = agents_.size();
  runlog::out() << "\nStarting simulation (max days=" << s_.n_days << " and "
                << st.stats.day.infected_prevalence << "/" << N << " agents already infected,\n"
                << st.stats.day.illness_prevalence << "/" << N << " agents already symptomatic"
                << std::endl;
}

void Runner::reset_agents() {
  runlog::out() << "Initialising all agents..." << std::endl;
  InfectedRoster::clear();
  AntiviralCourses::clear();
  for (Agent& a : agents_) {
    a.setVacState(VacStates::notvaccinated);
    a.setAVState(AVStates::Notexposed);
    a.reset_intervention();
    a.init();
  }
}

void Runner::vaccinate_before_the_epidemic(RunState& st) {
  if (!p_.pharm_intervention) return;
  runlog::out() << pharmaceutical_parameter_block(p_);
  runlog::out() << (p_.vac_SLA_bool != 0 ? "\tVaccinating only in spcified SLAs"
                                         : "... Vaccinating in all SLAs ...")
                << std::endl;
  build_vaccination_queues(agents_, p_, st.queues);
  const VaccinationCounts& vac = st.stats.vac;
  pre_epidemic_vaccination(agents_, p_, st.queues, st.stats.vac);
  if (vac.num_vac_PV > 0) st.files.event(0, "vaccination_priority", vac.num_vac_PV, vac.num_vac_PV);
  if (vac.num_vac_GV > 0) st.files.event(0, "vaccination_general", vac.num_vac_GV, vac.num_vac_GV);
}

void Runner::seed_the_epidemic(const std::vector<uint32_t>& seedSLA,
                               const std::vector<uint32_t>& num_agent_to_be_infected) {
  if (s_.seed_type == SeedTypes::NumberOfSLAs) {
    runlog::out() << "Seeding " << seedSLA.size() << " SLAs with infections..." << std::endl;
    for (size_t i = 0; i < seedSLA.size(); ++i) {
      const auto& sla = groups_.statistical_local_areas[seedSLA[i]];
      runlog::out() << "Infecting " << num_agent_to_be_infected[i]
                    << " people in SLA:" << sla.getID() << "." << std::endl;
      Epidemic::seed_epi_sla(num_agent_to_be_infected[i], sla, agents_, p_.disease());
    }
  } else if (s_.seed_type == SeedTypes::PopulationRandom) {
    ex_.seeding.seed_epi_agents(s_.p_pop_to_infect, agents_, p_.disease());
  }
}

// The first days always run; then the run ends when nobody is infected or everyone is removed.
bool Runner::goes_on(const RunState& st, uint32_t day) const {
  const DailyStatistics& d = st.stats.day;
  return day < s_.n_days &&
         (day <= 9 || (d.infected_prevalence != 0 && agents_.size() > d.number_removed));
}

void Runner::simulate_day(RunState& st, uint32_t day) {
  // The day's jobs follow one another: its helpers stay awake between them.
  const parallel::PassPool::Awake awake(pool_.get());
  runlog::out() << "\t=== Start of day " << day << " ===\n";
  runlog::out() << "**********RNG CHECK: " << rng::rand() << "\n";
  const uint32_t day_of_week = (day - 1) % 7 + 1;  // the first day is day 1 of the week
  const bool weekend = day_of_week == 6 || day_of_week == 7;
  runlog::out() << (weekend ? "it's the weekend" : "it's a weekday") << "\n";
  if (record_) record_->begin_day(day);
  if (pool_) {
    parallel::reZero(*pool_, groups_, st.stats);
  } else {
    reZero(groups_, st.stats);
  }

  const uint64_t airport_today = import_airport_infections(st, day);
  half_days(st, day, weekend);

  Statistics& stats = st.stats;
  stats.run.detected_cumulative += stats.day.detected_incidence;
  stats.run.illness_cumulative += stats.day.illness_incidence;
  stats.run.infected_cumulative += stats.day.infected_incidence;
  end_of_day_triggers(st, day);
  stats.day.CD_incidence = count_CD_incidence(groups_.census_districts);
  stats.day.CD_prevalence = count_CD_prevalence(groups_.census_districts);

  const DayAnalysis analysis = print_day_analysis(stats, agents_.size(), st.n_airport_infections);
  st.files.write_day(day, airport_today, stats, groups_.statistical_local_areas,
                     p_.HQ_intervention || p_.CI_intervention);
  write_transmissions(st);
  vaccinate_and_treat(st, day);
  runlog::out() << "\tPercentage sum: " << fmt::num(analysis.percentage_sum) << "\n\t"
                << "=== End of day " << day << " ===\n\t" << std::endl;
  st.days_simulated = day;
  progress(st.run, day, stats.day.infected_prevalence, false);
  run_record::day_ended(st.run, day);
  safe_point();
}

// Today's imports through the airports, counted as new infections.
uint64_t Runner::import_airport_infections(RunState& st, uint32_t day) {
  if (s_.seed_type != SeedTypes::Airport) return 0;
  const bool imports = st.stats.run.detected_cumulative <= 19 || !p_.SD_intervention;
  if (!imports) {
    if (!st.airport_imports_stopped) {
      st.airport_imports_stopped = true;
      st.files.event(day, "airport_imports_stop", std::nullopt, st.n_airport_infections);
    }
    return 0;
  }
  runlog::out() << "... Seeding via international airports ..."
                << "\n";
  std::vector<uint64_t> infected;
  ex_.seeding.seed_epi_airports(agents_, infected, p_.disease());
  for (uint64_t id : infected) {
    const Agent& a = agents_[id];
    if (record_) record_->seeded(agents_, static_cast<uint32_t>(id), TransmissionRecord::kAirport);
    ++st.n_airport_infections;
    count_new_infection<InfectedBy::Import>(a, st.stats);
  }
  runlog::out() << "\tInfected " << infected.size()
                << " agents in SLAs near airports/urban centres."
                << "\n";
  return infected.size();
}

// The day's vaccinations and antivirals, after its counts are written.
void Runner::vaccinate_and_treat(RunState& st, uint32_t day) {
  const VaccinationCounts& vac = st.stats.vac;
  if (p_.pharm_intervention) {
    const uint64_t PV_before = vac.num_vac_PV, GV_before = vac.num_vac_GV;
    progressive_vaccination_priority(agents_, p_, st.queues, st.stats.vac);
    if (vac.num_vac_PV > PV_before)
      st.files.event(day, "vaccination_priority", vac.num_vac_PV - PV_before, vac.num_vac_PV);
    progressive_vaccination_general(agents_, p_, st.queues, st.stats.vac);
    if (vac.num_vac_GV > GV_before)
      st.files.event(day, "vaccination_general", vac.num_vac_GV - GV_before, vac.num_vac_GV);
    if (p_.antiviral_offer().offered())
      dynamic_intervention(agents_, p_, st.stats.day, *ex_.av_members, st.antivirals,
                           pool_ ? &pool_ranges_ : nullptr);
  }
  const int doses = st.stats.day.AV_doses;
  if (doses > 0) {
    st.av_doses_total += doses;
    st.files.event(day, "antiviral_doses", doses, st.av_doses_total);
  }
}

void Runner::finish_run(RunState& st) {
  progress(st.run, st.days_simulated, st.stats.day.infected_prevalence, true);
  st.files.close();
  st.transmissions.close();
  char line[64];
  const double seconds = cpu_seconds() - st.started;
  std::snprintf(line, sizeof line, "Time taken: %.2fs\n", seconds);
  runlog::out() << line << std::flush;
  if (ex_.log.on()) {
    std::snprintf(line, sizeof line, "%.2fs", seconds);
    const RunStatistics& r = st.stats.run;
    user_line_ = fmt::cat("Run ", st.run, ": seed ", st.seed, ", ", st.days_simulated,
                          " days, infected ", r.infected_cumulative, ", ill ", r.illness_cumulative,
                          ", detected ", r.detected_cumulative, ", time taken ", line, "\n");
    if (!ex_.held) {
      ex_.progress.clear();
      ex_.log.user() << user_line_ << std::flush;
    }
  }
  run_record::run_ended(st.run);
}

// Day 0 of the extra series: the infections the initial seeding placed, by SLA;
// in the record, in agent order.
void Runner::note_seeding(RunState& st) {
  const auto& slas = groups_.statistical_local_areas;
  SlaCounts seeded(slas.size(), 0);
  const uint8_t setting = s_.seed_type == SeedTypes::NumberOfSLAs
                              ? TransmissionRecord::kSeededSla
                              : TransmissionRecord::kSeededPopulation;
  for (const Agent& a : agents_) {
    if (!a.isInfected()) continue;
    ++seeded[a.getSLAIndex()];
    if (record_) record_->seeded(agents_, static_cast<uint32_t>(a.getID()), setting);
  }
  st.files.write_seeding(s_.seed_type, seeded, slas);
}

// The record's lines so far, after the day's other files.
void Runner::write_transmissions(RunState& st) {
  if (!record_) return;
  st.transmissions.write(record_->lines());
  record_->lines().clear();
}

void Runner::half_days(RunState& st, uint32_t day, bool weekend) {
  const RunContext run = context(st);
  if (!weekend) {
    runlog::out() << "it's not a weekend so we're simulating daytime then nighttime\n";
  } else {
    runlog::out() << "it is a weekend so we're essentially simulating nighttime twice\n";
  }
  if (!measures_.intervention_schedule()) {
    if (!weekend) {
      runlog::out() << "... simulating agents during the day period ...\n";
      simulateDaytime(run);
    } else {
      runlog::out() << "... simulating agents during the day (weekend) period ...\n";
      simulateDaytimeWeekend(run);
    }
    runlog::out() << "... simulating agents during the night period ...\n";
    simulateNighttime(run);
    return;
  }

  const MeasureSet in_force =
      st.measure_days.start_day(measures_, agents_, st.care, st.isolation, events_of(st, day));
  runlog::out() << "... updating infection and detection status ...\n";
  // Antiviral courses advance on weekdays here as on the plain schedule.
  step_and_detect(run, !weekend);
  if (!weekend) {
    runlog::out() << "... applying/updating social distancing measures for daytime ...\n";
    st.isolation.update(run, measures_, in_force, IsolationSettings::Work);
    runlog::out() << "... simulating agents during the day period ...\n";
    simulateDaytime_SD(run);
  } else {
    runlog::out() << "... applying/updating social distancing measures for daytime (weekend) ...\n";
    st.isolation.update(run, measures_, in_force, IsolationSettings::HomeAndCommunity);
    runlog::out() << "... simulating agents during the daytime (weekend) period ...\n";
    simulateDaytimeWeekend_SD(run);
  }
  runlog::out() << "... updating infection status ...\n";
  step_without_detection(run);
  runlog::out() << "... applying/updating social distancing measures for nighttime ...\n";
  st.isolation.update(run, measures_, in_force, IsolationSettings::HomeAndCommunity);
  runlog::out() << "... simulating agents during the night period ...\n";
  simulateNighttime_SD(run);
  if (measures_.HQ.on) {
    runlog::out() << "updating home quarantine clocks\n";
    st.isolation.update_HQ(run, measures_);
  }
}

void Runner::end_of_day_triggers(RunState& st, uint32_t day) {
  st.measure_days.end_day(measures_, st.stats.run.detected_cumulative, events_of(st, day));
}

}  // namespace

void read_region(LoadedRegion& region, const std::string& folder) {
  // A folder, also when it is missing: its files are named in the refusal.
  const std::string input = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const size_t warned = warnings_so_far().size();
  // The reader builds into fresh stores, kept by the region; a refusal leaves
  // the thread on no world, not on freed stores.
  Agent::Stores reading;
  struct Unbind {
    bool read = false;
    ~Unbind() {
      if (!read) Agent::unbind();
    }
  } unbind;
  CreatePopulation::readPopulation(region.agents, region.groups, reading, input,
                                   input + "population.dat", ReadOptions{});
  region.warnings.assign(warnings_so_far().begin() + static_cast<std::ptrdiff_t>(warned),
                         warnings_so_far().end());
  // The reader's records become the runs' (each execution makes them fresh).
  region.stores = std::move(reading);
  Agent::use(region.groups, region.stores);
  unbind.read = true;
}

int run_program(int argc, char** argv, LoadedRegion* region) {
  std::ios::sync_with_stdio(true);
  // Past a file-size limit a write then fails and is reported, instead of the
  // signal ending the process with the other files half-written.
  std::signal(SIGXFSZ, SIG_IGN);
  Settings s;
  s.set_directories(working_directory());
  parse_arguments(argc, argv, s);
  if (s.help || s.version || s.list_parameters) {
    runlog::out() << (s.help      ? usage_text()
                      : s.version ? version_text()
                                  : parameter_table_text())
                  << std::flush;
    return run_record::finish_without_record(0);
  }
  s.database_output = as_folder(s.database_output);
  s.database_input = as_folder(s.database_input);
  s.pop_fname = s.database_input + "population.dat";
  s.seed_type = choose_seed_type(s.p_pop_to_infect, s.p_agents_to_infect_in_sla);
  if (s.check) return run_record::finish_without_record(check_inputs(s));
  runlog::out() << start_banner(s) << std::flush;

  // A refused execution creates nothing: what can be checked without the
  // results folder is checked first.
  SeedFiles seeds;
  refuse_before_start(s, seeds);
  const bool make_results = check_output_folder(s);
  s.base_dir = results_folder_name(s, s.seed_type, time_stamp_now());
  const std::string results = s.database_output + "results";
  if (make_results && ::mkdir(results.c_str(), 0775) != 0 && errno != EEXIST)
    fatal(fmt::cat("Cannot create folder ", results, "/: ", std::strerror(errno)));
  if (makeDir(s.base_dir) != 0) {
    if (make_results) ::rmdir(results.c_str());
    fatal(fmt::cat("Making directory: ", s.base_dir, " failed. Exiting."));
  }
  runlog::out() << "Created folder " << s.base_dir << "." << std::endl;
  run_record::start(s, argc, argv);
  interrupts::install();

  QuietLog log;
  if (s.quiet) log.start();
  Simulation sim(s, log, seeds, region);
  sim.run_all();
  return run_record::finish_execution();
}
