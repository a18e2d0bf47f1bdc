/*
 * Keeps the per-run records of the agents and carries each agent through infection, antiviral
 * courses, compliance and quarantine. The accessors reach those records through raw thread-local
 * pointers, so use() has to bind a store first, and whatever moves its arrays has to bind again. A
 * run's values depend on an order: the records are sized, draw_natural_history() sets the common
 * course and each agent's periods, and only then can init() and infect() copy the peak into the
 * incubating period. Infections and antiviral courses are appended to unsorted lists, which the
 * two current() functions merge into ascending rosters when asked. The random draws come from a
 * shared stream, so their number and order are part of the results.
 */
#include "model/agent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "base/errors.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/parameters.h"
#include "base/random.h"

// The three arrays grow together, so the size of one decides for all. An identifier past the end
// also creates default records for the gap, and an existing one is reset in place.
void Agent::Stores::add(uint32_t id) {
  if (cold.size() == id) {
    hot.emplace_back();
    cold.emplace_back();
    isolation.emplace_back();
  } else if (cold.size() < id) {
    hot.resize(static_cast<size_t>(id) + 1);
    cold.resize(static_cast<size_t>(id) + 1);
    isolation.resize(static_cast<size_t>(id) + 1);
  } else {
    hot[id] = AgentState{};
    cold[id] = AgentCold{};
    isolation[id] = IsolationRecord{};
  }
  // Growth may have reallocated the arrays, which would leave this thread's cached pointers
  // dangling.
  if (stores_ == this) bind(*this);
}

// Renews only the records and the group runs; the rosters and the common course values stay as
// they were. The arrays may move and nothing is rebound here, so a thread already on these stores
// needs use() again before it reads an agent.
void Agent::Stores::size_for(size_t n_agents, const Groups& g) {
  hot.assign(n_agents, AgentState{});
  cold.assign(n_agents, AgentCold{});
  isolation.assign(n_agents, IsolationRecord{});
  groups.size_for(g);
}

// Caches the arrays' addresses for this thread alone; another thread bound to the same stores
// keeps its own copies, which this call does not refresh.
void Agent::bind(Stores& s) {
  stores_ = &s;
  hot_ = s.hot.data();
  cold_ = s.cold.data();
  isolation_ = s.isolation.data();
  s.groups.bind();
}

void Agent::use(Groups& groups, Stores& s) {
  // Written once for a world: a pool's helpers bind the run's stores at every
  // job, while the run's thread reads them.
  if (s.population != &groups) s.population = &groups;
  bind(s);
}

// Until the next use(), any accessor that reads run state would go through a null pointer.
void Agent::unbind() {
  stores_ = nullptr;
  hot_ = nullptr;
  cold_ = nullptr;
  isolation_ = nullptr;
  GroupRuns::unbind();
}

void Agent::Stores::reserve(size_t n) {
  hot.reserve(n);
  cold.reserve(n);
  isolation.reserve(n);
  // The advice covers the whole reserved room, not just the records present, and has to follow the
  // reservation, which fixes the address.
  advise_huge_pages(hot.data(), n * sizeof(AgentState));
  advise_huge_pages(cold.data(), n * sizeof(AgentCold));
  advise_huge_pages(isolation.data(), n * sizeof(IsolationRecord));
  if (stores_ == this) bind(*this);
}

void Agent::note_antiviral_course() const { AntiviralCourses::note(ID_); }
// Fresh notes wait in the second list until current() merges them, so both are checked. Ended
// courses are not removed by that merge, so an answer of true does not mean that a course is still
// running.
bool Agent::antiviral_courses_seen() {
  const Stores& s = stores();
  return !s.courses.empty() || !s.courses_newly.empty();
}

