#include "engine/Voice.h"

#include "engine/FastMath.h"
#include "engine/Lanes.h"
#include "engine/Lookup.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace zarnik
{

namespace
{
constexpr double kPi = 3.141592653589793;
// 2^0.9 - 1: a glide up one octave reaches 90 % of it (in cents) after T90.
constexpr double kGlideT90Divisor = 0.8660659830736148;

inline double clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}
} // namespace

Voice::Voice(double rate, int factor)
{
    sampleRate = rate;
    oversampling = factor == 1 ? 1 : 2;
    innerRate = sampleRate * oversampling;
    dt = 1.0 / innerRate;
    MiniEnv::warmTables(); // no curve table is ever built on the audio thread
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
    for (std::size_t j = 0; j < kDecimTaps / 2; ++j)
        decimFold[j] = 0.5 * (decimTaps[j] + decimTaps[kDecimTaps - 1 - j]);
    decimFold[kDecimTaps / 2] = decimTaps[kDecimTaps / 2];
    decimBuf.fill(0.0);
    decimPos = 0;
}

void Voice::rateConsts()
{
    noiseNorm = std::sqrt(kPi * dt);
    osc.setRate(dt, oversampling);
    nova.setRate(sampleRate, oversampling); // output biquad, fcMax
    fcMax = nova.fcMax();
    smooth = 1.0 - std::exp(-dt / 0.01);
    dcCoef = std::exp(-2.0 * kPi * 20.0 * dt);
    fatCoef = 1.0 - std::exp(-2.0 * kPi * 2500.0 * dt);
}

void Voice::clearMemos()
{
    lfo.clearMemos();
    osc.clearMemos();
    nova.clearMemos();
    out.clearMemos();
    env1.clearCaches();
    env2.clearCaches();
}

void Voice::setFast(bool f)
{
    if (f == fast) return;
    fast = f;
    clearMemos();
    ladder.invalidateCoeffs();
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
    // Everything whose state depends on the rate starts again from silence.
    nova.reset();
    decimBuf.fill(0.0);
    decimPos = 0;
    ladder.reset();
    out.drive.reset();
    out.resetFeedback();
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
    case slot::character:
        character = v;
        break;
    case slot::growl:
        growl = v;
        break;
    case slot::env_mode:
        envMode = v >= 0.5;
        break;
    case slot::minienv_a:
        miniKnobs.a = v;
        break;
    case slot::minienv_d:
        miniKnobs.d = v;
        break;
    case slot::minienv_s:
        miniKnobs.s = v;
        break;
    case slot::minienv_r:
        miniKnobs.r = v;
        break;
    case slot::mini_vca:
        gateVca = v >= 0.5;
        break;
    case slot::declick:
        declick = v >= 0.5;
        break;
    case slot::sub_level:
        subLevel = v;
        break;
    case slot::sub_mode:
        subMode = v;
        break;
    case slot::dist:
        dist = v;
        break;
    case slot::growl_type:
        growlFat = v >= 0.5;
        break;
    case slot::fold:
        fold = v;
        break;
    case slot::fdecay:
        filterDecay = v;
        break;
    case slot::tight:
        tight = v;
        break;
    default:
        break;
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
    const double v = paramSlots[slot::key_assign];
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
    const bool retrigger = paramSlots[slot::key_mode] < 0.525;
    startNote(selectNote(), vel, retrigger);
}

void Voice::noteOff(int n)
{
    heldRemove(n);
    if (heldCount == 0)
    {
        gate = false;
        env1.release();
        env2.release();
        miniVca.release(); // only a sounding Mini envelope enters its release
        miniVcf.release();
        return;
    }
    const int s = selectNote();
    if (s == note) return;
    startNote(s, velocity, paramSlots[slot::key_mode] < 0.525);
}

void Voice::startNote(int n, int vel, bool retrigger)
{
    const double t = n * 100.0;
    const double porta = paramSlots[slot::porta];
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
    if (wasGated)
        gateGap();
    else
    {
        env1.start();
        env2.start();
    }
    lfo.introTime = 0.0;
    out.resetTight();
    if (paramSlots[slot::lfo_retrig] >= 0.5) lfo.retrigger(paramSlots[slot::lfo_shape]);
    if (paramSlots[slot::vco3_retrig] >= 0.5) osc.retriggerVco3();
    ladder.requestStartImpulse();
    miniVca.trigger();
    miniVcf.trigger();
}

