// The engine's block renderer: sub-blocks, unison tuning and placement, voice gains and joining,
// poly release tails, the quiet oversampling switch, and the output chain (DC blocker, limiter,
// clip) checked against the voices rendered on their own.

#include "engine/Engine.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

using zarnik::Engine;
using zarnik::Voice;

constexpr double kPi = 3.141592653589793;
constexpr double kCeiling = 0.8912509381337456; // -1 dBFS

int idx(const char* id)
{
    return Engine::indexOf(id);
}

struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo(int n) : l(static_cast<std::size_t>(n)), r(static_cast<std::size_t>(n)) {}
};

// Renders n samples in calls of `block` samples (the last one shorter).
Stereo renderIn(Engine& e, int n, int block)
{
    Stereo out(n);
    for (int pos = 0; pos < n; pos += block)
        e.render(out.l.data() + pos, out.r.data() + pos, std::min(block, n - pos));
    return out;
}

float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x) p = std::max(p, std::abs(v));
    return p;
}

void setUnison(Engine& e, int voices)
{
    e.set(idx("uni_voices"), (voices - 1) / 3.0);
}

void setPoly(Engine& e, int voices)
{
    e.set(idx("poly_mode"), 1.0);
    e.set(idx("poly_voices"), (voices - 2) / 6.0);
}

// The A4 reference a voice's tune slot stands for.
double tuneHz(double slot)
{
    return 430.0 + 20.0 * slot;
}

// ---- Block edges ----

TEST(EngineRenderEdges, NonPositiveCountsWriteNothing)
{
    Engine unprepared;
    Engine prepared;
    prepared.prepare(48000.0, 64);
    prepared.noteOn(60, 100);
    for (Engine* e : {&unprepared, &prepared})
    {
        float l[8], r[8];
        std::fill(std::begin(l), std::end(l), 7.0f);
        std::fill(std::begin(r), std::end(r), 7.0f);
        e->render(l, r, 0);
        e->render(l, r, -4);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(l[i] + r[i], 14.0f);
    }
    EXPECT_FALSE(prepared.voice(0)->primed); // nothing was rendered
}

TEST(EngineRenderEdges, ScratchIsAtLeastOneSample)
{
    Engine e;
    e.prepare(48000.0, 0);
    EXPECT_EQ(e.scratchLength(), 1);
    e.noteOn(60, 100);
    const Stereo out = renderIn(e, 500, 500);
    EXPECT_GT(peak(out.l), 0.01f);
}

// A host block longer than the scratch buffers is rendered as consecutive scratch-sized sub-blocks:
// the same samples as host calls of exactly that size, with events between them.
TEST(EngineRenderBlocks, LongBlocksEqualScratchSizedCalls)
{
    struct Case
    {
        const char* name;
        void (*setUp)(Engine&);
    };
    const Case cases[] = {
        {"mono", [](Engine&) {}},
        {"unison 3 with chorus and delay",
         [](Engine& e)
         {
             setUnison(e, 3);
             e.set(idx("chorus"), 1.0);
             e.set(idx("dly_on"), 1.0);
             e.set(idx("dly_time"), 0.1);
         }},
        {"poly 4", [](Engine& e) { setPoly(e, 4); }},
    };
    constexpr int kScratch = 64;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine whole, pieces;
        Stereo a(5000), b(5000);
        for (Engine* e : {&whole, &pieces})
        {
            e->prepare(48000.0, kScratch);
            c.setUp(*e);
            e->noteOn(60, 100);
            e->noteOn(67, 80);
        }
        whole.render(a.l.data(), a.r.data(), 2560);
        for (int pos = 0; pos < 2560; pos += kScratch)
            pieces.render(b.l.data() + pos, b.r.data() + pos, kScratch);
        for (Engine* e : {&whole, &pieces})
        {
            e->noteOff(60);
            e->noteOn(72, 100);
        }
        whole.render(a.l.data() + 2560, a.r.data() + 2560, 2440);
        for (int pos = 2560; pos < 5000; pos += kScratch)
            pieces.render(b.l.data() + pos, b.r.data() + pos, std::min(kScratch, 5000 - pos));
        ASSERT_GT(peak(a.l), 0.01f);
        EXPECT_EQ(0, std::memcmp(a.l.data(), b.l.data(), a.l.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(a.r.data(), b.r.data(), a.r.size() * sizeof(float)));
    }
}

// ---- The whole path against the voices rendered on their own ----

