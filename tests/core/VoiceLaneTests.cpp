// Voices side by side in vector lanes, bit for bit at every lane width this processor has: the Nova
// filter's lanes against the scalar filter, and whole voices (oscillators and filters in lanes)
// rendered alone and in groups of every size up to eight. The width also picks the encoding of the
// voices' scalar code: AVX at four lanes and more, SSE2 below, so both encodings are compared.

#include "core/VoiceSupport.h"
#include "engine/EngineParams.h"
#include "engine/FastMath.h"
#include "engine/Lanes.h"
#include "engine/Lfo.h"
#include "engine/NovaFilter.h"
#include "engine/Oscillators.h"
#include "engine/Voice.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using zarnik::NovaFilter;
using zarnik::NovaLanes;
using zarnik::Voice;
namespace slot = zarnikp::slot;

// The lane widths to try here: 1, then 2 and 4 where the processor has them. Restores the widest.
struct Widths
{
    std::vector<int> list;
    Widths()
    {
        for (int w : {1, 2, 4, 8})
            if (w <= zarnik::lanes::widest()) list.push_back(w);
    }
    ~Widths() { zarnik::lanes::limit(zarnik::lanes::widest()); }
};

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The fast decimator gives the same bits at every width, and its folded chains stay within rounding
// of the plain 47-tap sum: windows of mixed signs and sizes, signed zeros, subnormals and a step.
TEST(VoiceLanes, DecimatorChainsGiveTheSameBitsAtEveryWidth)
{
    Widths widths;
    std::array<double, 47> taps{};
    for (std::size_t i = 0; i < 47; ++i) // a windowed sinc, symmetric as the real taps are
    {
        const double t = static_cast<double>(i) - 23.0;
        taps[i] = (t == 0.0 ? 0.5 : std::sin(1.5707963267948966 * t) / (3.141592653589793 * t)) *
                  (0.54 + 0.46 * std::cos(3.141592653589793 * t / 24.0));
    }
    std::array<double, 24> fold{};
    for (std::size_t j = 0; j < 23; ++j) fold[j] = 0.5 * (taps[j] + taps[46 - j]);
    fold[23] = taps[23];

    std::uint32_t seed = 12345u;
    auto next = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    for (int trial = 0; trial < 200; ++trial)
    {
        std::array<double, 47> window{};
        for (std::size_t i = 0; i < 47; ++i)
        {
            const double x = next();
            switch (trial % 5)
            {
            case 0:
                window[i] = x;
                break;
            case 1:
                window[i] = x * std::exp2(40.0 * next());
                break;
            case 2:
                window[i] = i % 3 == 0 ? -0.0 : x * 1e-310;
                break;
            case 3:
                window[i] = i < 30 ? 0.0 : 1.0;
                break;
            default:
                window[i] = i == static_cast<std::size_t>(trial % 47) ? x : 0.0;
                break;
            }
        }
        double plain = 0.0, size = 0.0;
        for (std::size_t i = 0; i < 47; ++i)
        {
            plain += taps[i] * window[i];
            size += std::abs(taps[i] * window[i]);
        }
        double first = 0.0;
        for (const int w : widths.list)
        {
            zarnik::lanes::limit(w);
            const double got = zarnik::decimateFolded(window.data(), fold.data());
            if (w == 1) first = got;
            EXPECT_TRUE(sameBits(got, first)) << "trial " << trial << " width " << w;
            EXPECT_NEAR(got, plain, 1e-14 * size + 1e-300) << "trial " << trial << " width " << w;
        }
        // The voice loops' inline copy of the sum.
        EXPECT_TRUE(sameBits(zarnik::decimateFoldedInline(window.data(), fold.data()), first)) << trial;
    }
}

