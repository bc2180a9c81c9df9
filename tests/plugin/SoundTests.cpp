// What a musician hears, rendered through the real processor: every macro changes the sound, the
// starting points have their character, output stays finite and under the limiter's ceiling, and
// rendering is deterministic.

#include "Harness.h"

#include "cli/OfflineRender.h"
#include "model/Macros.h"
#include "model/StartingPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using zarnik_test::Harness;
using zarnik_test::off;
using zarnik_test::on;
using zarnik_test::peak;

namespace
{
// The tests compare peaks against this plus 1e-6, so a float sample that lands exactly on the
// ceiling still passes.
constexpr double kCeiling = 0.8912509381337456; // -1 dBFS

// The first five seconds of the demo phrase (bass line, first chord) through a fresh processor.
juce::AudioBuffer<float> renderDemo(const std::map<std::string, float>& params, int start = -1,
                                    double seconds = 5.0)
{
    // A new processor for each call means no state carries from one render to the next, so two
    // renders with the same map can be compared sample by sample.
    ZarnikProcessor processor;
    if (start >= 0) zarnik_render::applyStart(processor, start);
    // Runs after applyStart, so each entry in the map is the last value written to its parameter
    // before prepare. Values are normalised 0..1.
    for (const auto& [id, value] : params) processor.apvts.getParameter(id)->setValueNotifyingHost(value);
    const zarnik_render::Settings settings;
    zarnik_render::prepare(processor, settings);
    // At a rate of 48000, for example, the default five seconds give 240000 frames.
    const auto frames = static_cast<juce::int64>(seconds * settings.sampleRate);
    return zarnik_render::render(processor, zarnik_render::demoPhrase(), frames, settings).audio;
}

// Averages the squares over every channel between from and to (exclusive); to = -1 means the end
// of the buffer. The max(…, 1) keeps an empty range from dividing by zero, which gives 0.
double rms(const juce::AudioBuffer<float>& b, int from = 0, int to = -1)
{
    if (to < 0) to = b.getNumSamples();
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i) sum += static_cast<double>(b.getSample(ch, i)) * b.getSample(ch, i);
    return std::sqrt(sum / (b.getNumChannels() * std::max(to - from, 1)));
}

// Takes the RMS of the sample-by-sample difference, normalised the same way as rms. It reads b at
// a's sizes, so both buffers must come from renders of equal length.
double differenceRms(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const double d = static_cast<double>(a.getSample(ch, i)) - b.getSample(ch, i);
            sum += d * d;
        }
    return std::sqrt(sum / (a.getNumChannels() * a.getNumSamples()));
}

// Stops at the first NaN or infinity on any channel.
bool allFinite(const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite(b.getSample(ch, i))) return false;
    return true;
}
} // namespace

// For each case, the base map is rendered alone and again with the macro set. The RMS of the
// difference must exceed 2% of the base's RMS, which is about -34 dB. Any change in the sound
// counts, not only louder output.
TEST(Sound, EveryMacroAudiblyChangesTheDemo)
{
    struct Case
    {
        const char* id;
        float value;
        // Left empty when the macro's own value is enough to move the sound.
        std::map<std::string, float> base; // what the macro needs to act on ("Tight" needs Growl)
    };
    const Case cases[] = {
        {"wave", 0.8f, {}},
        {"detune", 0.9f, {}},
        {"sub", 0.0f, {}},
        {"cutoff", 0.8f, {}},
        {"reso", 0.8f, {}},
        {"env", 0.0f, {}},
        {"character", 1.0f, {}},
        {"growl", 0.7f, {}},
        {"tight", 1.0f, {{"growl", 0.8f}}},
        {"attack", 0.5f, {}},
        {"decay", 0.8f, {}},
        {"sustain", 0.9f, {}},
        {"fdecay", 0.0f, {}},
        {"release", 0.7f, {}},
        {"glide", 0.6f, {}},
        {"space", 0.9f, {}},
        {"motion", 1.0f, {}},
        {"fold", 0.6f, {}},
        {"sync", 0.6f, {}},
        {"noise", 0.8f, {}},
        {"fm", 0.6f, {}},
        {"volume", 0.3f, {}},
        {"mode", 1.0f, {}},
        {"punch", 0.0f, {}},
        {"vca", 1.0f, {}},
        {"sub_oct", 1.0f, {}},
        {"gtype", 1.0f, {{"growl", 0.7f}}},
        {"legato", 1.0f, {{"punch", 0.0f}}}, // chord keys arrive together: Nova envelopes retrigger
        {"ftype", 1.0f, {{"character", 0.0f}}},
    };
    // The table must have exactly one case per macro, so a macro added without a case stops the
    // test here.
    ASSERT_EQ(std::size(cases), zarnik::macros().size());
    for (const auto& c : cases)
    {
        const auto base = renderDemo(c.base);
        auto changed = c.base;
        changed[c.id] = c.value;
        const auto moved = renderDemo(changed);
        // The 1e-9 floor keeps a silent base render from dividing by zero. A ratio of 0.01 is
        // reported as -40 dB.
        const double ratio = differenceRms(base, moved) / std::max(rms(base), 1e-9);
        EXPECT_GT(ratio, 0.02) << c.id << " barely changes the sound (difference " << 20 * std::log10(ratio)
                               << " dB)";
        EXPECT_TRUE(allFinite(moved)) << c.id;
        EXPECT_LE(peak(moved, 0, 0, moved.getNumSamples()), kCeiling + 1e-6) << c.id;
    }
}

