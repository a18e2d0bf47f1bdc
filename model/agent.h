#pragma once
// One person of the synthetic population. Agents are numbered 0..N-1 in
// population-file order and stored contiguously; an agent reaches its groups by
// dense index (its household, and through it cluster, district and SLA, plus up
// to three working groups), never by identifier lookup.
//
// The Agent record holds only what the population reader builds, shared by
// every run; what a run changes lives in the run's Agent::Stores, in arrays
// indexed by identifier, which the accessors reach through the thread's binding.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/efficacies.h"
#include "base/memory.h"
#include "base/random.h"
#include "model/enums.h"
#include "model/statistical_areas.h"

class agent_map_type;

class Agent {
 public:
  static constexpr float DAYS_PER_STEP_ = 0.5f;
  static constexpr float exponent_ = 10.0f;
  static constexpr float exponent2_ = 20.0f;

  // Only the record: its run's records are added to a store by whoever makes
  // the agent (Stores::add).
  Agent(uint64_t ID, AgeGroup age_group)
      : age_group_(static_cast<uint8_t>(age_group)), ID_(static_cast<uint32_t>(ID)) {}

  struct Stores;
  // The per-run stores of the world this thread simulates and the groups they
  // are the records of, bound by use(): by the population reader for the
  // stores it fills, and by a run for its own. unbind() leaves the thread on
  // none.
  // The groups are reached through the stores (groups_->households, *groups_):
  // one binding fewer, for 0.2 % more instructions in the passes.
  struct BoundGroups {
    Groups* operator->() const;
    Groups& operator*() const { return *operator->(); }
  };
  static constexpr BoundGroups groups_{};
  static void use(Groups& groups, Stores& stores);
  static void unbind();
  static Stores& stores() { return *stores_; }

  // Brings an agent's records into the cache ahead of a sparse walk. The caller
  // passes the identifier it already holds: reading it from the record would
  // wait for the very miss the prefetch is meant to hide.
  // These three are always inlined: the compiler takes a call that only
  // prefetches for a call without effects, and drops it.
  // A record may straddle two cache lines (24 and 28 bytes, at any offset): the
  // last byte a step reads is fetched too, the same line as the first or the next.
  [[gnu::always_inline]] static void prefetch(const Agent& agent, uint32_t id) {
    __builtin_prefetch(&agent);
    __builtin_prefetch(reinterpret_cast<const char*>(&agent + 1) - 1);
    __builtin_prefetch(&hot_[id]);
    __builtin_prefetch(&cold_[id]);
    __builtin_prefetch(&cold_[id].incubating_period_);
  }
  // The second stage, once the record itself is in the cache: the household and
  // working groups every step of an infected agent touches.
  [[gnu::always_inline]] void prefetchGroups() const {
    __builtin_prefetch(&groups_->households[household_]);
    if (n_wgs_ == 0) return;
    __builtin_prefetch(first_wg_is_school_ ? &groups_->schools[wgs_[0]] : &groups_->working_groups[wgs_[0]]);
    if (n_wgs_ > 1) __builtin_prefetch(&groups_->grades[wgs_[1]]);
    if (n_wgs_ > 2) __builtin_prefetch(&groups_->classes[wgs_[2]]);
  }
  // The household alone, for walks that touch no working group (or rarely).
  [[gnu::always_inline]] void prefetchHousehold() const {
    __builtin_prefetch(&groups_->households[household_]);
  }
  // The third, once the groups' records are in: the records of what a step and a
  // contribution change, which the group records index. By day the working
  // groups'; by night the household's, and the cluster the walk adds to.
  [[gnu::always_inline]] void prefetchWGRuns() const {
    if (n_wgs_ == 0) return;
    (first_wg_is_school_ ? groups_->schools[wgs_[0]] : groups_->working_groups[wgs_[0]])
        .prefetchRun();
    if (n_wgs_ > 1) groups_->grades[wgs_[1]].prefetchRun();
    if (n_wgs_ > 2) groups_->classes[wgs_[2]].prefetchRun();
  }
  [[gnu::always_inline]] void prefetchCluster() const {
    const Household& hh = groups_->households[household_];
    hh.prefetchRun();
    __builtin_prefetch(&groups_->household_clusters[hh.getHC()]);
  }
  // The fourth, by night, once the cluster is in: its run record.
  [[gnu::always_inline]] void prefetchClusterRun() const {
    groups_->household_clusters[getHCIndex()].prefetchRun();
  }