// Copies of the engine's voices taken after the note events are rendered alone, mixed with the
// unison and poly pan gains, then sent through a second engine's DC blocker and limiter and clipped.
// Chorus and delay are off, which leaves the signal untouched.
TEST(EngineRenderChain, MatchesVoicesThroughDcBlockerAndLimiter)
{
    enum Mode
    {
        kMono,
        kUnison2,
        kPoly2
    };
    for (const Mode mode : {kMono, kUnison2, kPoly2})
    {
        SCOPED_TRACE(static_cast<int>(mode));
        Engine e, chain;
        e.prepare(48000.0, 256);
        chain.prepare(48000.0, 256);
        if (mode == kUnison2) setUnison(e, 2);
        if (mode == kPoly2) setPoly(e, 2);
        e.noteOn(57, 100);
        e.noteOn(64, 90);

        // Voices and gains for the mix. Unison 2: F = -0.5 and +0.5, placed at
        // theta = (2 F spread + 1) pi / 4 with gain sqrt(2 / 2).
        std::vector<Voice> twins;
        std::vector<double> gl, gr;
        const int count = mode == kMono ? 1 : 2;
        for (int k = 0; k < count; ++k)
        {
            twins.push_back(*e.voice(k));
            gl.push_back(1.0);
            gr.push_back(1.0);
        }
        if (mode == kUnison2)
        {
            const double width = 50.0 * static_cast<double>(static_cast<float>(e.valueOf("uni_detune")));
            const double spread = e.valueOf("uni_spread");
            const double base = tuneHz(e.valueOf("tune"));
            for (int k = 0; k < 2; ++k)
            {
                const double f = k - 0.5;
                twins[static_cast<std::size_t>(k)].setParam(
                    76, std::clamp((std::exp2(width * f / 1200.0) * base - 430.0) / 20.0, 0.0, 1.0));
                const double theta = (2.0 * f * spread + 1.0) * kPi / 4.0;
                gl[static_cast<std::size_t>(k)] = std::cos(theta);
                gr[static_cast<std::size_t>(k)] = std::sin(theta);
            }
        }

        double worst = 0.0;
        float outPeak = 0.0f;
        std::vector<float> vl(256), vr(256);
        for (int block = 0; block < 40; ++block)
        {
            Stereo got(256), want(256);
            e.render(got.l.data(), got.r.data(), 256);
            for (std::size_t k = 0; k < twins.size(); ++k)
            {
                twins[k].process(vl.data(), vr.data(), 256);
                for (std::size_t j = 0; j < 256; ++j)
                {
                    if (mode == kMono)
                    {
                        want.l[j] = vl[j];
                        want.r[j] = vr[j];
                    }
                    else if (mode == kPoly2)
                    {
                        want.l[j] += vl[j];
                        want.r[j] += vr[j];
                    }
                    else
                    {
                        want.l[j] += static_cast<float>(vl[j] * gl[k]);
                        want.r[j] += static_cast<float>(vr[j] * gr[k]);
                    }
                }
            }
            chain.dcBlock(want.l.data(), want.r.data(), 256);
            chain.limit(want.l.data(), want.r.data(), 256);
            for (std::size_t j = 0; j < 256; ++j)
            {
                worst = std::max(worst, std::abs(static_cast<double>(got.l[j]) - want.l[j]));
                worst = std::max(worst, std::abs(static_cast<double>(got.r[j]) - want.r[j]));
                outPeak = std::max(outPeak, std::abs(got.l[j]));
            }
        }
        ASSERT_GT(outPeak, 0.01f);
        // Mono and poly add the voices' own samples: bit for bit. Unison multiplies by gains that
        // this test computes on its own: the last bits may differ.
        if (mode == kUnison2)
            EXPECT_LT(worst, 1e-6);
        else
            EXPECT_EQ(worst, 0.0);
    }
}

// ---- Unison ----