// With courses {2, 5} and notes {5, 3}, the notes are sorted to {3, 5}, the merge gives {2, 3, 5,
// 5} and the copy back keeps {2, 3, 5}. Without new notes the list is returned untouched.
std::vector<uint32_t>& AntiviralCourses::current(const agent_map_type& agents) {
  Agent::Stores& s = Agent::stores();
  if (!s.courses_newly.empty()) {
    // Only the newly noted are sorted; the list is merged into, without repeats.
    std::vector<uint32_t>& newly = s.courses_newly;
    std::sort(newly.begin(), newly.end());
    // Into room made first: a back inserter's push_back a value, out of line, costs
    // a call each.
    s.courses_merged.resize(s.courses.size() + newly.size());
    std::merge(s.courses.begin(), s.courses.end(), newly.begin(), newly.end(),
               s.courses_merged.begin());
    newly.clear();
    s.courses.resize(s.courses_merged.size());
    const size_t n = agents.size();
    size_t kept = 0;
    uint32_t last = UINT32_MAX;
    // Equal identifiers are neighbours after the merge, so comparing with the previous one is
    // enough to drop repeats. Identifiers beyond the population are dropped too, since walks index
    // the agents with them.
    for (const uint32_t id : s.courses_merged) {
      if (id != last && id < n) s.courses[kept++] = id;
      last = id;
    }
    s.courses.resize(kept);
  }
  return s.courses;
}

void Agent::noteInfected() const { InfectedRoster::note(ID_); }

// For a roster {1, 4, 9} and notes {4, 2}, the list grows to five places and fills from the right:
// 9, 4 from the notes, 4 from the roster, 2. The 1 is already in place, and removing the repeat
// leaves {1, 2, 4, 9}.
std::vector<uint32_t>& InfectedRoster::current(const agent_map_type& agents) {
  Agent::Stores& s = Agent::stores();
  std::vector<uint32_t>& infected_ = s.infected;
  std::vector<uint32_t>& newly_ = s.newly;
  if (!newly_.empty()) {
    const size_t n = agents.size();
    if (!std::is_sorted(newly_.begin(), newly_.end())) std::sort(newly_.begin(), newly_.end());
    // Merged from the back into the list itself: no second list of the
    // infected is kept, which at the peak would cost each run its size again.
    size_t i = infected_.size(), j = newly_.size();
    infected_.resize(i + j);
    // The write position k equals i + j, so it never passes a roster entry not yet moved. Once the
    // notes run out, the remaining front of the roster is already where it belongs.
    for (size_t k = i + j; j > 0;) {
      if (i > 0 && infected_[i - 1] > newly_[j - 1]) {
        infected_[--k] = infected_[--i];
      } else {
        infected_[--k] = newly_[--j];
      }
    }
    infected_.erase(std::unique(infected_.begin(), infected_.end()), infected_.end());
    // A larger population would be truncated by the cast and cut off valid entries; no 32-bit
    // identifier could be out of range then anyway.
    if (n <= UINT32_MAX) {
      infected_.erase(
          std::lower_bound(infected_.begin(), infected_.end(), static_cast<uint32_t>(n)),
          infected_.end());
    }
    newly_.clear();
  }
  return infected_;
}

void Agent::setHH(uint32_t household) { household_ = household; }

// Sets the count to 1 rather than raising it, so it has to come before addSchoolWG(), whose
// entries it would otherwise discard.
void Agent::addWG(bool in_schools_map, uint32_t index) {
  first_wg_is_school_ = in_schools_map;
  wgs_[0] = index;
  n_wgs_ = 1;
}

// The position is the order of the calls: grade first, then class, as getWG() reads them. There is
// no bound check, and wgs_ has room for just two calls after addWG().
void Agent::addSchoolWG(uint32_t index) { wgs_[n_wgs_++] = index; }

WorkingGroup& Agent::getWG(uint32_t position) const {
  if (position >= n_wgs_) {
    std::cerr << "Working group vector length: " << static_cast<unsigned>(n_wgs_) << " (requested "
              << position << ")" << std::endl;
    throw std::out_of_range("working group position");
  }
  if (position == 0) {
    return first_wg_is_school_ ? groups_->schools[wgs_[0]] : groups_->working_groups[wgs_[0]];
  }
  return position == 1 ? groups_->grades[wgs_[1]] : groups_->classes[wgs_[2]];
}

// ---- Natural history ----

