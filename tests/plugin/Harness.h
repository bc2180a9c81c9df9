#pragma once

// Drives a real ZarnikProcessor like a host: prepare, then blocks with MIDI at exact sample
// positions, returning the rendered stereo audio. Every block runs under the allocation counter, and
// a block that allocates fails the test that rendered it.

#include "cli/OfflineRender.h"
#include "processor/PluginProcessor.h"
#include "support/AllocCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zarnik_test
{

struct TimedMidi
{
    int sample;
    juce::MidiMessage message;
};

inline TimedMidi on(int sample, int note, int velocity = 100, int channel = 1)
{
    return {sample, juce::MidiMessage::noteOn(channel, note, static_cast<juce::uint8>(velocity))};
}
inline TimedMidi off(int sample, int note, int channel = 1)
{
    return {sample, juce::MidiMessage::noteOff(channel, note)};
}
inline TimedMidi cc(int sample, int controller, int value, int channel = 1)
{
    return {sample, juce::MidiMessage::controllerEvent(channel, controller, value)};
}

class Harness
{
public:
    explicit Harness(double rate = 48000.0, int block = 512) : sampleRate(rate), blockSize(block)
    {
        processor = std::make_unique<ZarnikProcessor>();
    }

    ZarnikProcessor& proc() { return *processor; }

    // Sets a host parameter by id, normalised 0..1.
    void set(const char* id, float value) { processor->apvts.getParameter(id)->setValueNotifyingHost(value); }

    void prepare() { zarnik_render::prepare(*processor, settings()); }

    zarnik_render::Settings settings() const
    {
        zarnik_render::Settings s;
        s.sampleRate = sampleRate;
        s.blockSize = blockSize;
        s.bpm = bpm;
        s.playing = playing;
        return s;
    }

    // Renders numSamples frames in blocks, events sorted by sample.
    juce::AudioBuffer<float> render(const std::vector<TimedMidi>& events, int numSamples, int channels = 2)
    {
        juce::AudioBuffer<float> out(2, numSamples);
        out.clear();
        juce::AudioBuffer<float> block(channels, blockSize);
        juce::MidiBuffer midi;
        zarnik_render::OfflinePlayHead head(settings());
        processor->setPlayHead(&head);
        std::size_t next = 0;
        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int n = std::min(blockSize, numSamples - start);
            midi.clear();
            while (next < events.size() && events[next].sample < start + n)
            {
                midi.addEvent(events[next].message, std::max(events[next].sample - start, 0));
                ++next;
            }
            block.setSize(channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch) block.clear(ch, 0, n);
            head.samplePosition = position;
            AllocCounter::begin();
            processor->processBlock(block, midi);
            const auto allocated = AllocCounter::end();
            allocations += allocated;
            EXPECT_EQ(allocated, 0u) << "processBlock allocated at frame " << position;
            lastBlock = block;
            for (int ch = 0; ch < 2; ++ch) out.copyFrom(ch, start, block, std::min(ch, channels - 1), 0, n);
            position += n;
        }
        processor->setPlayHead(nullptr);
        return out;
    }

    double sampleRate;
    int blockSize;
    double bpm = 120.0;
    bool playing = false;
    juce::int64 position = 0;
    std::size_t allocations = 0; // heap allocations seen inside processBlock
    juce::AudioBuffer<float> lastBlock;

private:
    std::unique_ptr<ZarnikProcessor> processor;
};

// Largest absolute sample of a channel over [from, to).
inline float peak(const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    float p = 0.0f;
    for (int i = std::max(from, 0); i < std::min(to, b.getNumSamples()); ++i)
        p = std::max(p, std::abs(b.getSample(channel, i)));
    return p;
}

} // namespace zarnik_test
