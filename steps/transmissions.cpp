#include "steps/transmissions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/parameters.h"
#include "steps/parallel_passes.h"

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// By setting: the groups' kinds (MixingGroups), then those without infector.
constexpr const char* kSettingNames[] = {"household",
                                         "household_cluster",
                                         "neighbourhood",
                                         "community",
                                         "workplace",
                                         "class",
                                         "grade",
                                         "school",
                                         "airport",
                                         "seeded_sla",
                                         "seeded_population"};
static_assert(MixingGroups::GroupClass == 5 && MixingGroups::GroupSchool == 7);

// The kinds of a pass's draws in the order an agent makes them, as the passes
// count them.
constexpr uint32_t kNightKinds[4] = {
    MixingGroups::GroupHousehold, MixingGroups::GroupHouseholdCluster,
    MixingGroups::GroupNeighbourhood, MixingGroups::GroupCommunity};
constexpr uint32_t kStudentKinds[3] = {MixingGroups::GroupClass, MixingGroups::GroupGrade,
                                       MixingGroups::GroupSchool};

constexpr const char* kStateNames[] = {"symptomatic", "asymptomatic", "latent"};

uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A term's share of a log of escape: -log(1 - x) for the term 1 - x the
// group's product takes. A term of 0 or less (a certain infection) is
// infinite, here a weight next to which every finite one rounds away: the
// certain members of a group share it alike (a group of up to 10^18 of them).
constexpr double kCertain = 1e290;
double weight_of(double term) { return term > 0.0 ? -std::log(term) : kCertain; }

}  // namespace

TransmissionRecord::TransmissionRecord(const agent_map_type& agents, const Groups& g) : groups_(g) {
  const auto n = [](size_t size) { return static_cast<uint32_t>(size); };
  cluster_at_ = n(g.households.size());
  district_at_ = cluster_at_ + 2 * n(g.household_clusters.size());
  sla_at_ = district_at_ + n(g.census_districts.size());
  work_at_ = sla_at_ + n(g.statistical_local_areas.size());
  school_at_ = work_at_ + n(g.working_groups.size());
  grade_at_ = school_at_ + n(g.schools.size());
  class_at_ = grade_at_ + n(g.grades.size());
  slot_of_.assign(class_at_ + g.classes.size(), kNone);
  marked_.assign(slot_of_.size() / 64 + 1, 0);
  // Each SLA's identifier as written, with the comma after it.
  sla_text_at_.push_back(0);
  for (const StatisticalLocalArea& sla : g.statistical_local_areas) {
    sla_text_ += fmt::cat(sla.getID(), ",");
    sla_text_at_.push_back(static_cast<uint32_t>(sla_text_.size()));
  }
  pending_.reserve(agents.size());
}

void TransmissionRecord::start_run(uint32_t seed) {
  seed_ = seed;
  begin_day(0);
}

void TransmissionRecord::begin_day(uint32_t day) {
  day_ = day;
  char* at = std::to_chars(day_text_, day_text_ + sizeof day_text_ - 1, day).ptr;
  *at++ = ',';
  day_text_size_ = static_cast<uint32_t>(at - day_text_);
  pending_.clear();
  contributors_.clear();
}

double TransmissionRecord::uniform(uint32_t seed, uint32_t infectee, uint64_t half_day) {
  const uint64_t h = mix(mix(mix(seed) ^ infectee) ^ half_day);
  return static_cast<double>(h >> 11) * 0x1p-53;
}

void TransmissionRecord::seeded(const agent_map_type& agents, uint32_t id, uint8_t setting) {
  const Agent& a = agents[id];
  line(id, static_cast<uint8_t>(a.getAgeGroup()), a.getSLAIndex(), setting, "seed", nullptr,
       agents);
}

// A walk before one that already added for the coming pass is the weekend's
// daytime walk kept on request: a step lies between them, which its entries
// take now.
void TransmissionRecord::start_walk() {
  for (Contributor& c : contributors_) {
    if (c.steps < kStepsUnknown) ++c.steps;
  }
}

