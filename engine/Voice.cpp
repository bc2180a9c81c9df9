#include "engine/Voice.h"

#include "engine/FastMath.h"
#include "engine/Lookup.h"

#include <algorithm>
#include <cmath>

namespace zarnik
{

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kRetriggerGapSec = 0.0037;
// 2^0.9 - 1: a glide up one octave reaches 90 % of it (in cents) after T90.
constexpr double kGlideT90Divisor = 0.8660659830736148;

inline double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
} // namespace

Voice::Voice(double rate, int factor)
{
    sampleRate = rate;
    oversampling = factor == 1 ? 1 : 2;
    innerRate = sampleRate * oversampling;
    dt = 1.0 / innerRate;
    buildDecimTaps();
    rateConsts();
}

void Voice::buildDecimTaps()
{
    // Windowed sinc at 0.45 of the internal Nyquist frequency, normalised to unity gain.
    constexpr double w0 = 1.413716694115407; // 0.45 * pi
    double sum = 0.0;
    std::array<double, kDecimTaps> raw{};
    for (int i = 0; i < kDecimTaps; ++i)
    {
        const int k = i - 23;
        const double s = k == 0 ? 0.45 : 0.45 * std::sin(w0 * k) / (w0 * k);
        const double w = 0.42 - 0.5 * std::cos(2.0 * kPi * i / 46.0) + 0.08 * std::cos(4.0 * kPi * i / 46.0);
        raw[static_cast<std::size_t>(i)] = s * w;
        sum += s * w;
    }
    for (int i = 0; i < kDecimTaps; ++i)
        decimTaps[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(i)] / sum;
    decimBuf.fill(0.0);
    decimPos = 0;
}

void Voice::rateConsts()
{
    noiseNorm = std::sqrt(kPi * dt);
    fcMax = std::min(16750.0 * std::pow(sampleRate / 48000.0, 0.16), 0.45 * innerRate);
    smooth = 1.0 - std::exp(-dt / 0.01);
    dcCoef = std::exp(-2.0 * kPi * 20.0 * dt);
    fatCoef = 1.0 - std::exp(-2.0 * kPi * 2500.0 * dt);
}

void Voice::clearMemos() {}

void Voice::setFast(bool f)
{
    if (f == fast) return;
    fast = f;
    clearMemos();
}

void Voice::setOversampling(int n)
{
    const int factor = n == 1 ? 1 : 2;
    if (factor == oversampling) return;
    oversampling = factor;
    innerRate = sampleRate * oversampling;
    dt = 1.0 / innerRate;
    rateConsts();
    clearMemos();
    decimBuf.fill(0.0);
    decimPos = 0;
}

void Voice::setParam(int slot, double value)
{
    if (slot < 0 || slot >= kNumSlots) return;
    paramSlots[static_cast<std::size_t>(slot)] = clamp01(value);
}

void Voice::setExtra(int code, double value)
{
    const double v = clamp01(value);
    switch (code)
    {
    case -10: character = v; break;
    case -12: growl = v; break;
    case -14: envMode = v >= 0.5; break;
    case -19: gateVca = v >= 0.5; break;
    case -20: declick = v >= 0.5; break;
    case -21: subLevel = v; break;
    case -22: subMode = v; break;
    case -23: dist = v; break;
    case -24: growlFat = v >= 0.5; break;
    case -25: fold = v; break;
    case -26: filterDecay = v; break;
    case -27: tight = v; break;
    default: break;
    }
}

// ---- Held keys and priority ----

void Voice::heldRemove(int n)
{
    for (int i = 0; i < heldCount; ++i)
    {
        if (heldNotes[static_cast<std::size_t>(i)] != n) continue;
        for (int j = i + 1; j < heldCount; ++j)
            heldNotes[static_cast<std::size_t>(j - 1)] = heldNotes[static_cast<std::size_t>(j)];
        --heldCount;
        return;
    }
}