// Mono retrigger: both envelopes fall for 3.7 ms before they attack again.
void Voice::gateGap()
{
    env1.retrigger();
    env2.retrigger();
}

void Voice::pitchBend(int value)
{
    const long k = std::lround(20.0 * paramSlots[slot::bend_range]);
    const double range = kBendRanges[static_cast<std::size_t>(std::clamp(k, 0L, 20L))];
    const double d = value < 8192 ? 8192.0 : 8191.0;
    bend = std::min(36.0, (value - 8192) / d * range);
}

void Voice::aftertouch(int value)
{
    pressure = value;
}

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
    env1 = o.env1;
    env2 = o.env2;
    miniVca = o.miniVca;
    miniVcf = o.miniVcf;
    lfo.lfoPhase = o.lfo.lfoPhase;
    lfo.lfoHold = o.lfo.lfoHold;
    lfo.introTime = o.lfo.introTime;
    lfo.vibPhase = o.lfo.vibPhase;
    out.peakAmp = o.out.peakAmp;
    out.noteTime = o.out.noteTime;
    out.smVelGain = o.out.smVelGain;
    out.velKey = o.out.velKey;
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

// What stays fixed while a block renders (slots, extras, note, velocity, pressure): taken once.
template <bool Fast> void Voice::planBlock()
{
    vcfKnobs = MiniEnv::filterKnobs(miniKnobs, filterDecay);
    miniVca.plan(dt, miniKnobs);
    miniVcf.plan(dt, vcfKnobs);
    // The blend cannot leave 0 during the block: the Mini levels are read by nothing but the
    // amplifier, which reads them only in envelope mode with de-click or its mode-change fade.
    miniVcfUnheard = skipUnheardMini && !envMode && envBlend == 0.0;
    const bool follows = !gateVca;
    miniAmpSkipped = miniVcfUnheard && follows && !declick && miniVca.vcaFollow && !miniVca.vcaFade;
    miniVcaUnheard = miniVcfUnheard && (!follows || miniAmpSkipped);
    nova.plan<Fast>(paramSlots.data(), note, velocity, pressure);
    planQ0 = nova.baseQ(paramSlots[slot::vcf_res]);
    // Outside a glide the pitch is the target for the whole block.
    const bool gliding = glideTime > 0.0 && glideElapsed < glideTime;
    osc.plan<Fast>(paramSlots.data(), velocity, !gliding, target, bend);
    const double* slot = paramSlots.data();
    planLfoRate = Lfo::rateHz(slot, tempo, pressure);
    lfoPlan = Lfo::plan(planLfoRate, slot[slot::lfo_shape], slot[slot::vib_rate], slot[slot::vib_amount], dt);
    env1Plan =
        env1.plan(dt, slot[slot::env1_a], slot[slot::env1_d], 2.0 * slot[slot::vel_env1] - 1.0, velocity);
    env2Plan =
        env2.plan(dt, slot[slot::env2_a], slot[slot::env2_d], 2.0 * slot[slot::vel_env2] - 1.0, velocity);
    const double vg = out.velocityDb(velocity, 2.0 * slot[slot::vel_amp] - 1.0);
    const double gainDb = (2.0 * slot[slot::at_amp] - 1.0) * 5.95 * (pressure / 127.0) + vg;
    planVelGain = out.gain(gainDb, [](double db) { return std::pow(10.0, db / 20.0); });
    // The gain is positive, so equal values stay equal under the smoothing step.
    velGainSettled = out.velKey == velocity && out.smVelGain == planVelGain;
    // The oscillators' and the cutoff's inputs that hold for the block.
    OscInputs& in = frontIn.osc;
    in.slot = slot;
    in.bendSemis = bend;
    in.lfoRateHz = planLfoRate;
    in.velocity = velocity;
    in.subMode = subMode;
    in.fold = fold;
    in.filterUsesV3m = slot[NovaFilter::kSlotModSrc] >= 0.275 && slot[NovaFilter::kSlotModSrc] < 0.725;
    NovaCutoffInputs& cut = frontIn.cut;
    cut.slot = slot;
    cut.note = note;
    cut.velocity = velocity;
    cut.pressure = pressure;
    // A smoother whose step leaves every bit as it is stays there for the block: at its goal, or
    // stalled a few steps of rounding short of it (the two without a snap stop there).
    auto stays = [this](double s, double goal, bool snap)
    {
        double t = s + (goal - s) * smooth;
        if (snap && std::abs(goal - t) < 1e-7) t = goal;
        return std::bit_cast<std::uint64_t>(t) == std::bit_cast<std::uint64_t>(s);
    };
    smoothersSettled = stays(smVolMaster, paramSlots[slot::vol_master], true) &&
                       stays(smVolCore, paramSlots[slot::vol_core], true) && stays(smGrowl, growl, true) &&
                       stays(smDist, dist, true) && stays(smSubLevel, subLevel, false) &&
                       stays(smCharacter, character, false);
    // A character settled at 0 keeps the ladder off for the whole block: stop it here, as the
    // first sample would, and let the samples skip the test.
    ladderOff = smoothersSettled && smCharacter < 1e-5 && character <= 0.0;
    planRawLevel = OutputStage::rawLevel(smGrowl);                     // read while the growl amount holds
    planPerLadderGain = 1.0 / (1.0 + 2.0 * smCharacter * smCharacter); // and while the character holds
    if (ladderOff)
    {
        smCharacter = 0.0;
        if (ladder.running) ladder.reset();
    }
}

