#pragma once

// Velocity to amplifier gain in dB over VEL_X (the velocity columns the filter's tables share), for
// the upper and lower halves of the velocity knob.

#include "engine/NovaFilterTables.h"

#include <array>

namespace zarnik::output_stage
{

constexpr std::array<double, 5> VEL_AMP_P05{0.007706415430625668, 1.3140508190802827, 3.2909562186753654,
                                            5.308801321878526, 5.952945288951856};
constexpr std::array<double, 5> VEL_AMP_P1{0.015767979335922888, 2.4518252426236273, 5.65006938355744,
                                           5.953059338340029, 5.95301752293042};
constexpr std::array<double, 5> VEL_AMP_M05{-0.007944382360534519, -1.5532132492773343, -5.417352300755027,
                                            -16.71075567485785, -120};
constexpr std::array<double, 5> VEL_AMP_M1{-0.01586281889006358, -3.450644367225557, -23.084618127723637,
                                           -120, -120};

} // namespace zarnik::output_stage
