#pragma once

// Measured timing of the Mini envelope. The 22-point curves share the knob positions MINI_DX;
// times are in seconds and are read with the geometric lookup.

namespace zarnik
{

inline constexpr int MINI_KNOB_POINTS = 22;

inline constexpr double MINI_DX[MINI_KNOB_POINTS] = {0,    0.02, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3,
                                                     0.35, 0.4,  0.45, 0.5, 0.55, 0.6, 0.65, 0.7,
                                                     0.75, 0.8,  0.85, 0.9, 0.95, 1};

// Attack: time to 90 % of full level.
inline constexpr double MINI_ATK_T90[MINI_KNOB_POINTS] = {
    0.00244, 0.00852, 0.0189, 0.0377, 0.0606, 0.0896, 0.128, 0.177, 0.24,  0.319, 0.414,
    0.529,   0.667,   0.828,  1.017,  1.233,  1.479,  1.76,  2.075, 2.427, 2.819, 3.253};

// Attack below knob 0.15, measured on a finer grid.
inline constexpr int MINI_ATK_T90_M24_POINTS = 9;
inline constexpr double MINI_ATK_T90_M24_X[MINI_ATK_T90_M24_POINTS] = {0,    0.0025, 0.005, 0.01, 0.015,
                                                                       0.02, 0.05,   0.1,   0.15};
inline constexpr double MINI_ATK_T90_M24_Y[MINI_ATK_T90_M24_POINTS] = {
    0.00097917, 0.0017917, 0.0026042, 0.0042292, 0.0058542, 0.0075209, 0.017728, 0.036492, 0.0606};

// Attack shape: remaining distance to full level at attack phase 0, 0.1, ..., 1 (linear lookup).
inline constexpr int MINI_ATK_SHAPE_POINTS = 11;
inline constexpr double MINI_ATK_SHAPE_REMAIN[MINI_ATK_SHAPE_POINTS] = {
    1, 0.871, 0.734, 0.611, 0.497, 0.397, 0.302, 0.221, 0.142, 0.0751, 0.01};

// Decay time constant.
inline constexpr double MINI_DEC_TAU_M22[MINI_KNOB_POINTS] = {
    0.0013151, 0.013484, 0.030047, 0.062098, 0.1024, 0.15368, 0.22009, 0.30538, 0.41334, 0.54775, 0.7124,
    0.91107,   1.1476,   1.4256,   1.749,    2.1214, 2.5468,  3.0289,  3.5718,  4.1792,  4.8544,  5.6021};

// Release: time to fall by 6, 20, 40 and 60 dB.
inline constexpr double MINI_REL_6DB[MINI_KNOB_POINTS] = {
    0.000691, 0.00221, 0.00932, 0.0358, 0.08,  0.142, 0.223, 0.322, 0.441, 0.578, 0.735,
    0.912,    1.109,   1.327,   1.565,  1.824, 2.105, 2.407, 2.731, 3.077, 3.446, 3.837};
inline constexpr double MINI_REL_20DB[MINI_KNOB_POINTS] = {
    0.0021, 0.00544, 0.0245, 0.0934, 0.209, 0.372, 0.584, 0.844, 1.154, 1.515, 1.927,
    2.39,   2.908,   3.477,  4.102,  4.782, 5.517, 6.309, 7.158, 8.066, 9.032, 10.06};
inline constexpr double MINI_REL_40DB[MINI_KNOB_POINTS] = {
    0.00305, 0.00752, 0.0337, 0.127, 0.285, 0.507, 0.796, 1.151, 1.574, 2.065, 2.627,
    3.26,    3.965,   4.743,  5.595, 6.521, 7.525, 8.605, 9.764, 11,    12.32, 13.72};
inline constexpr double MINI_REL_60DB[MINI_KNOB_POINTS] = {
    0.00342, 0.0084, 0.0358, 0.135, 0.301, 0.536, 0.841, 1.216, 1.664, 2.184, 2.778,
    3.447,   4.193,  5.015,  5.916, 6.896, 7.957, 9.099, 10.32, 11.63, 13.03, 14.51};

// Release levels ln(L + 0.076) for L = 1, 0.5, 0.1, 0.01, 0.001 (0, -6, -20, -40, -60 dB).
inline constexpr double MINI_REL_Y[5] = {0.07325046173959274, -0.551647626952958, -1.7372712839439852,
                                         -2.4534079827286295, -2.563949857128453};

// Fast initial drop of the decay: the fraction of the distance to the sustain it loses, and its
// time constant. Rows for sustain 0, 0.25 and 0.5; columns at MINI_DX of the decay knob.
inline constexpr double MINI_VCA_FAST_A[3][MINI_KNOB_POINTS] = {
    {0.03,  0.03,  0.03,  0.04,  0.055, 0.06,  0.06,  0.065, 0.065, 0.065, 0.065,
     0.065, 0.065, 0.065, 0.065, 0.065, 0.065, 0.065, 0.065, 0.07,  0.07,  0.07},
    {0.055, 0.055, 0.055, 0.07, 0.08, 0.085, 0.085, 0.09, 0.09, 0.09, 0.09,
     0.09,  0.09,  0.09,  0.09, 0.09, 0.09,  0.09,  0.09, 0.09, 0.09, 0.09},
    {0.105, 0.105, 0.105, 0.12, 0.13, 0.135, 0.135, 0.135, 0.135, 0.135, 0.14,
     0.14,  0.14,  0.14,  0.14, 0.14, 0.14,  0.14,  0.14,  0.14,  0.14,  0.14}};
inline constexpr double MINI_VCA_FAST_T[3][MINI_KNOB_POINTS] = {
    {0.002246, 0.002246, 0.002246, 0.001663, 0.00261, 0.003269, 0.003799, 0.00513,
     0.006427, 0.008051, 0.009356, 0.01172,  0.01468, 0.01706,  0.02138,  0.02484,
     0.02887,  0.03616,  0.04202,  0.05675,  0.06595, 0.07664},
    {0.002246, 0.002246, 0.002246, 0.002421, 0.003269, 0.004095, 0.00513, 0.006928,
     0.008679, 0.01087,  0.01362,  0.01706,  0.02138,  0.02484,  0.03112, 0.03616,
     0.04202,  0.05264,  0.06118,  0.07109,  0.08262,  0.09601},
    {0.002421, 0.002421, 0.002421, 0.003269, 0.004415, 0.005962, 0.007469, 0.009356,
     0.01264,  0.01583,  0.02138,  0.02678,  0.03355,  0.04202,  0.04883,  0.06118,
     0.07109,  0.08906,  0.1035,   0.1203,   0.1398,   0.1624}};

} // namespace zarnik
