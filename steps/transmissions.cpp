#include "steps/transmissions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/format.h"
#include "base/parameters.h"
#include "steps/parallel_passes.h"

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// By setting: the groups' kinds (MixingGroups), then those without infector.
constexpr const char* kSettingNames[] = {
    "household", "household_cluster", "neighbourhood", "community", "workplace", "class",
    "grade",     "school",            "airport",       "seeded_sla", "seeded_population"};
static_assert(MixingGroups::GroupClass == 5 && MixingGroups::GroupSchool == 7);

// The kinds of a pass's draws in the order an agent makes them, as the passes
// count them.
constexpr uint32_t kNightKinds[4] = {MixingGroups::GroupHousehold,
                                     MixingGroups::GroupHouseholdCluster,
                                     MixingGroups::GroupNeighbourhood, MixingGroups::GroupCommunity};
constexpr uint32_t kStudentKinds[3] = {MixingGroups::GroupClass, MixingGroups::GroupGrade,
                                       MixingGroups::GroupSchool};

enum : uint8_t { kSymptomatic, kAsymptomatic, kLatent };
constexpr const char* kStateNames[] = {"symptomatic", "asymptomatic", "latent"};

uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A term's share of a log of escape: -log(1 - x) for the term 1 - x the
// group's product takes; a term of 0 or less (a certain infection) is infinite.
double weight_of(double term) {
  return term > 0.0 ? -std::log(term) : std::numeric_limits<double>::infinity();
}

}  // namespace

TransmissionRecord::TransmissionRecord(const agent_map_type& agents, const Groups& g)
    : groups_(g) {
  const auto n = [](size_t size) { return static_cast<uint32_t>(size); };
  cluster_at_ = n(g.households.size());
  district_at_ = cluster_at_ + 2 * n(g.household_clusters.size());
  sla_at_ = district_at_ + n(g.census_districts.size());
  work_at_ = sla_at_ + n(g.statistical_local_areas.size());
  school_at_ = work_at_ + n(g.working_groups.size());
  grade_at_ = school_at_ + n(g.schools.size());
  class_at_ = grade_at_ + n(g.grades.size());
  slot_of_.assign(class_at_ + g.classes.size(), kNone);
  pending_.reserve(agents.size());
}

void TransmissionRecord::start_run(uint32_t seed) {
  seed_ = seed;
  begin_day(0);
}

void TransmissionRecord::begin_day(uint32_t day) {
  day_ = day;
  pending_.clear();
  contributors_.clear();
}

double TransmissionRecord::uniform(uint32_t seed, uint32_t infectee, uint64_t half_day) {
  const uint64_t h = mix(mix(mix(seed) ^ infectee) ^ half_day);
  return static_cast<double>(h >> 11) * 0x1p-53;
}

void TransmissionRecord::seeded(const agent_map_type& agents, uint32_t id, uint8_t setting) {
  line(agents[id], setting, "seed", nullptr, agents);
}

// The factors each walk adds with, as Agent's addTo...ProbabilityOfInfection
// forms them. Agents whose factors are 0 (not yet infectious) add terms of 1.
void TransmissionRecord::contributed(const agent_map_type& agents, const Parameters& p, Walk walk) {
  for (const uint32_t id : Agent::stores().infected) {
    const Agent& a = agents[id];
    if (!a.isInfected()) continue;
    const double f = a.computeFactor(p.VEi_1, p.VEi_2, p.AVEi);
    double home = f, community = f;
    if (walk == kDaytimeIsolated) {
      home = f * static_cast<double>(a.getIsolationFactor_work());
    } else if (walk == kNighttimeIsolated) {
      home = f * static_cast<double>(a.getIsolationFactor_home());
      community = f * static_cast<double>(a.getIsolationFactor_community());
    }
    if (walk == kDaytime || walk == kDaytimeIsolated) community = 0.0;
    if (home == 0.0 && community == 0.0) continue;
    const uint8_t state = a.isIll()                      ? kSymptomatic
                          : a.getIncubatingPeriod() < 0 ? kAsymptomatic
                                                        : kLatent;
    contributors_.push_back({home, community, id, static_cast<uint8_t>(a.getAgeGroup()), state});
  }
}

void TransmissionRecord::note_hits(const agent_map_type& agents,
                                   const std::vector<parallel::Hit>& hits, bool night) {
  for (const parallel::Hit& h : hits) {
    const uint32_t kind = night ? kNightKinds[h.draw]
                          : agents[h.id].isStudent() ? kStudentKinds[h.draw]
                                                     : uint32_t{MixingGroups::GroupWorkplace};
    note(h.id, kind);
  }
}