  // Links, made by the population reader.
  void setHH(uint32_t household);
  void addWG(bool in_schools_map, uint32_t index);  // position 0: workplace or school
  void addSchoolWG(uint32_t index);                 // positions 1 and 2: grade, class

  // Accessor chain.
  Household& getHH() const { return groups_->households[household_]; }
  HouseholdCluster& getHC() const { return groups_->household_clusters[getHCIndex()]; }
  CensusDistrict& getCD() const { return groups_->census_districts[getCDIndex()]; }
  StatisticalLocalArea& getSLA() const { return groups_->statistical_local_areas[getSLAIndex()]; }
  uint32_t getHHIndex() const { return household_; }
  // Cluster and district come through the household, whose record every pass
  // that needs them reads anyway; two fewer fields in the record every pass walks.
  uint32_t getHCIndex() const { return groups_->households[household_].getHC(); }
  uint32_t getCDIndex() const { return groups_->household_clusters[getHCIndex()].getCD(); }
  uint32_t getSLAIndex() const { return groups_->households[household_].getSLA(); }
  uint32_t getNumWGs() const { return n_wgs_; }
  // Working group at a position: 0 the workplace or school, 1 the grade, 2 the class.
  WorkingGroup& getWG(uint32_t position) const;
  bool firstWGIsSchool() const { return first_wg_is_school_; }
  uint32_t getWGIndex(uint32_t position) const { return wgs_[position]; }

  // Predicates.
  bool isSusceptible() const { return hot().state == DiseaseStates::StateSusceptible; }
  // Susceptible, not vaccinated and in no antiviral course: its susceptibility
  // multipliers are exactly 1. One load and a mask.
  bool isSusceptibleUnprotected() const {
    uint32_t word;
    std::memcpy(&word, &hot(), sizeof word);
    return (word & 0xFFFFFFu) == 0;
  }
  bool isInfected() const { return infected(hot().state); }
  bool isIll() const { return hot().state == DiseaseStates::StateSymptomatic; }
  bool isRemoved() const { return hot().state == DiseaseStates::StateRemoved; }
  bool isInfectedPrior() const { return hot().has(kInfectedPrior); }
  bool isIllnessDetected() const { return hot().has(kIllnessDetected); }
  bool wasIllnessDetected() const { return hot().has(kDetectedRecovered); }
  bool isNewIllness() const { return hot().has(kNewIllness); }
  bool isNewlyDetected() const { return hot().has(kNewlyDetected); }
  bool isChild() const { return age_group_ == AgeGroups::Age0to4 || age_group_ == AgeGroups::Age5to18; }
  bool isAdult() const { return !isChild(); }
  bool isStudent() const { return age_group_ == AgeGroups::Age5to18 && n_wgs_ == 3; }
  bool isTeacher() const { return isAdult() && n_wgs_ == 3; }