// Each voice's tune slot, converted back to cents around the common tuning, and its settled gains.
TEST(EngineUnison, DetuneAndPlacement)
{
    struct Case
    {
        int voices;
        double detune, spread, tune;
    };
    const Case cases[] = {
        {4, 1.0, 1.0, 0.5}, // -25, -8.33, +8.33, +25 cents; theta 0, pi/6, pi/3, pi/2
        {4, 1.0, 0.0, 0.5}, // spread 0: all centred
        {3, 0.3, 0.6, 0.5}, {2, 0.7, 1.0, 0.25},
        {2, 0.0, 0.0, 0.5}, {4, 1.0, 1.0, 1.0}, // at 450 Hz the upward detune is limited by the slot range
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "U " << c.voices << " detune " << c.detune << " spread "
                                        << c.spread << " tune " << c.tune);
        Engine e;
        e.prepare(48000.0, 128);
        e.set(idx("tune"), c.tune);
        e.noteOn(69, 100);
        renderIn(e, 4800, 128); // mono first: the unison gains then move from mono's
        setUnison(e, c.voices);
        e.set(idx("uni_detune"), c.detune);
        e.set(idx("uni_spread"), c.spread);
        ASSERT_EQ(e.unisonCount(), c.voices);
        renderIn(e, 19200, 128); // 0.4 s: the 10 ms gain smoothing has settled and snapped

        const double base = tuneHz(c.tune);
        const double width = 50.0 * static_cast<double>(static_cast<float>(c.detune));
        const double norm = std::sqrt(2.0 / c.voices);
        for (int i = 0; i < Engine::kNumVoices; ++i)
        {
            SCOPED_TRACE(i);
            const double slot = e.voice(i)->paramSlots[zarnikp::slot::tune];
            if (i >= c.voices)
            {
                EXPECT_EQ(slot, c.tune);
                EXPECT_EQ(e.gainLeft(i), 0.0);
                EXPECT_EQ(e.gainRight(i), 0.0);
                continue;
            }
            const double f = static_cast<double>(i) / (c.voices - 1) - 0.5;
            const double cents = 1200.0 * std::log2(tuneHz(slot) / base);
            const double limitCents = 1200.0 * std::log2(450.0 / base);
            EXPECT_NEAR(cents, std::min(f * width, limitCents), 1e-9);
            const double theta = (2.0 * f * c.spread + 1.0) * kPi / 4.0;
            EXPECT_NEAR(e.gainLeft(i), std::cos(theta) * norm, 1e-12);
            EXPECT_NEAR(e.gainRight(i), std::sin(theta) * norm, 1e-12);
            EXPECT_NEAR(std::hypot(e.gainLeft(i), e.gainRight(i)), norm, 1e-12);
            if (c.spread == 0.0)
            {
                // cos and sin of pi / 4 differ in the last bit, nothing more.
                EXPECT_NEAR(e.gainLeft(i), std::cos(kPi / 4.0) * norm, 1e-15);
                EXPECT_NEAR(e.gainRight(i), std::cos(kPi / 4.0) * norm, 1e-15);
            }
        }
        if (c.voices == 4 && c.detune == 1.0 && c.tune == 0.5)
        {
            // Four voices at full detune: -25, -8.33, +8.33 and +25 cents.
            const double expectedCents[4] = {-25.0, -25.0 / 3.0, 25.0 / 3.0, 25.0};
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(1200.0 * std::log2(tuneHz(e.voice(i)->paramSlots[zarnikp::slot::tune]) / 440.0),
                            expectedCents[i], 1e-9);
            if (c.spread == 1.0)
            {
                EXPECT_NEAR(e.gainLeft(0), std::sqrt(0.5), 1e-12); // hard left
                EXPECT_NEAR(e.gainRight(0), 0.0, 1e-12);
                EXPECT_NEAR(e.gainLeft(3), 0.0, 1e-12); // hard right
                EXPECT_NEAR(e.gainRight(3), std::sqrt(0.5), 1e-12);
                EXPECT_NEAR(e.gainLeft(1), std::cos(kPi / 6.0) * std::sqrt(0.5), 1e-12);
                EXPECT_NEAR(e.gainLeft(2), std::cos(kPi / 3.0) * std::sqrt(0.5), 1e-12);
            }
        }
    }
}

TEST(EngineUnison, LeavingUnisonRestoresEveryTuneSlot)
{
    struct Case
    {
        const char* name;
        bool toPoly;
    };
    for (const Case& c : {Case{"to mono", false}, Case{"to poly", true}})
    {
        SCOPED_TRACE(c.name);
        Engine e;
        e.prepare(48000.0, 128);
        e.set(idx("tune"), 0.4);
        setUnison(e, 4);
        e.set(idx("uni_detune"), 1.0);
        e.noteOn(60, 100);
        renderIn(e, 256, 128);
        ASSERT_NE(e.voice(0)->paramSlots[zarnikp::slot::tune], 0.4);
        ASSERT_NE(e.voice(3)->paramSlots[zarnikp::slot::tune], 0.4);
        if (c.toPoly)
            setPoly(e, 8);
        else
            setUnison(e, 1);
        renderIn(e, 128, 128); // the next sub-block
        for (int k = 0; k < Engine::kNumVoices; ++k)
            EXPECT_EQ(e.voice(k)->paramSlots[zarnikp::slot::tune], 0.4) << k;
    }
}

