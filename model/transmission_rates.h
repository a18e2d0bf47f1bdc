#pragma once
// Constant contact and transmission rate tables from which the per-class
// independent transmission probabilities are derived once per process.

namespace transmission_rates {

inline constexpr double contact_rate_sla[5] = {1.09e-05, 3.26e-05, 8.7e-05, 8.7e-05, 0.000174};
inline constexpr double contact_rate_cd[5] = {4.35e-05, 0.0001305, 0.000348, 0.000348, 0.000696};
inline constexpr double contact_rate_wg = 0.05;
inline constexpr double contact_rate_hc[2][2] = {{0.05, 0.05}, {0.05, 0.05}};
inline constexpr double transmission_rate_schools[3] = {0.0011992803, 0.0064789207, 0.0349737732};
inline constexpr double transmission_rate_hh[5][5] = {
    {0.3308952704, 0.3308952704, 0.0955729875, 0.0955729875, 0.0955729875},
    {0.2188678988, 0.2188678988, 0.0598846984, 0.0598846984, 0.0598846984},
    {0.1604590293, 0.1604590293, 0.042782844, 0.042782844, 0.042782844},
    {0.1252462334, 0.1252462334, 0.0328998396, 0.0328998396, 0.0328998396},
    {0.1019394474, 0.1019394474, 0.0265214084, 0.0265214084, 0.0265214084},
};

}  // namespace transmission_rates
