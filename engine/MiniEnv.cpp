/*
 * Builds the envelope's breakpoint curves, each once, as function-local statics, and holds its
 * non-inline steps. trigger, enterDecay and startRelease place a stage's phase and starting state,
 * while the refresh methods fill the per-knob and per-rate caches that plan(), the ticks and vca()
 * read. warmTables builds every curve ahead of audio so no lookup allocates later.
 */
#include "engine/MiniEnv.h"

#include <iterator>

namespace zarnik
{

namespace
{
template <std::size_t N> std::vector<double> toVector(const double (&a)[N])
{
    return std::vector<double>(std::begin(a), std::end(a));
}

MiniCurve knobCurve(const double (&y)[MINI_KNOB_POINTS])
{
    // Every knob curve shares the decay-knob axis dx() and interpolates geometrically where both
    // neighbouring values are positive.
    return MiniCurve{MiniEnv::dx(), toVector(y), true};
}
} // namespace

const std::vector<double>& MiniEnv::dx()
{
    static const std::vector<double> v = toVector(MINI_DX);
    return v;
}

const MiniCurve& MiniEnv::atkT90()
{
    static const MiniCurve c = knobCurve(MINI_ATK_T90);
    return c;
}

const MiniCurve& MiniEnv::atkT90M24()
{
    static const MiniCurve c{toVector(MINI_ATK_T90_M24_X), toVector(MINI_ATK_T90_M24_Y), true};
    return c;
}

const MiniCurve& MiniEnv::atkShapeRemain()
{
    // The x grid is i * 0.1, the same grid attackRemain computes inline instead of searching.
    static const MiniCurve c{grid(0.1, MINI_ATK_SHAPE_POINTS), toVector(MINI_ATK_SHAPE_REMAIN), false};
    return c;
}

const MiniCurve& MiniEnv::decTauM22()
{
    static const MiniCurve c = knobCurve(MINI_DEC_TAU_M22);
    return c;
}

const MiniCurve& MiniEnv::rel(int dB)
{
    static const MiniCurve c6 = knobCurve(MINI_REL_6DB);
    static const MiniCurve c20 = knobCurve(MINI_REL_20DB);
    static const MiniCurve c40 = knobCurve(MINI_REL_40DB);
    static const MiniCurve c60 = knobCurve(MINI_REL_60DB);
    switch (dB)
    {
    case 6:
        return c6;
    case 20:
        return c20;
    case 40:
        return c40;
    default:
        return c60;
    }
}

std::vector<double> MiniEnv::grid(double step, int n)
{
    std::vector<double> v;
    // Clamping to 0 keeps a negative n from becoming a huge size_t reserve.
    v.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) v.push_back(i * step);
    return v;
}

void MiniEnv::warmTables()
{
    dx();
    atkT90();
    atkT90M24();
    atkShapeRemain();
    decTauM22();
    // The first call to rel builds all four release curves, whatever dB is asked for.
    rel(6);
}

double MiniEnv::vcaFastLookup(const double (&table)[3][MINI_KNOB_POINTS], double decayKnob,
                              double sustainKnob) noexcept
{
    const double* x = MINI_DX;
    const double d = std::clamp(decayKnob, 0.0, 1.0);
    int j = 0;
    while (j < MINI_KNOB_POINTS - 2 && d > x[j + 1]) ++j; // x[j] < d <= x[j + 1]
    // j is the segment with x[j] < d <= x[j + 1]; d at x[0] stays in segment 0, giving u = 0.
    const double u = (d - x[j]) / (x[j + 1] - x[j]);

    // Sustain is clamped to [0, 0.5] and scaled to row units 0 to 2; l is capped at 1 so row l + 1
    // stays in the table. Sustain 0.3 gives h = 1.2, l = 1, v = 0.2; sustain 0.5 gives l = 1, v =
    // 1, row 2 exactly.
    const double h = std::min(std::max(sustainKnob, 0.0), 0.5) * 4.0;
    const int l = std::min(static_cast<int>(std::floor(h)), 1);
    const double v = h - l;
    const auto lu = static_cast<std::size_t>(l);
    const auto ju = static_cast<std::size_t>(j);
    const double r0 = table[lu][ju] + (table[lu][ju + 1] - table[lu][ju]) * u;
    const double r1 = table[lu + 1][ju] + (table[lu + 1][ju + 1] - table[lu + 1][ju]) * u;
    return r0 + (r1 - r0) * v;
}

