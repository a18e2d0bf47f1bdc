#pragma once
// The record of every infection of a run (--transmissions): its setting and,
// for one passed on in a group, the infector, drawn among the group's
// infectious members in proportion to each one's share of the log of the
// group's escape probability that half day. Those draws are a hash of the
// run's seed, the infectee and the half day, never a value of the run's
// streams: with the record on or off, every draw of the run is the same.
//
// A half day with an exposure pass goes:
//   contribute(), contributed()  during or after the walk of the infected,
//                  what each infected agent added to its groups (made again
//                  from the same expressions, before anything, such as an
//                  antiviral course's step, changes the agent);
//   note(), note_hits()  the pass's infections in agent order, with the kind
//                  of group whose draw hit;
//   resolve()      the infectors of the noted infections, as lines.

#include <cstdint>
#include <string>
#include <vector>

#include "base/parameters.h"
#include "model/agent.h"
#include "model/statistical_areas.h"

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

  // What one agent added, called by a walk on one thread for each agent it
  // walks, in roster order, once the agent has added, after start_walk(); or
  // for the whole roster once a walk on a pool is done.
  void start_walk();
  void contribute(const Agent& agent, const Parameters& p, Walk walk);
  void contributed(const agent_map_type& agents, const Parameters& p, Walk walk);
  // An infection of the pass under way through group kind `kind`.
  void note(uint32_t id, uint32_t kind) { pending_.push_back({id, kind}); }
  // The infections of a pass on a pool, in agent order: each hit's draw index
  // is its kind's place among the agent's draws, by day and by night.
  void note_hits(const agent_map_type& agents, const std::vector<parallel::Hit>& hits, bool night);
  void resolve(const agent_map_type& agents, bool night);

  // The lines made since the caller last cleared them.
  std::string& lines() { return lines_; }

  // The draw in [0, 1) for an infectee in a half day (2 * day, + 1 by night).
  static double uniform(uint32_t seed, uint32_t infectee, uint64_t half_day);

 private:
  enum : uint8_t { kSymptomatic, kAsymptomatic, kLatent };
  struct Pending {
    uint32_t id;
    uint32_t kind;
  };
  // An infected agent as it contributed: the factors it added with (by day
  // `home` is the working groups'), the keys of the groups it added to (by
  // night its household's, its cluster's first, its district's and its SLA's),
  // its age group (and so adulthood), state and half days since infection
  // (kStepsUnknown: as many or more, to be read from the agent).
  static constexpr uint8_t kStepsUnknown = 255;
  struct Contributor {
    double home, community;
    uint32_t id;
    uint32_t key[4];
    uint8_t n_keys, age_group, state, steps;
  };
  // The groups an infection's draw was against (at most three: the working
  // groups of a worker, whose probability is their product).
  struct Against {
    uint32_t key[3];
    uint32_t n;
    uint32_t chosen;  // the contributor drawn (kNone for none)
    uint32_t sla;     // the infectee's, with its age group
    uint8_t age_group;
  };
  // A contributor's term in a group with an infection (a slot): its weight,
  // the log of the term negated.
  struct Candidate {
    uint32_t slot, contributor;
    double weight;
  };
  // A group with an infection: the sum of its terms' weights, the running sum
  // of the second walk over them and its last contributor there, and its
  // infections' draws still to place (next .. targets_end of the sorted).
  // Also what its terms read of the group (Slot::row: a household's size group
  // or a working group's type).
  struct Slot {
    double sum = 0.0, running = 0.0, density = 0.0;
    uint32_t row = 0, last = 0, next = 0, targets_end = 0;
  };
  // An infection's draw as a point in one group's sum.
  struct Target {
    double at;
    uint32_t infection, slot;
  };

  Against against(const Agent& agent, uint32_t kind, bool night) const;
  void line(uint32_t infectee, uint8_t age_group, uint32_t sla, uint8_t setting,
            const char* half_day, const Contributor* infector, const agent_map_type& agents);

  const Groups& groups_;
  // Where each kind's keys start: households, clusters (two keys each, by the
  // exposed agent's adulthood), districts, SLAs; workplaces, schools, grades,
  // classes.
  uint32_t cluster_at_, district_at_, sla_at_, work_at_, school_at_, grade_at_, class_at_;
  uint32_t seed_ = 0;
  uint32_t day_ = 0;
  char day_text_[16] = {};  // the day as written, with the comma after it
  uint32_t day_text_size_ = 0;
  std::string sla_text_;  // each SLA's identifier as written, with a comma
  std::vector<uint32_t> sla_text_at_;
  std::vector<Pending> pending_;
  std::vector<Against> pending_groups_;
  std::vector<Contributor> contributors_;
  std::vector<uint32_t> slot_of_;  // by key; kNone for a group without an infection
  std::vector<uint64_t> marked_;   // by key, a bit: whether it has a slot
  std::vector<uint32_t> slot_keys_;
  std::vector<Candidate> candidates_;
  std::vector<Slot> slots_;
  std::vector<Target> targets_, sorted_targets_;
  std::string lines_;
};

// The factors a walk adds with, as Agent's addTo...ProbabilityOfInfection
// forms them, and the groups it adds to. An agent whose factors are 0 (not yet
// infectious) adds terms of 1, and is left out.
[[gnu::always_inline]] inline void TransmissionRecord::contribute(const Agent& a,
                                                                  const Parameters& p, Walk walk) {
  if (!a.isInfected()) return;
  const double f = a.computeFactor(p.infectiousness());
  if (f == 0.0) return;
  Contributor c{};
  c.home = c.community = f;
  if (walk == kDaytimeIsolated) {
    c.home = f * static_cast<double>(a.getIsolationFactor_work());
  } else if (walk == kNighttimeIsolated) {
    c.home = f * static_cast<double>(a.getIsolationFactor_home());
    c.community = f * static_cast<double>(a.getIsolationFactor_community());
  }
  c.id = static_cast<uint32_t>(a.getID());
  c.age_group = static_cast<uint8_t>(a.getAgeGroup());
  c.state = a.isIll() ? kSymptomatic : a.getIncubatingPeriod() < 0 ? kAsymptomatic : kLatent;
  const uint32_t steps = a.getStepsSinceInfection();
  c.steps = steps < kStepsUnknown ? static_cast<uint8_t>(steps) : kStepsUnknown;
  if (walk == kNighttime || walk == kNighttimeIsolated) {
    const Household& hh = groups_.households[a.getHHIndex()];
    c.key[0] = a.getHHIndex();
    c.key[1] = cluster_at_ + 2 * hh.getHC();
    c.key[2] = district_at_ + groups_.household_clusters[hh.getHC()].getCD();
    c.key[3] = sla_at_ + hh.getSLA();
    c.n_keys = 4;
  } else {
    const uint32_t m = a.getNumWGs();
    if (m == 0) return;
    c.key[0] = (a.firstWGIsSchool() ? school_at_ : work_at_) + a.getWGIndex(0);
    if (m > 1) c.key[1] = grade_at_ + a.getWGIndex(1);
    if (m > 2) c.key[2] = class_at_ + a.getWGIndex(2);
    c.n_keys = static_cast<uint8_t>(m);
  }
  contributors_.push_back(c);
}