uint32_t TransmissionRecord::keys_of(const Agent& a, uint32_t kind, bool night,
                                     uint32_t* keys) const {
  if (night) {
    switch (kind) {
      case MixingGroups::GroupHousehold:
        keys[0] = a.getHHIndex();
        break;
      case MixingGroups::GroupHouseholdCluster:
        keys[0] = cluster_at_ + 2 * a.getHCIndex() + (a.isAdult() ? 1 : 0);
        break;
      case MixingGroups::GroupNeighbourhood:
        keys[0] = district_at_ + a.getCDIndex();
        break;
      default:
        keys[0] = sla_at_ + a.getSLAIndex();
        break;
    }
    return 1;
  }
  switch (kind) {
    case MixingGroups::GroupClass:
      keys[0] = class_at_ + a.getWGIndex(2);
      return 1;
    case MixingGroups::GroupGrade:
      keys[0] = grade_at_ + a.getWGIndex(1);
      return 1;
    case MixingGroups::GroupSchool:
      keys[0] = school_at_ + a.getWGIndex(0);
      return 1;
    default: {
      // A worker's draw is against the product of its working groups.
      const uint32_t n = a.getNumWGs();
      if (n == 0) return 0;
      keys[0] = (a.firstWGIsSchool() ? school_at_ : work_at_) + a.getWGIndex(0);
      if (n > 1) keys[1] = grade_at_ + a.getWGIndex(1);
      if (n > 2) keys[2] = class_at_ + a.getWGIndex(2);
      return n;
    }
  }
}

void TransmissionRecord::resolve(const agent_map_type& agents, bool night) {
  if (pending_.empty()) {
    contributors_.clear();
    return;
  }
  // The groups with an infection, each a slot.
  slot_keys_.clear();
  uint32_t keys[3];
  for (const Pending& x : pending_) {
    const uint32_t n = keys_of(agents[x.id], x.kind, night, keys);
    for (uint32_t k = 0; k < n; ++k) {
      if (slot_of_[keys[k]] != kNone) continue;
      slot_of_[keys[k]] = static_cast<uint32_t>(slot_keys_.size());
      slot_keys_.push_back(keys[k]);
    }
  }
  // Every contributor's terms in those groups, by the expressions of the
  // groups' addInfectedAgentFast.
  candidates_.clear();
  const TransmissionRates& r = groups_.rates;
  const auto consider = [&](uint32_t key, uint32_t i, auto term) {
    const uint32_t slot = slot_of_[key];
    if (slot == kNone) return;
    const double w = weight_of(term());
    if (w > 0.0) candidates_.push_back({slot, i, w});
  };
  for (uint32_t i = 0; i < contributors_.size(); ++i) {
    const Contributor& c = contributors_[i];
    const Agent& a = agents[c.id];
    const int ag = a.getAgeGroup();
    if (night) {
      const Household& hh = groups_.households[a.getHHIndex()];
      consider(a.getHHIndex(), i, [&] {
        return 1.0 - r.household[hh.getHouseholdSizeGroup()][ag] * c.home;
      });
      const uint32_t hc = hh.getHC();
      const int adult = a.isAdult() ? 1 : 0;
      for (int s = 0; s < 2; ++s) {
        consider(cluster_at_ + 2 * hc + static_cast<uint32_t>(s), i,
                 [&] { return 1.0 - r.cluster[adult][s] * c.community; });
      }
      const uint32_t cd = groups_.household_clusters[hc].getCD();
      consider(district_at_ + cd, i, [&] {
        return 1.0 - r.cd[ag] * c.community * groups_.census_districts[cd].getDensityScaling();
      });
      const uint32_t sla = hh.getSLA();
      consider(sla_at_ + sla, i, [&] {
        return 1.0 -
               r.sla[ag] * c.community * groups_.statistical_local_areas[sla].getDensityScaling();
      });
      continue;
    }
    for (uint32_t w = 0; w < a.getNumWGs(); ++w) {
      const uint32_t at = w == 0 ? (a.firstWGIsSchool() ? school_at_ : work_at_)
                          : w == 1 ? grade_at_
                                   : class_at_;
      consider(at + a.getWGIndex(w), i, [&] {
        const WorkingGroup& g = a.getWG(w);
        return 1.0 - r.working[g.getType()] * c.home * g.getDensityScaling();
      });
    }
  }
  // By slot, in roster order, with each slot's running sum.
  const size_t n_slots = slot_keys_.size();
  slot_begin_.assign(n_slots + 1, 0);
  for (const Candidate& c : candidates_) ++slot_begin_[c.slot + 1];
  for (size_t s = 0; s < n_slots; ++s) slot_begin_[s + 1] += slot_begin_[s];
  member_.resize(candidates_.size());
  cumulative_.resize(candidates_.size());
  weights_.resize(candidates_.size());
  {
    std::vector<uint32_t>& at = slot_next_;
    at.assign(slot_begin_.begin(), slot_begin_.end() - 1);
    for (const Candidate& c : candidates_) {
      const uint32_t j = at[c.slot]++;
      member_[j] = c.contributor;
      weights_[j] = c.weight;
    }
  }
  for (size_t s = 0; s < n_slots; ++s) {
    double sum = 0.0;
    for (uint32_t j = slot_begin_[s]; j < slot_begin_[s + 1]; ++j) cumulative_[j] = sum += weights_[j];
  }
  // Each infection's infector.
  const uint64_t half_day = 2 * uint64_t{day_} + (night ? 1 : 0);
  for (const Pending& x : pending_) {
    const Agent& a = agents[x.id];
    const uint32_t n = keys_of(a, x.kind, night, keys);
    uint32_t slots[3];
    for (uint32_t k = 0; k < n; ++k) slots[k] = slot_of_[keys[k]];
    const uint32_t chosen = pick(slots, n, uniform(seed_, x.id, half_day));
    line(a, static_cast<uint8_t>(x.kind), night ? "night" : "day",
         chosen == kNone ? nullptr : &contributors_[chosen], agents);
  }
  for (const uint32_t key : slot_keys_) slot_of_[key] = kNone;
  pending_.clear();
  contributors_.clear();
}