// Voices brought in by unison take over voice 0's note and envelope state before their first
// sample, and their gains rise from 0 with the 10 ms smoother.
TEST(EngineUnison, JoiningVoicesStartFromVoiceZero)
{
    Engine e;
    e.prepare(48000.0, 64);
    e.set(idx("porta"), 0.3);
    e.noteOn(50, 100);
    renderIn(e, 640, 64);
    e.noteOn(62, 100); // voice 0 glides; voices 1..7 were never rendered
    renderIn(e, 640, 64);
    ASSERT_EQ(e.voice(1)->env1.level, 0.0);
    ASSERT_GT(e.voice(0)->env1.level, 0.5);

    setUnison(e, 4);
    renderIn(e, 64, 64);
    const Voice& v0 = *e.voice(0);
    for (int k = 1; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        const Voice& v = *e.voice(k);
        EXPECT_EQ(v.env1.level, v0.env1.level);
        EXPECT_EQ(v.env2.level, v0.env2.level);
        EXPECT_EQ(v.glideElapsed, v0.glideElapsed);
        EXPECT_EQ(v.target, v0.target);
        EXPECT_EQ(v.lfo.lfoPhase, v0.lfo.lfoPhase);
        EXPECT_NE(v.osc.phase1, v0.osc.phase1); // their own oscillators
    }
    EXPECT_EQ(e.voice(4)->env1.level, 0.0); // beyond the unison count: not rendered

    // Gains after one 64-sample sub-block, moving toward the targets with 1 - e^(-1 / (0.01 rate)).
    const double coef = 1.0 - std::exp(-1.0 / (0.01 * 48000.0));
    const double keep = std::pow(1.0 - coef, 64.0);
    const double spread = e.valueOf("uni_spread");
    for (int k = 0; k < 4; ++k)
    {
        const double f = k / 3.0 - 0.5;
        const double theta = (2.0 * f * spread + 1.0) * kPi / 4.0;
        const double tl = std::cos(theta) * std::sqrt(0.5), tr = std::sin(theta) * std::sqrt(0.5);
        const double from = k == 0 ? 1.0 : 0.0;
        EXPECT_NEAR(e.gainLeft(k), tl + (from - tl) * keep, 1e-12) << k;
        EXPECT_NEAR(e.gainRight(k), tr + (from - tr) * keep, 1e-12) << k;
    }
}

// ---- Poly release tails ----

// Voice output silent (master volume 0), so the count starts at the release: the slot is given up
// once its output has stayed below 1e-6 for more than 0.25 s, then fades and is no longer rendered.
TEST(EnginePoly, ReleasedSilentVoiceStopsAfterAQuarterSecond)
{
    Engine e;
    e.prepare(48000.0, 256);
    setPoly(e, 2);
    e.set(idx("vol_master"), 0.0);
    e.noteOn(60, 100);
    renderIn(e, 48000, 256); // held and silent for a second: still active
    EXPECT_TRUE(e.slot(0).active);
    e.noteOff(60);
    int samples = 0;
    while (e.slot(0).active && samples < 48000)
    {
        renderIn(e, 1, 1);
        ++samples;
    }
    EXPECT_EQ(samples, static_cast<int>(0.25 * 48000.0) + 1);

    // Gains fade out with the smoother, then the voice is not rendered any more.
    int fade = 0;
    while (e.gainLeft(0) != 0.0 && fade < 48000)
    {
        renderIn(e, 1, 1);
        ++fade;
    }
    EXPECT_GT(fade, 0);
    EXPECT_LT(fade, static_cast<int>(0.01 * 48000.0 * std::log(1e4)) + 2);
    const auto seed = e.voice(0)->osc.noiseSeed;
    const double phase = e.voice(0)->lfo.lfoPhase;
    renderIn(e, 4800, 256);
    EXPECT_EQ(e.voice(0)->osc.noiseSeed, seed);
    EXPECT_EQ(e.voice(0)->lfo.lfoPhase, phase);

    // The slot's next note starts at full gain at once.
    e.noteOn(64, 100);
    int k = 0;
    while (k < Engine::kNumVoices && e.slot(k).note != 64) ++k;
    ASSERT_LT(k, 2);
    EXPECT_EQ(e.gainLeft(k), 1.0);
    EXPECT_EQ(e.gainRight(k), 1.0);
}

TEST(EnginePoly, HeldAndSustainedNotesStayActive)
{
    Engine e;
    e.prepare(48000.0, 256);
    setPoly(e, 4);
    e.set(idx("vol_master"), 0.0);
    e.noteOn(60, 100); // held
    e.sustain(true);
    e.noteOn(62, 100);
    e.noteOff(62); // sustained by the pedal
    renderIn(e, 96000, 256);
    EXPECT_TRUE(e.slot(0).active);
    EXPECT_TRUE(e.slot(1).active);
    e.sustain(false);
    renderIn(e, 12032, 256);
    EXPECT_TRUE(e.slot(0).active);
    EXPECT_FALSE(e.slot(1).active);
}