// The Mini envelopes' outputs that unheard ticks left out, as the last sample would have left them.
template <bool Fast> void Voice::finishBlock()
{
    miniVca.settle<Fast>(miniKnobs);
    miniVcf.settle<Fast>(vcfKnobs);
    if (miniAmpSkipped) miniVca.vcaFollowLevel();
}

void Voice::prime()
{
    if (primed) return;
    primed = true;
    smVolMaster = paramSlots[slot::vol_master];
    smVolCore = paramSlots[slot::vol_core];
    smGrowl = growl;
    smDist = dist;
}

inline void Voice::pushDecim(double y)
{
    decimBuf[static_cast<std::size_t>(decimPos)] = y;
    decimBuf[static_cast<std::size_t>(decimPos + kDecimTaps)] = y;
    decimPos = decimPos + 1 == kDecimTaps ? 0 : decimPos + 1;
}

template <bool Fast> inline double Voice::decimate() const
{
    const double* buf = decimBuf.data() + decimPos; // the 47 most recent, oldest first
    if constexpr (Fast)
    {
        // Folded pairs in four independent sums: 24 multiplies instead of 47, and no chain of 47
        // dependent additions.
        static_assert(kDecimTaps == 47);
        return decimateFoldedInline(buf, decimFold.data());
    }
    else
    {
        double acc = 0.0;
        for (int j = 0; j < kDecimTaps; ++j) acc += decimTaps[static_cast<std::size_t>(j)] * buf[j];
        return acc;
    }
}

template <bool Fast> void Voice::front(Mid& m, Front& f)
{
    frontToSources<Fast>(m, f);
    frontAfterSources<Fast>(m, f, osc.tick<Fast>(f.osc));
}

// The smoothers the second half reads (the sub level's is the oscillators').
[[gnu::always_inline]] inline void Voice::stepSmoothers(const double* slot)
{
    auto step = [this](double& s, double goal, bool snap)
    {
        s += (goal - s) * smooth;
        if (snap && std::abs(goal - s) < 1e-7) s = goal;
    };
    step(smVolMaster, slot[slot::vol_master], true);
    step(smVolCore, slot[slot::vol_core], true);
    step(smGrowl, growl, true);
    step(smDist, dist, true);
}

// The Mini envelopes, then the 10 ms crossfade between the two characters' envelopes.
template <bool Fast> [[gnu::always_inline]] inline void Voice::tickMiniAndBlend()
{
    if (miniVcaUnheard)
        miniVca.tick<Fast, true, false>(dt, miniKnobs);
    else
        miniVca.tick<Fast, true>(dt, miniKnobs);
    if (miniVcfUnheard)
        miniVcf.tick<Fast, true, false>(dt, vcfKnobs);
    else
        miniVcf.tick<Fast, true, true, false>(dt, vcfKnobs); // the shape does not read the decay's level
    const double blendTarget = envMode ? 1.0 : 0.0;
    if (envBlend != blendTarget)
    {
        if (ampLevel < 1e-5)
            envBlend = blendTarget; // silent: switch at once
        else if (envBlend < blendTarget)
            envBlend = std::min(envBlend + 100.0 * dt, blendTarget);
        else
            envBlend = std::max(envBlend - 100.0 * dt, blendTarget);
    }
}

