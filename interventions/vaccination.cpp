/*
 * Sorts agents into three shuffled age queues and serves vaccine doses from the backs of those
 * queues. The programmes, one before the epidemic and two that give a day's share per call, go
 * through one loop that is handed two callables: a budget that tells whether another dose may be
 * given, and an action that marks the agent and raises the counters. Serving removes agents from
 * queues the caller owns, so a programme given the same queues later carries on where the earlier
 * one stopped. The queues have to be built before a programme runs, since empty ones yield no
 * doses.
 */
#include "interventions/vaccination.h"

#include <algorithm>
#include <iostream>
#include <random>

#include "base/format.h"
#include "base/log.h"
#include "base/parameters.h"
#include "base/random.h"
#include "model/statistics.h"

void build_vaccination_queues(agent_map_type& agents, const Parameters& p, VaccinationQueues& q) {
  q.senior.clear();
  q.adult.clear();
  q.child.clear();
  // Left empty, this means no filter by area. With the switch on it holds one mark per area, so if
  // none of the named ids is found, all marks stay false and nobody is queued.
  std::vector<bool> listed;
  if (p.vac_SLA_bool != 0) {
    const auto& slas = Agent::groups_->statistical_local_areas;
    listed.assign(slas.size(), false);
    for (uint32_t id : p.vac_SLAs) {
      const int64_t s = slas.find(id);
      if (s >= 0) listed[static_cast<size_t>(s)] = true;
    }
  }
  for (const Agent& a : agents) {
    if (!listed.empty() && !listed[a.getSLAIndex()]) continue;
    switch (a.getAgeGroup()) {
      case AgeGroups::Age65Plus: q.senior.push_back(a.getID()); break;
      case AgeGroups::Age19to29:
      case AgeGroups::Age30to64: q.adult.push_back(a.getID()); break;
      // Every age group not named above lands here, so a new adult group would need its own case.
      default: q.child.push_back(a.getID()); break;
    }
  }
  // Zero is drawn again, so the number of values taken from the run's generator can vary. Seniors
  // are shuffled with this seed as it is; adults and then children add one further draw each to
  // it, wrapping in 32 bits. Adding, dropping or reordering a draw changes the queues and shifts
  // the random stream for whatever draws next.
  uint32_t shuf_seed = 0;
  while (shuf_seed == 0) shuf_seed = static_cast<uint32_t>(rng::rand());
  {
    std::default_random_engine engine(shuf_seed);
    std::shuffle(q.senior.begin(), q.senior.end(), engine);
  }
  {
    std::default_random_engine engine(shuf_seed + static_cast<uint32_t>(rng::rand()));
    std::shuffle(q.adult.begin(), q.adult.end(), engine);
  }
  {
    std::default_random_engine engine(shuf_seed + static_cast<uint32_t>(rng::rand()));
    std::shuffle(q.child.begin(), q.child.end(), engine);
  }
  runlog::out() << "there are " << q.senior.size() << " unvaccinated agents 65+" << std::endl;
  runlog::out() << "there are " << q.adult.size() << " unvaccinated agents 18-64" << std::endl;
  runlog::out() << "there are " << q.child.size() << " unvaccinated agents under 18" << std::endl;
}