// With sound: the quarter second is counted only once the release has died away.
TEST(EnginePoly, SoundingReleaseIsKeptUntilSilent)
{
    Engine e;
    e.prepare(48000.0, 256);
    setPoly(e, 2);
    e.set(idx("env1_d"), 0.1); // about a second of release
    e.noteOn(60, 100);
    renderIn(e, 4800, 256);
    e.noteOff(60);
    int samples = 0;
    float lastLoud = 0.0f;
    while (e.slot(0).active && samples < 10 * 48000)
    {
        const Stereo out = renderIn(e, 256, 256);
        samples += 256;
        if (peak(out.l) > 1e-3f) lastLoud = static_cast<float>(samples);
    }
    EXPECT_FALSE(e.slot(0).active);
    EXPECT_GT(lastLoud, 0.0f);
    EXPECT_GT(samples - static_cast<int>(lastLoud), 12000);
}

// ---- Mono and unison idle sleep ----

// Output silent (master volume 0) and short releases, so the count starts when every envelope has
// closed after the key went up: a quarter second later the voices are no longer rendered (their
// noise generator stops), they keep their state as it stood, and the next note resumes from it.
TEST(EngineIdle, SilentMonoAndUnisonVoicesSleepAndResumeFromTheirState)
{
    for (const int unison : {1, 3})
    {
        SCOPED_TRACE(unison);
        Engine e;
        e.prepare(48000.0, 256);
        setUnison(e, unison);
        e.set(idx("vol_master"), 0.0);
        e.set(idx("env1_d"), 0.0);
        e.set(idx("env2_d"), 0.0);
        e.noteOn(60, 100);
        renderIn(e, 4800, 256);
        e.noteOff(60);
        int open = 0;
        while (!e.voice(0)->idle() && open < 48000)
        {
            renderIn(e, 1, 1);
            ++open;
        }
        ASSERT_LT(open, 48000);
        int samples = 0;
        for (auto seed = e.voice(0)->osc.noiseSeed; samples < 48000; seed = e.voice(0)->osc.noiseSeed)
        {
            renderIn(e, 1, 1);
            ++samples;
            if (e.voice(0)->osc.noiseSeed == seed) break;
        }
        // More than a quarter second counted (as for a poly slot), then the first call not rendered.
        EXPECT_EQ(samples, static_cast<int>(0.25 * 48000.0) + 2);

        std::vector<Voice> twins;
        for (int k = 0; k < unison; ++k) twins.push_back(*e.voice(k));
        renderIn(e, 24000, 256);
        e.noteOn(64, 100);
        renderIn(e, 256, 256);
        std::vector<float> l(256), r(256);
        for (int k = 0; k < unison; ++k)
        {
            Voice& twin = twins[static_cast<std::size_t>(k)];
            twin.noteOn(64, 100);
            twin.process(l.data(), r.data(), 256);
            const Voice& v = *e.voice(k);
            EXPECT_EQ(v.osc.noiseSeed, twin.osc.noiseSeed) << k;
            EXPECT_EQ(v.osc.phase1, twin.osc.phase1) << k;
            EXPECT_EQ(v.lfo.lfoPhase, twin.lfo.lfoPhase) << k;
            EXPECT_EQ(v.env1.level, twin.env1.level) << k;
        }
    }
}

// Silence into a chain at rest skips the chain, and the sound after it is the same to the bit as with
// every stage run: in each chorus mode, with a mode change during the silence (the chorus fades and
// its line refills), for a sleeping mono voice and an empty poly engine. With the echo on the chain
// never rests.
TEST(EngineIdle, ASilentChainAtRestSoundsAsIfItHadRun)
{
    struct Case
    {
        int chorus;
        bool poly, echo;
    };
    const Case cases[] = {{0, false, false}, {1, false, false}, {2, true, false},
                          {3, false, false}, {3, true, false},  {1, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "chorus " << c.chorus << " poly " << c.poly << " echo " << c.echo);
        Engine resting, running;
        running.chainRests = false;
        for (Engine* e : {&resting, &running})
        {
            e->prepare(48000.0, 256);
            if (c.poly) setPoly(*e, 4);
            e->set(idx("env1_d"), 0.0);
            e->set(idx("env2_d"), 0.0);
            e->set(idx("chorus"), c.chorus / 3.0);
            e->set(idx("dly_on"), c.echo ? 1.0 : 0.0);
        }
        int rested = 0;
        bool same = true;
        float loud = 0.0f;
        for (int block = 0; block < 1300; ++block)
        {
            for (Engine* e : {&resting, &running})
            {
                if (block == 0 || block == 1200) e->noteOn(block == 0 ? 48 : 55, 100);
                if (block == 40 || block == 1240) e->noteOff(block == 40 ? 48 : 55);
                if (block == 800) e->set(idx("chorus"), ((c.chorus + 1) % 4) / 3.0);
            }
            // Blocks of 255 move the sub-block edges against the chorus line.
            const Stereo a = renderIn(resting, 255, 255), b = renderIn(running, 255, 255);
            same = same && std::memcmp(a.l.data(), b.l.data(), 255 * sizeof(float)) == 0 &&
                   std::memcmp(a.r.data(), b.r.data(), 255 * sizeof(float)) == 0;
            rested += resting.chainRested() ? 1 : 0;
            EXPECT_FALSE(running.chainRested());
            if (block >= 1200) loud = std::max(loud, peak(a.l));
        }
        EXPECT_TRUE(same);
        EXPECT_GT(loud, 0.01f);
        if (c.echo)
            EXPECT_EQ(rested, 0);
        else
            EXPECT_GT(rested, 500); // the silence after the blocker's tail, on both sides of the mode change
    }
}