// The first half of a sample up to the oscillators: smoothers, glide, envelopes, LFO and vibrato,
// and the oscillators' inputs.
template <bool Fast, bool InGroup> void Voice::frontToSources(Mid& m, Front& f, double laneVib)
{
    const double* slot = paramSlots.data();
    if (!smoothersSettled)
    {
        if constexpr (!InGroup) stepSmoothers(slot);
        smSubLevel += (subLevel - smSubLevel) * smooth;
        if constexpr (!InGroup) smCharacter += (character - smCharacter) * smooth;
    }

    // Glide: linear in frequency, not in cents.
    if (glideTime > 0.0 && glideElapsed < glideTime)
    {
        glideElapsed += dt;
        const double r =
            glideFromRatio + (glideToRatio - glideFromRatio) * std::min(glideElapsed / glideTime, 1.0);
        pitch = 1200.0 * Math<Fast>::log2(r);
    }
    else
        pitch = target;

    const double e1 = env1.tick(env1Plan, dt, slot[slot::env1_s]);
    const double e2 = env2.tick(env2Plan, dt, slot[slot::env2_s]);
    if constexpr (!InGroup) tickMiniAndBlend<Fast>();

    // Modulation sources and oscillators.
    m.lfoOut = lfo.lfoValue<Fast>(lfoPlan);
    const double fade = lfo.introFade(slot[slot::lfo_intro], dt);
    double vib = laneVib;
    if constexpr (!InGroup) vib = lfo.vibrato<Fast>(lfoPlan);

    OscInputs& in = f.osc;
    in.pitchCents = pitch;
    in.vibCents = vib;
    in.env1 = e1;
    in.env2 = e2;
    in.lfoOut = m.lfoOut;
    in.lfoFade = fade;
    in.subLevel = smSubLevel;
    f.e1 = e1;
    f.e2 = e2;
}

// The rest of the first half after the oscillators: what the cutoff reads, and the growl injection
// ahead of the filter.
template <bool Fast, bool InGroup> void Voice::frontAfterSources(Mid& m, Front& f, const OscOutputs& src)
{
    if constexpr (InGroup)
    {
        if (!smoothersSettled)
        {
            stepSmoothers(paramSlots.data());
            smCharacter += (character - smCharacter) * smooth;
        }
        tickMiniAndBlend<Fast>();
    }
    const double e2 = f.e2;
    NovaCutoffInputs& cut = f.cut;
    cut.env2 = e2;
    // The Mini filter envelope's shape (a power while it attacks) is read only through the blend.
    cut.miniShape = envBlend > 0.0 ? miniVcf.filterShape<Fast>(miniKnobs.s) : 0.0;
    cut.envBlend = envBlend;
    cut.v3m = src.v3m;
    cut.lfoOut = m.lfoOut;
    f.gq = 1.0;
    f.x = out.growl<Fast>(src.mix, smGrowl, growlFat, dcCoef, fatCoef, f.gq);

    m.ampEnv = f.e1;
    m.growlAmt = smGrowl;
}

// Mini ladder activation: off and reset once the character is fully on the Nova side.
inline void Voice::back(Mid& m, double x, double fc, double log2Fc, double gq)
{
    if (smCharacter < 1e-5 && character <= 0.0)
    {
        m.useLadder = false;
        smCharacter = 0.0;
        if (ladder.running) ladder.reset();
    }
    else
    {
        ladder.running = true;
        m.useLadder = true;
        m.ladderGain = 1.0 + 2.0 * smCharacter * smCharacter;
        m.ladderIn = x * m.ladderGain;
        m.ladderFc = fc;
        m.ladderLog2Fc = log2Fc;
        m.ladderRes = gq * paramSlots[slot::vcf_res];
    }
}