int Voice::selectNote() const
{
    if (heldCount == 0) return -1;
    const double v = paramSlots[62];
    if (v >= 0.275 && v < 0.725) return heldNotes[static_cast<std::size_t>(heldCount - 1)];
    const bool lowest = v < 0.275;
    int best = heldNotes[0];
    for (int i = 1; i < heldCount; ++i)
    {
        const int h = heldNotes[static_cast<std::size_t>(i)];
        if (lowest ? h < best : h > best) best = h;
    }
    return best;
}

void Voice::noteOn(int n, int vel)
{
    if (vel < 1)
    {
        noteOff(n);
        return;
    }
    heldRemove(n);
    // A note is held at most once and notes reach the voice as 0..127, so the list never overflows.
    if (heldCount < kMaxHeld) heldNotes[static_cast<std::size_t>(heldCount++)] = n;
    const bool retrigger = paramSlots[61] < 0.525;
    startNote(selectNote(), vel, retrigger);
}

void Voice::noteOff(int n)
{
    heldRemove(n);
    if (heldCount == 0)
    {
        gate = false;
        return;
    }
    const int s = selectNote();
    if (s == note) return;
    startNote(s, velocity, paramSlots[61] < 0.525);
}

void Voice::startNote(int n, int vel, bool retrigger)
{
    const double t = n * 100.0;
    const double porta = paramSlots[64];
    double t90 = 0.0;
    if (porta > 0.0) t90 = porta >= 0.4 ? PORTA_T90.back() : lookupLinear(porta, PORTA_V, PORTA_T90);

    if (t90 <= 0.0 || note == -1)
    {
        pitch = target = t;
        glideTime = 0.0;
    }
    else
    {
        target = t;
        glideElapsed = 0.0;
        glideFromRatio = std::exp2(pitch / 1200.0);
        glideToRatio = std::exp2(t / 1200.0);
        const double targetHz = 440.0 * std::exp2((t - 6900.0) / 1200.0);
        glideTime = t90 / kGlideT90Divisor * std::pow(targetHz / 261.63, -0.115);
    }
    note = n;
    velocity = vel;

    const bool wasGated = gate;
    if (wasGated && !retrigger) return; // legato: only pitch and velocity change
    gate = true;
    if (wasGated) gateGap();
}

void Voice::gateGap() {}

void Voice::pitchBend(int value)
{
    const long k = std::lround(20.0 * paramSlots[75]);
    const double range = kBendRanges[static_cast<std::size_t>(std::clamp(k, 0L, 20L))];
    const double d = value < 8192 ? 8192.0 : 8191.0;
    bend = std::min(36.0, (value - 8192) / d * range);
}

void Voice::aftertouch(int value) { pressure = value; }

void Voice::joinFrom(const Voice& o)
{
    if (&o != this)
    {
        heldNotes = o.heldNotes;
        heldCount = o.heldCount;
    }
    note = o.note;
    velocity = o.velocity;
    gate = o.gate;
    pitch = o.pitch;
    target = o.target;
    glideTime = o.glideTime;
    glideElapsed = o.glideElapsed;
    glideFromRatio = o.glideFromRatio;
    glideToRatio = o.glideToRatio;
    smVolMaster = o.smVolMaster;
    smVolCore = o.smVolCore;
    smGrowl = o.smGrowl;
    smDist = o.smDist;
    smCharacter = o.smCharacter;
    smSubLevel = o.smSubLevel;
    envBlend = o.envBlend;
    ampLevel = o.ampLevel;
    primed = o.primed;
}

// ---- Block loop ----

void Voice::prime()
{
    if (primed) return;
    primed = true;
    smVolMaster = paramSlots[87];
    smVolCore = paramSlots[88];
    smGrowl = growl;
    smDist = dist;
}

