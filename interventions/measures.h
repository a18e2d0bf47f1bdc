#pragma once
// The non-pharmaceutical measures: case isolation, home quarantine, social
// distancing and school closure. Each is one struct here with what it reads
// from the parameters, its rule and, for the measures that start at a number
// of detected cases, its trigger; `Measures` holds them all, built once from
// the parameters and passed whole. `isolation_state` is the one ordered chain
// of their rules, used by the walks over everyone and by the isolation
// tracker alike. Which measures are in force on a day is a `MeasureSet`, kept
// by the run (`MeasureDays`), not by the value.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/parameters.h"
#include "model/agent.h"

class IsolationTracker;
struct SchoolClosureCare;

// A measure's bit in a MeasureSet.
enum class Measure : uint8_t { CI, HQ, SD, SC };

class MeasureSet {
 public:
  constexpr MeasureSet() = default;
  constexpr bool has(Measure m) const { return (bits_ >> static_cast<unsigned>(m) & 1u) != 0; }
  constexpr MeasureSet with(Measure m, bool on = true) const {
    MeasureSet s;
    s.bits_ = static_cast<uint8_t>(on ? bits_ | 1u << static_cast<unsigned>(m) : bits_);
    return s;
  }
  constexpr MeasureSet without(Measure m) const {
    MeasureSet s;
    s.bits_ = static_cast<uint8_t>(bits_ & ~(1u << static_cast<unsigned>(m)));
    return s;
  }
  constexpr MeasureSet operator|(MeasureSet o) const {
    MeasureSet s;
    s.bits_ = bits_ | o.bits_;
    return s;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const MeasureSet&) const = default;

 private:
  uint8_t bits_ = 0;
};

// The factor a measure's isolation state applies to an agent's contributions
// and exposure in each setting.
struct SettingFactors {
  double work = 1, home = 1, community = 1;
};

// The part of a measure that starts once enough cases have been detected and
// holds for a number of days: what the run's log and events say of it.
struct TriggerSettings {
  Measure measure{};
  bool on = false;
  int threshold = 0;  // cumulative detected cases; a negative one never fires
  int duration = 0;   // days in force
  const char* reached_line = "";
  const char* applied_line = "";  // followed by the day's timer
  const char* end_line = "";
  const char* start_event = "";
  const char* end_event = "";
};

// Ill or detected agents who comply stay home.
struct CaseIsolation {
  static constexpr Measure measure = Measure::CI;
  static constexpr Isolation_State state = Isolation_States::CI;
  explicit CaseIsolation(const Parameters& p)
      : on(p.CI_intervention),
        compliance(p.compliance_rate_CI),
        factors{p.FoI_CI_work, p.FoI_CI_home, p.FoI_CI_community} {}
  [[gnu::always_inline]] static bool applies(const Agent& a) {
    const bool compliant = a.getComplianceState() > 1;
    return compliant & (a.isIll() | a.isIllnessDetected());
  }
  bool on;
  double compliance;
  SettingFactors factors;
};

// The compliant members of a household with a case in isolation stay home for
// a number of days; a quarantined agent stays quarantined until its clock
// releases it.
struct HomeQuarantine {
  static constexpr Measure measure = Measure::HQ;
  static constexpr Isolation_State state = Isolation_States::HQ;
  explicit HomeQuarantine(const Parameters& p)
      : on(p.HQ_intervention),
        compliance(p.compliance_rate_HQ),
        duration(p.duration_HQ),
        factors{p.FoI_HQ_work, p.FoI_HQ_home, p.FoI_HQ_community} {}
  // The household is read only for an agent not yet held.
  [[gnu::always_inline]] static bool applies(const Agent& a, bool held) {
    if (held) return true;
    const int c = a.getComplianceState();
    return a.getHH().getCIinHousehold() &
           ((c == Compliance_States::SD_CI_HQ) | (c == Compliance_States::CI_HQ));
  }
  bool on;
  double compliance;
  int duration;
  SettingFactors factors;
};

// Compliant agents keep apart while the measure is in force.
struct SocialDistancing {
  static constexpr Measure measure = Measure::SD;
  static constexpr Isolation_State state = Isolation_States::SD;
  explicit SocialDistancing(const Parameters& p)
      : compliance(p.compliance_rate_SD),
        factors{p.FoI_SD_work, p.FoI_SD_home, p.FoI_SD_community},
        trigger{measure,
                p.SD_intervention,
                p.n_detected_SD_trigger,
                p.duration_SD,
                "SD trigger reached.\n",
                "SD applied, timer: ",
                "SD duration exceeded, stopping social distancing\n",
                "social_distancing_start",
                "social_distancing_end"} {}
  [[gnu::always_inline]] static bool applies(const Agent& a) {
    const int c = a.getComplianceState();
    return (c >= Compliance_States::SD) & (c <= Compliance_States::SD_CI_HQ);
  }
  double compliance;
  SettingFactors factors;
  TriggerSettings trigger;
};