// Eight filters in lanes against eight copies run through the scalar path, from the cutoff position
// to the saturated output, with inputs at and beyond every limit: positions off both ends of the knob
// map, the cutoff clamped at 20 Hz and at its ceiling, resonance 0 and 1, inputs deep into the
// saturation, band-pass and mode mixes, every oversampling.
TEST(VoiceLanes, NovaLanesMatchTheScalarFilterBitForBit)
{
    Widths widths;
    struct Rate
    {
        double rate;
        int overs;
    };
    for (const Rate r : {Rate{22050.0, 2}, Rate{44100.0, 2}, Rate{96000.0, 1}, Rate{192000.0, 1}})
        for (const int w : widths.list)
        {
            SCOPED_TRACE(testing::Message() << r.rate << " Hz x" << r.overs << ", " << w << " lanes");
            zarnik::lanes::limit(w);
            constexpr std::size_t kF = 8;
            std::array<std::array<double, 93>, kF> slots{};
            std::array<NovaFilter, kF> scalar, laned;
            auto velocityOf = [](std::size_t j)
            { return j < 4 ? 30 + 30 * static_cast<int>(j) : 45 + 20 * static_cast<int>(j - 4); };
            for (std::size_t j = 0; j < kF; ++j)
            {
                auto& s = slots[j];
                const std::size_t kind = j % 4;
                s[NovaFilter::kSlotModSrc] = 1.0; // the LFO moves the position
                s[NovaFilter::kSlotModDepth] = j < 4 ? 1.0 : 0.8;
                s[NovaFilter::kSlotMode] = 0.25 * static_cast<double>(kind) + (j < 4 ? 0.0 : 0.1);
                s[NovaFilter::kSlotVelMode] = kind == 1 ? 0.9 : 0.5;
                s[NovaFilter::kSlotBandPass] = kind == 2 ? 1.0 : 0.0;
                s[NovaFilter::kSlotVelCutoff] = kind == 3 ? 1.0 : 0.5;
                s[NovaFilter::kSlotTrack] = j < 4 ? 0.7 : 0.3;
                s[NovaFilter::kSlotCentre] = 63.0 / 127.0;
                for (NovaFilter* f : {&scalar[j], &laned[j]})
                {
                    f->setRate(r.rate, r.overs);
                    f->plan<true>(s.data(), 40 + 12 * static_cast<int>(j % 4) + (j < 4 ? 0 : 7),
                                  velocityOf(j), 0);
                }
            }
            zarnik::NovaLaneConsts c;
            c.fcMax = laned[0].fcMax();
            c.log2FcMax = laned[0].log2FcMaxValue();
            c.innerRate = laned[0].innerRate();
            c.perInnerRate = laned[0].perInnerRate();
            c.b0 = laned[0].biquad().b0;
            c.b1 = laned[0].biquad().b1;
            c.b2 = laned[0].biquad().b2;
            c.a1 = laned[0].biquad().a1;
            c.a2 = laned[0].biquad().a2;
            c.twoX = r.overs == 2;
            c.exp2Table = zarnik::fastmath::kExp2Frac.data();

            std::uint32_t seed = 99;
            auto uniform = [&seed]
            {
                seed = seed * 1664525u + 1013904223u;
                return static_cast<double>(seed >> 8) / 16777216.0;
            };
            // Filters 0 to 3 as a group of four, or a group of three beside a lone lane, and 4 to 7 as
            // another four; where the lanes are four or eight wide, every other sample all eight as one
            // group (two fours side by side where they are four wide).
            // Each group keeps its coefficients between samples, the filters' state moves in and out
            // of the lanes every sample.
            NovaLanes four, three, one, upper, eight;
            int atFloor = 0, atCeiling = 0;
            zarnik_test::AllocWindow window;
            // Runs of 40 samples: every input moving; only the filter input moving (held settings:
            // the lanes reuse their coefficients); the resonance and growl moving at a held cutoff.
            std::array<double, kF> lfo{}, gq{};
            // The group and lane of filter j at sample n.
            auto laneOf = [&](int n, std::size_t j) -> std::pair<NovaLanes*, std::size_t>
            {
                if (n % 2 == 0)
                    return w >= 4 ? std::pair{&eight, j}
                                  : (j < 4 ? std::pair{&four, j} : std::pair{&upper, j - 4});
                if (j < 3) return {&three, j};
                return j == 3 ? std::pair{&one, std::size_t{0}} : std::pair{&upper, j - 4};
            };
            for (int n = 0; n < 3000; ++n)
            {
                const int run = (n / 40) % 3;
                const bool moving = run == 0 || n % 40 == 0;
                std::array<double, kF> wantFc{}, wantLog{}, wantOut{};
                for (std::size_t j = 0; j < kF; ++j)
                {
                    auto& s = slots[j];
                    if (moving)
                    {
                        s[NovaFilter::kSlotCutoff] = n % 97 == 0 ? 1.0 : uniform();
                        s[NovaFilter::kSlotRes] = n % 89 == 0 ? 1.0 : (n % 83 == 0 ? 0.0 : uniform());
                        lfo[j] = 6.0 * uniform() - 3.0; // positions off both ends of the map
                        gq[j] = 0.5 + 1.5 * uniform();
                    }
                    if (run == 2)
                    {
                        s[NovaFilter::kSlotRes] = uniform();
                        gq[j] = 0.5 + 1.5 * uniform();
                    }
                    zarnik::NovaCutoffInputs cut{};
                    cut.slot = s.data();
                    cut.lfoOut = lfo[j];
                    cut.note = 60;
                    const double x = (n % 50 == 0 ? 400.0 : 4.0) * (2.0 * uniform() - 1.0);

                    wantFc[j] = scalar[j].cutoffHz<true>(cut, wantLog[j]);
                    const double q1 = scalar[j].resonanceQFrom<true>(scalar[j].baseQ(s[NovaFilter::kSlotRes]),
                                                                     wantFc[j], wantLog[j]);
                    wantOut[j] = scalar[j].process<true>(x, wantFc[j], 0.46 + gq[j] * (q1 - 0.46), s.data(),
                                                         velocityOf(j));

                    const auto [lanes, at] = laneOf(n, j);
                    NovaLanes& group = *lanes;
                    group.logF[at] = laned[j].baseLog2<true>(laned[j].position<true>(cut));
                    group.gain[at] = laned[j].blockGain();
                    group.logGain[at] = laned[j].blockLog2Gain();
                    group.q0[at] = laned[j].baseQ(s[NovaFilter::kSlotRes]);
                    group.gq[at] = gq[j];
                    group.x[at] = x;
                    group.mode[at] = laned[j].blockMode();
                    group.bandPass[at] = s[NovaFilter::kSlotBandPass] >= 0.5 ? 1.0 : 0.0;
                    zarnik::novaStateToLane(laned[j], group, static_cast<int>(at));
                }
                if (n % 2 == 0 && w >= 4)
                    zarnik::runNovaLanes8(eight, c);
                else if (n % 2 == 0)
                {
                    zarnik::runNovaLanes(four, 4, c);
                    zarnik::runNovaLanes(upper, 4, c);
                }
                else
                {
                    zarnik::runNovaLanes(three, 3, c);
                    zarnik::runNovaLanes(one, 1, c);
                    zarnik::runNovaLanes(upper, 4, c);
                }
                for (std::size_t j = 0; j < kF; ++j)
                {
                    const auto [lanes, at] = laneOf(n, j);
                    const NovaLanes& group = *lanes;
                    zarnik::novaStateFromLane(group, static_cast<int>(at), laned[j]);
                    ASSERT_TRUE(sameBits(group.fc[at], wantFc[j])) << n << " lane " << j;
                    ASSERT_TRUE(sameBits(group.logFc[at], wantLog[j])) << n << " lane " << j;
                    atFloor += group.fc[at] == 20.0 ? 1 : 0;
                    atCeiling += group.fc[at] == c.fcMax ? 1 : 0;
                    ASSERT_TRUE(sameBits(group.out[at], wantOut[j])) << n << " lane " << j;
                    const zarnik::NovaLaneState& a = scalar[j];
                    const zarnik::NovaLaneState& b = laned[j];
                    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof a)) << n << " lane " << j;
                }
            }
            EXPECT_EQ(window.close(), 0u);
            EXPECT_GT(atFloor, 0);
            EXPECT_GT(atCeiling, 0);
        }
}