  // Plain accessors.
  uint64_t getID() const { return ID_; }
  AgeGroup getAgeGroup() const { return static_cast<AgeGroup>(age_group_); }
  DiseaseState getState() const { return static_cast<DiseaseState>(hot().state); }
  VacState getVacState() const { return static_cast<VacState>(hot().vacstate); }
  AVState getAVState() const { return static_cast<AVState>(hot().AVstate); }
  SD_State getSDState() const { return static_cast<SD_State>(hot().has(kSDCompliant)); }
  CI_State getCIState() const { return static_cast<CI_State>(hot().has(kCICompliant)); }
  HQ_State getHQState() const { return static_cast<HQ_State>(hot().has(kHQCompliant)); }
  SC_State getSCState() const { return static_cast<SC_State>(hot().SCstate); }
  Isolation_State getIsolationState() const {
    return static_cast<Isolation_State>(hot().Isolation_state);
  }
  Compliance_State getComplianceState() const {
    return static_cast<Compliance_State>(hot().Compliance_state);
  }
  float getIsolationFactor_home() const { return isolation().home; }
  float getIsolationFactor_work() const { return isolation().work; }
  float getIsolationFactor_community() const { return isolation().community; }
  // The latent period, the symptomatic fractions and the asymptomatic infectivity
  // are the same for every agent of a run: their setters set the run's.
  uint32_t getLATENT_PERIOD_() const { return stores_->course.LATENT_PERIOD_; }
  uint32_t getPEAK_VIRAL_TITER_() const { return cold().PEAK_VIRAL_TITER_; }
  uint32_t getINFECTION_PERIOD_() const { return cold().INFECTION_PERIOD_; }
  double getPERCENT_SYMPTOMATIC() const { return stores_->course.PERCENT_SYMPTOMATIC; }
  double getCHILD_PERCENT_SYMPTOMATIC() const { return stores_->course.CHILD_PERCENT_SYMPTOMATIC; }
  double getASYMPTOMATIC_INFECTIVITY_() const { return stores_->course.ASYMPTOMATIC_INFECTIVITY_; }
  int32_t getIncubatingPeriod() const { return cold().incubating_period_; }
  int32_t getAVEdIllnessSupression() const { return cold().AVEd_illness_supression_; }
  uint32_t getStepsSinceInfection() const { return cold().steps_since_infection_; }
  uint32_t getStepsSinceAVExposure() const { return cold().steps_since_av_exposure_; }
  uint32_t getStepsSinceAVApplied() const { return cold().steps_since_av_applied_; }
  int32_t getHQclock() const { return isolation().HQclock_; }

  void setState(DiseaseState s) {
    hot().state = static_cast<uint8_t>(s);
    if (isInfected()) noteInfected();
  }
  void setVacState(VacState s) { hot().vacstate = static_cast<uint8_t>(s); }
  void setAVState(AVState s) {
    hot().AVstate = static_cast<uint8_t>(s);
    noteAVState();
  }
  void setSDState(SD_State s) { hot().set(kSDCompliant, s == SD_States::SD_compliant); }
  void setCIState(CI_State s) { hot().set(kCICompliant, s == CI_States::CI_compliant); }
  void setHQState(HQ_State s) { hot().set(kHQCompliant, s == HQ_States::HQ_compliant); }
  void setSCState(SC_State s) { hot().SCstate = static_cast<uint8_t>(s); }
  // The same by identifier, without the agent's record: the parents' daily
  // choice reads only this byte of each adult.
  static SC_State SCStateOf(uint32_t id) { return static_cast<SC_State>(hot_[id].SCstate); }
  static void setSCStateOf(uint32_t id, SC_State s) { hot_[id].SCstate = static_cast<uint8_t>(s); }
  [[gnu::always_inline]] static void prefetchState(uint32_t id) { __builtin_prefetch(&hot_[id]); }
  void setIsolationState(Isolation_State s) { hot().Isolation_state = static_cast<uint8_t>(s); }
  void setComplianceState(Compliance_State s) { hot().Compliance_state = static_cast<uint8_t>(s); }
  void setLATENT_PERIOD_(uint32_t v) { stores().course.LATENT_PERIOD_ = v; }
  void setPEAK_VIRAL_TITER_(uint32_t v) { cold().PEAK_VIRAL_TITER_ = v; }
  void setINFECTION_PERIOD_(uint32_t v) { cold().INFECTION_PERIOD_ = v; }
  void setPERCENT_SYMPTOMATIC(double v) {
    stores().course.PERCENT_SYMPTOMATIC = static_cast<float>(v);
  }
  void setCHILD_PERCENT_SYMPTOMATIC(double v) {
    stores().course.CHILD_PERCENT_SYMPTOMATIC = static_cast<float>(v);
  }
  void setASYMPTOMATIC_INFECTIVITY_(double v) {
    stores().course.ASYMPTOMATIC_INFECTIVITY_ = static_cast<float>(v);
  }
  void setIllnessDetected(bool v) { hot().set(kIllnessDetected, v); }
  void setStepsSinceAVExposure(uint32_t v) { cold().steps_since_av_exposure_ = v; }
  void setHQclock(int32_t v) { isolation().HQclock_ = v; }
  void resetNewIllness() { hot().set(kNewIllness, false); }
  void resetNewDetection() { hot().set(kNewlyDetected, false); }