void MiniEnv::trigger() noexcept
{
    stage = 1;
    if (level <= 0.0)
    {
        stagePhase = -1.0; // pre-delay first
        return;
    }
    // Resume where the attack curve's remaining distance equals the current one.
    const double q = std::max(std::min(std::max(1.0 - level, 0.0), 1.0), 0.01);
    // q is the distance still to go, 1 - level, clamped to [0.01, 1]; the remain curve falls as
    // phase rises, so the search below inverts it.
    const MiniCurve& c = atkShapeRemain();
    const int n = static_cast<int>(c.y.size());
    if (q >= c.y.front())
    {
        stagePhase = c.x.front();
        return;
    }
    if (q <= c.y.back())
    {
        stagePhase = c.x.back();
        return;
    }
    int i = 0;
    while (i < n - 2 && q <= c.y[static_cast<std::size_t>(i) + 1]) ++i; // y[i] >= q > y[i + 1]
    const auto iu = static_cast<std::size_t>(i);
    // Inverse linear interpolation: the phase where segment i's line equals q.
    stagePhase = c.x[iu] + (q - c.y[iu]) * (c.x[iu + 1] - c.x[iu]) / (c.y[iu + 1] - c.y[iu]);
}

void MiniEnv::refreshAttack(double a) noexcept
{
    atkKnob = a;
    const double t90 = a < 0.15 ? atkT90M24()(a) : atkT90()(a);
    // Floored at 1e-5 s so dt / atkTime stays finite; the pre-delay is 1.5% of t90 and absent at
    // knob 0.
    atkTime = std::max(t90 / 0.8628, 1e-5);
    atkDelay = a > 0.0 ? 0.015 * t90 : 0.0;
}

void MiniEnv::enterDecay(const Knobs& k) noexcept
{
    stage = 2;
    outputsPending = false; // the decay starts from exact values
    level = 1.0;
    stagePhase = 0.0;
    aux = 1.0;
    drop16 = std::min(std::max(1.0 - k.s, 0.0), 0.065);
    // dropFast0 keeps the full drop so decayLevel can scale by how much has already decayed.
    dropFast = std::min(std::max((1.0 - k.s) * vcaFastLookup(kVcaFastA, k.d, k.s), 0.0), 1.0 - k.s);
    dropFast0 = dropFast;
}

void MiniEnv::refreshDecay(double dt, double d, double s) noexcept
{
    decKnob = d;
    decSustain = s;
    decDt = dt;
    // One-pole factors exp(-dt / tau); at dt = 1/48000 the fixed 16 ms one is about 0.9987.
    decF1 = std::exp(-dt / std::max(decTauM22()(d), 1e-5));
    decF2 = std::exp(-dt / 0.016);
    decF3 = std::exp(-dt / std::max(vcaFastLookup(kVcaFastT, d, s), 1e-5));
}

void MiniEnv::refreshRelease(double r) noexcept
{
    relKnob = r;
    // Phases are in units of the 40 dB time, so relX[3] is 1; relX[4] stays above 1 so the last
    // segment has nonzero width.
    relE = std::max(rel(40)(r), 1e-5);
    relX[0] = 0.0;
    relX[1] = rel(6)(r) / relE;
    relX[2] = rel(20)(r) / relE;
    relX[3] = 1.0;
    relX[4] = std::max(rel(60)(r) / relE, 1.0001);
}

// Places the release on its curve at the level it starts from.
void MiniEnv::startRelease() noexcept
{
    const double* y = MINI_REL_Y;
    const double s = std::log(std::min(std::max(relStart, 0.0), 1.0) + 0.076);
    double p = 0.0;
    if (s < y[0])
    {
        int i = 0;
        while (i < 3 && s < y[i + 1]) ++i; // y[i] > s >= y[i + 1], or segment 3 below y[3]
        p = relX[i] + (s - y[i]) * (relX[i + 1] - relX[i]) / (y[i + 1] - y[i]);
    }
    // A phase above zero keeps tickRelease, which calls this while stagePhase is 0, from placing
    // the release again.
    stagePhase = std::max(p, 1e-12);
}

void MiniEnv::refreshVca(double dt) noexcept
{
    vcaDt = dt;
    // Each factor is 1 - exp(-dt / tau) for the one-pole steps in vca().
    vcaC66 = 1.0 - std::exp(-dt / 0.0066);
    vcaC59 = 1.0 - std::exp(-dt / 0.0059);
    vcaC6 = 1.0 - std::exp(-dt / 0.006);
    vcaC11 = 1.0 - std::exp(-dt / 0.011);
    vcaC06 = 1.0 - std::exp(-dt / 0.0006);
    vcaC10 = 1.0 - std::exp(-dt / 0.01);
}

} // namespace zarnik