// A key held or kept by the pedal keeps a silent voice running, however long it is silent.
TEST(EngineIdle, HeldOrSustainedSilentVoiceKeepsRunning)
{
    for (const bool pedal : {false, true})
    {
        SCOPED_TRACE(pedal);
        Engine e;
        e.prepare(48000.0, 256);
        e.set(idx("vol_master"), 0.0);
        e.sustain(pedal);
        e.noteOn(60, 100);
        if (pedal) e.noteOff(60);
        renderIn(e, 48000, 256);
        const auto seed = e.voice(0)->osc.noiseSeed;
        renderIn(e, 256, 256);
        EXPECT_NE(e.voice(0)->osc.noiseSeed, seed);
    }
}

// ---- Oversampling switch ----

// The factor follows the quality setting only after 20 ms with no key, no pedal and no sound.
// Rendered one sample per call so the switch point is seen exactly.
TEST(EngineOversampling, SwitchesOnlyAfterTwentyQuietMilliseconds)
{
    struct Case
    {
        double rate;
        bool highStart;
        int from, to;
    };
    const Case cases[] = {
        {96000.0, false, 1, 2}, {96000.0, true, 2, 1}, {88200.0, false, 1, 2}, {48000.0, true, 2, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " hq " << c.highStart);
        Engine e;
        e.highQuality = c.highStart;
        e.prepare(c.rate, 64);
        e.set(idx("vol_master"), 0.0); // silent throughout: only keys and pedal hold the switch back
        ASSERT_EQ(e.voice(0)->oversampling, c.from);
        const int quiet = static_cast<int>(0.02 * c.rate);

        e.noteOn(60, 100);
        e.highQuality = !c.highStart;
        renderIn(e, 3 * quiet, 1);
        for (int k = 0; k < Engine::kNumVoices; ++k)
        {
            EXPECT_EQ(e.voice(k)->oversampling, c.from) << "key held";
            EXPECT_EQ(e.voice(k)->fast, c.highStart) << "fast follows at once";
        }
        e.sustain(true);
        e.noteOff(60);
        renderIn(e, 3 * quiet, 1);
        EXPECT_EQ(e.voice(0)->oversampling, c.from) << "note sustained";
        e.sustain(false);

        int samples = 0;
        while (e.voice(0)->oversampling == c.from && samples < 10 * quiet)
        {
            renderIn(e, 1, 1);
            ++samples;
        }
        if (c.from == c.to)
        {
            EXPECT_EQ(samples, 10 * quiet);
            continue;
        }
        EXPECT_EQ(samples, quiet);
        for (int k = 0; k < Engine::kNumVoices; ++k)
        {
            EXPECT_EQ(e.voice(k)->oversampling, c.to);
            EXPECT_EQ(e.voice(k)->innerRate, c.rate * c.to);
        }

        // Back again: the pedal alone, with no note, also holds it.
        e.highQuality = c.highStart;
        e.sustain(true);
        renderIn(e, 3 * quiet, 1);
        EXPECT_EQ(e.voice(0)->oversampling, c.to) << "pedal down";
        e.sustain(false);
        renderIn(e, quiet - 1, 1);
        EXPECT_EQ(e.voice(0)->oversampling, c.to);
        renderIn(e, 1, 1);
        EXPECT_EQ(e.voice(0)->oversampling, c.from);
    }
}