// The first half of a sample: sources, cutoff and resonance (shared with the ladder), Nova filter.
template <bool Fast> void Voice::pre(Mid& m)
{
    Front& f = frontIn;
    front<Fast>(m, f);
    double log2Fc = 0.0;
    const double fc = nova.cutoffHz<Fast, true>(f.cut, log2Fc); // planned in planBlock
    const double q1 = nova.resonanceQFrom<Fast>(planQ0, fc, log2Fc);
    const double q = 0.46 + f.gq * (q1 - 0.46);
    m.novaOut = nova.process<Fast, true>(f.x, fc, q, paramSlots.data(), velocity);
    if (ladderOff)
        m.useLadder = false;
    else
        back(m, f.x, fc, log2Fc, f.gq);
}

// What a filter lane reads that holds for the block.
void Voice::novaLaneFixed(NovaLanes& lanes, std::size_t j)
{
    lanes.gain[j] = nova.blockGain();
    lanes.logGain[j] = nova.blockLog2Gain();
    lanes.q0[j] = planQ0;
    lanes.mode[j] = nova.blockMode();
    lanes.bandPass[j] = paramSlots[NovaFilter::kSlotBandPass] >= 0.5 ? 1.0 : 0.0;
}

// The Nova filter's lane inputs once the first half has run up to the filter.
inline void Voice::novaLaneInputs(const Front& f, NovaLanes& lanes, std::size_t j)
{
    lanes.logF[j] = nova.baseLog2<true>(nova.position<true, true>(f.cut)); // planned in planBlock
    lanes.gq[j] = f.gq;
    lanes.x[j] = f.x;
}

NovaLaneConsts Voice::laneConsts() const noexcept
{
    NovaLaneConsts c;
    c.fcMax = nova.fcMax();
    c.log2FcMax = nova.log2FcMaxValue();
    c.innerRate = nova.innerRate();
    c.perInnerRate = nova.perInnerRate();
    const NovaFilter::BiquadCoeffs& bq = nova.biquad();
    c.b0 = bq.b0;
    c.b1 = bq.b1;
    c.b2 = bq.b2;
    c.a1 = bq.a1;
    c.a2 = bq.a2;
    c.twoX = nova.oversampling() == 2;
    c.exp2Table = fastmath::kExp2Frac.data();
    return c;
}

OscLaneConsts Voice::oscLaneConsts() const noexcept
{
    OscLaneConsts c;
    c.quarterHz = osc.quarterHz;
    c.dt = osc.dt;
    c.oversampling = osc.oversampling;
    c.exp2Table = fastmath::kExp2Frac.data();
    c.tune1X = VCO1_TUNE.x.data();
    c.tune1Y = VCO1_TUNE.y.data();
    c.tune1PerDx = VCO1_TUNE.perDx.data();
    c.tune1N = static_cast<int>(VCO1_TUNE.x.size());
    c.tune2X = VCO2_TUNE.x.data();
    c.tune2Y = VCO2_TUNE.y.data();
    c.tune2PerDx = VCO2_TUNE.perDx.data();
    c.tune2N = static_cast<int>(VCO2_TUNE.x.size());
    c.log2A4 = Oscillators::kLog2A4;
    return c;
}

template <bool Fast> double Voice::ladderStep(const Mid& m)
{
    return m.useLadder ? ladder.step<Fast>(m.ladderIn, m.ladderFc, m.ladderLog2Fc, m.ladderRes, innerRate)
                       : 0.0;
}

