#pragma once

// The host-facing audio processor: 37 host parameters, sample-accurate MIDI dispatch into the
// engine, the arpeggiator pass, the panic fade, the plug-in state and the quality flag.

#include "engine/Engine.h"
#include "processor/Arp.h"
#include "processor/MidiControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The process-wide quality flag, shared by every instance ("Quality.txt": "HIGH" or "LOW").
namespace zarnik_quality
{
extern std::atomic<bool> high;
const juce::File& fileRef();
bool flag(); // loads the file on its first call in the process, then returns `high`
// Sets the flag for every instance and writes "HIGH" or "LOW" into the file; false when the file
// could not be written (the flag is set either way).
bool store(bool highQuality);
} // namespace zarnik_quality

juce::AudioProcessorValueTreeState::ParameterLayout zarnikMakeLayout();

class ZarnikProcessor : public juce::AudioProcessor
{
public:
    struct Link
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float last = -1.0f;
    };

    ZarnikProcessor();
    ~ZarnikProcessor() override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Zarnik"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 12.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Init"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::MidiKeyboardState keyboardState;
    zarnik::Engine engine;
    juce::AudioProcessorValueTreeState apvts;

private:
    std::vector<Link> links;

public:
    std::vector<float> macroValues;

private:
    zarnik_arp::Arp arp;
    std::atomic<bool> fadeRequested{false};
    std::atomic<bool> noteSeen{false};
    double sampleRate = 44100.0;
    bool muting = false;
    float fadeGain = 1.0f;
    int silentSamples = 0;
    int mutedSamples = 0;
    std::vector<std::atomic<float>*> arpParams;
    bool arpWasOn = false;
    float lastAccent = -1.0f;

public:
    MidiControl midi;

    // Read access for the renderer and tests.
    const zarnik_arp::Arp& arpeggiator() const noexcept { return arp; }
    bool isMuting() const noexcept { return muting; }
    float outputFadeGain() const noexcept { return fadeGain; }

private:
    void pushParams();
    void engineSettings();
    float macroValue(int index) const;
    void playArpEvent(const zarnik_arp::Arp::Event& e);
    void dispatch(const juce::uint8* data, int size, bool arpOn);
    void outputFade(float* left, float* right, int n);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZarnikProcessor)
};