// Each of the three starting points renders ten seconds of the demo. The output must be finite,
// stay under the ceiling on both channels and have an RMS above 1e-3 (-60 dB).
TEST(Sound, StartingPointsHaveTheirCharacter)
{
    for (int start = 0; start < 3; ++start)
    {
        const auto out = renderDemo({}, start, 10.0);
        EXPECT_TRUE(allFinite(out)) << start;
        EXPECT_LE(std::max(peak(out, 0, 0, out.getNumSamples()), peak(out, 1, 0, out.getNumSamples())),
                  kCeiling + 1e-6);
        EXPECT_GT(rms(out), 1e-3) << start;
    }

    // BASS is mono: a chord's keys sound as one voice. PAD is poly: the chord takes three voices.
    for (int start : {0, 1})
    {
        Harness h;
        zarnik_render::applyStart(h.proc(), start);
        h.prepare();
        // All three note-ons arrive at the same sample offset, as the keys of a chord do.
        h.render({on(0, 60), on(0, 64), on(0, 67)}, 24000);
        const auto& engine = h.proc().engine;
        int sounding = 0, playingSlots = 0;
        for (int k = 0; k < zarnik::Engine::kNumVoices; ++k)
        {
            // A voice counts as sounding when its left gain is nonzero. The test expects start 0
            // to have one sounding voice and no slot holding a note, and start 1 to have three of
            // each.
            sounding += engine.gainLeft(k) != 0.0 ? 1 : 0;
            playingSlots += engine.slot(k).note >= 0 ? 1 : 0;
        }
        EXPECT_EQ(sounding, start == 0 ? 1 : 3) << zarnik::starts()[static_cast<std::size_t>(start)].name;
        EXPECT_EQ(playingSlots, start == 0 ? 0 : 3);
    }

    // LEAD has an echo: after a short note the tail keeps ringing where the dry sound has died.
    auto tail = [](std::map<std::string, float> params)
    {
        Harness h;
        zarnik_render::applyStart(h.proc(), 2);
        for (const auto& [id, v] : params) h.set(id.c_str(), v);
        h.prepare();
        const auto out = h.render({on(0, 69), off(4800, 69)}, 48000 * 2);
        return rms(out, 48000, 96000);
    };
    // With its default space the tail must be more than ten times (20 dB) louder than with space
    // at 0.
    EXPECT_GT(tail({}), 10.0 * tail({{"space", 0.0f}}));
}

TEST(Sound, RenderingIsDeterministic)
{
    for (int start = 0; start < 3; ++start)
    {
        // Both renders use the same parameters and start. ASSERT_EQ stops at the first sample that
        // is not bit-identical, on either of the two channels.
        const auto a = renderDemo({{"noise", 0.5f}, {"motion", 0.7f}}, start, 3.0);
        const auto b = renderDemo({{"noise", 0.5f}, {"motion", 0.7f}}, start, 3.0);
        ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ(a.getSample(ch, i), b.getSample(ch, i)) << "start " << start << " sample " << i;
    }
}

TEST(Sound, ExtremeSettingsStayFiniteAndUnderTheCeiling)
{
    // Each map pushes several macros to their limits together. The RMS floor of 1e-4 (-80 dB)
    // fails the test if the safeguards silence the output.
    const std::map<std::string, float> extremes[] = {
        {{"reso", 1.0f},
         {"character", 1.0f},
         {"growl", 1.0f},
         {"cutoff", 1.0f},
         {"fold", 1.0f},
         {"volume", 1.0f}},
        {{"reso", 1.0f},
         {"character", 1.0f},
         {"growl", 1.0f},
         {"gtype", 1.0f},
         {"cutoff", 0.0f},
         {"fm", 1.0f}},
        {{"mode", 0.5f},
         {"detune", 1.0f},
         {"space", 1.0f},
         {"sync", 1.0f},
         {"noise", 1.0f},
         {"volume", 1.0f}},
    };
    for (const auto& params : extremes)
    {
        const auto out = renderDemo(params, -1, 4.0);
        EXPECT_TRUE(allFinite(out));
        EXPECT_LE(peak(out, 0, 0, out.getNumSamples()), kCeiling + 1e-6);
        EXPECT_GT(rms(out), 1e-4);
    }
}