void Agent::init() {
  // Leaves the vaccination and antiviral states alone; the other run state of the agent returns to
  // that of a susceptible person. The course drawn here ignores efficacies, unlike the one
  // infect() draws later.
  AgentCold& c = cold();
  const double u = rng::uniform();
  const double f = isAdult() ? getPERCENT_SYMPTOMATIC() : getCHILD_PERCENT_SYMPTOMATIC();
  if (u < f) {
    (void)rng::uniform();  // drawn and unused; kept so the stream stays in step
    // step() turns the agent symptomatic on the first step past this value. A value of -1 means it
    // never shows symptoms, and computeFactor() then scales its load by the asymptomatic
    // infectivity.
    c.incubating_period_ = static_cast<int32_t>(c.PEAK_VIRAL_TITER_);
  } else {
    c.incubating_period_ = -1;
  }
  AgentState& h = hot();
  h.state = DiseaseStates::StateSusceptible;
  // Clears the new-event, detection and compliance marks.
  h.flags = 0;
  // Kept as the value stepAV() puts back when an antiviral course ends; infect() does not update
  // it.
  c.AVEd_illness_supression_ = c.incubating_period_;
  h.SCstate = SC_States::SC_nil;
  h.Compliance_state = Compliance_States::nil;
  h.Isolation_state = Isolation_States::nil;
  isolation() = IsolationRecord{};
  c.steps_since_infection_ = 0;
}

void Agent::infect(const DiseaseEfficacy& ved) {
  AgentCold& c = cold();
  CensusDistrict& cd = getCD();
  cd.add_n_infecteds_tot();
  // A count of 1 just after the increment means that the district had no infected agent before;
  // step() does the reverse when the count falls to 0.
  if (cd.get_n_infecteds_tot() == 1) cd.infect_CD();
  AgentState& h = hot();
  h.state = DiseaseStates::StateAsymptomatic;
  noteInfected();
  c.steps_since_infection_ = 0;
  h.set(kInfectedPrior, true);
  const double u = rng::uniform();
  double f = isAdult() ? getPERCENT_SYMPTOMATIC() : getCHILD_PERCENT_SYMPTOMATIC();
  // Prophylaxis and vaccination multiply: a fraction of 0.669 with efficacies of 0.5 and 0.2
  // becomes 0.669 * 0.5 * 0.8 = 0.2676. Treatment does not lower the chance, and courseClass() and
  // symptomaticChance() have to follow the same rule.
  if (h.AVstate == AVStates::AV_prophylaxis) f = f * (1.0 - ved.antiviral);
  if (h.vacstate == VacStates::vaccinated_general) {
    f = f * (1.0 - ved.general);
  } else if (h.vacstate == VacStates::vaccinated_priority) {
    f = f * (1.0 - ved.priority);
  }
  if (u < f) {
    (void)rng::uniform();  // drawn and unused; kept so the stream stays in step
    c.incubating_period_ = static_cast<int32_t>(c.PEAK_VIRAL_TITER_);
  } else {
    c.incubating_period_ = -1;
  }
}

// Apart from the district, it writes just this agent's own records, with plain writes, so an agent
// must not be handed to two threads at once.
void Agent::infectDrawn(bool symptomatic) {
  AgentCold& c = cold();
  CensusDistrict& cd = getCD();
  // Counts only rise during a pass: the count reaches 1 when it was 0.
  if (cd.add_n_infecteds_tot_shared()) cd.infect_CD();
  AgentState& h = hot();
  h.state = DiseaseStates::StateAsymptomatic;
  c.steps_since_infection_ = 0;
  h.set(kInfectedPrior, true);
  c.incubating_period_ = symptomatic ? static_cast<int32_t>(c.PEAK_VIRAL_TITER_) : -1;
}

uint32_t Agent::courseClass() const {
  const AgentState& h = hot();
  const uint32_t vac = h.vacstate == VacStates::vaccinated_general    ? 1
                       : h.vacstate == VacStates::vaccinated_priority ? 2
                                                                      : 0;
  // An adult under prophylaxis with the general vaccine is 1 + 2 + 4 = 7; the highest class is 1 +
  // 2 + 8 = 11, which fits kCourseClasses.
  return static_cast<uint32_t>(isAdult()) |
         static_cast<uint32_t>(h.AVstate == AVStates::AV_prophylaxis) << 1 | vac << 2;
}