// contribute() for the whole roster after a walk on a pool. The roster is
// sparse: the records are fetched ahead, as the walks of the infected fetch them.
void TransmissionRecord::contributed(const agent_map_type& agents, const Parameters& p, Walk walk) {
  start_walk();
  const bool night = walk == kNighttime || walk == kNighttimeIsolated;
  const std::vector<uint32_t>& ids = Agent::stores().infected;
  const size_t n = ids.size();
  constexpr size_t kAhead = 16, kGroupsAhead = 8, kClusterAhead = 4;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) Agent::prefetch(agents[ids[i + kAhead]], ids[i + kAhead]);
    if (night && i + kGroupsAhead < n) agents[ids[i + kGroupsAhead]].prefetchHousehold();
    if (night && i + kClusterAhead < n) {
      const Agent& ahead = agents[ids[i + kClusterAhead]];
      __builtin_prefetch(
          &groups_.household_clusters[groups_.households[ahead.getHHIndex()].getHC()]);
    }
    contribute(agents[ids[i]], p, walk);
  }
}

void TransmissionRecord::note_hits(const agent_map_type& agents,
                                   const std::vector<parallel::Hit>& hits, bool night) {
  for (const parallel::Hit& h : hits) {
    const uint32_t kind = night                      ? kNightKinds[h.draw]
                          : agents[h.id].isStudent() ? kStudentKinds[h.draw]
                                                     : uint32_t{MixingGroups::GroupWorkplace};
    note(h.id, kind);
  }
}

TransmissionRecord::Against TransmissionRecord::against(const Agent& a, uint32_t kind,
                                                        bool night) const {
  Against g{};
  g.n = 1;
  if (night) {
    switch (kind) {
      case MixingGroups::GroupHousehold:
        g.key[0] = a.getHHIndex();
        break;
      case MixingGroups::GroupHouseholdCluster:
        g.key[0] = cluster_at_ + 2 * a.getHCIndex() + (a.isAdult() ? 1 : 0);
        break;
      case MixingGroups::GroupNeighbourhood:
        g.key[0] = district_at_ + a.getCDIndex();
        break;
      default:
        g.key[0] = sla_at_ + a.getSLAIndex();
        break;
    }
    return g;
  }
  switch (kind) {
    case MixingGroups::GroupClass:
      g.key[0] = class_at_ + a.getWGIndex(2);
      return g;
    case MixingGroups::GroupGrade:
      g.key[0] = grade_at_ + a.getWGIndex(1);
      return g;
    case MixingGroups::GroupSchool:
      g.key[0] = school_at_ + a.getWGIndex(0);
      return g;
    default:
      // A worker's draw is against the product of its working groups.
      g.n = a.getNumWGs();
      if (g.n > 0) g.key[0] = (a.firstWGIsSchool() ? school_at_ : work_at_) + a.getWGIndex(0);
      if (g.n > 1) g.key[1] = grade_at_ + a.getWGIndex(1);
      if (g.n > 2) g.key[2] = class_at_ + a.getWGIndex(2);
      return g;
  }
}

