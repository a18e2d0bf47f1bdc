/*
 * Turns each day's cumulative count of detected cases into the set of measures in force, and draws
 * the agents' compliance for a run. end_day arms a trigger at the threshold and stops it when its
 * course is over; the next start_day does the day's work, advances the timer and returns the set.
 * The two must alternate, one each per day, because the timer is set in one and advanced in the
 * other.
 */
#include "interventions/measures.h"

#include <iostream>

#include "base/format.h"
#include "base/log.h"
#include "interventions/compliance.h"
#include "interventions/isolation.h"
#include "interventions/school_closure.h"

MeasureSet MeasureDays::in_force(const Measures& m) const {
  MeasureSet f = m.untriggered;
  const auto triggered = m.triggered();
  // Trigger k belongs to entry k of triggered(), so the same Measures must be passed throughout a
  // run.
  for (size_t k = 0; k < triggered.size(); ++k)
    f = f.with(triggered[k].measure, triggers_[k].active);
  return f;
}

MeasureSet MeasureDays::start_day(const Measures& m, agent_map_type& agents,
                                  SchoolClosureCare& care, IsolationTracker& isolation,
                                  const MeasureEvent& event) {
  const auto triggered = m.triggered();
  // Needs its own loop ahead of the next one, which moves an active timer from 1 to 2.
  for (size_t k = 0; k < triggered.size(); ++k) {
    if (triggers_[k].timer == 1) runlog::out() << triggered[k].reached_line;
  }
  for (size_t k = 0; k < triggered.size(); ++k) {
    Trigger& t = triggers_[k];
    if (!t.active) continue;
    const TriggerSettings& s = triggered[k];
    if (s.measure == Measure::SC) {
      // Yesterday's parents and today's may change their isolation state.
      isolation.recheck(care.parents);
      assign_SC_compliance_parents(agents, m.SC.p_parent_stays_home, care);
      // A second call rather than one joined list: a parent may be drawn on both days, and the ids
      // within one recheck call must be distinct.
      isolation.recheck(care.parents);
    }
    ++t.timer;
    runlog::out() << s.applied_line << t.timer << "\n";
    // The timer is 2 only on the first day in force, so the start event is sent once.
    if (t.timer == 2) event(s.start_event, s.duration);
  }
  return in_force(m);
}

void MeasureDays::end_day(const Measures& m, uint64_t detected_cumulative,
                          const MeasureEvent& event) {
  const auto triggered = m.triggered();
  // Widened, so that a duration of the largest int does not overflow.
  const auto end_of = [](const TriggerSettings& s) { return static_cast<int64_t>(s.duration) + 1; };
  for (size_t k = 0; k < triggered.size(); ++k) {
    const TriggerSettings& s = triggered[k];
    Trigger& t = triggers_[k];
    // Thresholds are signed and compared after sign extension, so a negative
    // one never fires. Once a run: a measure that has run its course, or was
    // never to last, is not started again.
    const bool reached =
        detected_cumulative >= static_cast<uint64_t>(static_cast<int64_t>(s.threshold));
    if (s.on && !t.active && reached && t.timer < end_of(s)) {
      t.active = true;
      t.timer = 1;
    }
  }
  for (size_t k = 0; k < triggered.size(); ++k) {
    const TriggerSettings& s = triggered[k];
    Trigger& t = triggers_[k];
    // With a duration of 3, the timer is 1 on the evening the threshold is reached, then 2, 3 and
    // 4 on the next three mornings, and the measure stops on the evening of the 4.
    if (t.timer != end_of(s)) continue;
    // A zero duration never starts, so it never ends either.
    const bool ended = t.active && end_of(s) > 1;
    // The timer stays at duration + 1, which bars a restart above, while the cleared flag keeps
    // the end event from being sent again.
    t.active = false;
    if (ended) event(s.end_event, std::nullopt);
    runlog::out() << s.end_line;
  }
}

void assign_compliance(agent_map_type& agents, const Measures& m) {
  if (m.SD.trigger.on) {
    assign_SD_compliance(agents, m.SD.compliance);
    runlog::out() << "Assigning social distancing compliance to agents" << std::endl;
  }
  if (m.CI.on) {
    assign_CI_compliance(agents, m.CI.compliance);
    runlog::out() << "assigning case isolation compliance to agents at rate: "
                  << fmt::num(m.CI.compliance) << std::endl;
    if (m.HQ.on) {
      assign_HQ_compliance(agents, m.HQ.compliance);
      runlog::out() << "done assigning CI compliance, now assigning HQ compliance at rate: "
                    << fmt::num(m.HQ.compliance) << std::endl;
    }
  }
  if (m.SC.trigger.on) {
    assign_SC_compliance_students_teachers(agents);
    runlog::out() << "Assigning school closure compliance to students and teachers (parents comply "
                     "dynamically)"
                  << std::endl;
  }
  if (m.HQ.on && !m.CI.on) {
    runlog::out()
        << "WARNING: Home quarantine has not been implemented, it is conditional on Case Isolation"
        << std::endl;
  }
  // Comes after all the draws, since the measures' rules read an agent's combined compliance
  // state.
  set_Compliance_states_all(agents);
}