using zarnik_test::makeVoice;

// Four kinds of voice: the ladder with growl and a wide second pulse; a resonant band-pass with hard
// sync, PWM and the sub oscillator; a resonant cutoff swept by the LFO across 1.3 kHz (where the
// resonance's power changes) with vibrato, FM and the wavefolder; and a glide with drive, noise and a
// narrow first pulse. A second voice of a kind (`second`) plays a fourth higher with its cutoff a
// little lower; the second band-pass voice uses the Mini envelopes.
void setUpKind(Voice& v, std::size_t kind, bool second)
{
    const int up = second ? 5 : 0;
    const double lower = second ? 0.05 : 0.0;
    switch (kind)
    {
    case 0:
        v.setParam(slot::vcf_cutoff, 0.9 - lower);
        v.setExtra(slot::character, 0.6);
        v.setExtra(slot::growl, 0.4);
        v.setParam(slot::vco2_mix, 0.9);
        v.setParam(slot::vco2_pw, 0.7);
        v.noteOn(48 + up, 110);
        break;
    case 1:
        v.setParam(slot::vcf_cutoff, 0.3 - lower);
        v.setParam(slot::vcf_res, 1.0);
        v.setParam(slot::vcf_bp, 1.0);
        v.setParam(slot::vco2_sync, 1.0);
        v.setParam(slot::vco2_freq, 0.7);
        v.setParam(slot::vco1_mix, 0.8);
        v.setParam(slot::vco1_mod, 0.9); // PWM
        v.setExtra(slot::sub_level, 0.6);
        if (second) v.setExtra(slot::env_mode, 1.0); // the Mini envelopes: the amplifier reads them
        v.noteOn(67 + up, 60);
        break;
    case 2:
        v.setParam(slot::vcf_cutoff, 0.6 - lower);
        v.setParam(slot::vcf_res, 0.7);
        v.setParam(slot::vcf_modsrc, 1.0);
        v.setParam(slot::vcf_moddepth, 0.9);
        v.setParam(slot::lfo_rate, 0.6);
        v.setParam(slot::vib_amount, 0.3);
        v.setParam(slot::vcf_mode, 0.6);
        v.setParam(slot::vco2_mod, 0.1); // FM
        v.setExtra(slot::fold, 0.5);
        v.noteOn(72 + up, 127);
        break;
    default:
        v.setParam(slot::porta, 0.3);
        v.setExtra(slot::dist, 0.7);
        v.setParam(slot::vco3_mix, 0.9);
        v.setParam(slot::vco1_mix, 0.9);
        v.setParam(slot::vco1_pw, 0.2);
        if (second) v.setParam(slot::vcf_cutoff, 0.45);
        v.noteOn(36 + up, 90);
        v.noteOn(60 + up, 90);
        break;
    }
}