void TransmissionRecord::resolve(const agent_map_type& agents, bool night) {
  if (pending_.empty()) {
    contributors_.clear();
    return;
  }
  // The groups with an infection, each a slot. The infectees are sparse: their
  // records are fetched ahead.
  slot_keys_.clear();
  pending_groups_.clear();
  const size_t n = pending_.size();
  constexpr size_t kAhead = 16, kNextAhead = 8, kClusterAhead = 4;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&agents[pending_[i + kAhead].id]);
    if (i + kNextAhead < n) agents[pending_[i + kNextAhead].id].prefetchHousehold();
    if (night && i + kClusterAhead < n) {
      const Agent& ahead = agents[pending_[i + kClusterAhead].id];
      __builtin_prefetch(
          &groups_.household_clusters[groups_.households[ahead.getHHIndex()].getHC()]);
    }
    const Agent& a = agents[pending_[i].id];
    Against g = against(a, pending_[i].kind, night);
    g.sla = a.getSLAIndex();
    g.age_group = static_cast<uint8_t>(a.getAgeGroup());
    pending_groups_.push_back(g);
    for (uint32_t k = 0; k < g.n; ++k) {
      const uint32_t key = g.key[k];
      if ((marked_[key >> 6] >> (key & 63) & 1) != 0) continue;
      slot_of_[key] = static_cast<uint32_t>(slot_keys_.size());
      marked_[key >> 6] |= uint64_t{1} << (key & 63);
      slot_keys_.push_back(key);
    }
  }
  // Every contributor's terms in those groups in roster order, and each
  // group's sum of them. By night a contributor's cluster is two groups, for
  // an exposed child and an adult (its cluster key and the next).
  const size_t n_slots = slot_keys_.size();
  slots_.assign(n_slots, Slot{});
  // What a group's terms read of it: its density scaling, and a household's
  // size group or a working group's type.
  for (uint32_t s = 0; s < n_slots; ++s) {
    const uint32_t key = slot_keys_[s];
    Slot& slot = slots_[s];
    if (night) {
      if (key < cluster_at_) {
        slot.row = static_cast<uint32_t>(groups_.households[key].getHouseholdSizeGroup());
      } else if (key >= sla_at_) {
        slot.density = groups_.statistical_local_areas[key - sla_at_].getDensityScaling();
      } else if (key >= district_at_) {
        slot.density = groups_.census_districts[key - district_at_].getDensityScaling();
      }
      continue;
    }
    const WorkingGroup& g = key >= class_at_    ? groups_.classes[key - class_at_]
                            : key >= grade_at_  ? groups_.grades[key - grade_at_]
                            : key >= school_at_ ? groups_.schools[key - school_at_]
                                                : groups_.working_groups[key - work_at_];
    slot.row = static_cast<uint32_t>(g.getType());
    slot.density = g.getDensityScaling();
  }
  candidates_.clear();
  // Each term is the one the group's addInfectedAgentFast multiplies its
  // escape by.
  const TransmissionRates& r = groups_.rates;
  const auto add = [&](uint32_t i, uint32_t s, double w) {
    if (!(w > 0.0)) return;
    candidates_.push_back({s, i, w});
    slots_[s].sum += w;
  };
  // Most households and clusters have no infection: the bits say so from the cache.
  const uint64_t* bits = marked_.data();
  const auto slot_of = [&](uint32_t key) {
    return (bits[key >> 6] >> (key & 63) & 1) != 0 ? slot_of_[key] : kNone;
  };
  const uint32_t n_contributors = static_cast<uint32_t>(contributors_.size());
  if (night) {
    for (uint32_t i = 0; i < n_contributors; ++i) {
      const Contributor& c = contributors_[i];
      const int ag = c.age_group;
      const int adult = ag >= AgeGroups::Age19to29 ? 1 : 0;  // as Agent::isAdult
      if (const uint32_t s = slot_of(c.key[0]); s != kNone)
        add(i, s, weight_of(1.0 - r.household[slots_[s].row][ag] * c.home));
      for (uint32_t exposed = 0; exposed < 2; ++exposed) {
        if (const uint32_t s = slot_of(c.key[1] + exposed); s != kNone)
          add(i, s, weight_of(1.0 - r.cluster[adult][exposed] * c.community));
      }
      if (const uint32_t s = slot_of(c.key[2]); s != kNone)
        add(i, s, weight_of(1.0 - r.cd[ag] * c.community * slots_[s].density));
      if (const uint32_t s = slot_of(c.key[3]); s != kNone)
        add(i, s, weight_of(1.0 - r.sla[ag] * c.community * slots_[s].density));
    }
  } else {
    for (uint32_t i = 0; i < n_contributors; ++i) {
      const Contributor& c = contributors_[i];
      for (uint32_t k = 0; k < c.n_keys; ++k) {
        const uint32_t s = slot_of(c.key[k]);
        if (s == kNone) continue;
        const Slot& g = slots_[s];
        add(i, s, weight_of(1.0 - r.working[g.row] * c.home * g.density));
      }
    }
  }
  // Each infection's draw as a point of one group's sum: of the groups it was
  // against (a worker's several), the first whose part of the sums it falls in.
  const uint64_t half_day = 2 * uint64_t{day_} + (night ? 1 : 0);
  targets_.clear();
  for (size_t i = 0; i < n; ++i) {
    Against& g = pending_groups_[i];
    g.chosen = kNone;
    double total = 0.0;
    uint32_t last = kNone;  // the last group with a term: it takes what rounding leaves
    for (uint32_t k = 0; k < g.n; ++k) {
      const double sum = slots_[slot_of_[g.key[k]]].sum;
      total += sum;
      if (sum > 0.0) last = k;
    }
    if (last == kNone) continue;  // not reached: an infection's group has a term
    double at = uniform(seed_, pending_[i].id, half_day) * total;
    for (uint32_t k = 0; k <= last; ++k) {
      const uint32_t s = slot_of_[g.key[k]];
      const double sum = slots_[s].sum;
      if (!(sum > 0.0)) continue;
      if (at < sum || k == last) {
        targets_.push_back({at, static_cast<uint32_t>(i), s});
        ++slots_[s].targets_end;
        break;
      }
      at -= sum;
    }
  }
  // By group, in ascending order.
  uint32_t at = 0;
  for (Slot& slot : slots_) {
    slot.next = at;
    at += slot.targets_end;
    slot.targets_end = slot.next;
  }
  sorted_targets_.resize(targets_.size());
  for (const Target& t : targets_) sorted_targets_[slots_[t.slot].targets_end++] = t;
  for (const Slot& slot : slots_) {
    if (slot.targets_end - slot.next > 1) {
      std::sort(sorted_targets_.begin() + slot.next, sorted_targets_.begin() + slot.targets_end,
                [](const Target& a, const Target& b) {
                  return a.at < b.at || (a.at == b.at && a.infection < b.infection);
                });
    }
  }
  // The sums again, in the same order: a draw's infector is the member whose
  // term takes its group's running sum past the draw's point; a point that
  // rounding leaves at the sum itself, the group's last member.
  for (const Candidate& c : candidates_) {
    Slot& slot = slots_[c.slot];
    if (slot.next == slot.targets_end) continue;
    slot.running += c.weight;
    slot.last = c.contributor;
    while (slot.next < slot.targets_end && sorted_targets_[slot.next].at < slot.running)
      pending_groups_[sorted_targets_[slot.next++].infection].chosen = c.contributor;
  }
  for (Slot& slot : slots_) {
    while (slot.next < slot.targets_end)
      pending_groups_[sorted_targets_[slot.next++].infection].chosen = slot.last;
  }
  // The lines, whose infectors' entries are fetched ahead.
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      const uint32_t chosen = pending_groups_[i + kAhead].chosen;
      if (chosen != kNone) __builtin_prefetch(&contributors_[chosen]);
    }
    const Against& g = pending_groups_[i];
    line(pending_[i].id, g.age_group, g.sla, static_cast<uint8_t>(pending_[i].kind),
         night ? "night" : "day", g.chosen == kNone ? nullptr : &contributors_[g.chosen], agents);
  }
  for (const uint32_t key : slot_keys_) {
    slot_of_[key] = kNone;
    marked_[key >> 6] = 0;
  }
  pending_.clear();
  contributors_.clear();
}

