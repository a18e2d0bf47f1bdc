#include "interventions/compliance.h"

#include <iostream>

#include "base/log.h"
#include "base/parameters.h"
#include "base/random.h"

void assign_SD_compliance(agent_map_type& agents, const Parameters& p) {
  uint64_t count = 0;
  for (Agent& a : agents) {
    if (rng::chance(p.compliance_rate_SD)) {
      a.setSDState(SD_States::SD_compliant);
      ++count;
    }
  }
  runlog::out() << " ***** SD compliance assigned to " << count
                << " agents by assign_SD_compliance()" << std::endl;
}

void assign_CI_compliance(agent_map_type& agents, const Parameters& p) {
  uint64_t count = 0;
  for (Agent& a : agents) {
    if (rng::chance(p.compliance_rate_CI)) {
      a.setCIState(CI_States::CI_compliant);
      ++count;
    }
  }
  runlog::out() << " ***** CI compliance assigned to " << count
                << " agents by assign_CI_compliance()" << std::endl;
}

void assign_HQ_compliance(agent_map_type& agents, const Parameters& p) {
  uint64_t count = 0;
  for (Agent& a : agents) {
    const double u = rng::uniform();
    if (a.getCIState() == CI_States::CI_compliant && p.compliance_rate_HQ > u) {
      a.setHQState(HQ_States::HQ_compliant);
      ++count;
    }
  }
  runlog::out() << "***** HQ compliance assigned to " << count
                << " agents by assign_HQ_compliance()" << std::endl;
}

void assign_SC_compliance_students_teachers(agent_map_type& agents) {
  uint64_t students = 0, teachers = 0;
  for (Agent& a : agents) {
    if (a.isStudent()) {
      a.setSCState(SC_States::SC_child);
      ++students;
    } else if (a.isTeacher()) {
      a.setSCState(SC_States::SC_teacher);
      ++teachers;
    }
  }
  runlog::out() << "...SC applied to " << students << " students" << std::endl;
  runlog::out() << "...SC applied to " << teachers << " teachers" << std::endl;
}

void set_Compliance_states_all(agent_map_type& agents) {
  for (Agent& a : agents) a.eval_Compliance_state();
}

namespace {

// The draw of whether a child's parent stays home: the parent's index when it
// does, else -1 (no parent, or one already home or not drawn).
int parent_stays_home(agent_map_type& agents, Agent& child, double p_parent_stays_home) {
  const int parent = child.findParent_ID(agents);
  if (parent < 0) {
    runlog::out() << "WARNING: Something went wrong in findParent_ID(), no parent found\n";
    return -1;
  }
  Agent& p = agents[static_cast<size_t>(parent)];
  if (p.getSCState() != SC_States::SC_nil || !rng::chance(p_parent_stays_home)) return -1;
  p.setSCState(SC_States::SC_parent);
  return parent;
}

}  // namespace

void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home) {
  for (Agent& a : agents) {
    if (a.isAdult() && !a.isTeacher()) a.setSCState(SC_States::SC_nil);
  }
  uint64_t count = 0;
  for (Agent& a : agents) {
    if (a.getSCState() != SC_States::SC_child) continue;
    if (parent_stays_home(agents, a, p_parent_stays_home) >= 0) ++count;
  }
  runlog::out() << "***** Parents taking care of children at home: " << count << std::endl;
}

void assign_SC_compliance_parents(agent_map_type& agents, double p_parent_stays_home,
                                  SchoolClosureCare& care) {
  if (!care.students_listed) {
    for (const Agent& a : agents) {
      if (a.getSCState() == SC_States::SC_child)
        care.students.push_back(static_cast<uint32_t>(a.getID()));
    }
    care.students_listed = true;
  }
  for (const uint32_t id : care.parents) agents[id].setSCState(SC_States::SC_nil);
  care.parents.clear();
  for (const uint32_t id : care.students) {
    const int parent = parent_stays_home(agents, agents[id], p_parent_stays_home);
    if (parent >= 0) care.parents.push_back(static_cast<uint32_t>(parent));
  }
  runlog::out() << "***** Parents taking care of children at home: " << care.parents.size()
                << std::endl;
}
