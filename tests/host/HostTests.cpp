// The built plug-ins as a host sees them: JUCE's own VST3 and LV2 hosting loads the bundles from
// the build tree, instantiates them, plays a note and round-trips the state.

#include "support/JuceTestMain.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
struct Loaded
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

Loaded load(juce::AudioPluginFormat& format, const juce::String& fileOrId)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, fileOrId);
    Loaded result;
    if (found.isEmpty())
    {
        result.error = "no plug-in found in " + fileOrId;
        return result;
    }
    result.instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, result.error);
    return result;
}

// JUCE's LV2 host looks plug-ins up by URI in ~/.lv2 only, so the built bundle goes into the
// temporary home these tests run in (once per test program).
bool installLv2InTestHome()
{
    const juce::File bundle(ZARNIK_LV2_BUNDLE);
    const auto target =
        juce::File(zarnik_test::testHome()).getChildFile(".lv2").getChildFile(bundle.getFileName());
    if (target.isDirectory()) return true;
    return target.getParentDirectory().createDirectory().wasOk() && bundle.copyDirectoryTo(target);
}

juce::AudioProcessorParameter* findByName(juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(64) == name) return param;
    return nullptr;
}

// Plays a note for half a second and returns the peak; -1 if a sample was not finite.
float playNote(juce::AudioProcessor& p)
{
    p.setPlayConfigDetails(0, 2, 48000.0, 512);
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int block = 0; block < 48; ++block)
    {
        midi.clear();
        if (block == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 57, static_cast<juce::uint8>(100)), 10);
        if (block == 40) midi.addEvent(juce::MidiMessage::noteOff(1, 57), 0);
        buffer.clear();
        p.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const float x = buffer.getSample(ch, i);
                if (!std::isfinite(x)) return -1.0f;
                peak = std::max(peak, std::abs(x));
            }
    }
    p.releaseResources();
    return peak;
}

// checkHostedValues: whether the host's own parameter objects follow a state restore at once (JUCE's
// LV2 hosting only learns the plug-in's values from later messages, so it is checked through the
// plug-in's saved state instead).
void checkPlugin(juce::AudioPluginFormat& format, const juce::String& fileOrId, bool checkHostedValues)
{
    auto loaded = load(format, fileOrId);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    EXPECT_EQ(plugin.getName(), "Zarnik");
    EXPECT_TRUE(plugin.acceptsMidi());
    EXPECT_EQ(plugin.getTotalNumInputChannels(), 0);
    EXPECT_EQ(plugin.getTotalNumOutputChannels(), 2);

    auto* cutoff = findByName(plugin, "Cutoff");
    auto* mode = findByName(plugin, "Mode");
    ASSERT_NE(cutoff, nullptr);
    ASSERT_NE(mode, nullptr);
    EXPECT_NEAR(cutoff->getValue(), 0.45f, 1e-4f);

    const float peak = playNote(plugin);
    EXPECT_GT(peak, 0.01f) << "a note is heard";
    EXPECT_LE(peak, 0.8913f) << "and stays under the limiter's ceiling";

    // State: a second instance restored from the first's state has the same settings.
    cutoff->setValueNotifyingHost(0.8f);
    mode->setValueNotifyingHost(1.0f);
    playNote(plugin); // the changes travel to the plug-in with its next blocks
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    EXPECT_GT(state.getSize(), 100u);

    auto second = load(format, fileOrId);
    ASSERT_NE(second.instance, nullptr) << second.error;
    second.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    juce::MemoryBlock restored;
    second.instance->getStateInformation(restored);
    EXPECT_EQ(restored, state) << "the restored instance saves the same state";
    EXPECT_GT(playNote(*second.instance), 0.01f);
    if (checkHostedValues)
    {
        EXPECT_NEAR(findByName(*second.instance, "Cutoff")->getValue(), 0.8f, 1e-4f);
        EXPECT_NEAR(findByName(*second.instance, "Mode")->getValue(), 1.0f, 1e-4f);
    }

    // And a default instance saves something else, so the comparison above means something.
    auto fresh = load(format, fileOrId);
    ASSERT_NE(fresh.instance, nullptr);
    juce::MemoryBlock defaults;
    fresh.instance->getStateInformation(defaults);
    EXPECT_NE(defaults, state);
}

} // namespace

TEST(Hosts, Vst3BundleLoadsPlaysAndKeepsItsState)
{
    juce::VST3PluginFormat format;
    checkPlugin(format, ZARNIK_VST3_BUNDLE, true);
}

TEST(Hosts, Lv2BundleLoadsPlaysAndKeepsItsState)
{
    ASSERT_TRUE(installLv2InTestHome());
    juce::LV2PluginFormat format;
    checkPlugin(format, ZARNIK_LV2_URI, false);
}