template <bool Fast> double Voice::post(const Mid& m, double ladderOut)
{
    const double cv = smCharacter;
    // The ladder's gain compensation: in the fast arithmetic a product with its reciprocal, taken once
    // per block while the character holds.
    auto compensated = [&](double v)
    {
        if constexpr (Fast)
            return v * (smoothersSettled ? planPerLadderGain : 1.0 / m.ladderGain);
        else
            return v / m.ladderGain;
    };
    const double s = m.useLadder ? (1.0 - cv) * m.novaOut + compensated(cv * ladderOut) : m.novaOut;

    // Velocity and aftertouch gain: a new velocity applies at once, knob and pressure moves glide.
    const double g = planVelGain;
    if (velocity == out.velKey)
    {
        if (!velGainSettled)
        {
            out.smVelGain += (g - out.smVelGain) * smooth;
            if (std::abs(g - out.smVelGain) < 1e-7) out.smVelGain = g;
        }
    }
    else
    {
        out.velKey = velocity;
        out.smVelGain = g;
    }

    // Amplitude envelope: env1^4 (Nova) crossfaded with the Mini amplifier.
    const double mini = miniAmpSkipped ? 0.0 : miniVca.vca<true>(dt, gate, !gateVca, declick);
    // env1^4 only while the Nova character is heard. The exact library power is memoised; the fast
    // product costs less than the memo's test.
    auto nova4 = [&]
    {
        if constexpr (Fast)
            return Math<Fast>::pow4(m.ampEnv);
        else
            return out.envPow4(m.ampEnv, [](double e) { return Math<Fast>::pow4(e); });
    };
    const double amp =
        envBlend <= 0.0 ? nova4() : (envBlend >= 1.0 ? mini : envBlend * mini + (1.0 - envBlend) * nova4());
    ampLevel = amp;

    double y = out.drive.process<Fast>(s * out.smVelGain * amp, smDist);
    out.fbTap = std::abs(y) < 1e-30 ? 0.0 : y;

    const double tf = out.tightFactor(amp, m.growlAmt, tight, dt);
    if constexpr (Fast)
        return OutputStage::finishFast(y, tf, smVolMaster, smVolCore,
                                       smoothersSettled ? planRawLevel : OutputStage::rawLevel(m.growlAmt),
                                       growlFat);
    else
        return OutputStage::finish(y, tf, smVolMaster, smVolCore, m.growlAmt, growlFat);
}

template <bool Fast> double Voice::sample()
{
    Mid m;
    pre<Fast>(m);
    const double l = ladderStep<Fast>(m);
    return post<Fast>(m, l);
}

// The voice's output sample: limited to [-4, 4]. A sample that is not finite (which no setting is
// known to produce) is replaced by silence and the voice's filter and feedback states start again,
// so it cannot reach the mix or keep the voice stuck.
inline float Voice::output(double y)
{
    if (std::abs(y) <= 4.0) return static_cast<float>(y);
    if (y > 4.0) return 4.0f;
    if (y < -4.0) return -4.0f;
    recover();
    return 0.0f;
}

void Voice::recover()
{
    filterRestarted = true;
    nova.reset();
    ladder.reset();
    out.drive.reset();
    out.resetFeedback();
    decimBuf.fill(0.0);
}

// Flattened, as the group loop and the pair: the voice's per-sample code inlines into the loop.
template <bool Fast> [[gnu::flatten]] void Voice::run(float* left, float* right, int n)
{
    prime();
    planBlock<Fast>();
    if (oversampling == 1)
    {
        for (int i = 0; i < n; ++i) left[i] = right[i] = output(sample<Fast>());
    }
    else
        for (int i = 0; i < n; ++i)
        {
            pushDecim(sample<Fast>());
            pushDecim(sample<Fast>());
            left[i] = right[i] = output(decimate<Fast>());
        }
    finishBlock<Fast>();
}

// The single voice, the pair and the group once more in the AVX encoding, for processors with AVX2:
// each takes the whole loop inline. Three-operand instructions need no register copies and spill
// less.
template <bool Fast> ZARNIK_AVX_ENCODED void Voice::runAvx2(float* left, float* right, int n)
{
    run<Fast>(left, right, n);
}

template <bool Fast>
ZARNIK_AVX_ENCODED void Voice::runPairAvx2(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB,
                                           float* rightB, int n)
{
    runPair<Fast>(a, b, leftA, rightA, leftB, rightB, n);
}

// Four or eight lanes, so the oscillators run in lanes here.
template <int N>
ZARNIK_AVX_ENCODED void Voice::runGroupAvx2(Voice* const* v, float* const* left, float* const* right, int n)
{
    runGroup<N, true>(v, left, right, n);
}

void Voice::process(float* left, float* right, int n)
{
    if (n <= 0) return;
    const bool avx = lanes::avxEncoded();
    if (fast)
        avx ? runAvx2<true>(left, right, n) : run<true>(left, right, n);
    else
        avx ? runAvx2<false>(left, right, n) : run<false>(left, right, n);
}

template <bool Fast>
[[gnu::flatten]] void Voice::runPair(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB,
                                     float* rightB, int n)
{
    a.prime();
    b.prime();
    a.planBlock<Fast>();
    b.planBlock<Fast>();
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
                leftA[i] = rightA[i] = a.output(ya);
                leftB[i] = rightB[i] = b.output(yb);
            }
            else
            {
                a.pushDecim(ya);
                b.pushDecim(yb);
            }
        }
        if (inner == 2)
        {
            leftA[i] = rightA[i] = a.output(a.decimate<Fast>());
            leftB[i] = rightB[i] = b.output(b.decimate<Fast>());
        }
    }
    a.finishBlock<Fast>();
    b.finishBlock<Fast>();
}

