#include "seeding/epidemic.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <mutex>
#include <random>

#include "base/errors.h"
#include "base/format.h"
#include "base/log.h"
#include "base/interrupts.h"
#include "base/memory.h"
#include "base/random.h"
#include "model/transmission_rates.h"
#include "population/number_reader.h"

TransmissionRates Epidemic::transmission_rates(double p_trans, double scaler) {
  using namespace transmission_rates;
  TransmissionRates r;
  // Exponent that spreads a probability over 4.1 equal, independent trials: 0.1 becomes 1 -
  // 0.9^(1/4.1), about 0.0254, and 4.1 such trials give 0.1 again.
  const double e = 1.0 / 4.1;
  r.working[0] = scaler * p_trans * contact_rate_wg;
  for (int t = 0; t < 3; ++t)
    r.working[t + 1] = scaler * (1.0 - std::pow(1.0 - transmission_rate_schools[t], e));
  for (int ag = 0; ag < 5; ++ag) {
    r.sla[ag] = scaler * p_trans * contact_rate_sla[ag];
    r.cd[ag] = scaler * p_trans * contact_rate_cd[ag];
  }
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) r.cluster[i][j] = contact_rate_hc[i][j] * (scaler * p_trans);
  }
  // Like the school rates, these start from probabilities, so scaler changes them but p_trans does
  // not.
  for (int i = 0; i < 5; ++i) {
    for (int ag = 0; ag < 5; ++ag)
      r.household[i][ag] = scaler * (1.0 - std::pow(1.0 - transmission_rate_hh[i][ag], e));
  }
  return r;
}

void Epidemic::init_airport_seeded_slas(const std::string& database, const Groups& groups) {
  const sla_map_type& sla_map = groups.statistical_local_areas;
  const std::string path = database + seeded_sla_fname;
  NumberReader in(path);
  in.require();
  // First the airports' SLAs and the size of their catchments, where each SLA
  // listed again repeats its residents: a file of a few megabytes can ask for
  // more entries than memory holds, and is refused at the line where they
  // pass the budget, before any catchment is made.
  struct Airport {
    uint64_t passengers;
    std::vector<uint32_t> slas;  // indices
    uint64_t size = 0;
  };
  std::vector<Airport> airports;
  // The catchments may take the memory the population has left.
  const uint64_t budget = memory_left().least();
  uint64_t catchment_total = 0;
  do {
    // A blank line is no airport.
    if (!in.next_on_line()) continue;
    Airport& a = airports.emplace_back();
    a.passengers = in.read_unsigned("passenger count", UINT32_MAX);
    while (in.next_on_line()) {
      const uint64_t sla_id = in.read_unsigned("SLA");
      const int64_t s = sla_map.find(sla_id);
      if (s < 0) fatal(fmt::cat("Unknown SLA in ", path, ": ", sla_id));
      a.slas.push_back(static_cast<uint32_t>(s));
      const uint64_t members = sla_map[static_cast<size_t>(s)].getAgentIdxs(groups).size();
      a.size += members;
      catchment_total += members;
      if (catchment_total > budget / sizeof(uint32_t)) {
        fatal(fmt::cat(in.where(), catchment_total, " catchment entries would take ",
                       catchment_total * sizeof(uint32_t) >> 20, " MiB of memory; ", budget >> 20,
                       " MiB are available"));
      }
    }
  } while (in.skip_line());
  try {
    n_commuters_to_airport_agents_.reserve(airports.size());
    for (Airport& a : airports) {
      std::vector<uint32_t> catchment;
      catchment.reserve(a.size);
      for (size_t k = 0; k < a.slas.size(); ++k) {
        // Each SLA's residents may be millions: a signal is seen between them.
        interrupts::safe_point();
        const auto members = sla_map[a.slas[k]].getAgentIdxs(groups);
        catchment.insert(catchment.end(), members.begin(), members.end());
      }
      std::vector<uint32_t>().swap(a.slas);
      n_commuters_to_airport_agents_.emplace_back(a.passengers, std::move(catchment));
    }
  } catch (const std::bad_alloc&) {
    fatal(fmt::cat(path, ": ", catchment_total,
                   " catchment entries do not fit in the memory the process may use"));
  }
  // The run would go on to its end without a case.
  bool infects = false;
  for (const auto& [passengers, catchment] : n_commuters_to_airport_agents_)
    infects = infects || (passengers > 0 && !catchment.empty());
  if (!infects) {
    warn(fmt::cat("Warning: ", path,
                  airports.empty() ? " lists no airport"
                                   : " lists no airport with both passengers and residents in its SLAs",
                  "; seeding through the airports will infect nobody"));
  }
}

void Epidemic::init_random_population_seed(const agent_map_type& agents) {
  agent_list_.reserve(agents.size());
  // seed_epi_agents uses these IDs as subscripts of agents, so an agent's ID must be its index
  // there.
  for (const Agent& a : agents) agent_list_.push_back(static_cast<uint32_t>(a.getID()));
}

