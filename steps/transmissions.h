#pragma once
// The record of every infection of a run (--transmissions): its setting and,
// for one passed on in a group, the infector, drawn among the group's
// infectious members in proportion to each one's share of the log of the
// group's escape probability that half day. Those draws are a hash of the
// run's seed, the infectee and the half day, never a value of the run's
// streams: with the record on or off, every draw of the run is the same.
//
// A half day with an exposure pass goes:
//   contributed()  after the walk of the infected, what each infected agent
//                  added to its groups (made again from the same expressions,
//                  before anything, such as an antiviral course's step, changes
//                  the agent);
//   note(), note_hits()  the pass's infections in agent order, with the kind
//                  of group whose draw hit;
//   resolve()      the infectors of the noted infections, as lines.

#include <cstdint>
#include <string>
#include <vector>

#include "model/agent.h"
#include "model/statistical_areas.h"

struct Parameters;
namespace parallel {
struct Hit;
}

class TransmissionRecord {
 public:
  // Settings past the groups' kinds (MixingGroups), which have no infector.
  enum : uint8_t { kAirport = 8, kSeededSla = 9, kSeededPopulation = 10 };
  static constexpr const char* kHeader =
      "day,half_day,infectee,infectee_age_group,infectee_sla,setting,infector,"
      "infector_age_group,infector_days_since_infection,infector_state";

  // What a walk of the infected added: by day to the working groups, by night
  // to the household and to the cluster, district and SLA; with kIsolated the
  // agents' isolation factors too.
  enum Walk : uint8_t { kDaytime, kDaytimeIsolated, kNighttime, kNighttimeIsolated };

  // Room for a run over these agents and groups, made once: a pass's
  // infections, at most one for each agent, are noted without allocating.
  TransmissionRecord(const agent_map_type& agents, const Groups& groups);

  // A new run, whose seed keys the draws.
  void start_run(uint32_t seed);
  // The day of the lines that follow (0: the seeding before the first day).
  void begin_day(uint32_t day);

  // An infection without infector: seeded, or imported through an airport.
  void seeded(const agent_map_type& agents, uint32_t id, uint8_t setting);

  void contributed(const agent_map_type& agents, const Parameters& p, Walk walk);
  // An infection of the pass under way through group kind `kind`.
  void note(uint32_t id, uint32_t kind) { pending_.push_back({id, kind}); }
  // The infections of a pass on a pool, in agent order: each hit's draw index
  // is its kind's place among the agent's draws, by day and by night.
  void note_hits(const agent_map_type& agents, const std::vector<parallel::Hit>& hits,
                 bool night);
  void resolve(const agent_map_type& agents, bool night);

  // The lines made since the caller last cleared them.
  std::string& lines() { return lines_; }

  // The record of the run on this thread, or none: set for the length of a run.
  static TransmissionRecord* current() { return current_; }
  class Use {
   public:
    explicit Use(TransmissionRecord* r) : before_(current_) { current_ = r; }
    ~Use() { current_ = before_; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    TransmissionRecord* before_;
  };

  // The draw in [0, 1) for an infectee in a half day (2 * day, + 1 by night).
  static double uniform(uint32_t seed, uint32_t infectee, uint64_t half_day);

 private:
  struct Pending {
    uint32_t id;
    uint32_t kind;
  };
  // An infected agent as it contributed: the factors it added with (by day
  // `home` is the working groups'), its age group and state.
  struct Contributor {
    double home, community;
    uint32_t id;
    uint8_t age_group, state;
  };
  // A contributor's term in a group with an infection: its log, negated.
  struct Candidate {
    uint32_t slot, contributor;
    double weight;
  };

  // The groups an infection's draw was against, as keys (at most three: the
  // working groups of a worker, whose probability is their product).
  uint32_t keys_of(const Agent& agent, uint32_t kind, bool night, uint32_t* keys) const;
  uint32_t pick(const uint32_t* slots, uint32_t n, double u) const;
  void line(const Agent& infectee, uint8_t setting, const char* half_day,
            const Contributor* infector, const agent_map_type& agents);

  const Groups& groups_;
  // Where each kind's keys start: households, clusters (two keys each, by the
  // exposed agent's adulthood), districts, SLAs; workplaces, schools, grades,
  // classes.
  uint32_t cluster_at_, district_at_, sla_at_, work_at_, school_at_, grade_at_, class_at_;
  uint32_t seed_ = 0;
  uint32_t day_ = 0;
  std::vector<Pending> pending_;
  std::vector<Contributor> contributors_;
  std::vector<uint32_t> slot_of_;  // by key; kNone for a group without an infection
  std::vector<uint32_t> slot_keys_;
  std::vector<Candidate> candidates_;
  std::vector<uint32_t> slot_begin_;
  std::vector<uint32_t> slot_next_;
  // By slot, the contributors in roster order, their weights and running sums.
  std::vector<uint32_t> member_;
  std::vector<double> weights_, cumulative_;
  std::string lines_;
  static inline constinit thread_local TransmissionRecord* current_ = nullptr;
};