// Multiplies in the same order as infect(), because another order could round differently and
// change which draws fall below the chance.
double Agent::symptomaticChance(uint32_t course_class, const DiseaseEfficacy& ved) {
  const Stores::Course& course = stores().course;
  double f = (course_class & 1) != 0 ? static_cast<double>(course.PERCENT_SYMPTOMATIC)
                                     : static_cast<double>(course.CHILD_PERCENT_SYMPTOMATIC);
  if ((course_class & 2) != 0) f = f * (1.0 - ved.antiviral);
  if (course_class >> 2 == 1) {
    f = f * (1.0 - ved.general);
  } else if (course_class >> 2 == 2) {
    f = f * (1.0 - ved.priority);
  }
  return f;
}

namespace {

// With an exponent of 10 this is (10^(k/m) - 1) / 9: 0 at k = 0, about 0.24 halfway, and 1 at k =
// m, where the falling branch starts. The division needs m above 0.
double rising_load(uint32_t k, uint32_t m) {
  const double x = static_cast<double>(k) / static_cast<double>(m);
  return (std::pow(static_cast<double>(Agent::exponent_), x) - 1.0) /
         static_cast<double>(Agent::exponent_ - 1.0f);
}

// The rising branch depends only on the step past the latent period, k, and the
// rise length m; its values are computed once each, the same expression as
// always, so every load is bit-identical to a direct evaluation.
constexpr uint32_t kMaxRise = 4096;

}  // namespace

// Needs k < m, which computeViralLoad() ensures by calling it only between the latent period and
// the peak. The whole row is filled at the first request, so later loads of that rise length are
// read inline there. Rises of kMaxRise steps or more get no row and are evaluated each time, which
// bounds the memory.
double Agent::risingLoadUncached(uint32_t k, uint32_t m) {
  if (m >= kMaxRise) return rising_load(k, m);
  std::vector<std::vector<double>>& rows = Agent::stores().rising_load_rows;
  if (m >= rows.size()) rows.resize(m + 1);
  std::vector<double>& row = rows[m];
  if (row.empty()) {
    row.resize(m);
    for (uint32_t i = 0; i < m; ++i) row[i] = rising_load(i, m);
  }
  return row[k];
}

void Agent::printTiterVsTime() const {
  AgentCold& c = cold();
  const uint32_t L = getLATENT_PERIOD_(), I = c.INFECTION_PERIOD_;
  // Widened before adding 1, as the largest 32-bit period would wrap to 0 and pass the test. The
  // limit also guarantees that the 32-bit loop below ends.
  if (uint64_t{I} + 1 > kTiterLinesListed) {
    runlog::out() << "titer: " << uint64_t{I} + 1 << " steps, more than " << kTiterLinesListed
                  << ", not listed: 0 up to step " << L << ", rising to its peak at step "
                  << c.PEAK_VIRAL_TITER_ << ", 0 again at step " << I << "\n";
    return;
  }
  // Written as it is computed, a few kilobytes at a time.
  std::string out;
  for (uint32_t i = 0; i <= I; ++i) {
    double v = 0.0;
    // With no recovery period the falling branch would be 0/0 at t = I.
    if (i >= L && !(i == I && I == c.PEAK_VIRAL_TITER_)) v = computeViralLoad(static_cast<int32_t>(i));
    fmt::append(out, "titer[");
    fmt::append(out, i);
    fmt::append(out, "]: ");
    fmt::append(out, v);
    out += '\n';
    if (out.size() >= 8192) {
      runlog::out() << out;
      out.clear();
    }
  }
  runlog::out() << out;
}

// ---- Force of infection ----

