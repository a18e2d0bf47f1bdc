#include "model/statistical_areas.h"

std::vector<double> StatisticalLocalArea::independent_transmission_probability_;
std::vector<double> CensusDistrict::independent_transmission_probability_;
std::vector<double> WorkingGroup::independent_transmission_probability_;
std::vector<std::vector<double>> HouseholdCluster::independent_transmission_probability_matrix_;
std::vector<std::vector<double>> Household::independent_transmission_probability_matrix_;
double HouseholdCluster::rates_[2][2] = {};
double Household::rates_[5][5] = {};

const std::vector<uint32_t>* StatisticalLocalArea::member_store_ = nullptr;
const std::vector<uint32_t>* WorkingGroup::member_store_ = nullptr;
const std::vector<uint32_t>* Household::member_store_ = nullptr;

std::span<const uint32_t> StatisticalLocalArea::getAgentIdxs() const {
  if (member_store_ == nullptr || n_members_ == 0) return {};
  return {member_store_->data() + members_begin_, n_members_};
}

std::span<const uint32_t> WorkingGroup::getAgentIdxs() const {
  if (member_store_ == nullptr || n_members_ == 0 || type_ != WorkingGroupTypes::SchoolWhole) return {};
  return {member_store_->data() + members_begin_, n_members_};
}

std::span<const uint32_t> Household::getAgentIdxs() const {
  if (member_store_ == nullptr || n_members_ == 0) return {};
  return {member_store_->data() + members_begin_, n_members_};
}

void HouseholdCluster::addTransmissionRate(bool is_adult, double rate) {
  auto& m = independent_transmission_probability_matrix_;
  const size_t row = is_adult ? 1 : 0;
  if (m.size() <= row) m.resize(row + 1);
  m[row].push_back(rate);
}

void Household::addTransmissionRate(uint16_t hh_size, double rate) {
  auto& m = independent_transmission_probability_matrix_;
  if (m.size() <= hh_size) m.resize(static_cast<size_t>(hh_size) + 1);
  m[hh_size].push_back(rate);
}

// The passes read the tables through fixed-size copies; the checked lookups
// stay for everything else.
void HouseholdCluster::cacheRates() {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) rates_[i][j] = independent_transmission_probability_matrix_.at(i).at(j);
}

void Household::cacheRates() {
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) rates_[i][j] = independent_transmission_probability_matrix_.at(i).at(j);
}

HouseholdSizeGroup Household::sizeGroupOf(uint32_t n) {
  switch (n) {
    case 1:
    case 2: return HouseholdSizeGroups::TwoOrLessPeople;
    case 3: return HouseholdSizeGroups::ThreePeople;
    case 4: return HouseholdSizeGroups::FourPeople;
    case 5: return HouseholdSizeGroups::FivePeople;
    default: return HouseholdSizeGroups::SixOrMorePeople;
  }
}

void reZeroGroups(Groups& g) {
  for (auto& h : g.households) h.reZero();
  for (auto& c : g.household_clusters) c.reZero();
  for (auto& c : g.census_districts) c.reZero();
  for (auto& z : g.destination_zones) z.reZero();
  for (auto& w : g.working_groups) w.reZero();
  for (auto& w : g.schools) w.reZero();
  for (auto& w : g.grades) w.reZero();
  for (auto& w : g.classes) w.reZero();
  for (auto& s : g.statistical_local_areas) s.reZero();
}