namespace {

// The values index the queue array and the daily counters, so their order must match the order in
// which run_programme lists the queues.
enum Queue { kSenior, kAdult, kChild };

// One pass over the three queues. `budget` tells whether one more vaccination is
// allowed; `vaccinate` gives the dose. Returns how many agents left the queues.
template <typename Budget, typename Vaccinate>
uint64_t vaccination_pass(agent_map_type& agents, const Parameters& p, vaccination_stack* queues[3],
                          Budget budget, Vaccinate vaccinate) {
  uint64_t removed = 0;
  // Gives one queue its slots for this pass. The bound may be fractional and then rounds up: a
  // share of 2.5 makes the bound 3.5 when counting from 1, so i takes 1, 2 and 3, and counting
  // from 0 it takes 0, 1 and 2. Either way three slots are served, and a share of 0 serves none.
  auto serve = [&](Queue which, int first, double allocation_bound) {
    vaccination_stack& q = *queues[which];
    if (q.empty()) return;
    for (int i = first; i < allocation_bound; ++i) {
      // The remaining slots of an empty queue or a spent budget are lost.
      if (q.empty() || !budget()) return;
      Agent& agent = agents[q.back()];
      q.pop_back();
      ++removed;
      // An agent whose illness was detected leaves the queue without a dose. The slot is used up
      // and the removal still counts as progress, but the budget is untouched.
      if (agent.wasIllnessDetected()) continue;
      vaccinate(agent, which);
    }
  };
  // The budget is tested before each slot, so when it runs out within a pass the seniors have been
  // served first and the children go short.
  serve(kSenior, 1, 1 + p.p_vac_65_and_over);
  serve(kAdult, 1, 1 + p.p_vac_18_to_64);
  serve(kChild, 0, p.p_vac_children);
  return removed;
}

// Passes repeat while the budget allows and seniors or adults wait; a pass that
// takes nobody from any queue would repeat for ever and ends the call.
template <typename Budget, typename Vaccinate>
void run_programme(agent_map_type& agents, const Parameters& p, vaccination_stack& senior,
                   vaccination_stack& adult, vaccination_stack& child, Budget budget,
                   Vaccinate vaccinate) {
  vaccination_stack* queues[3] = {&senior, &adult, &child};
  // Waiting children alone do not keep the loop going: once seniors and adults are used up, the
  // children left over stay queued when the call ends.
  while (budget() && (!senior.empty() || !adult.empty())) {
    if (vaccination_pass(agents, p, queues, budget, vaccinate) == 0) break;
  }
}

// Returns a reference so that the caller's increment reaches the counter itself; the same choice
// serves the overall, priority and general sets.
uint64_t& per_queue(Queue q, uint64_t& senior, uint64_t& adult, uint64_t& child) {
  return q == kSenior ? senior : q == kAdult ? adult : child;
}

void progressive(agent_map_type& agents, const Parameters& p, vaccination_stack& senior,
                 vaccination_stack& adult, vaccination_stack& child, int per_week, bool priority,
                 VaccinationCounts& vac) {
  // Whole division: 100 doses a week give 14 a day, and fewer than 7 a week give 0. The budget is
  // then closed from the start, but the report lines are still printed.
  const int daily = per_week / 7;
  int today = 0;
  uint64_t today_q[3] = {0, 0, 0};
  run_programme(
      agents, p, senior, adult, child, [&] { return today < daily; },
      [&](Agent& agent, Queue q) {
        agent.setVacState(priority ? VacStates::vaccinated_priority : VacStates::vaccinated_general);
        ++vac.num_vac;
        ++per_queue(q, vac.num_vac_65_plus, vac.num_vac_18_to_64, vac.num_vac_children);
        if (priority) {
          ++vac.num_vac_PV;
          ++per_queue(q, vac.num_vac_65_plus_PV, vac.num_vac_18_to_64_PV, vac.num_vac_children_PV);
        } else {
          ++vac.num_vac_GV;
          ++per_queue(q, vac.num_vac_65_plus_GV, vac.num_vac_18_to_64_GV, vac.num_vac_children_GV);
        }
        ++today;
        ++today_q[q];
      });
  const char* kind = priority ? "priority" : "general";
  // The figure before the brackets covers this call; the one inside is the running total for this
  // vaccine kind kept in vac.
  runlog::out() << "\tNumber of agents vaccinated today, " << kind << " (total): " << today << " ("
                << (priority ? vac.num_vac_PV : vac.num_vac_GV) << ")" << std::endl;
  runlog::out() << "\tNumber of children vaccinated today, " << kind
                << " (total): " << today_q[kChild] << " ("
                << (priority ? vac.num_vac_children_PV : vac.num_vac_children_GV) << ")"
                << std::endl;
  runlog::out() << "\tNumber of agents aged 18-64 vaccinated today, " << kind
                << " (total): " << today_q[kAdult] << " ("
                << (priority ? vac.num_vac_18_to_64_PV : vac.num_vac_18_to_64_GV) << ")"
                << std::endl;
  runlog::out() << "\tNumber of agents aged 65+ vaccinated today, " << kind
                << " (total): " << today_q[kSenior] << " ("
                << (priority ? vac.num_vac_65_plus_PV : vac.num_vac_65_plus_GV) << ")" << std::endl;
}

}  // namespace