double Agent::getHouseholdProbabilityOfInfection() const {
  // In these functions a group's getProbabilityOfTransmission() serves as the chance of escaping
  // infection there, hence the subtraction from 1.
  return 1.0 - getHH().getProbabilityOfTransmission();
}
double Agent::getHouseholdClusterProbabilityOfInfection() const {
  return 1.0 - getHC().getProbabilityOfTransmission(isAdult());
}
double Agent::getNeighbourhoodProbabilityOfInfection() const {
  return 1.0 - getCD().getProbabilityOfTransmission();
}
double Agent::getCommunityProbabilityOfInfection() const {
  return 1.0 - getSLA().getProbabilityOfTransmission();
}
double Agent::getDaytimeProbabilityOfInfection() const {
  if (n_wgs_ == 0) return 0.0;
  // Escapes multiply over the groups: 0.9, 0.8 and 0.95 leave 0.684, so the chance of infection is
  // 0.316.
  double escape = 1.0;
  for (uint32_t i = 0; i < n_wgs_; ++i) escape *= getWG(i).getProbabilityOfTransmission();
  return 1.0 - escape;
}
double Agent::getDaytimeProbabilityOfInfection(uint32_t type) const {
  // The argument is a working group position; one the agent does not have makes getWG() throw.
  return 1.0 - getWG(type).getProbabilityOfTransmission();
}
double Agent::getNighttimeProbabilityOfInfection() const {
  return 1.0 - getHH().getProbabilityOfTransmission() *
                   getHC().getProbabilityOfTransmission(isAdult()) *
                   getCD().getProbabilityOfTransmission() * getSLA().getProbabilityOfTransmission();
}

// ---- Detection and antivirals ----

void Agent::onDetected(const AntiviralOffer& offer) {
  hot().set(kIllnessDetected | kNewlyDetected, true);
  // Counts the case in its groups at once; step() counts it again on each later step while it
  // stays detected.
  getHH().addSymptomaticAgent();
  getCD().addSymptomaticAgent();
  if (n_wgs_ > 0) {
    (first_wg_is_school_ ? groups_->schools[wgs_[0]] : groups_->working_groups[wgs_[0]])
        .addSymptomaticAgent();
    if (n_wgs_ > 1) groups_->grades[wgs_[1]].addSymptomaticAgent();
    if (n_wgs_ > 2) groups_->classes[wgs_[2]].addSymptomaticAgent();
  }
  if (offer.offered()) {
    // The exposure count starts at the delay minus 1, so the dose comes at the second stepAV()
    // call whatever the delay: with a delay of 2 the count goes 1, 2, 3. A delay of 0 stores a
    // wrapped value that the next increment brings back to 0.
    startDetectedCourse(offer.Response_delay);
    note_antiviral_course();
    stores().detected.push_back(ID_);  // for the day's antiviral distribution
  }
}

// Returns 1 on the call that starts a dose, else 0. The count rises without a look at the state,
// so the caller decides who is stepped. After takeOffer() the count starts at 0, and a delay of 2
// gives the dose at the third call.
int Agent::stepAV(const int& Response_delay) {
  AgentCold& c = cold();
  AgentState& h = hot();
  int new_dose = 0;
  ++c.steps_since_av_exposure_;
  if (h.AVstate == AVStates::AV_prophylaxis || h.AVstate == AVStates::AV_treatment) {
    ++c.steps_since_av_applied_;
  }
  // Widening keeps the largest delay from overflowing, and the cast back wraps the same way as the
  // unsigned count.
  if (c.steps_since_av_exposure_ == static_cast<uint32_t>(static_cast<int64_t>(Response_delay) + 1)) {
    h.AVstate = h.state == DiseaseStates::StateSymptomatic ? AVStates::AV_treatment
                                                           : AVStates::AV_prophylaxis;
    c.steps_since_av_applied_ = 0;
    new_dose = 1;
  }
  // The call that gives the dose sets the applied count to 0, so prophylaxis ends on the eleventh
  // call after it and treatment on the sixth.
  if (h.AVstate == AVStates::AV_prophylaxis && c.steps_since_av_applied_ == 11) {
    h.AVstate = AVStates::Notexposed;
    c.steps_since_av_exposure_ = 0;
    c.incubating_period_ = c.AVEd_illness_supression_;
  } else if (h.AVstate == AVStates::AV_treatment && c.steps_since_av_applied_ == 6) {
    // A detected case stays marked as treated and its exposure count is not cleared. step()
    // removes the detection mark on recovery, so an agent removed earlier takes the other branch
    // and may be offered a new course.
    if (h.has(kIllnessDetected)) {
      h.AVstate = AVStates::DetectedTreated;
    } else {
      h.AVstate = AVStates::Notexposed;
      c.steps_since_av_exposure_ = 0;
      c.incubating_period_ = c.AVEd_illness_supression_;
    }
  }
  return new_dose;
}