  // Natural history.
  void init();
  void infect(const DiseaseEfficacy& ved);
  // What infect() makes of the agent once its course is drawn (the first draw
  // below symptomaticChance), for a pass that draws on one thread and applies
  // its infections on others: the district's count is raised atomically, and
  // the caller notes the agent in the roster.
  void infectDrawn(bool symptomatic);
  // What infect()'s chance of a symptomatic course depends on: adult (bit 0),
  // under prophylaxis (bit 1), vaccination (bits 2-3: none, general, priority).
  static constexpr uint32_t kCourseClasses = 12;
  uint32_t courseClass() const;
  // infect()'s chance of a symptomatic course for a class, the same product.
  static double symptomaticChance(uint32_t course_class, const DiseaseEfficacy& ved);
  void step();
  double computeViralLoad(int32_t t) const;
  // One line a step of the course; a course of more than kTiterLinesListed
  // steps gets one summary line instead (a typo in a period would otherwise
  // write gigabytes of log a run).
  void printTiterVsTime() const;
  static constexpr uint64_t kTiterLinesListed = 10000;

  // Force of infection.
  double computeFactor(const InfectiousnessEfficacy& vei) const;
  void addToDaytimeProbabilityOfInfection(const InfectiousnessEfficacy& vei);
  void addToDaytimeProbabilityOfInfection_SD(const InfectiousnessEfficacy& vei);
  void addToNighttimeProbabilityOfInfection(const InfectiousnessEfficacy& vei);
  void addToNighttimeProbabilityOfInfection_SD(const InfectiousnessEfficacy& vei);
  void addToWorkingGroups(double factor);
  void addToHouseholdProbability(double factor);
  void addToClusterProbability(double factor);
  void addToNeighbourhoodProbability(double factor);
  void addToCommunityProbability(double factor);
  double getHouseholdProbabilityOfInfection() const;
  double getHouseholdClusterProbabilityOfInfection() const;
  double getNeighbourhoodProbabilityOfInfection() const;
  double getCommunityProbabilityOfInfection() const;
  double getDaytimeProbabilityOfInfection() const;
  double getDaytimeProbabilityOfInfection(uint32_t type) const;
  double getNighttimeProbabilityOfInfection() const;

  // Detection and antivirals.
  bool Illness_detection(double Detection, const AntiviralOffer& offer) {
    if (!rng::chance(Detection)) return false;
    onDetected(offer);  // rare next to the draw: out of the walks
    return true;
  }
  // The marks a detection without antivirals leaves on the agent itself, for a
  // walk that makes the draw and the groups' marks apart.
  void markDetected() { hot().set(kIllnessDetected | kNewlyDetected, true); }
  // The course a detection with antivirals offered starts, on the agent alone:
  // the caller notes it in AntiviralCourses and the day's detected.
  void startDetectedCourse(int Response_delay) {
    hot().AVstate = AVStates::ExposedAV;
    // Widened first: a delay at either end of the int range must not overflow.
    cold().steps_since_av_exposure_ =
        static_cast<uint32_t>(static_cast<int64_t>(Response_delay) - 1);
  }
  // What an offer of antivirals leaves on the agent, given its draw, as the two
  // administer calls leave it; the caller notes a course given in AntiviralCourses.
  void takeOffer(bool given) {
    hot().AVstate = given ? AVStates::ExposedAV : AVStates::ExposedNoAV;
    if (given) cold().steps_since_av_exposure_ = 0;
  }
  int stepAV(const int& Response_delay);
  bool TAP_Sympotmatic_present() const;
  bool CD_Sympotmatic_present() const;
  void GTAP_administer(double GTAP);
  void TAP_administer(double TAP);
  void reset_intervention() {
    cold().steps_since_av_exposure_ = 0;
    cold().steps_since_av_applied_ = 0;
  }