double Voice::pushDecim(double y)
{
    decimBuf[static_cast<std::size_t>(decimPos)] = y;
    decimBuf[static_cast<std::size_t>(decimPos + kDecimTaps)] = y;
    decimPos = decimPos + 1 == kDecimTaps ? 0 : decimPos + 1;
    return y;
}

double Voice::decimate() const
{
    const double* buf = decimBuf.data() + decimPos; // the 47 most recent, oldest first
    double acc = 0.0;
    for (int j = 0; j < kDecimTaps; ++j) acc += decimTaps[static_cast<std::size_t>(j)] * buf[j];
    return acc;
}

template <bool Fast> void Voice::pre(Mid& m)
{
    auto step = [this](double& s, double goal, bool snap)
    {
        s += (goal - s) * smooth;
        if (snap && std::abs(goal - s) < 1e-7) s = goal;
    };
    step(smVolMaster, paramSlots[87], true);
    step(smVolCore, paramSlots[88], true);
    step(smGrowl, growl, true);
    step(smDist, dist, true);

    if (glideTime > 0.0 && glideElapsed < glideTime)
    {
        glideElapsed += dt;
        const double r = glideFromRatio + (glideToRatio - glideFromRatio) * std::min(glideElapsed / glideTime, 1.0);
        pitch = 1200.0 * Math<Fast>::log2(r);
    }
    else
        pitch = target;

    m.vel = velocity;
    m.touch = pressure / 127.0;
    m.growlAmt = smGrowl;
}

template <bool Fast> double Voice::ladderStep(const Mid& m)
{
    (void)m;
    return 0.0;
}

template <bool Fast> double Voice::post(const Mid& m, double ladderOut)
{
    (void)ladderOut;
    return m.novaOut;
}

template <bool Fast> double Voice::sample()
{
    Mid m;
    pre<Fast>(m);
    const double l = ladderStep<Fast>(m);
    return post<Fast>(m, l);
}

namespace
{
inline float clip4(double y) { return static_cast<float>(y < -4.0 ? -4.0 : (y > 4.0 ? 4.0 : y)); }
} // namespace

template <bool Fast> void Voice::run(float* left, float* right, int n)
{
    prime();
    if (oversampling == 1)
    {
        for (int i = 0; i < n; ++i) left[i] = right[i] = clip4(sample<Fast>());
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        pushDecim(sample<Fast>());
        pushDecim(sample<Fast>());
        left[i] = right[i] = clip4(decimate());
    }
}

void Voice::process(float* left, float* right, int n)
{
    if (n <= 0) return;
    if (fast)
        run<true>(left, right, n);
    else
        run<false>(left, right, n);
}

template <bool Fast>
void Voice::runPair(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB, float* rightB, int n)
{
    a.prime();
    b.prime();
    const int inner = a.oversampling;
    for (int i = 0; i < n; ++i)
    {
        for (int k = 0; k < inner; ++k)
        {
            // Two independent chains interleaved; the order matches two separate process calls.
            Mid ma, mb;
            a.pre<Fast>(ma);
            b.pre<Fast>(mb);
            const double la = a.ladderStep<Fast>(ma);
            const double lb = b.ladderStep<Fast>(mb);
            const double ya = a.post<Fast>(ma, la);
            const double yb = b.post<Fast>(mb, lb);
            if (inner == 1)
            {
                leftA[i] = rightA[i] = clip4(ya);
                leftB[i] = rightB[i] = clip4(yb);
            }
            else
            {
                a.pushDecim(ya);
                b.pushDecim(yb);
            }
        }
        if (inner == 2)
        {
            leftA[i] = rightA[i] = clip4(a.decimate());
            leftB[i] = rightB[i] = clip4(b.decimate());
        }
    }
}

void Voice::processPair(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB, float* rightB, int n)
{
    if (n <= 0) return;
    if (a.fast)
        runPair<true>(a, b, leftA, rightA, leftB, rightB, n);
    else
        runPair<false>(a, b, leftA, rightA, leftB, rightB, n);
}

} // namespace zarnik