// The catchment must not be empty. An agent entered twice is twice as likely to be drawn.
uint64_t Epidemic::get_one_airport_agent_idx(const std::vector<uint32_t>& catchment) {
  return catchment[rng::random_index(catchment.size())];
}

namespace {

// The binomial's lgamma sets the C library's one signgam: runs on several
// threads draw their imports one at a time.
std::mutex g_binomial_lock;

}  // namespace

void Epidemic::seed_epi_airports(agent_map_type& agents, std::vector<uint64_t>& infected_ids,
                                 const DiseaseEfficacy& ved) const {
  std::default_random_engine engine(static_cast<uint32_t>(rng::rand()));
  for (const auto& [passengers, catchment] : n_commuters_to_airport_agents_) {
    uint64_t n = 0;
    {
      const std::lock_guard<std::mutex> hold(g_binomial_lock);
      std::binomial_distribution<uint64_t> imports(passengers, expected_number_infected_);
      n = imports(engine);
    }
    // An empty catchment has nobody to infect, whatever the draw.
    if (catchment.empty()) continue;
    for (uint64_t k = 0; k < n; ++k) {
      Agent& agent = agents[get_one_airport_agent_idx(catchment)];
      if (!agent.isInfected()) {
        agent.infect(ved);
        infected_ids.push_back(agent.getID());
      }
    }
  }
}

namespace {

// The candidates still in the list, in their original order, with the k-th one
// found in logarithmic time: removing a drawn position keeps the order of the
// others without shifting the list.
class RemainingList {
 public:
  // A Fenwick tree, counted from 1: slot i holds how many remain among the last (lowest set bit of
  // i) positions up to i. Passing each sum on to its parent builds it in linear time; n = 5 gives
  // 1, 2, 1, 4, 1.
  explicit RemainingList(size_t n) : tree_(n + 1, 0), size_(n) {
    for (size_t i = 1; i <= n; ++i) {
      tree_[i] += 1;
      const size_t parent = i + (i & (~i + 1));
      if (parent <= n) tree_[parent] += tree_[i];
    }
    top_ = 1;
    while (top_ * 2 <= n) top_ *= 2;
  }
  size_t size() const { return size_; }
  // Original index of the k-th remaining element (k from 0).
  size_t kth(size_t k) const {
    size_t pos = 0;
    for (size_t step = top_; step > 0; step /= 2) {
      // Jumps over a block when all it still holds comes before the k-th. With 5 elements and
      // original 1 removed, kth(1) skips the block of two, which holds one, and returns 2.
      if (pos + step < tree_.size() && tree_[pos + step] <= k) {
        pos += step;
        k -= tree_[pos];
      }
    }
    return pos;
  }
  // Call once per element, as a second call would corrupt the counts.
  void remove(size_t original) {
    for (size_t i = original + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
    --size_;
  }

 private:
  std::vector<uint32_t> tree_;
  size_t size_;
  size_t top_;
};

}  // namespace

void Epidemic::seed_epi_sla(uint32_t n_to_infect, const StatisticalLocalArea& sla,
                            agent_map_type& agents, const DiseaseEfficacy& ved) {
  const auto members = sla.getAgentIdxs(*Agent::groups_);
  RemainingList candidates(members.size());
  for (uint32_t i = 0; i < n_to_infect; ++i) {
    for (;;) {
      if (candidates.size() < static_cast<size_t>(n_to_infect - i)) {
        fatal(fmt::cat("Not enough uninfected agents SLA:", sla.getID(), " (originally ",
                       sla.getMemberCount(), " agents, and infected ", i, " so far)"));
      }
      const size_t original = candidates.kth(rng::random_index(candidates.size()));
      Agent& agent = agents[members[original]];
      const bool infected_now = !agent.isInfected();
      if (infected_now) agent.infect(ved);
      candidates.remove(original);
      if (infected_now) break;
    }
  }
}

void Epidemic::seed_epi_agents(double p_to_infect, agent_map_type& agents,
                               const DiseaseEfficacy& ved) const {
  const std::vector<uint32_t>& candidates = agent_list_;
  if (p_to_infect > 1.0) {
    fatal(fmt::cat("Proportion of agents to infect (", p_to_infect, ") greater than 100%. Exiting."));
  }
  const uint64_t n = static_cast<uint64_t>(static_cast<double>(candidates.size()) * p_to_infect);
  runlog::out() << "Infecting " << n << " agents randomly." << std::endl;
  for (uint64_t k = 0; k < n; ++k) {
    for (;;) {
      Agent& agent = agents[candidates[rng::random_index(candidates.size())]];
      if (!agent.isInfected()) {
        agent.infect(ved);
        break;
      }
    }
  }
  runlog::out() << "Done." << std::endl;
}