  // Compliance and isolation.
  void eval_Compliance_state();
  int findParent_ID(agent_map_type& agents);
  // The factors by state (SD, CI, HQ, SC; none 1), as a small test sets them.
  void setIsolationFactor_home(double sd, double ci, double hq, double sc);
  void setIsolationFactor_work(double sd, double ci, double hq, double sc);
  void setIsolationFactor_community(double sd, double ci, double hq, double sc);
  void setIsolationFactor_home(float f) { isolation().home = f; }
  void setIsolationFactor_work(float f) { isolation().work = f; }
  void setIsolationFactor_community(float f) { isolation().community = f; }
  void step_HQ(int duration_HQ);

 private:
  void noteInfected() const;
  void noteAVState() const {
    const uint8_t av = hot().AVstate;
    if (av == AVStates::ExposedAV || av == AVStates::AV_prophylaxis ||
        av == AVStates::AV_treatment) {
      note_antiviral_course();
    }
  }
  void note_antiviral_course() const;

 public:
  // Whether any agent has entered a state whose antiviral course advances; until
  // then the daily course step has nothing to do.
  static bool antiviral_courses_seen();

 private:
  static bool infected(uint8_t state) {
    return state == DiseaseStates::StateSymptomatic || state == DiseaseStates::StateAsymptomatic;
  }
  void onDetected(const AntiviralOffer& offer);
  // The rising viral load when its row of the cache is not made yet (or too long to keep).
  static double risingLoadUncached(uint32_t k, uint32_t m);

  // The links every pass follows, 24 bytes, fixed once the population is read.
  uint8_t age_group_;
  uint8_t n_wgs_ = 0;
  bool first_wg_is_school_ = false;
  uint32_t household_ = 0;
  uint32_t wgs_[3] = {0, 0, 0};
  const uint32_t ID_;

  // The bits of AgentState::flags.
  static constexpr uint8_t kNewIllness = 1, kNewlyDetected = 2, kIllnessDetected = 4,
                           kInfectedPrior = 8, kDetectedRecovered = 16, kSDCompliant = 32,
                           kCICompliant = 64, kHQCompliant = 128;

  // What a run changes that the passes over all agents read: 8 bytes, so that
  // a pass streams 32 bytes an agent with the links. What only infected agents,
  // antiviral courses and the per-run set-up read lives in AgentCold, and the
  // isolation factors, which only the passes under distancing and isolation
  // read, with the quarantine clock, in IsolationRecord.
  struct alignas(8) AgentState {
    uint8_t state = DiseaseStates::StateSusceptible;
    uint8_t vacstate = VacStates::notvaccinated;
    uint8_t AVstate = AVStates::Notexposed;
    uint8_t SCstate = SC_States::SC_nil;
    uint8_t Compliance_state = Compliance_States::nil;
    uint8_t Isolation_state = Isolation_States::nil;
    uint8_t flags = 0;

    bool has(uint8_t bits) const { return (flags & bits) != 0; }
    void set(uint8_t bits, bool on) {
      flags = static_cast<uint8_t>(on ? flags | bits : flags & ~bits);
    }
  };
  AgentState& hot() const { return hot_[ID_]; }
  static_assert(sizeof(AgentState) == 8);
  // isSusceptibleUnprotected reads the first three bytes as one word.
  static_assert(offsetof(AgentState, state) == 0 && offsetof(AgentState, vacstate) == 1 &&
                offsetof(AgentState, AVstate) == 2 && std::endian::native == std::endian::little);
  static_assert(DiseaseStates::StateSusceptible == 0 && VacStates::notvaccinated == 0 &&
                AVStates::Notexposed == 0);

