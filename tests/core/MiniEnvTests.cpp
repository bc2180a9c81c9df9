// The Mini envelope: measured attack, decay with its fast initial drop, log-linear release, the
// bilinear fast-drop tables, the filter-envelope helpers and the amplifier.

#include "engine/MiniEnv.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using zarnik::MiniEnv;
using Knobs = MiniEnv::Knobs;

constexpr double kFs = 48000.0;
constexpr double kDt = 1.0 / kFs;

const std::vector<double> kDx = {0,   0.02, 0.05, 0.1,  0.15, 0.2,  0.25, 0.3,  0.35, 0.4,  0.45,
                                 0.5, 0.55, 0.6,  0.65, 0.7,  0.75, 0.8,  0.85, 0.9,  0.95, 1};

// Runs from a silent trigger until the decay begins; returns the number of samples taken.
int runAttackToDecay(MiniEnv& e, const Knobs& k)
{
    e.trigger();
    int n = 0;
    while (e.stage == 1 && n < 10 * 48000)
    {
        e.tick(kDt, k);
        ++n;
    }
    return n;
}

// ---- curves and tables ----

TEST(MiniEnvCurves, ReadTheirTables)
{
    EXPECT_EQ(MiniEnv::dx(), kDx);
    // At the knob positions each curve returns its measured time.
    EXPECT_NEAR(MiniEnv::atkT90()(0.5), 0.529, 1e-15);
    EXPECT_NEAR(MiniEnv::decTauM22()(0.5), 0.91107, 1e-15);
    EXPECT_NEAR(MiniEnv::rel(6)(0.5), 0.912, 1e-15);
    EXPECT_NEAR(MiniEnv::rel(20)(0.5), 2.39, 1e-15);
    EXPECT_NEAR(MiniEnv::rel(40)(0.5), 3.26, 1e-15);
    EXPECT_NEAR(MiniEnv::rel(60)(0.5), 3.447, 1e-15);
    EXPECT_EQ(&MiniEnv::rel(7), &MiniEnv::rel(60)); // any other value is the 60 dB curve
    EXPECT_NEAR(MiniEnv::atkT90M24()(0.0), 0.00097917, 1e-18);
    EXPECT_NEAR(MiniEnv::atkT90M24()(0.1), 0.036492, 1e-15);

    // Geometric curves interpolate in log between knob positions; clamped at the ends.
    EXPECT_NEAR(MiniEnv::atkT90()(0.525), std::sqrt(0.529 * 0.667), 1e-12);
    EXPECT_NEAR(MiniEnv::rel(40)(0.975), std::sqrt(12.32 * 13.72), 1e-12);
    EXPECT_NEAR(MiniEnv::atkT90M24()(0.0125), std::sqrt(0.0042292 * 0.0058542), 1e-12);
    EXPECT_NEAR(MiniEnv::atkT90()(2.0), 3.253, 1e-15);
    EXPECT_NEAR(MiniEnv::atkT90()(-1.0), 0.00244, 1e-18);
    EXPECT_TRUE(MiniEnv::atkT90().geometric);

    // The attack shape is linear on a 0.1 grid.
    const zarnik::MiniCurve& shape = MiniEnv::atkShapeRemain();
    EXPECT_FALSE(shape.geometric);
    ASSERT_EQ(shape.x.size(), 11u);
    EXPECT_NEAR(shape(0.35), (0.611 + 0.497) / 2.0, 1e-15);
    EXPECT_NEAR(shape(1.0), 0.01, 1e-15);

    const std::vector<double> g = MiniEnv::grid(0.25, 5);
    EXPECT_EQ(g, (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_TRUE(MiniEnv::grid(0.1, 0).empty());

    // The release levels are ln(L + 0.076) for 0, -6, -20, -40 and -60 dB (the -6 dB one to 8
    // digits, the others to the last digit).
    const double levels[5] = {1.0, 0.5, 0.1, 0.01, 0.001};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR(zarnik::MINI_REL_Y[i], std::log(levels[i] + 0.076), i == 1 ? 1e-8 : 1e-15) << i;
    }
}

TEST(MiniEnvCurves, AttackLevelShape)
{
    EXPECT_EQ(MiniEnv::attackLevel(-0.5), 0.0);
    EXPECT_EQ(MiniEnv::attackLevel(0.0), 0.0);
    EXPECT_NEAR(MiniEnv::attackLevel(0.05), 0.129 * std::pow(0.5, 1.47), 1e-15); // concave start
    EXPECT_NEAR(MiniEnv::attackLevel(0.1), 1.0 - 0.871, 1e-15);                  // meets the table
    EXPECT_NEAR(MiniEnv::attackLevel(0.35), 1.0 - (0.611 + 0.497) / 2.0, 1e-15);
    EXPECT_NEAR(MiniEnv::attackLevel(1.0), 0.99, 1e-15);
    double prev = 0.0;
    for (int i = 1; i <= 1000; ++i)
    {
        const double l = MiniEnv::attackLevel(i / 1000.0);
        ASSERT_GT(l, prev) << i;
        prev = l;
    }
}

// The attack reads the remaining-distance curve without its search: every bit as the curve reads it,
// on the grid points, just beside them and between them.
TEST(MiniEnvCurves, AttackRemainIsTheCurve)
{
    const auto& curve = MiniEnv::atkShapeRemain();
    std::vector<double> phases{-1.0, 0.0, 1.0, 1.5};
    for (int i = 0; i <= 10; ++i)
    {
        const double x = i * 0.1;
        phases.insert(phases.end(), {x, std::nextafter(x, -1.0), std::nextafter(x, 2.0)});
    }
    for (int i = 0; i <= 1000; ++i) phases.push_back(i / 1000.0 + 1e-4);
    for (double p : phases) EXPECT_EQ(MiniEnv::attackRemain(p), curve(p)) << p;
}

TEST(MiniEnvCurves, VcaFastLookupIsBilinear)
{
    const double sustainRows[3] = {0.0, 0.25, 0.5};
    for (const auto* table : {&MiniEnv::kVcaFastA, &MiniEnv::kVcaFastT})
    {
        for (int row = 0; row < 3; ++row)
            for (std::size_t j = 0; j < kDx.size(); ++j)
                EXPECT_NEAR(MiniEnv::vcaFastLookup(*table, kDx[j], sustainRows[row]), (*table)[row][j], 1e-15)
                    << "row " << row << " col " << j;

        // Halfway in both directions: the mean of the four corners.
        const double mid = MiniEnv::vcaFastLookup(*table, 0.125, 0.125);
        EXPECT_NEAR(mid, ((*table)[0][3] + (*table)[0][4] + (*table)[1][3] + (*table)[1][4]) / 4.0, 1e-15);
        // A quarter along the knob between 0.5 and 0.55, between the upper rows.
        const double q = MiniEnv::vcaFastLookup(*table, 0.5125, 0.375);
        const double r1 = (*table)[1][11] + 0.25 * ((*table)[1][12] - (*table)[1][11]);
        const double r2 = (*table)[2][11] + 0.25 * ((*table)[2][12] - (*table)[2][11]);
        EXPECT_NEAR(q, (r1 + r2) / 2.0, 1e-15);
        // Clamps: sustain above 0.5 uses the 0.5 row, below 0 the 0 row; the knob to [0, 1].
        EXPECT_NEAR(MiniEnv::vcaFastLookup(*table, 0.3, 0.9), (*table)[2][7], 1e-15);
        EXPECT_NEAR(MiniEnv::vcaFastLookup(*table, 0.3, -1.0), (*table)[0][7], 1e-15);
        EXPECT_NEAR(MiniEnv::vcaFastLookup(*table, 1.5, 0.25), (*table)[1][21], 1e-15);
        EXPECT_NEAR(MiniEnv::vcaFastLookup(*table, -0.5, 0.25), (*table)[1][0], 1e-15);
    }
    EXPECT_EQ(MiniEnv::kVcaFastA[0][19], 0.07);
    EXPECT_EQ(MiniEnv::kVcaFastT[2][21], 0.1624);
}

TEST(MiniEnvCurves, FilterKnobsScaleOnlyTheDecay)
{
    const Knobs k{0.1, 0.4, 0.3, 0.7};
    const struct
    {
        double fdecay;
        double d;
    } cases[] = {{0.0, 0.0}, {0.25, 0.2}, {0.5, 0.4}, {0.75, 0.4 + 0.5 * 0.6}, {1.0, 1.0}};
    for (const auto& c : cases)
    {
        const Knobs f = MiniEnv::filterKnobs(k, c.fdecay);
        EXPECT_NEAR(f.d, c.d, 1e-15) << c.fdecay;
        EXPECT_EQ(f.a, k.a);
        EXPECT_EQ(f.s, k.s);
        EXPECT_EQ(f.r, k.r);
    }
}

// ---- attack ----

struct AttackCase
{
    double knob;
    double t90;      // measured time to 90 %
    double preDelay; // 0.015 T90 when the knob is above 0
};

class MiniAttack : public ::testing::TestWithParam<AttackCase>
{
};

TEST_P(MiniAttack, PreDelayThenMeasuredShapeToFullLevelAfterR)
{
    const AttackCase c = GetParam();
    const double r = c.t90 / 0.8628;
    const Knobs k{c.knob, 0.5, 0.5, 0.5};
    MiniEnv e;
    e.trigger();
    EXPECT_EQ(e.stage, 1);
    EXPECT_EQ(e.stagePhase, -1.0);

    int silent = 0;
    int decayAt = -1;
    double prev = 0.0;
    double maxShapeErr = 0.0;
    for (int n = 1; n <= 200000 && decayAt < 0; ++n)
    {
        e.tick(kDt, k);
        if (e.stage == 2)
        {
            decayAt = n;
            break;
        }
        if (e.level == 0.0 && e.stagePhase <= c.preDelay / r + 1e-12)
        {
            ++silent;
            continue;
        }
        ASSERT_GE(e.level, prev);
        prev = e.level;
        // After the delay the phase runs from D / R at 1 / R per second.
        const double phase = c.preDelay / r + (n - silent) * kDt / r;
        maxShapeErr = std::max(maxShapeErr, std::abs(e.level - MiniEnv::attackLevel(phase)));
        EXPECT_NEAR(e.aux, (e.level + 0.0204) / 1.0204, 1e-15);
    }
    EXPECT_NEAR(e.atkTime, r, 1e-12);
    EXPECT_NEAR(e.atkDelay, c.preDelay, 1e-12);
    EXPECT_NEAR(silent * kDt, c.preDelay, kDt);
    ASSERT_GT(decayAt, 0);
    EXPECT_NEAR(decayAt * kDt, r, 2.0 * kDt); // the pre-delay counts as part of R
    EXPECT_LT(maxShapeErr, 1e-10);
    EXPECT_EQ(e.level, 1.0);
    EXPECT_EQ(e.aux, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Knobs, MiniAttack,
                         ::testing::Values(AttackCase{0.0, 0.00097917, 0.0}, // no pre-delay
                                           AttackCase{0.1, 0.036492, 0.015 * 0.036492},
                                           AttackCase{0.15, 0.0606, 0.015 * 0.0606}, // main table from here
                                           AttackCase{0.5, 0.529, 0.007935}));

TEST(MiniAttack, KnobHalfMatchesQuotedTimes)
{
    MiniEnv e;
    e.trigger();
    e.tick(kDt, Knobs{0.5, 0.5, 0.5, 0.5});
    EXPECT_NEAR(e.atkTime, 0.6131, 1e-4);
    EXPECT_NEAR(e.atkDelay, 0.007935, 1e-12);
}

struct ResumeCase
{
    double level;
    double phase; // inverse of the remaining-distance table at 1 - level
};

TEST(MiniAttack, RetriggerResumesAtInversePhase)
{
    const ResumeCase cases[] = {
        {0.5, 0.3 + 0.1 * (0.611 - 0.5) / (0.611 - 0.497)},
        {0.2, 0.1 + 0.1 * (0.871 - 0.8) / (0.871 - 0.734)},
        {0.95, 0.9 + 0.1 * (0.0751 - 0.05) / (0.0751 - 0.01)},
        {0.995, 1.0}, // within the last 1 %: phase 1
        {1.0, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        MiniEnv e;
        e.stage = 3;
        e.level = c.level;
        e.trigger();
        EXPECT_EQ(e.stage, 1);
        EXPECT_NEAR(e.stagePhase, c.phase, 1e-12);
        if (c.phase >= 0.1 && c.phase < 1.0)
        {
            EXPECT_NEAR(MiniEnv::attackLevel(e.stagePhase), c.level, 1e-12);
        }
    }

    // Nearly full: the next sample enters the decay at full level.
    MiniEnv e;
    e.stage = 2;
    e.level = 0.995;
    e.trigger();
    e.tick(kDt, Knobs{0.5, 0.5, 0.5, 0.5});
    EXPECT_EQ(e.stage, 2);
    EXPECT_EQ(e.level, 1.0);

    // A tiny level resumes without a pre-delay; a silent envelope gets one.
    MiniEnv tiny;
    tiny.level = 1e-6;
    tiny.trigger();
    EXPECT_NEAR(tiny.stagePhase, 0.1 * 1e-6 / (1.0 - 0.871), 1e-12);
    MiniEnv silent;
    silent.trigger();
    EXPECT_EQ(silent.stagePhase, -1.0);
}

// ---- decay ----

struct DecayCase
{
    double d, s;
    double tau;   // decTauM22 at d
    double fastA; // kVcaFastA at (d, s)
    double fastT; // kVcaFastT at (d, s)
};

class MiniDecay : public ::testing::TestWithParam<DecayCase>
{
};

// Exponential toward the sustain with the extra early drop of up to (1 - s) A growing with T.
TEST_P(MiniDecay, FollowsExponentialWithFastInitialDrop)
{
    const DecayCase c = GetParam();
    const Knobs k{0.0, c.d, c.s, 0.5};
    MiniEnv e;
    runAttackToDecay(e, k);
    ASSERT_EQ(e.stage, 2);
    const double a0 = std::min((1.0 - c.s) * c.fastA, 1.0 - c.s);
    EXPECT_NEAR(e.dropFast0, a0, 1e-15);
    EXPECT_NEAR(e.drop16, std::min(1.0 - c.s, 0.065), 1e-15);

    auto expected = [&](int n)
    {
        const double t = n * kDt;
        const double aux = c.s + (1.0 - c.s) * std::exp(-t / c.tau);
        const double drop = a0 * (1.0 - std::exp(-t / c.fastT));
        const double v = aux - std::max(aux - c.s, 0.0) * drop / std::max(1.0 - c.s, 1e-9);
        return std::max(std::min(v, 1.0) * 1.0204 - 0.0204, 0.0);
    };
    const double drop16Start = e.drop16;
    double maxErr = 0.0;
    for (int n = 1; n <= 96000; ++n)
    {
        e.tick(kDt, k);
        maxErr = std::max(maxErr, std::abs(e.level - expected(n)));
        if (n == 480)
        {
            EXPECT_NEAR(e.drop16, drop16Start * std::exp(-n * kDt / 0.016), 1e-14); // the filter's 16 ms drop
        }
    }
    EXPECT_LT(maxErr, 1e-10);
    EXPECT_EQ(e.stage, 2);

    if (a0 > 0.0 && expected(static_cast<int>(5.0 * c.fastT / kDt)) > 0.0)
    {
        // After five drop time constants nearly all of the drop has happened.
        MiniEnv f;
        runAttackToDecay(f, k);
        const int n = static_cast<int>(5.0 * c.fastT / kDt);
        for (int i = 0; i < n; ++i) f.tick(kDt, k);
        const double aux = c.s + (1.0 - c.s) * std::exp(-n * kDt / c.tau);
        const double plain = aux * 1.0204 - 0.0204;
        EXPECT_GT(plain - f.level, 0.99 * 1.0204 * (aux - c.s) * a0 / (1.0 - c.s) * (1.0 - std::exp(-5.0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Knobs, MiniDecay,
                         ::testing::Values(DecayCase{0.5, 0.0, 0.91107, 0.065, 0.01172},
                                           DecayCase{0.5, 0.25, 0.91107, 0.09, 0.01706},
                                           DecayCase{0.1, 0.5, 0.062098, 0.12, 0.003269},
                                           DecayCase{0.0, 0.0, 0.0013151, 0.03, 0.002246},
                                           DecayCase{1.0, 0.25, 5.6021, 0.09, 0.09601}));

TEST(MiniDecay, FullSustainStaysAtOne)
{
    const Knobs k{0.0, 0.5, 1.0, 0.5};
    MiniEnv e;
    runAttackToDecay(e, k);
    ASSERT_EQ(e.stage, 2);
    EXPECT_EQ(e.dropFast0, 0.0);
    EXPECT_EQ(e.drop16, 0.0);
    double lowest = 1.0;
    for (int n = 0; n < 48000; ++n)
    {
        e.tick(kDt, k);
        lowest = std::min(lowest, e.level);
    }
    EXPECT_NEAR(lowest, 1.0, 1e-15);
}

// ---- release ----

struct ReleaseCase
{
    double knob;
    double t6, t20, t40, t60; // measured times to -6, -20, -40, -60 dB
};

class MiniRelease : public ::testing::TestWithParam<ReleaseCase>
{
};

TEST_P(MiniRelease, PassesMeasuredLevelsThenReachesZero)
{
    const ReleaseCase c = GetParam();
    const Knobs k{0.0, 0.5, 1.0, c.knob};
    MiniEnv e;
    runAttackToDecay(e, k);
    e.release();
    EXPECT_EQ(e.stage, 3);
    EXPECT_EQ(e.relStart, 1.0);

    // Zero where the last segment's line, extended, reaches ln 0.076.
    const double y3 = std::log(0.01 + 0.076), y4 = std::log(0.001 + 0.076);
    const double x4 = std::max(c.t60 / c.t40, 1.0001);
    const double zeroSec = c.t40 * (x4 + (std::log(0.076) - y4) * (x4 - 1.0) / (y4 - y3));

    const double thresholds[4] = {0.5, 0.1, 0.01, 0.001};
    const double times[4] = {c.t6, c.t20, c.t40, c.t60};
    int crossed[4] = {-1, -1, -1, -1};
    int idleAt = -1;
    double prev = 1.0;
    for (int n = 1; n <= static_cast<int>(2.0 * zeroSec * kFs) + 10 && idleAt < 0; ++n)
    {
        e.tick(kDt, k);
        ASSERT_LE(e.level, prev);
        prev = e.level;
        for (int i = 0; i < 4; ++i)
            if (crossed[i] < 0 && e.level <= thresholds[i]) crossed[i] = n;
        if (e.stage == 0) idleAt = n;
    }
    for (int i = 0; i < 4; ++i)
    {
        // The crossing lies between the sample before and the sample where it was seen.
        EXPECT_GE(crossed[i] * kDt, times[i] - 1e-7) << thresholds[i];
        EXPECT_LT((crossed[i] - 1) * kDt, times[i] + 1e-7) << thresholds[i];
    }
    ASSERT_GT(idleAt, 0);
    EXPECT_NEAR(idleAt * kDt, zeroSec, 1.5 * kDt);
    EXPECT_EQ(e.level, 0.0);
    EXPECT_EQ(e.aux, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Knobs, MiniRelease,
                         ::testing::Values(ReleaseCase{0.5, 0.912, 2.39, 3.26, 3.447},
                                           ReleaseCase{0.1, 0.0358, 0.0934, 0.127, 0.135},
                                           ReleaseCase{0.95, 3.446, 9.032, 12.32, 13.03}));

TEST(MiniRelease, StartsOnTheCurveAtTheCurrentLevel)
{
    // From -20 dB the release needs the -20 to -40 dB stretch of the knob's curve to reach -40 dB.
    const Knobs k{0.0, 0.5, 0.1, 0.5};
    MiniEnv e;
    e.stage = 2;
    e.level = 0.1;
    e.release();
    int n = 0;
    while (e.level > 0.01 && n < 10 * 48000)
    {
        e.tick(kDt, k);
        ++n;
    }
    EXPECT_NEAR(n * kDt, 3.26 - 2.39, 1.5 * kDt);

    // Below -40 dB it starts on the last segment and reaches 0 where that line reaches ln 0.076.
    {
        const double y3 = std::log(0.01 + 0.076), y4 = std::log(0.001 + 0.076);
        const double x4 = 3.447 / 3.26;
        const double zeroSec = 3.26 * (x4 - 1.0) * (std::log(0.076) - std::log(0.005 + 0.076)) / (y4 - y3);
        MiniEnv low;
        low.stage = 2;
        low.level = 0.005;
        low.release();
        int steps = 0;
        while (low.stage != 0 && steps < 48000)
        {
            low.tick(kDt, k);
            ++steps;
        }
        EXPECT_NEAR(steps * kDt, zeroSec, 1.5 * kDt);
    }

    // Between breakpoints: the first sample continues from the level without a jump.
    MiniEnv m;
    m.stage = 1;
    m.level = 0.3;
    m.release();
    m.tick(kDt, k);
    EXPECT_LT(m.level, 0.3);
    EXPECT_GT(m.level, 0.3 - 1e-4);
    EXPECT_NEAR(m.aux, (m.level + 0.0204) / 1.0204, 1e-15);
}

TEST(MiniRelease, IdleEnvelopeIsNotReleased)
{
    MiniEnv e;
    e.release();
    EXPECT_EQ(e.stage, 0);
    e.tick(kDt, Knobs{0.0, 0.5, 0.5, 0.5});
    EXPECT_EQ(e.level, 0.0);
    EXPECT_EQ(e.aux, 0.0);
}

// ---- filter envelope shape ----

TEST(MiniFilterShape, PerStage)
{
    MiniEnv e;
    e.stage = 1;
    const double attackCases[][2] = {{0.0, 0.0},
                                     {0.15, std::pow(0.15, 0.88)},
                                     {0.3, std::pow(0.3, 0.96)},
                                     {0.8, std::pow(0.8, 0.96)},
                                     {1.0, 1.0}};
    for (const auto& c : attackCases)
    {
        e.level = c[0];
        EXPECT_NEAR(e.filterShape(0.5), c[1], 1e-15) << c[0];
    }

    // Decay: the 16 ms drop, at most 0.065 of the distance to the sustain.
    e.stage = 2;
    e.aux = 1.0;
    e.drop16 = 0.065;
    EXPECT_NEAR(e.filterShape(0.0), 1.0, 1e-15); // drop not yet begun
    e.drop16 = 0.0;
    EXPECT_NEAR(e.filterShape(0.0), 1.0 - 0.065, 1e-15);
    e.aux = 0.6;
    EXPECT_NEAR(e.filterShape(0.2), 0.6 - 0.4 * 0.065 / 0.8, 1e-14);
    e.drop16 = 0.02;
    EXPECT_NEAR(e.filterShape(0.96), 0.6, 1e-15); // at or below the sustain: no drop
    e.aux = 1.0;
    EXPECT_NEAR(e.filterShape(0.96), 1.0 - 0.04 * (0.04 - 0.02) / 0.04, 1e-12);
    EXPECT_NEAR(e.filterShape(1.0), 1.0, 1e-15);

    // Release and idle read aux, clamped.
    for (const int stage : {3, 0})
    {
        e.stage = stage;
        e.aux = 0.4;
        EXPECT_EQ(e.filterShape(0.5), 0.4);
        e.aux = 1.2;
        EXPECT_EQ(e.filterShape(0.5), 1.0);
        e.aux = -0.1;
        EXPECT_EQ(e.filterShape(0.5), 0.0);
    }
}

// ---- amplifier ----

TEST(MiniVca, GateWithoutDeclickRisesLinearlyIn072ms)
{
    MiniEnv e; // envelope silent: the gate alone decides
    int fullAt = -1;
    for (int n = 1; n <= 200 && fullAt < 0; ++n)
    {
        const double o = e.vca(kDt, true, false, false);
        EXPECT_NEAR(o, std::min(n * kDt / 0.00072, 1.0), 1e-12) << n;
        if (o >= 1.0) fullAt = n;
    }
    EXPECT_EQ(fullAt, static_cast<int>(std::ceil(0.00072 / kDt)));

    // Gate off: 0.6 ms time constant, 0 below 1e-9.
    const int zeroExpected = static_cast<int>(std::floor(0.0006 * std::log(1e9) / kDt)) + 1;
    int zeroAt = -1;
    for (int n = 1; n <= 2000 && zeroAt < 0; ++n)
    {
        const double o = e.vca(kDt, false, false, false);
        if (o == 0.0)
            zeroAt = n;
        else
            EXPECT_NEAR(o, std::exp(-n * kDt / 0.0006), 1e-12) << n;
    }
    EXPECT_NEAR(zeroAt, zeroExpected, 1);
}

TEST(MiniVca, GateWithDeclickRampsFinishInFiniteTime)
{
    MiniEnv e;
    const double riseSec = 0.0066 * std::log(1.556 / 0.556); // 1.556 (1 - e^(-t / 6.6 ms)) = 1
    int fullAt = -1;
    for (int n = 1; n <= 2000 && fullAt < 0; ++n)
    {
        const double o = e.vca(kDt, true, false, true);
        if (o >= 1.0)
            fullAt = n;
        else
            EXPECT_NEAR(o, 1.556 * (1.0 - std::exp(-n * kDt / 0.0066)), 1e-12) << n;
    }
    EXPECT_NEAR(fullAt * kDt, riseSec, kDt);
    EXPECT_NEAR(fullAt * kDt, 0.0068, 0.0001); // "about 6.8 ms"
    EXPECT_EQ(e.vca(kDt, true, false, true), 1.0);

    const double fallSec = 0.0059 * std::log(1.155 / 0.155); // -0.155 + 1.155 e^(-t / 5.9 ms) = 0
    int zeroAt = -1;
    for (int n = 1; n <= 2000 && zeroAt < 0; ++n)
    {
        const double o = e.vca(kDt, false, false, true);
        if (o == 0.0)
            zeroAt = n;
        else
            EXPECT_NEAR(o, -0.155 + 1.155 * std::exp(-n * kDt / 0.0059), 1e-12) << n;
    }
    EXPECT_NEAR(zeroAt * kDt, fallSec, kDt);
    EXPECT_EQ(e.vca(kDt, false, false, true), 0.0);
}

TEST(MiniVca, FollowWithoutDeclickIsTheEnvelope)
{
    const Knobs k{0.2, 0.3, 0.4, 0.1};
    MiniEnv e;
    e.trigger();
    double maxDiff = 0.0;
    for (int n = 0; n < 48000; ++n)
    {
        if (n == 30000) e.release();
        e.tick(kDt, k);
        maxDiff = std::max(maxDiff, std::abs(e.vca(kDt, n < 30000, true, false) - e.level));
    }
    EXPECT_EQ(maxDiff, 0.0);
    EXPECT_EQ(e.stage, 0);
}

TEST(MiniVca, FollowWithDeclickStaysUnderRisingEnvelopeAndEndsAtZero)
{
    const Knobs k{0.1, 0.05, 0.4, 0.0};
    MiniEnv e;
    e.trigger();
    double o = 0.0;
    while (e.stage == 1)
    {
        e.tick(kDt, k);
        o = e.vca(kDt, true, true, true);
        ASSERT_LE(o, e.level);
    }
    for (int n = 0; n < 24000; ++n)
    {
        e.tick(kDt, k);
        o = e.vca(kDt, true, true, true);
    }
    EXPECT_NEAR(e.level, 0.4 * 1.0204 - 0.0204, 1e-6);
    EXPECT_NEAR(o, e.level, 1e-6); // settled on the sustain
    e.release();
    int n = 0;
    while (e.stage != 0 && n < 48000)
    {
        e.tick(kDt, k);
        o = e.vca(kDt, false, true, true);
        ++n;
    }
    // Once the envelope is idle the ramp toward -0.125 ends at 0 within 11 ms * ln((o + 0.125) / 0.125).
    const int limit = static_cast<int>(0.011 * std::log((o + 0.125) / 0.125) / kDt) + 2;
    int zeroAt = -1;
    for (int i = 1; i <= limit && zeroAt < 0; ++i)
        if (e.vca(kDt, false, true, true) == 0.0) zeroAt = i;
    EXPECT_GT(zeroAt, 0);
}

// De-click on a steady envelope: a 6 ms rise toward 1.556 g stopped at g; at silence a fall toward
// -0.125 stopped at 0.
TEST(MiniVca, FollowWithDeclickRampsTowardTargetsBeyondTheLevel)
{
    constexpr double g = 0.8;
    MiniEnv e;
    e.stage = 2;
    e.level = g;
    const double reachSec = 0.006 * std::log(1.556 / 0.556);
    int reachedAt = -1;
    for (int n = 1; n <= 2000 && reachedAt < 0; ++n)
    {
        const double o = e.vca(kDt, true, true, true);
        if (o >= g)
        {
            reachedAt = n;
            EXPECT_EQ(o, g);
        }
        else
        {
            EXPECT_NEAR(o, 1.556 * g * (1.0 - std::exp(-n * kDt / 0.006)), 1e-12) << n;
        }
    }
    EXPECT_NEAR(reachedAt * kDt, reachSec, kDt);

    // Falling to a lower level it follows with the same 6 ms constant, without overshoot.
    e.level = 0.5;
    for (int n = 1; n <= 100; ++n)
    {
        EXPECT_NEAR(e.vca(kDt, true, true, true), 0.5 + 0.3 * std::exp(-n * kDt / 0.006), 1e-12) << n;
    }

    // Envelope silent: an 11 ms ramp toward -0.125 that ends at 0.
    e.level = 0.0;
    e.vcaOut = 0.5;
    const double zeroSec = 0.011 * std::log(0.625 / 0.125);
    int zeroAt = -1;
    for (int n = 1; n <= 2000 && zeroAt < 0; ++n)
    {
        const double o = e.vca(kDt, false, true, true);
        if (o == 0.0)
        {
            zeroAt = n;
        }
        else
        {
            EXPECT_NEAR(o, -0.125 + 0.625 * std::exp(-n * kDt / 0.011), 1e-12) << n;
        }
    }
    EXPECT_NEAR(zeroAt * kDt, zeroSec, kDt);
}

TEST(MiniVca, ModeChangeToFollowGlidesWith10ms)
{
    MiniEnv e;
    e.stage = 2;
    e.level = 1.0;
    EXPECT_EQ(e.vca(kDt, false, false, false), 0.0); // gate mode, gate off
    EXPECT_FALSE(e.vcaFade);

    const int snapExpected = static_cast<int>(std::ceil(0.01 * std::log(1e4) / kDt));
    int snapAt = -1;
    for (int n = 1; n <= 20000 && snapAt < 0; ++n)
    {
        const double o = e.vca(kDt, false, true, false);
        if (!e.vcaFade)
        {
            snapAt = n;
            EXPECT_EQ(o, 1.0);
        }
        else
            EXPECT_NEAR(o, 1.0 - std::exp(-n * kDt / 0.01), 1e-12) << n;
    }
    EXPECT_NEAR(snapAt, snapExpected, 1);

    // With the fade over it follows the envelope directly again.
    e.level = 0.5;
    EXPECT_EQ(e.vca(kDt, false, true, false), 0.5);
    // Leaving the follow mode does not start a fade.
    e.vca(kDt, true, false, false);
    EXPECT_FALSE(e.vcaFade);
}

TEST(MiniVca, FreshEnvelopeFollowsWithoutFade)
{
    MiniEnv e;
    e.level = 0.7;
    EXPECT_EQ(e.vca(kDt, true, true, false), 0.7);
}

// ---- audio-thread safety ----

TEST(MiniEnv, TickAndVcaDoNotAllocate)
{
    MiniEnv::warmTables();
    MiniEnv vcaEnv, vcfEnv;
    const Knobs k{0.3, 0.4, 0.5, 0.2};
    double sum = 0.0;
    zarnik_test::AllocWindow window;
    vcaEnv.trigger();
    vcfEnv.trigger();
    for (int n = 0; n < 96000; ++n)
    {
        if (n == 60000)
        {
            vcaEnv.release();
            vcfEnv.release();
        }
        vcaEnv.tick(kDt, k);
        vcfEnv.tick(kDt, MiniEnv::filterKnobs(k, 0.7));
        sum += vcaEnv.vca(kDt, n < 60000, (n / 1000) % 2 == 0, (n / 3000) % 2 == 0) + vcfEnv.filterShape(k.s);
    }
    EXPECT_EQ(window.close(), 0u);
    EXPECT_GT(sum, 0.0);
}

} // namespace