template <std::size_t K> void setUp(std::array<Voice, K>& v)
{
    for (std::size_t k = 0; k < K; ++k) setUpKind(v[k], k % 4, k >= 4);
}

constexpr std::size_t kVoices = 8;

// Left and right of each voice, and each voice's filter, oscillator and noise state at the end in full
// precision (the float output alone would hide differences in the last bits of a double).
struct Stereo
{
    std::array<std::vector<float>, 2 * kVoices> ch;
    std::array<zarnik::NovaLaneState, kVoices> filter;
    std::array<zarnik::OscLaneState, kVoices> phases;
    zarnik::SourceLanes noise; // pink filters, drift walks and generator states, lane k for voice k
};

// Renders blocks of varied sizes, with a release, a new note and moves of the envelope mode, the
// character and the volume halfway, in the given groups.
Stereo renderIn(std::array<Voice, kVoices>& v, const std::vector<int>& groups)
{
    Stereo out;
    for (const int n : {1, 64, 333, 17, 512, 0, 256, 100})
    {
        if (n == 0)
        {
            v[0].noteOff(48);
            v[2].noteOn(79, 40);
            v[5].noteOff(72);
            // Moves within a note: the envelope blend crossfades, the character and volume glide.
            v[6].setExtra(slot::env_mode, 1.0);
            v[7].setExtra(slot::character, 0.5);
            v[1].setParam(slot::vol_master, 0.3);
            continue;
        }
        std::array<std::vector<float>, 2 * kVoices> block;
        for (auto& b : block) b.assign(static_cast<std::size_t>(n), 0.0f);
        int first = 0;
        for (const int size : groups)
        {
            std::array<Voice*, kVoices> g{};
            std::array<float*, kVoices> l{}, r{};
            for (int j = 0; j < size; ++j)
            {
                const auto k = static_cast<std::size_t>(first + j);
                g[static_cast<std::size_t>(j)] = &v[k];
                l[static_cast<std::size_t>(j)] = block[2 * k].data();
                r[static_cast<std::size_t>(j)] = block[2 * k + 1].data();
            }
            if (size == 1)
                v[static_cast<std::size_t>(first)].process(l[0], r[0], n);
            else
                Voice::processGroup(g.data(), size, l.data(), r.data(), n);
            first += size;
        }
        for (std::size_t c = 0; c < 2 * kVoices; ++c)
            out.ch[c].insert(out.ch[c].end(), block[c].begin(), block[c].end());
    }
    for (std::size_t k = 0; k < kVoices; ++k)
    {
        out.filter[k] = v[k].nova;
        out.phases[k] = v[k].osc;
        v[k].osc.noiseToLane(out.noise, k);
    }
    return out;
}