  struct AgentCold {
    uint32_t PEAK_VIRAL_TITER_ = 10;
    uint32_t INFECTION_PERIOD_ = 34;
    uint32_t steps_since_infection_ = 0;
    int32_t incubating_period_ = -1;
    uint32_t steps_since_av_applied_ = 0;
    uint32_t steps_since_av_exposure_ = 0;
    int32_t AVEd_illness_supression_ = 0;
  };
  AgentCold& cold() const { return cold_[ID_]; }

  // The daily quarantine step reads the clock of every agent: here it streams
  // 16 bytes an agent instead of the whole AgentCold.
  struct IsolationRecord {
    float home = 1.0f;
    float work = 1.0f;
    float community = 1.0f;
    int32_t HQclock_ = 0;
  };
  IsolationRecord& isolation() const { return isolation_[ID_]; }

  // The current stores' arrays, cached: the hottest accessors reach them in one load.
  static inline constinit thread_local AgentState* hot_ = nullptr;
  static inline constinit thread_local AgentCold* cold_ = nullptr;
  static inline constinit thread_local IsolationRecord* isolation_ = nullptr;
  static inline constinit thread_local Stores* stores_ = nullptr;
  static void bind(Stores& s);

 public:
  // What a run changes, in arrays indexed by identifier and by group run index,
  // with the infected roster: one set per worker, beside the one population
  // every worker shares.
  struct Stores {
    Groups* population = nullptr;  // the shared groups these are the records of, set by use()
    std::vector<AgentState> hot;
    std::vector<AgentCold> cold;
    std::vector<IsolationRecord> isolation;
    GroupRuns groups;
    std::vector<uint32_t> infected, newly;              // the roster
    std::vector<std::vector<double>> rising_load_rows;  // the viral load's cache
    DaytimeJoints daytime_joints;                       // the daytime passes' copy
    ExposureLimits exposure_limits;                     // made before each exposure pass
    std::vector<uint32_t> courses, courses_newly, courses_merged;  // AntiviralCourses
    std::vector<uint32_t> detected;  // cases detected while antivirals are offered, not yet taken
    // The natural history's values common to every agent of the run.
    struct Course {
      uint32_t LATENT_PERIOD_ = 4;
      float ASYMPTOMATIC_INFECTIVITY_ = 0.3f;
      float PERCENT_SYMPTOMATIC = 0.669f;
      float CHILD_PERCENT_SYMPTOMATIC = 0.134f;
    } course;

    // Fresh records for a run over these agents and groups.
    void size_for(size_t n_agents, const Groups& groups);
    // Fresh records for agent `id`, appended when the agents come in identifier
    // order (as the reader makes them); rebound if these are the thread's.
    void add(uint32_t id);
    // Room for agents 0..n-1 without moving the records while they are added.
    void reserve(size_t n);
  };
};

inline Groups* Agent::BoundGroups::operator->() const { return stores_->population; }

// The course of every agent for a run, drawn from the disease parameters in
// agent order: an incubation period, then a recovery period, each. The sums are
// for the run's log.
struct PeriodSums {
  double incubation = 0.0, recovery = 0.0;
};
struct Parameters;
PeriodSums draw_natural_history(agent_map_type& agents, const Parameters& p);

static_assert(sizeof(Agent) == 24,
              "the passes stream the agent records with their 8-byte run state");

// Ascending identifiers of the agents that may be infected, so that the passes
// that only step and add the infected need not walk the whole population. Every
// infection goes through Agent::infect or Agent::setState, which note the agent;
// the list may still hold agents removed since, which the passes skip.
// The roster lives in the current world's Agent::Stores.
class InfectedRoster {
 public:
  static void note(uint32_t id) { Agent::stores().newly.push_back(id); }
  // Room for n notes at the end of the new ids, to be filled by the caller in
  // any order: the new ids are sorted when merged.
  static uint32_t* note_many(size_t n) {
    std::vector<uint32_t>& newly = Agent::stores().newly;
    newly.resize(newly.size() + n);
    return newly.data() + (newly.size() - n);
  }
  // The list with the newly noted merged in. It may still hold agents that are
  // no longer infected; every walk skips them, and for_each_infected drops them.
  static std::vector<uint32_t>& current(const agent_map_type& agents);
  static void clear() {
    Agent::Stores& s = Agent::stores();
    s.infected.clear();
    s.newly.clear();
  }
};