// Students and teachers stay home while schools are closed, and a parent of
// each student may (drawn every day, SchoolClosureCare).
struct SchoolClosure {
  static constexpr Measure measure = Measure::SC;
  static constexpr Isolation_State state = Isolation_States::SC;
  explicit SchoolClosure(const Parameters& p)
      : p_parent_stays_home(p.p_parent_stays_home),
        factors{p.FoI_SC_work, p.FoI_SC_home, p.FoI_SC_community},
        trigger{measure,
                p.School_closure,
                p.n_detected_SC_trigger,
                p.duration_SC,
                "SC trigger reached. Children, Teachers, and some parents will stay home.\n",
                "SC applied, timer: ",
                "SC duration exceeded, re-opening schools\n",
                "school_closure_start",
                "school_closure_end"} {}
  [[gnu::always_inline]] static bool applies(const Agent& a) {
    return a.getSCState() != SC_States::SC_nil;
  }
  double p_parent_stays_home;
  SettingFactors factors;
  TriggerSettings trigger;
};

// The factor of each isolation state in one setting, a table rather than a
// switch, which would branch on each agent's state.
class FactorTable {
 public:
  static constexpr uint8_t kStates = 8;  // room for every isolation state
  constexpr FactorTable() { by_state_.fill(1.0f); }
  void set(Isolation_State s, double f) { by_state_[s] = static_cast<float>(f); }
  float of(uint8_t state) const { return state < kStates ? by_state_[state] : 1.0f; }

 private:
  std::array<float, kStates> by_state_{};
};

struct Measures {
  explicit Measures(const Parameters& p) : CI(p), HQ(p), SD(p), SC(p) {
    for_each([&](const auto& m) {
      work.set(m.state, m.factors.work);
      home.set(m.state, m.factors.home);
      community.set(m.state, m.factors.community);
      if constexpr (requires { m.trigger; }) {
        triggered_[n_triggered_++] = m.trigger;
        on = on.with(m.measure, m.trigger.on);
      } else {
        untriggered = untriggered.with(m.measure, m.on);
        on = on.with(m.measure, m.on);
      }
    });
  }
  // Every measure, in the order of their rules in the chain; the triggered
  // ones' lines and events come in this order each day.
  template <typename F>
  void for_each(F f) const {
    f(CI), f(HQ), f(SD), f(SC);
  }

  CaseIsolation CI;
  HomeQuarantine HQ;
  SocialDistancing SD;
  SchoolClosure SC;
  MeasureSet on;                      // switched on for the execution
  MeasureSet untriggered;             // in force on every day when on
  FactorTable work, home, community;  // by isolation state

  // The measures that start at a threshold.
  std::span<const TriggerSettings> triggered() const { return {triggered_.data(), n_triggered_}; }
  // Whether the days take the passes under distancing and isolation: any
  // measure on but quarantine, which follows from case isolation alone.
  bool intervention_schedule() const { return !on.without(Measure::HQ).empty(); }

  static constexpr size_t kMost = 8;  // the bits of a MeasureSet

 private:
  std::array<TriggerSettings, kMost> triggered_{};
  size_t n_triggered_ = 0;
};

// The isolation state the measures in force give an agent: the first rule
// that applies, in this order. Case isolation; staying in quarantine or
// entering it from a household with a case in isolation; distancing; school
// closure; else the agent keeps its quarantine (released only by its clock)
// or has none. Without a branch on the agent's states (`&` rather than `&&`,
// selects rather than ifs): compliance and school-closure states vary from
// agent to agent in no learnable pattern.
[[gnu::always_inline]] inline Isolation_State isolation_state(const Agent& a, MeasureSet f) {
  const bool held = a.getIsolationState() == Isolation_States::HQ;
  const bool ci = f.has(Measure::CI) & CaseIsolation::applies(a);
  const bool hq = f.has(Measure::HQ) && HomeQuarantine::applies(a, held);
  const bool sd = f.has(Measure::SD) & SocialDistancing::applies(a);
  const bool sc = f.has(Measure::SC) & SchoolClosure::applies(a);
  // From the last rule up, each overriding those below it.
  int s = held ? Isolation_States::HQ : Isolation_States::nil;
  s = sc ? SchoolClosure::state : s;
  s = sd ? SocialDistancing::state : s;
  s = hq ? HomeQuarantine::state : s;
  s = ci ? CaseIsolation::state : s;
  return static_cast<Isolation_State>(s);
}

// Where the run's events go: a kind and, when it means something, an amount.
using MeasureEvent = std::function<void(const char* kind, std::optional<int64_t> amount)>;

// One run's days of the triggered measures. A trigger's timer counts the days
// from the day its threshold is reached, 1 that day; the measure is in force
// from the next day until the timer reaches its duration + 1.
class MeasureDays {
 public:
  struct Trigger {
    bool active = false;
    int64_t timer = 0;
  };

  // The start of a day on the intervention schedule: the lines of the triggers
  // reached, then each triggered measure in force does its day's work (school
  // closure draws the parents who stay home, whose states the tracker
  // rechecks) and advances its timer. The measures in force today.
  MeasureSet start_day(const Measures& m, agent_map_type& agents, SchoolClosureCare& care,
                       IsolationTracker& isolation, const MeasureEvent& event);
  // The end of every day: triggers whose threshold is reached start, once a
  // run; those that have run their course end.
  void end_day(const Measures& m, uint64_t detected_cumulative, const MeasureEvent& event);
  // The measures in force today.
  MeasureSet in_force(const Measures& m) const;

 private:
  std::array<Trigger, Measures::kMost> triggers_{};
};

// Each measure's compliance, drawn for the run in this order: distancing, case
// isolation, quarantine (among those complying with case isolation), then the
// students and teachers of school closure.
void assign_compliance(agent_map_type& agents, const Measures& m);