// The source lanes advance each voice's pink noise, drift walks, generators and vibrato exactly as the
// voice's own code does, at every width (the scalar form is the fallback without AVX2): the state
// after 2000 samples, and the vibrato of every sample, with two voices at different vibrato rates
// and depths and two without.
TEST(VoiceLanes, SourceLanesRunTheVoicesOwnNoiseAndVibratoAtEveryWidth)
{
    Widths widths;
    std::array<Voice, 4> v{makeVoice(48000.0, 2, true), makeVoice(48000.0, 2, true),
                           makeVoice(48000.0, 2, true), makeVoice(48000.0, 2, true)};
    setUp(v);
    const double dt = v[0].osc.dt;
    std::array<zarnik::Lfo::Plan, 4> plan{};
    for (std::size_t k = 0; k < 4; ++k)
        plan[k] = zarnik::Lfo::plan(0.0, 0.0, 0.3 * static_cast<double>(k),
                                    k % 2 == 1 ? 0.3 * static_cast<double>(k) : 0.0, dt);
    std::vector<float> l(300), r(300);
    for (auto& voice : v) voice.process(l.data(), r.data(), 300); // states away from their seeds
    zarnik::SourceLanes start, want;
    std::array<zarnik::Lfo, 4> lfo{};
    for (std::size_t k = 0; k < 4; ++k)
    {
        v[k].osc.noiseToLane(start, k);
        lfo[k].vibPhase = 0.2 + 0.5 * static_cast<double>(k / 2); // across every quadrant's fold
        start.vibPhase[k] = lfo[k].vibPhase;
        start.vibInc[k] = plan[k].vibInc;
        start.vibDepth[k] = plan[k].vibDepth;
    }
    constexpr int kSamples = 2000;
    std::vector<std::array<double, 4>> wantVib(kSamples);
    for (int i = 0; i < kSamples; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            wantVib[static_cast<std::size_t>(i)][k] = lfo[k].vibrato<true>(plan[k]);
    l.resize(kSamples / 2);
    r.resize(kSamples / 2);
    for (auto& voice : v) voice.process(l.data(), r.data(), kSamples / 2); // at 2x
    want = start;
    for (std::size_t k = 0; k < 4; ++k)
    {
        v[k].osc.noiseToLane(want, k);
        want.vibPhase[k] = lfo[k].vibPhase;
    }
    for (const int w : widths.list)
    {
        zarnik::lanes::limit(w);
        zarnik::SourceLanes n = start;
        int vibrating = 0;
        for (int i = 0; i < kSamples; ++i)
        {
            zarnik::runSourceLanes(n, dt);
            for (std::size_t k = 0; k < 4; ++k)
            {
                ASSERT_TRUE(sameBits(n.vib[k], wantVib[static_cast<std::size_t>(i)][k]))
                    << w << " lanes, " << i;
                vibrating += n.vib[k] != 0.0 ? 1 : 0;
            }
        }
        EXPECT_EQ(vibrating, 2 * kSamples) << w << " lanes";
        // Outputs aside, the lanes hold what the voices' own code left.
        std::memcpy(n.pinkOut, want.pinkOut, sizeof n.pinkOut);
        std::memcpy(n.vib, want.vib, sizeof n.vib);
        EXPECT_EQ(0, std::memcmp(&n, &want, sizeof n)) << w << " lanes";
    }
}

// The oscillator lanes read the tuning tables as a lone bank does: pitches that creep through every
// segment, jump across the tables, sit beyond both ends or are not numbers; each lane's VCO 1 and
// VCO 2 must match a bank given the scalar lookup's pitch, bit for bit, at every width.
TEST(VoiceLanes, OscillatorLanesReadTheTuningTablesAsALoneBank)
{
    Widths widths;
    Voice voice = makeVoice(48000.0, 2, true);
    const zarnik::OscLaneConsts c = [&]
    {
        zarnik::OscLaneConsts k;
        k.quarterHz = voice.osc.quarterHz;
        k.dt = voice.osc.dt;
        k.oversampling = voice.osc.oversampling;
        k.exp2Table = zarnik::fastmath::kExp2Frac.data();
        k.tune1X = zarnik::VCO1_TUNE.x.data();
        k.tune1Y = zarnik::VCO1_TUNE.y.data();
        k.tune1PerDx = zarnik::VCO1_TUNE.perDx.data();
        k.tune1N = static_cast<int>(zarnik::VCO1_TUNE.x.size());
        k.tune2X = zarnik::VCO2_TUNE.x.data();
        k.tune2Y = zarnik::VCO2_TUNE.y.data();
        k.tune2PerDx = zarnik::VCO2_TUNE.perDx.data();
        k.tune2N = static_cast<int>(zarnik::VCO2_TUNE.x.size());
        k.log2A4 = zarnik::Oscillators::kLog2A4;
        return k;
    }();
    auto pitchAt = [](int n, std::size_t j)
    {
        const double t = static_cast<double>(n);
        switch (j)
        {
        case 0:
            return -2400.0 + 6.0 * t; // creeps up through every segment
        case 1:
            return 14000.0 - 6.0 * t; // and down
        case 2:
            return n % 7 == 0 ? -9000.0 : 500.0 * (n % 31); // jumps, and far below the tables
        default:
            return n % 5 == 0 ? std::nan("") : 20000.0 * (n % 2); // beyond the top, not a number
        }
    };
    for (const int w : widths.list)
    {
        SCOPED_TRACE(testing::Message() << w << " lanes");
        zarnik::lanes::limit(w);
        // Four lanes, or eight where the lanes are four or eight wide (the upper four a little higher).
        const std::size_t count = w >= 4 ? 8 : 4;
        zarnik::OscLanes lanes{};
        std::array<zarnik::Oscillators, 8> banks{};
        for (std::size_t j = 0; j < count; ++j)
        {
            banks[j] = voice.osc;
            banks[j].stateToLane(lanes, j);
        }
        int segmentsCrossed = 0;
        for (int n = 0; n < 2400; ++n)
        {
            std::array<zarnik::OscLane, 8> want{};
            for (std::size_t j = 0; j < count; ++j)
            {
                const double arg = pitchAt(n, j % 4) + (j < 4 ? 0.0 : 13.0), base = 0.5 * arg + 3000.0,
                             drift = 0.01 * static_cast<double>(j);
                // The lone bank's fast tuning lookup, searched afresh (the result does not depend on
                // where a search starts).
                const double x = zarnik::Oscillators::centsToLog2Hz<true>(arg);
                int seg1 = 0, seg2 = 0;
                zarnik::OscLane& l = want[j];
                l.cents1 = base + zarnik::lookupLinearFrom<true>(x, zarnik::VCO1_TUNE, seg1) + drift;
                l.cents2 = base + zarnik::lookupLinearFrom<true>(x, zarnik::VCO2_TUNE, seg2) + drift;
                l.pw1 = l.pw2 = 0.3;
                l.level1 = l.level2 = l.saw1 = l.pulse2 = 1.0;
                banks[j].middle<true>(l);
                lanes.base1[j] = lanes.base2[j] = base;
                lanes.tuneArg1[j] = lanes.tuneArg2[j] = arg;
                lanes.drift1Term[j] = lanes.drift2Term[j] = drift;
                lanes.pw1[j] = lanes.pw2[j] = 0.3;
                lanes.level1[j] = lanes.level2[j] = lanes.saw1[j] = lanes.pulse2[j] = 1.0;
            }
            const auto before = lanes.seg1[0];
            if (count == 8)
                zarnik::runOscLanes8(lanes, c);
            else
                zarnik::runOscLanes(lanes, 4, c);
            segmentsCrossed += lanes.seg1[0] != before ? 1 : 0;
            for (std::size_t j = 0; j < count; ++j)
            {
                ASSERT_TRUE(sameBits(lanes.bw1[j], want[j].bw1)) << n << " lane " << j;
                ASSERT_TRUE(sameBits(lanes.vco1[j], want[j].vco1)) << n << " lane " << j;
                ASSERT_TRUE(sameBits(lanes.vco2[j], want[j].vco2)) << n << " lane " << j;
                ASSERT_TRUE(sameBits(lanes.phase1[j], banks[j].phase1)) << n << " lane " << j;
            }
        }
        EXPECT_GE(segmentsCrossed, 10);
    }
}

// Eight voices (two of each kind) alone, and in pairs, fours, eights and uneven groups, at every
// width: where the lanes are narrower than four, groups of more than four render as four and the
// rest.
TEST(VoiceLanes, AVoiceSoundsTheSameAloneOrInAnyGroup)
{
    Widths widths;
    for (const int os : {1, 2})
        for (const bool fast : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "x" << os << (fast ? " fast" : " exact"));
            auto fresh = [&]
            {
                auto one = [&] { return makeVoice(48000.0, os, fast); };
                std::array<Voice, kVoices> v{one(), one(), one(), one(), one(), one(), one(), one()};
                setUp(v);
                return v;
            };
            auto alone = fresh();
            const Stereo want = renderIn(alone, std::vector<int>(kVoices, 1));
            for (std::size_t k = 0; k < kVoices; ++k)
            {
                EXPECT_GT(*std::max_element(want.ch[2 * k].begin(), want.ch[2 * k].end()), 0.01f) << k;
                for (std::size_t m = 0; m < k; ++m) EXPECT_NE(want.ch[2 * k], want.ch[2 * m]);
            }
            for (const int w : widths.list)
                for (const std::vector<int>& groups :
                     {std::vector<int>{2, 2, 2, 2}, std::vector<int>{4, 4}, std::vector<int>{3, 1, 1, 3},
                      std::vector<int>{8}, std::vector<int>{5, 3}, std::vector<int>{1, 7},
                      std::vector<int>{6, 2}})
                {
                    zarnik::lanes::limit(w);
                    auto v = fresh();
                    const Stereo got = renderIn(v, groups);
                    for (std::size_t c = 0; c < 2 * kVoices; ++c)
                        ASSERT_EQ(0, std::memcmp(got.ch[c].data(), want.ch[c].data(),
                                                 want.ch[c].size() * sizeof(float)))
                            << w << " lanes, groups of " << groups[0] << ", channel " << c;
                    ASSERT_EQ(0, std::memcmp(got.filter.data(), want.filter.data(), sizeof want.filter))
                        << w << " lanes, groups of " << groups[0];
                    ASSERT_EQ(0, std::memcmp(got.phases.data(), want.phases.data(), sizeof want.phases))
                        << w << " lanes, groups of " << groups[0];
                    ASSERT_EQ(0, std::memcmp(&got.noise, &want.noise, sizeof want.noise))
                        << w << " lanes, groups of " << groups[0];
                }
        }
}

} // namespace