// Ascending identifiers of the agents that may be in an antiviral course
// (ExposedAV, AV_prophylaxis, AV_treatment), so that the course step need not
// walk the whole population. Every entry into a course goes through
// Illness_detection, the two administer calls or setAVState, which note the
// agent; the list may still hold agents whose course has ended.
class AntiviralCourses {
 public:
  static void note(uint32_t id) { Agent::stores().courses_newly.push_back(id); }
  // The list with the newly noted merged in, without repeats.
  static std::vector<uint32_t>& current(const agent_map_type& agents);
  static void clear() {
    Agent::Stores& s = Agent::stores();
    s.courses.clear();
    s.courses_newly.clear();
    s.detected.clear();
  }
};

// All agents, in ascending identifier order; the identifier is the position.
class agent_map_type {
 public:
  size_t size() const { return agents_.size(); }
  bool empty() const { return agents_.empty(); }
  Agent& operator[](size_t id) { return agents_[id]; }
  const Agent& operator[](size_t id) const { return agents_[id]; }
  Agent& at(size_t id) { return agents_.at(id); }
  auto begin() { return agents_.begin(); }
  auto end() { return agents_.end(); }
  auto begin() const { return agents_.begin(); }
  auto end() const { return agents_.end(); }
  void reserve(size_t n) {
    agents_.reserve(n);
    advise_huge_pages(agents_.data(), n * sizeof(Agent));
  }
  Agent& emplace(uint64_t id, AgeGroup ag) { return agents_.emplace_back(id, ag); }
  void shrink() { agents_.shrink_to_fit(); }

 private:
  std::vector<Agent> agents_;
};

// The per-agent work of the walks of the infected, defined here so that the walks
// inline it: it runs for every infected agent twice a day.

[[gnu::always_inline]] inline void Agent::step() {
  AgentState& h = hot();
  if (!infected(h.state)) return;
  AgentCold& c = cold();
  ++c.steps_since_infection_;
  if (h.state == DiseaseStates::StateAsymptomatic && c.incubating_period_ > 0 &&
      c.steps_since_infection_ > static_cast<uint32_t>(c.incubating_period_)) {
    h.state = DiseaseStates::StateSymptomatic;
    h.set(kNewIllness, true);
  }
  if (h.has(kIllnessDetected)) getHH().addSymptomaticAgent();
  uint32_t recovery = c.INFECTION_PERIOD_;
  // Antivirals take two steps off the course; a course shorter than that ends at once.
  if (h.AVstate == AVStates::AV_prophylaxis || h.AVstate == AVStates::AV_treatment)
    recovery = recovery > 2 ? recovery - 2 : 0;
  if (c.steps_since_infection_ > recovery) [[unlikely]] {
    h.state = DiseaseStates::StateRemoved;
    if (h.has(kIllnessDetected)) h.set(kDetectedRecovered, true);
    h.set(kIllnessDetected, false);
    CensusDistrict& cd = getCD();
    cd.remove_n_infecteds_tot();
    if (cd.get_n_infecteds_tot() == 0) cd.uninfect_CD();
  }
}

[[gnu::always_inline]] inline double Agent::computeViralLoad(int32_t t_signed) const {
  const AgentCold& c = cold();
  const uint32_t t = static_cast<uint32_t>(t_signed);
  const uint32_t L = stores_->course.LATENT_PERIOD_, P = c.PEAK_VIRAL_TITER_,
                 I = c.INFECTION_PERIOD_;
  if (t < L) return 0.0;
  if (t < P) {
    const uint32_t m = P - L;
    const std::vector<std::vector<double>>& rows = stores_->rising_load_rows;
    if (m < rows.size() && !rows[m].empty()) [[likely]]
      return rows[m][t - L];
    return risingLoadUncached(t - L, m);
  }
  return static_cast<double>(I - t) / static_cast<double>(I - P);
}

