#include "interventions/antivirals.h"

#include <iostream>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/parameters.h"
#include "model/statistics.h"

void dynamic_intervention(agent_map_type& agents, const Parameters& p, const DailyStatistics& day) {
  runlog::out() << "... Administering anti-virals ..." << std::endl;
  // Which SLAs are listed, by position: the same answer as searching the list for
  // every agent, without the per-agent search.
  const auto& slas = Agent::groups_->statistical_local_areas;
  const std::unordered_set<uint64_t> av_slas(p.AV_SLAs.begin(), p.AV_SLAs.end());
  std::vector<bool> listed(slas.size(), false);
  for (size_t s = 0; s < slas.size(); ++s) listed[s] = av_slas.count(slas[s].getID()) != 0;
  for (Agent& a : agents) {
    if (a.getAVState() != AVStates::Notexposed) continue;
    if (!listed[a.getSLAIndex()]) continue;
    if (p.GTAP > 0 && a.CD_Sympotmatic_present()) a.GTAP_administer(p.GTAP);
    if (p.TAP > 0 && a.TAP_Sympotmatic_present()) a.TAP_administer(p.TAP);
  }
  runlog::out() << "\tNumber of AV doses used: " << day.AV_doses << std::endl;
}