namespace {

char* put(char* at, uint64_t v) { return std::to_chars(at, at + 20, v).ptr; }
char* put(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  return at;
}

}  // namespace

void TransmissionRecord::line(uint32_t infectee, uint8_t age_group, uint32_t sla, uint8_t setting,
                              const char* half_day, const Contributor* infector,
                              const agent_map_type& agents) {
  char buf[192];
  char* at = std::copy(day_text_, day_text_ + day_text_size_, buf);
  at = put(at, half_day);
  *at++ = ',';
  at = put(at, infectee);
  *at++ = ',';
  *at++ = static_cast<char>('0' + age_group);
  *at++ = ',';
  at =
      std::copy(sla_text_.data() + sla_text_at_[sla], sla_text_.data() + sla_text_at_[sla + 1], at);
  at = put(at, kSettingNames[setting]);
  if (infector == nullptr) {
    at = put(at, ",,,,\n");
    lines_.append(buf, at);
    return;
  }
  *at++ = ',';
  at = put(at, infector->id);
  *at++ = ',';
  *at++ = static_cast<char>('0' + infector->age_group);
  *at++ = ',';
  // Its half days since infection (a step a half day), in days: as the
  // default format writes a whole or half number below a million.
  const uint32_t steps = infector->steps < kStepsUnknown
                             ? infector->steps
                             : agents[infector->id].getStepsSinceInfection();
  if (steps < 2000000) {
    at = put(at, uint64_t{steps / 2});
    if (steps % 2 != 0) at = put(at, ".5");
  } else {
    lines_.append(buf, at);
    fmt::append(lines_, static_cast<double>(steps) / 2.0);
    at = buf;
  }
  at = put(at, ",");
  at = put(at, kStateNames[infector->state]);
  *at++ = '\n';
  lines_.append(buf, at);
}