[[gnu::always_inline]] inline double Agent::computeFactor(const InfectiousnessEfficacy& vei) const {
  const AgentState& h = hot();
  if (!infected(h.state)) return 0.0;
  const AgentCold& c = cold();
  double m_v = 1.0;
  if (h.vacstate == VacStates::vaccinated_general) {
    m_v = 1.0 - vei.general;
  } else if (h.vacstate == VacStates::vaccinated_priority) {
    m_v = 1.0 - vei.priority;
  }
  double m_a = 1.0;
  if (h.AVstate == AVStates::AV_prophylaxis || h.AVstate == AVStates::AV_treatment)
    m_a = 1.0 - vei.antiviral;
  double f = computeViralLoad(static_cast<int32_t>(c.steps_since_infection_ - 1));
  if (h.state == DiseaseStates::StateAsymptomatic && c.incubating_period_ < 0) {
    f = f * getASYMPTOMATIC_INFECTIVITY_();
  }
  return f * (m_v * m_a);
}

[[gnu::always_inline]] inline void Agent::addToWorkingGroups(double f) {
  if (n_wgs_ == 0) return;
  const TransmissionRates& r = groups_->rates;
  (first_wg_is_school_ ? groups_->schools[wgs_[0]] : groups_->working_groups[wgs_[0]])
      .addInfectedAgentFast(r, f);
  if (n_wgs_ > 1) groups_->grades[wgs_[1]].addInfectedAgentFast(r, f);
  if (n_wgs_ > 2) groups_->classes[wgs_[2]].addInfectedAgentFast(r, f);
}

[[gnu::always_inline]] inline void Agent::addToDaytimeProbabilityOfInfection(
    const InfectiousnessEfficacy& vei) {
  addToWorkingGroups(computeFactor(vei));
}

[[gnu::always_inline]] inline void Agent::addToDaytimeProbabilityOfInfection_SD(
    const InfectiousnessEfficacy& vei) {
  addToWorkingGroups(computeFactor(vei) * isolation().work);
}

// The age group and the size group were checked when the population was read,
// so no lookup here needs a bound.
[[gnu::always_inline]] inline void Agent::addToHouseholdProbability(double factor) {
  getHH().addInfectedAgentFast(groups_->rates, getAgeGroup(), factor);
}
[[gnu::always_inline]] inline void Agent::addToClusterProbability(double factor) {
  getHC().addInfectedAgentFast(groups_->rates, isAdult(), factor);
}
[[gnu::always_inline]] inline void Agent::addToNeighbourhoodProbability(double factor) {
  getCD().addInfectedAgentFast(groups_->rates, getAgeGroup(), factor);
}
[[gnu::always_inline]] inline void Agent::addToCommunityProbability(double factor) {
  getSLA().addInfectedAgentFast(groups_->rates, getAgeGroup(), factor);
}

[[gnu::always_inline]] inline void Agent::addToNighttimeProbabilityOfInfection(
    const InfectiousnessEfficacy& vei) {
  const double f = computeFactor(vei);
  addToHouseholdProbability(f);
  addToClusterProbability(f);
  addToCommunityProbability(f);
  addToNeighbourhoodProbability(f);
}

[[gnu::always_inline]] inline void Agent::addToNighttimeProbabilityOfInfection_SD(
    const InfectiousnessEfficacy& vei) {
  const double f = computeFactor(vei);
  const IsolationRecord& iso = isolation();
  addToHouseholdProbability(f * iso.home);
  const double c = f * iso.community;
  addToClusterProbability(c);
  addToCommunityProbability(c);
  addToNeighbourhoodProbability(c);
}