void pre_epidemic_vaccination(agent_map_type& agents, const Parameters& p,
                              VaccinationQueues& queues, VaccinationCounts& vac) {
  vaccination_stack &senior = queues.senior, &adult = queues.adult, &child = queues.child;
  // Summed in 64 bits, so two large budgets do not wrap to none; a negative
  // budget (warned about when read) gives no doses.
  const int64_t priority = std::max<int64_t>(p.n_vac_pre_epidemic_1, 0);
  const int64_t total = priority + std::max<int64_t>(p.n_vac_pre_epidemic_2, 0);
  // The budget reads the running count in vac, so doses already counted there use up part of the
  // total.
  run_programme(
      agents, p, senior, adult, child, [&] { return static_cast<int64_t>(vac.num_vac) < total; },
      [&](Agent& agent, Queue q) {
        // Tested before num_vac rises, so the first doses are priority ones and the rest general.
        // With budgets of 3 and 2, counts 0, 1 and 2 give priority, 3 and 4 give general, and at 5
        // the budget closes. Raising num_vac above this test would cost the priority share one
        // dose.
        if (static_cast<int64_t>(vac.num_vac) < priority) {
          agent.setVacState(VacStates::vaccinated_priority);
          ++vac.num_vac_PV;
          ++per_queue(q, vac.num_vac_65_plus_PV, vac.num_vac_18_to_64_PV, vac.num_vac_children_PV);
        } else {
          agent.setVacState(VacStates::vaccinated_general);
          ++vac.num_vac_GV;
          ++per_queue(q, vac.num_vac_65_plus_GV, vac.num_vac_18_to_64_GV, vac.num_vac_children_GV);
        }
        ++vac.num_vac;
        ++per_queue(q, vac.num_vac_65_plus, vac.num_vac_18_to_64, vac.num_vac_children);
      });
  std::string out;
  const std::pair<const char*, uint64_t> lines[] = {
      {"\tNumber of pre-vaccinated agents: ", vac.num_vac},
      {"\tNumber of pre-vaccinated children: ", vac.num_vac_children},
      {"\tNumber of pre-vaccinated aged 18-64: ", vac.num_vac_18_to_64},
      {"\tNumber of pre-vaccinated aged 65+: ", vac.num_vac_65_plus},
      {"\tNumber of pre-vaccinated agents (Priority): ", vac.num_vac_PV},
      {"\tNumber of pre-vaccinated children (Priority): ", vac.num_vac_children_PV},
      {"\tNumber of pre-vaccinated aged 18-64 (Priority): ", vac.num_vac_18_to_64_PV},
      {"\tNumber of pre-vaccinated aged 65+ (Priority): ", vac.num_vac_65_plus_PV},
      {"\tNumber of pre-vaccinated agents (General): ", vac.num_vac_GV},
      {"\tNumber of pre-vaccinated children (General): ", vac.num_vac_children_GV},
      {"\tNumber of pre-vaccinated aged 18-64 (General): ", vac.num_vac_18_to_64_GV},
      {"\tNumber of pre-vaccinated aged 65+ (General): ", vac.num_vac_65_plus_GV},
  };
  for (const auto& [label, value] : lines) out += fmt::cat(label, value, "\n");
  runlog::out() << out;
}

void progressive_vaccination_priority(agent_map_type& agents, const Parameters& p,
                                      VaccinationQueues& q, VaccinationCounts& vac) {
  progressive(agents, p, q.senior, q.adult, q.child, p.n_vac_per_week_1, true, vac);
}

void progressive_vaccination_general(agent_map_type& agents, const Parameters& p,
                                     VaccinationQueues& q, VaccinationCounts& vac) {
  progressive(agents, p, q.senior, q.adult, q.child, p.n_vac_per_week_2, false, vac);
}
