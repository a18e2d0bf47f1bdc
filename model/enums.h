/*
 * Plain int32_t enums inside namespaces, each with a short alias except the last two. Because they
 * are unscoped, their values convert to int without a cast and can subscript arrays directly. Rate
 * tables and reference sizes elsewhere in the model are laid out in this order, so renumbering an
 * enumerator silently picks another entry.
 */
#pragma once
// State enumerations. Each lives in a named scope so enumerator names can repeat
// (nil, SD and CI exist in both Compliance_States and Isolation_States); the values
// index tables and are compared numerically, so they are fixed.

#include <cstdint>

namespace SeedTypes {
enum SEED_TYPES : int32_t { Airport = 0, NumberOfSLAs = 1, PopulationRandom = 2 };
}
using SeedType = SeedTypes::SEED_TYPES;

namespace DiseaseStates {
enum DISEASE_STATES : int32_t {
  StateSusceptible = 0,
  StateAsymptomatic = 1,
  StateSymptomatic = 2,
  StateRemoved = 3,
  StateWithdrawn = 4
};
}
using DiseaseState = DiseaseStates::DISEASE_STATES;

namespace AgeGroups {
enum AGE_GROUPS : int32_t { Age0to4 = 0, Age5to18 = 1, Age19to29 = 2, Age30to64 = 3, Age65Plus = 4 };
}
using AgeGroup = AgeGroups::AGE_GROUPS;
// Matches the five age columns of the household, district and SLA rates; a new age group has to
// widen those arrays too.
inline constexpr int N_AGE_GROUPS = 5;

namespace VacStates {
enum VAC_STATES : int32_t { notvaccinated = 0, vaccinated_general = 1, vaccinated_priority = 2 };
}
using VacState = VacStates::VAC_STATES;

namespace AVStates {
enum AV_STATES : int32_t {
  Notexposed = 0,
  ExposedNoAV = 1,
  ExposedAV = 2,
  AV_prophylaxis = 3,
  AV_treatment = 4,
  DetectedTreated = 5
};
}
using AVState = AVStates::AV_STATES;

namespace SD_States {
enum SD_STATES : int32_t { SD_noncompliant = 0, SD_compliant = 1 };
}
using SD_State = SD_States::SD_STATES;

namespace CI_States {
enum CI_STATES : int32_t { CI_noncompliant = 0, CI_compliant = 1 };
}
using CI_State = CI_States::CI_STATES;

namespace HQ_States {
enum HQ_STATES : int32_t { HQ_noncompliant = 0, HQ_compliant = 1 };
}
using HQ_State = HQ_States::HQ_STATES;

namespace Compliance_States {
// CI is 5 here but 4 in Isolation_States, and 2 means SD_CI here but SC there, so a number from
// one must not be read as the other.
enum COMPLIANCE_STATES : int32_t { nil = 0, SD = 1, SD_CI = 2, SD_CI_HQ = 3, CI_HQ = 4, CI = 5 };
}
using Compliance_State = Compliance_States::COMPLIANCE_STATES;

namespace SC_States {
enum SC_STATES : int32_t { SC_nil = 0, SC_child = 1, SC_teacher = 2, SC_parent = 3 };
}
using SC_State = SC_States::SC_STATES;

namespace Isolation_States {
enum ISOLATION_STATES : int32_t { nil = 0, SD = 1, SC = 2, HQ = 3, CI = 4 };
}
using Isolation_State = Isolation_States::ISOLATION_STATES;

namespace HouseholdSizeGroups {
// Row index of the household transmission rates; Household::sizeGroupOf makes the value from a
// member count.
enum HOUSEHOLD_SIZE_GROUPS : int32_t {
  TwoOrLessPeople = 0,
  ThreePeople = 1,
  FourPeople = 2,
  FivePeople = 3,
  SixOrMorePeople = 4
};
}
using HouseholdSizeGroup = HouseholdSizeGroups::HOUSEHOLD_SIZE_GROUPS;

namespace MixingGroups {
enum GROUPS : int32_t {
  GroupHousehold = 0,
  GroupHouseholdCluster = 1,
  GroupNeighbourhood = 2,
  GroupCommunity = 3,
  GroupWorkplace = 4,
  GroupClass = 5,
  GroupGrade = 6,
  GroupSchool = 7
};
}
inline constexpr int N_MIXING_GROUPS = 8;

namespace WorkingGroupTypes {
// Subscripts WorkingGroup::ORIG_TR_SIZE_ and the working rates, both of four entries: SchoolGrade,
// 2, selects the reference size 90.
enum WORKING_GROUP_TYPES : int32_t { Workplace = 0, SchoolWhole = 1, SchoolGrade = 2, SchoolClass = 3 };
}
