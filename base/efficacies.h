#pragma once
// The efficacies and offers that travel together from the run parameters to
// the agents: each is one small value, made from the Parameters
// (Parameters::infectiousness() and the like) and passed whole, so that no
// caller can hand over the fields of one triple in another's order.

// What a vaccine course (priority or general) and antivirals take off an
// infected agent's infectiousness: VEi_1, VEi_2, AVEi.
struct InfectiousnessEfficacy {
  double priority, general, antiviral;
};

// What they take off its chance of a symptomatic course: VEd_1, VEd_2, AVEd.
struct DiseaseEfficacy {
  double priority, general, antiviral;
};

// What a detection starts while antivirals are offered: the chances of a
// course for the case's household and working groups (TAP) and district
// (GTAP), and the days from the detection to the first dose.
struct AntiviralOffer {
  double TAP, GTAP;
  int Response_delay;
  bool offered() const { return TAP > 0 || GTAP > 0; }
};