TEST(EngineOversampling, SoundHoldsTheSwitch)
{
    Engine e;
    e.prepare(96000.0, 64);
    e.set(idx("env1_d"), 1.0); // a release of many seconds
    e.noteOn(57, 100);
    renderIn(e, 9600, 64);
    e.noteOff(57);
    e.highQuality = true;
    const Stereo tail = renderIn(e, 48000, 64);
    EXPECT_GT(peak(std::vector<float>(tail.l.end() - 4800, tail.l.end())), 0.01f);
    EXPECT_EQ(e.voice(0)->oversampling, 1);
    // Silence the voice (the volume smoother settles within 0.2 s): the switch follows.
    e.set(idx("vol_master"), 0.0);
    renderIn(e, 48000, 64);
    EXPECT_EQ(e.voice(0)->oversampling, 2);
}

// ---- Output chain pieces on plain buffers ----

TEST(EngineLimiter, FullScaleSquareIsCeiledAtOnceAndReleasesWith150ms)
{
    constexpr double rate = 48000.0;
    Engine e;
    e.prepare(rate, 512);
    // Full-scale square, right channel at half: both take the same gain.
    std::vector<float> l(4800), r(4800);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        l[i] = (i / 48) % 2 == 0 ? 1.0f : -1.0f;
        r[i] = 0.5f * l[i];
    }
    e.limit(l.data(), r.data(), static_cast<int>(l.size()));
    const auto ceiling = static_cast<float>(kCeiling);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ(std::abs(l[i]), ceiling) << i; // from the very first sample
        ASSERT_EQ(std::abs(r[i]), static_cast<float>(0.5 * kCeiling)) << i;
    }

    // Then a quiet constant: the gain recovers exponentially until the envelope is under the ceiling.
    std::vector<float> ql(48000, 0.25f), qr(48000, 0.25f);
    e.limit(ql.data(), qr.data(), 48000);
    auto gainAt = [&](std::size_t k) { return static_cast<double>(ql[k]) / 0.25; };
    const double tau = (700.0 - 100.0) / rate / std::log(gainAt(700) / gainAt(100));
    EXPECT_NEAR(tau, 0.15, 0.15 * 1e-4);
    EXPECT_NEAR(gainAt(0), kCeiling / std::exp(-1.0 / (0.15 * rate)), 1e-6);
    // The envelope, 1 * e^(-t / 0.15), reaches the ceiling after 0.15 ln(1 / ceiling) s.
    const auto free = static_cast<std::size_t>(std::ceil(0.15 * rate * std::log(1.0 / kCeiling)));
    EXPECT_LT(ql[free - 2], 0.25f);
    EXPECT_EQ(ql[free + 1], 0.25f);
    EXPECT_EQ(ql.back(), 0.25f);
}

TEST(EngineLimiter, NeverAboveTheCeiling)
{
    Engine e;
    e.prepare(44100.0, 256);
    std::vector<float> l(20000), r(20000);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double u = static_cast<double>(seed >> 8) / 16777216.0;
        const double amp = i < 10000 ? 3.5 : 0.8 + 0.2 * std::sin(static_cast<double>(i) * 0.001);
        l[i] = static_cast<float>(amp * (2.0 * u - 1.0));
        r[i] = static_cast<float>(-amp * u);
    }
    const float inPeak = std::max(peak(l), peak(r));
    e.limit(l.data(), r.data(), 20000);
    ASSERT_GT(inPeak, 3.0f);
    EXPECT_LE(std::max(peak(l), peak(r)), static_cast<float>(kCeiling));
}

TEST(EngineDcBlocker, StepDecaysWithTheFiveHertzTimeConstant)
{
    constexpr double rate = 48000.0;
    Engine e;
    e.prepare(rate, 256);
    std::vector<float> l(96000, 1.0f), r(96000, 0.0f);
    e.dcBlock(l.data(), r.data(), 96000);
    EXPECT_EQ(l[0], 1.0f);
    std::size_t k = 0;
    while (l[k] > std::exp(-1.0)) ++k;
    EXPECT_NEAR(static_cast<double>(k) / rate, 1.0 / (2.0 * kPi * 5.0), 2.0 / rate);
    EXPECT_LT(std::abs(l.back()), 1e-20f);
    EXPECT_EQ(peak(r), 0.0f); // the channels are separate
}

TEST(EngineDcBlocker, FirstOrderHighPassResponse)
{
    constexpr double rate = 48000.0;
    for (const double f : {0.5, 2.0, 5.0, 20.0, 100.0, 1000.0})
    {
        Engine e;
        e.prepare(rate, 256);
        const auto settle = static_cast<std::size_t>(rate); // 1 s: 30 time constants
        const auto period = static_cast<std::size_t>(rate / f);
        const std::size_t n = settle + 2 * period;
        std::vector<float> l(n), r(n);
        for (std::size_t i = 0; i < n; ++i)
            l[i] = r[i] =
                static_cast<float>(0.5 + 0.5 * std::sin(2.0 * kPi * f * static_cast<double>(i) / rate));
        // In blocks, as the renderer calls it.
        for (std::size_t pos = 0; pos < n; pos += 256)
            e.dcBlock(l.data() + pos, r.data() + pos, static_cast<int>(std::min<std::size_t>(256, n - pos)));
        float hi = -1.0f, lo = 1.0f;
        for (std::size_t i = settle; i < n; ++i)
        {
            hi = std::max(hi, l[i]);
            lo = std::min(lo, l[i]);
        }
        const double gain = (hi - lo) / 1.0;   // input swing is 1
        const double offset = 0.5 * (hi + lo); // DC left over
        EXPECT_NEAR(gain, f / std::sqrt(f * f + 25.0), 2e-3) << f;
        EXPECT_NEAR(offset, 0.0, 2e-3) << f;
    }
}