// The members of the slots' groups in turn, one drawn by u in proportion to
// its weight; if some terms are certain, one of those alike.
uint32_t TransmissionRecord::pick(const uint32_t* slots, uint32_t n, double u) const {
  double total = 0.0;
  uint32_t last = kNone;  // the last slot with a member: it takes what rounding leaves
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t b = slot_begin_[slots[k]], e = slot_begin_[slots[k] + 1];
    if (b == e) continue;
    total += cumulative_[e - 1];
    last = k;
  }
  if (last == kNone) return kNone;
  if (std::isinf(total)) {
    uint32_t certain = 0;
    for (uint32_t k = 0; k < n; ++k) {
      for (uint32_t j = slot_begin_[slots[k]]; j < slot_begin_[slots[k] + 1]; ++j)
        certain += std::isinf(weights_[j]) ? 1 : 0;
    }
    uint32_t left = std::min(static_cast<uint32_t>(u * certain), certain - 1);
    for (uint32_t k = 0; k < n; ++k) {
      for (uint32_t j = slot_begin_[slots[k]]; j < slot_begin_[slots[k] + 1]; ++j) {
        if (std::isinf(weights_[j]) && left-- == 0) return member_[j];
      }
    }
    return kNone;  // not reached: `certain` counted them
  }
  double target = u * total;
  for (uint32_t k = 0; k <= last; ++k) {
    const uint32_t b = slot_begin_[slots[k]], e = slot_begin_[slots[k] + 1];
    if (b == e) continue;
    const double here = cumulative_[e - 1];
    if (target < here || k == last) {
      const double* c = cumulative_.data();
      const auto j = static_cast<uint32_t>(std::upper_bound(c + b, c + e, target) - c);
      return member_[std::min(j, e - 1)];
    }
    target -= here;
  }
  return kNone;
}

void TransmissionRecord::line(const Agent& infectee, uint8_t setting, const char* half_day,
                              const Contributor* infector, const agent_map_type& agents) {
  std::string& out = lines_;
  fmt::append(out, day_);
  out += ',';
  out += half_day;
  out += ',';
  fmt::append(out, static_cast<uint64_t>(infectee.getID()));
  out += ',';
  fmt::append(out, static_cast<int32_t>(infectee.getAgeGroup()));
  out += ',';
  fmt::append(out, groups_.statistical_local_areas[infectee.getSLAIndex()].getID());
  out += ',';
  out += kSettingNames[setting];
  if (infector == nullptr) {
    out += ",,,,\n";
    return;
  }
  out += ',';
  fmt::append(out, infector->id);
  out += ',';
  fmt::append(out, uint32_t{infector->age_group});
  out += ',';
  // Its half days since infection now: a step a half day.
  const uint32_t steps = agents[infector->id].getStepsSinceInfection();
  fmt::append(out, static_cast<double>(steps) / 2.0);
  out += ',';
  out += kStateNames[infector->state];
  out += '\n';
}