bool Agent::TAP_Sympotmatic_present() const {
  if (getHH().getSymptomaticInfection()) return true;
  for (uint32_t i = 0; i < n_wgs_; ++i) {
    if (getWG(i).getSymptomaticInfection()) return true;
  }
  return false;
}

bool Agent::CD_Sympotmatic_present() const { return getCD().getSymptomaticInfection(); }

// Either outcome overwrites the antiviral state. takeOffer() writes it without going through
// setAVState(), so a course given has to be noted here or the daily step would miss it.
void Agent::GTAP_administer(double GTAP) {
  const bool given = rng::chance(GTAP);
  takeOffer(given);
  if (given) note_antiviral_course();
}

void Agent::TAP_administer(double TAP) {
  const bool given = rng::chance(TAP);
  takeOffer(given);
  if (given) note_antiviral_course();
}

// ---- Compliance and isolation ----

void Agent::eval_Compliance_state() {
  AgentState& h = hot();
  const bool ci = h.has(kCICompliant);
  const bool hq = h.has(kHQCompliant);
  const bool sd = h.has(kSDCompliant);
  if (ci && hq) {
    h.Compliance_state = sd ? Compliance_States::SD_CI_HQ : Compliance_States::CI_HQ;
  } else if (ci) {
    h.Compliance_state = sd ? Compliance_States::SD_CI : Compliance_States::CI;
  } else if (!hq) {
    h.Compliance_state = sd ? Compliance_States::SD : Compliance_States::nil;
  }
  // HQ-compliant without CI does not arise; the state is left as it is.
}

// Returns -1 for a non-student and -2 for a home without adults. The first adult in shuffled order
// who is already a parent at home or a teacher wins, so siblings share one carer; otherwise the
// last adult is taken. If the order is 11, 12, 10 and 12 is a child, the result is 10, or 11 if 11
// is already marked.
int Agent::findParent_ID(agent_map_type& agents) {
  if (!isStudent()) {
    runlog::out() << "WARNING: trying to find parent of non-student\n";
    return -1;
  }
  const auto members = getHH().getAgentIdxs(*groups_);
  // A household has at most a handful of members; a small fixed buffer avoids a
  // heap allocation per student per day.
  constexpr size_t kInline = 32;
  int32_t inline_buf[kInline];
  std::vector<int32_t> heap_buf;
  int32_t* ids = inline_buf;
  if (members.size() > kInline) {
    heap_buf.resize(members.size());
    ids = heap_buf.data();
  }
  const size_t n = members.size();
  for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(members[i]);
  for (size_t k = 1; k < n; ++k) {
    // Swaps position k with one of 0 to k, taking n - 1 draws. The school closure code repeats
    // this shuffle in parent_at_home() and in its rank table, so a change to the draws or the
    // remainder has to be made there as well.
    const size_t j = static_cast<size_t>(rng::rand()) % (k + 1);
    std::swap(ids[k], ids[j]);
  }
  int candidate = -2;
  for (size_t i = 0; i < n; ++i) {
    Agent& member = agents[static_cast<size_t>(ids[i])];
    if (!member.isAdult()) continue;
    candidate = ids[i];
    const uint8_t sc = member.hot().SCstate;
    if (sc == SC_States::SC_parent || sc == SC_States::SC_teacher) {
      return candidate;
    }
  }
  if (candidate == -2) runlog::out() << "WARNING: unable to find parent in student's household\n";
  return candidate;
}

namespace {

// A state outside the four cases leaves contacts unscaled, so a factor set earlier is replaced by
// 1.
float factor_of(uint8_t state, double sd, double ci, double hq, double sc) {
  switch (state) {
    case Isolation_States::SD:
      return static_cast<float>(sd);
    case Isolation_States::CI:
      return static_cast<float>(ci);
    case Isolation_States::HQ:
      return static_cast<float>(hq);
    case Isolation_States::SC:
      return static_cast<float>(sc);
    default:
      return 1.0f;
  }
}

}  // namespace