void Voice::processPair(Voice& a, Voice& b, float* leftA, float* rightA, float* leftB, float* rightB, int n)
{
    if (n <= 0) return;
    const bool avx = lanes::avxEncoded();
    if (a.fast)
        avx ? runPairAvx2<true>(a, b, leftA, rightA, leftB, rightB, n)
            : runPair<true>(a, b, leftA, rightA, leftB, rightB, n);
    else
        avx ? runPairAvx2<false>(a, b, leftA, rightA, leftB, rightB, n)
            : runPair<false>(a, b, leftA, rightA, leftB, rightB, n);
}

// Voices of one group in the fast arithmetic: each voice's own code runs in turn and the Nova
// filter's arithmetic of all of them runs side by side in vector lanes. Flattened: each voice's
// per-sample code inlines into the loop, so no call saves and restores registers per voice.
// The oscillators and the sources use their lanes only four or eight at a time (OscInLanes, which
// the AVX encoding implies): in SSE2 pairs they measured about even with each voice running its own
// bank in one piece. More than four voices run only where the lanes are four or eight wide.
template <int N, bool OscInLanes>
[[gnu::flatten]] void Voice::runGroup(Voice* const* v, float* const* left, float* const* right, int n)
{
    for (int j = 0; j < N; ++j)
    {
        v[j]->prime();
        v[j]->planBlock<true>();
    }
    const NovaLaneConsts c = v[0]->laneConsts();
    const OscLaneConsts oc = v[0]->oscLaneConsts();
    const int inner = v[0]->oversampling;
    constexpr auto kN = static_cast<std::size_t>(N);
    // The filters' state stays in lane order for the block.
    NovaLanes lane;
    OscLanes oscLane{};
    for (std::size_t j = 0; j < kN; ++j)
    {
        v[j]->osc.stateToLane(oscLane, j);
        v[j]->osc.fixedToLane(oscLane, j);
        v[j]->novaLaneFixed(lane, j);
        novaStateToLane(v[j]->nova, lane, static_cast<int>(j));
        v[j]->filterRestarted = false;
    }
    // With the oscillators' lanes run the noise, the drift walks and the vibrato, their state in lane
    // order for the block.
    SourceLanes noise;
    constexpr int kSourceLanes = N > 4 ? 8 : 4;
    if constexpr (OscInLanes)
        for (std::size_t j = 0; j < static_cast<std::size_t>(kSourceLanes); ++j)
        {
            const Voice& voice = *v[j < kN ? j : 0];
            voice.osc.noiseToLane(noise, j);
            noise.vibPhase[j] = voice.lfo.vibPhase;
            noise.vibInc[j] = voice.lfoPlan.vibInc;
            noise.vibDepth[j] = voice.lfoPlan.vibDepth;
        }
    const double noiseDt = v[0]->osc.dt;
    // Each sample writes every field of its Mid that it reads.
    std::array<Mid, kN> m{};
    // Up to the oscillators: the source lanes, each voice's first part and the oscillator lanes.
    auto sources = [&]
    {
        if constexpr (N > 4)
            runSourceLanes8(noise, noiseDt);
        else
            runSourceLanes(noise, noiseDt);
        for (std::size_t j = 0; j < kN; ++j)
        {
            v[j]->frontToSources<true, true>(m[j], v[j]->frontIn, noise.vib[j]);
            OscLaneColumn column(oscLane, j);
            v[j]->osc.front<true, false, true>(v[j]->frontIn.osc, column, noise.drift1[j], noise.drift2[j]);
        }
        if constexpr (N > 4)
            runOscLanes8(oscLane, oc);
        else
            runOscLanes(oscLane, N, oc);
    };
    // From the oscillators' outputs to the filter lanes' outputs.
    auto filters = [&]
    {
        if constexpr (OscInLanes)
            for (std::size_t j = 0; j < kN; ++j)
            {
                Voice& voice = *v[j];
                const OscLaneColumn column(oscLane, j);
                voice.frontAfterSources<true, true>(
                    m[j], voice.frontIn,
                    voice.osc.back<true, false>(voice.frontIn.osc, column, noise.pinkOut[j]));
            }
        else
            for (std::size_t j = 0; j < kN; ++j) v[j]->front<true>(m[j], v[j]->frontIn);
        for (std::size_t j = 0; j < kN; ++j) v[j]->novaLaneInputs(v[j]->frontIn, lane, j);
        if constexpr (N > 4)
            runNovaLanes8(lane, c);
        else
            runNovaLanes(lane, N, c);
    };
    // With the oscillators in lanes, the next sample's sources run while this sample's filter lanes
    // finish: they neither read nor write what the rest of this sample does, and the processor
    // overlaps them with the filters' long chain instead of waiting for its end.
    if constexpr (OscInLanes) sources();
    const int internal = n * inner;
    for (int t = 0; t < internal; ++t)
    {
        filters();
        if constexpr (OscInLanes)
            if (t + 1 < internal) sources();
        const int i = inner == 2 ? t >> 1 : t;
        for (std::size_t j = 0; j < kN; ++j)
        {
            Voice& voice = *v[j];
            Mid& mj = m[j];
            mj.novaOut = lane.out[j];
            if (voice.ladderOff)
                mj.useLadder = false;
            else
                voice.back(mj, lane.x[j], lane.fc[j], lane.logFc[j], lane.gq[j]);
            const double y = voice.post<true>(mj, voice.ladderStep<true>(mj));
            if (inner == 1)
                left[j][i] = right[j][i] = voice.outputInGroup(y, lane, j);
            else
                voice.pushDecim(y);
        }
        if (inner == 2 && (t & 1) != 0)
            for (std::size_t j = 0; j < kN; ++j)
                left[j][i] = right[j][i] = v[j]->outputInGroup(v[j]->decimate<true>(), lane, j);
    }
    for (std::size_t j = 0; j < kN; ++j)
    {
        novaStateFromLane(lane, static_cast<int>(j), v[j]->nova);
        v[j]->finishBlock<true>();
    }
    if constexpr (OscInLanes)
        for (std::size_t j = 0; j < kN; ++j)
        {
            v[j]->osc.noiseFromLane(noise, j);
            v[j]->lfo.vibPhase = noise.vibPhase[j];
            v[j]->osc.stateFromLane(oscLane, j);
        }
}