TEST(Hosts, Vst3EditorOpensAtThePanelsShapeAndClosesWhileAudioRuns)
{
    juce::VST3PluginFormat format;
    auto loaded = load(format, ZARNIK_VST3_BUNDLE);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    ASSERT_TRUE(plugin.hasEditor());
    plugin.setPlayConfigDetails(0, 2, 48000.0, 256);
    plugin.prepareToPlay(48000.0, 256);

    std::atomic<bool> stop{false};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            for (int n = 0; !stop.load(); ++n)
            {
                midi.clear();
                if (n % 16 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
                if (n % 16 == 8) midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
                plugin.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite(buffer.getSample(ch, i))) finite = false;
            }
        });

    for (int round = 0; round < 4; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        const int w = editor->getWidth(), h = editor->getHeight();
        EXPECT_GE(w, 930) << round;
        EXPECT_LE(w, 3720) << round;
        EXPECT_NEAR(static_cast<double>(w) / h, 1860.0 / 428.0, 0.05) << "the panel's shape";
        editor.reset();
    }
    stop = true;
    audio.join();
    plugin.releaseResources();
    EXPECT_TRUE(finite.load());
}

// A host restoring a session reads the restored values back. The VST3 host sees them at once. JUCE's
// LV2 plug-ins publish their parameters as patch properties, not control ports, and an LV2 host
// learns property values only from the plug-in's output events, so through JUCE's LV2 hosting the
// restored values arrive with the first processed block (the plug-in has no way to send them
// before it runs).
TEST(Hosts, RestoredValuesReachTheHost)
{
    ASSERT_TRUE(installLv2InTestHome());
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    const std::pair<juce::AudioPluginFormat*, juce::String> formats[] = {{&vst3, ZARNIK_VST3_BUNDLE},
                                                                         {&lv2, ZARNIK_LV2_URI}};
    const std::pair<const char*, float> changed[] = {
        {"Accent", 0.9f}, {"Gate", 0.2f}, {"Cutoff", 0.7f}, {"Wave", 0.6f}};
    for (const auto& [format, id] : formats)
    {
        auto source = load(*format, id);
        ASSERT_NE(source.instance, nullptr) << source.error;
        for (const auto& [name, value] : changed)
            findByName(*source.instance, name)->setValueNotifyingHost(value);
        playNote(*source.instance);
        juce::MemoryBlock state;
        source.instance->getStateInformation(state);

        auto restored = load(*format, id);
        ASSERT_NE(restored.instance, nullptr) << restored.error;
        restored.instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        const bool immediate = format == &vst3;
        if (!immediate)
        {
            // One block, as a host runs after loading a session.
            restored.instance->setPlayConfigDetails(0, 2, 48000.0, 64);
            restored.instance->prepareToPlay(48000.0, 64);
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            restored.instance->processBlock(buffer, midi);
        }
        for (const auto& [name, value] : changed)
            EXPECT_NEAR(findByName(*restored.instance, name)->getValue(), value, 1e-3f)
                << format->getName() << " " << name;
    }
}

// What a validator does to an instrument through the host classes, on both built formats: other bus
// layouts refused, then every rate from 22.05 to 192 kHz with odd and large blocks, a 0-sample
// block, prepare twice and a note storm; the sound stays finite and under the ceiling.
TEST(Hosts, EveryRateAndBlockSizeThroughBothFormats)
{
    ASSERT_TRUE(installLv2InTestHome());
    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    const std::pair<juce::AudioPluginFormat*, juce::String> formats[] = {{&vst3, ZARNIK_VST3_BUNDLE},
                                                                         {&lv2, ZARNIK_LV2_URI}};
    const double rates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    const int sizes[] = {1, 7, 64, 512, 4096, 8192};
    for (const auto& [format, id] : formats)
    {
        auto loaded = load(*format, id);
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
        auto& plugin = *loaded.instance;

        auto layout = plugin.getBusesLayout();
        EXPECT_EQ(layout.getMainOutputChannels(), 2);
        auto mono = layout;
        mono.getChannelSet(false, 0) = juce::AudioChannelSet::mono();
        EXPECT_FALSE(plugin.checkBusesLayoutSupported(mono)) << format->getName();

        float peak = 0.0f;
        bool finite = true;
        int key = 0;
        for (const double rate : rates)
        {
            plugin.setPlayConfigDetails(0, 2, rate, 8192);
            plugin.prepareToPlay(rate, 8192);
            plugin.prepareToPlay(rate, 8192);
            juce::MidiBuffer midi;
            {
                juce::AudioBuffer<float> empty(2, 0);
                plugin.processBlock(empty, midi);
            }
            for (const int size : sizes)
            {
                juce::AudioBuffer<float> buffer(2, size);
                const int blocks = std::max(1, static_cast<int>(rate / 40.0) / size);
                for (int b = 0; b < blocks; ++b)
                {
                    midi.clear();
                    if (b % 3 == 0)
                        midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (key++ * 5) % 48, 0.9f), 0);
                    if (b % 3 == 2) midi.addEvent(juce::MidiMessage::allNotesOff(1), size - 1);
                    buffer.clear();
                    plugin.processBlock(buffer, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < size; ++i)
                        {
                            const float x = buffer.getSample(ch, i);
                            finite = finite && std::isfinite(x);
                            peak = std::max(peak, std::abs(x));
                        }
                }
            }
            plugin.releaseResources();
        }
        EXPECT_TRUE(finite) << format->getName();
        EXPECT_LE(peak, 0.8913f) << format->getName();
        EXPECT_GT(peak, 0.001f) << format->getName() << ": notes are heard";
    }
}