// ---- No allocation after prepare ----

TEST(EngineRenderAlloc, RenderPathAllocatesNothing)
{
    Engine e;
    e.prepare(96000.0, 128);
    const int uni = idx("uni_voices"), poly = idx("poly_mode"), chorus = idx("chorus"), dly = idx("dly_on"),
              vol = idx("vol_master"), character = idx("character");
    std::vector<float> l(1000), r(1000);

    zarnik_test::AllocWindow window;
    e.set(chorus, 1.0);
    e.set(dly, 1.0);
    e.set(character, 0.5);
    e.noteOn(60, 100);
    e.render(l.data(), r.data(), 1000); // mono, longer than the scratch buffers
    e.set(uni, 1.0);
    e.pitchBend(12000);
    e.aftertouch(60);
    e.render(l.data(), r.data(), 1000); // unison joins and gain moves
    e.noteOn(64, 90);
    e.noteOff(60);
    e.render(l.data(), r.data(), 777);
    e.set(poly, 1.0);
    for (int n : {60, 62, 64, 65, 67, 69, 71, 72, 74, 76}) e.noteOn(n, 100); // stealing
    e.sustain(true);
    for (int n : {60, 62, 64, 65, 67, 69, 71, 72, 74, 76}) e.noteOff(n);
    e.render(l.data(), r.data(), 1000);
    e.sustain(false);
    e.set(vol, 0.0);
    e.highQuality = true; // the factor switches once silent
    for (int i = 0; i < 60; ++i) e.render(l.data(), r.data(), 1000);
    e.allNotesOff();
    const std::size_t count = window.close();
    EXPECT_EQ(e.voice(0)->oversampling, 2);
    EXPECT_EQ(count, 0u);
}

} // namespace

TEST(EngineRenderGuards, ANonFiniteVoiceStateNeverReachesTheOutputAndTheVoiceRecovers)
{
    // A mono voice alone, the second voice of a poly group of four and the sixth of eight (their
    // filters run in lanes; eight form one group where the lanes are eight wide).
    struct Case
    {
        int voices, hit; // 1: mono
    };
    for (const Case k : {Case{1, 0}, Case{4, 1}, Case{8, 5}})
    {
        SCOPED_TRACE(testing::Message() << k.voices << " voices");
        zarnik::Engine engine;
        engine.prepare(48000.0, 256);
        engine.set(zarnik::Engine::indexOf("character"), 0.6);
        if (k.voices > 1) setPoly(engine, k.voices);
        const std::array<int, 8> notes{57, 60, 64, 67, 69, 72, 76, 79};
        for (int j = 0; j < std::max(k.voices, 4); ++j)
            engine.noteOn(notes[static_cast<std::size_t>(j)], 100);
        std::vector<float> l(256), r(256);
        for (int b = 0; b < 20; ++b) engine.render(l.data(), r.data(), 256);

        // Poison the running filters, as a numerical fault would.
        Voice& hit = *engine.voice(k.hit);
        hit.nova.s1 = std::numeric_limits<double>::quiet_NaN();
        hit.ladder.s2 = std::numeric_limits<double>::infinity();
        float loudest = 0.0f;
        for (int b = 0; b < 40; ++b)
        {
            engine.render(l.data(), r.data(), 256);
            for (int i = 0; i < 256; ++i)
            {
                ASSERT_TRUE(std::isfinite(l[static_cast<std::size_t>(i)]) &&
                            std::isfinite(r[static_cast<std::size_t>(i)]))
                    << "block " << b;
                if (b >= 20) loudest = std::max(loudest, std::abs(l[static_cast<std::size_t>(i)]));
            }
        }
        EXPECT_GT(loudest, 0.01f) << "the voice sounds again";
        // The voice itself starts again: its filter holds numbers, not the fault.
        EXPECT_TRUE(std::isfinite(hit.nova.s1) && std::isfinite(hit.nova.bqY1) &&
                    std::isfinite(hit.ladder.s2));
    }
}