// output() in a group: a filter that output() restarts starts again in its lane too.
inline float Voice::outputInGroup(double y, NovaLanes& lanes, std::size_t j)
{
    const float o = output(y);
    if (filterRestarted)
    {
        novaStateToLane(nova, lanes, static_cast<int>(j));
        filterRestarted = false;
    }
    return o;
}

void Voice::processGroup(Voice* const* v, int count, float* const* left, float* const* right, int n)
{
    if (n <= 0 || count <= 0) return;
    if (!v[0]->fast)
    {
        int j = 0;
        for (; j + 1 < count; j += 2)
            processPair(*v[j], *v[j + 1], left[j], right[j], left[j + 1], right[j + 1], n);
        if (j < count) v[j]->process(left[j], right[j], n);
        return;
    }
    // Groups of more than four only where the lanes are four or eight wide: with four, the kernels
    // run the group as two fours back to back, whose chains overlap.
    if (count > 4 && lanes::width() < 4)
    {
        processGroup(v, 4, left, right, n);
        processGroup(v + 4, count - 4, left + 4, right + 4, n);
        return;
    }
    const bool avx = lanes::avxEncoded();
    switch (count)
    {
    case 1:
        v[0]->process(left[0], right[0], n);
        break;
    case 2:
        avx ? runGroupAvx2<2>(v, left, right, n) : runGroup<2, false>(v, left, right, n);
        break;
    case 3:
        avx ? runGroupAvx2<3>(v, left, right, n) : runGroup<3, false>(v, left, right, n);
        break;
    case 4:
        avx ? runGroupAvx2<4>(v, left, right, n) : runGroup<4, false>(v, left, right, n);
        break;
    case 5:
        runGroupAvx2<5>(v, left, right, n);
        break;
    case 6:
        runGroupAvx2<6>(v, left, right, n);
        break;
    case 7:
        runGroupAvx2<7>(v, left, right, n);
        break;
    default:
        runGroupAvx2<8>(v, left, right, n);
        break;
    }
}

} // namespace zarnik
