#pragma once

// Offline rendering through the real processor: a fixed-tempo play head, block-wise MIDI playback
// from a sequence stamped in seconds, and CPU time spent in processBlock. Shared by zarnik-render,
// the audio-level tests and the benchmarks, so all three take the same path.

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace zarnik_render
{

struct Settings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    double bpm = 120.0;
    bool playing = false; // host transport playing from position 0
};

struct Result
{
    juce::AudioBuffer<float> audio;
    double cpuSeconds = 0.0; // thread CPU time inside processBlock
};

// Host play head with a fixed tempo; the position follows the rendered sample count.
class OfflinePlayHead : public juce::AudioPlayHead
{
public:
    explicit OfflinePlayHead(const Settings& s) : settings(s) {}
    juce::Optional<PositionInfo> getPosition() const override;
    juce::int64 samplePosition = 0;

private:
    Settings settings;
};

void prepare(ZarnikProcessor& processor, const Settings& settings);

// The frame at which an event stamped `seconds` plays. Frame counts are 64-bit throughout: an hour
// at 768 kHz is more than 2^31 frames.
juce::int64 frameOf(double seconds, double sampleRate);

// Receives each rendered block (stereo, at most the block size) with the timeline frame of its first
// sample; returning false stops the render.
using BlockSink = std::function<bool(const juce::AudioBuffer<float>& block, juce::int64 firstFrame)>;

struct StreamResult
{
    juce::int64 frames = 0;  // frames rendered and handed to the sink
    double cpuSeconds = 0.0; // thread CPU time inside processBlock
    bool stopped = false;    // the sink asked to stop
};

// Renders `count` frames of the timeline from `firstFrame` on through a prepared processor, block by
// block, playing `events` (time stamps in seconds from frame 0; events due before `firstFrame` play at
// its first sample). Nothing but one block is held in memory.
StreamResult renderBlocks(ZarnikProcessor& processor, const juce::MidiMessageSequence& events,
                          juce::int64 firstFrame, juce::int64 count, const Settings& settings,
                          const BlockSink& sink);

// A whole render held in memory, for tests and benchmarks: `totalSamples` frames from frame 0 (at most
// what one AudioBuffer holds).
Result render(ZarnikProcessor& processor, const juce::MidiMessageSequence& events, juce::int64 totalSamples,
              const Settings& settings);

// The built-in demo: a bass line, a few chords and a held lead note, about 8 s.
juce::MidiMessageSequence demoPhrase();

// Reads a standard MIDI file (format 0 or 1), merges all tracks and channels and converts the
// time stamps to seconds through the file's tempo map. Returns false with a message on failure.
bool readMidiFile(const juce::File& file, juce::MidiMessageSequence& out, juce::String& error);

double lastEventSeconds(const juce::MidiMessageSequence& events);

// Applies one of the starting points to the host parameters, one change gesture per macro.
void applyStart(ZarnikProcessor& processor, int index);

} // namespace zarnik_render