// The factor is stored for the state held at this moment; a later change of state does not alter
// it until it is set again.
void Agent::setIsolationFactor_home(double sd, double ci, double hq, double sc) {
  setIsolationFactor_home(factor_of(hot().Isolation_state, sd, ci, hq, sc));
}
void Agent::setIsolationFactor_work(double sd, double ci, double hq, double sc) {
  setIsolationFactor_work(factor_of(hot().Isolation_state, sd, ci, hq, sc));
}
void Agent::setIsolationFactor_community(double sd, double ci, double hq, double sc) {
  setIsolationFactor_community(factor_of(hot().Isolation_state, sd, ci, hq, sc));
}

void Agent::step_HQ(int duration_HQ) {
  IsolationRecord& r = isolation();
  // Saturates: with the longest quarantine the clock would otherwise wrap.
  if (hot().Isolation_state == Isolation_States::HQ && r.HQclock_ < INT32_MAX) ++r.HQclock_;
  // With a duration of 14 and a clock starting at 0, the fifteenth call releases the agent. The
  // isolation factors are left as they are.
  if (r.HQclock_ > duration_HQ) {
    hot().Isolation_state = Isolation_States::nil;
    r.HQclock_ = 0;
  }
}

namespace {

// The periods are stored as whole half-day steps; a value the field cannot hold
// would make the conversion undefined.
inline void check_period_steps(const Agent& a, const Parameters& p, double peak, double end) {
  constexpr double limit = 4294967296.0;
  // Written as a negated range test so that a NaN, which fails every comparison, is refused too.
  if (!(peak >= 0.0 && peak < limit && end >= 0.0 && end < limit)) [[unlikely]] {
    fatal(fmt::cat("Disease parameters give agent ", a.getID(), " a peak at ", peak,
                   " and an end of infection at ", end,
                   " half-day steps; both must lie in 0 to 4294967295: latent_period (",
                   p.latent_period, "), the incubation period drawn from incubation_period_mu (",
                   p.incubation_period_mu, ") and recovery_period_hi (", p.recovery_period_hi,
                   ") are too long together."));
  }
}

}  // namespace

PeriodSums draw_natural_history(agent_map_type& agents, const Parameters& p) {
  // One distribution object serves all agents: it may keep part of a generated pair between calls,
  // so making one per agent could change the sequence of draws.
  std::lognormal_distribution<double> incubation(p.incubation_period_mu, p.incubation_period_sig);
  std::uniform_int_distribution<int> recovery(static_cast<int>(p.recovery_period_low),
                                              static_cast<int>(p.recovery_period_hi));
  auto& engine = rng::generator();
  PeriodSums sums;
  const double latent_days = static_cast<double>(static_cast<int64_t>(p.latent_period));
  // The same for every agent: set once, before agent 0's curve is written.
  Agent::Stores::Course& course = Agent::stores().course;
  // Periods are in days and steps are half days, hence the doubling. The latent period is first
  // cut to whole days.
  course.LATENT_PERIOD_ = static_cast<uint32_t>(2 * latent_days);
  course.PERCENT_SYMPTOMATIC = static_cast<float>(p.adult_symptomatic_fraction);
  course.CHILD_PERCENT_SYMPTOMATIC = static_cast<float>(p.child_symptomatic_fraction);
  course.ASYMPTOMATIC_INFECTIVITY_ = static_cast<float>(p.asymptomatic_infectivity);
  for (Agent& a : agents) {
    const double incubation_period = incubation(engine);
    const int recovery_period = recovery(engine);
    sums.incubation += incubation_period;
    sums.recovery += recovery_period;
    // For a latent period of 2, an incubation of 1.7 and a recovery of 3 days, the peak is 7.4 and
    // the end 13.4, stored as 7 and 13. With a latent period of 4 steps, the load rises from step
    // 4, is 1 at step 7 and returns to 0 at step 13.
    const double peak = 2 * p.latent_period + 2 * incubation_period;
    // Doubled in double precision: twice the largest recovery bound leaves the int range.
    const double end = 2 * p.latent_period + (2 * incubation_period + 2.0 * recovery_period);
    check_period_steps(a, p, peak, end);
    a.setPEAK_VIRAL_TITER_(static_cast<uint32_t>(peak));
    a.setINFECTION_PERIOD_(static_cast<uint32_t>(end));
    // Needs both periods stored, as the curve is computed from them; agent 0 alone is logged.
    if (a.getID() == 0) a.printTiterVsTime();
  }
  return sums;
}
