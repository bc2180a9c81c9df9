#pragma once

// MIDI settings and MIDI learn: channel filter, bend range, master tune, takeover mode and the
// controller-to-parameter mappings, shared through "Settings.xml" and the plug-in state. The audio
// thread only reads the atomics and posts controller messages into a lock-free queue.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>

class MidiControl : public juce::Timer, public juce::ChangeBroadcaster
{
public:
    static constexpr std::array<int, 5> kBends{2, 5, 7, 12, 24};
    static constexpr int kQueueSize = 1024;

    explicit MidiControl(juce::AudioProcessor& owner);
    ~MidiControl() override;

    // Audio thread: queue one controller message; dropped when the queue is full. Never blocks.
    void post(int cc, int value);

    void timerCallback() override;
    std::unique_ptr<juce::XmlElement> toXml() const;
    void fromXml(const juce::XmlElement& element);
    void save() const;

    // Controller messages waiting for the timer.
    int queuedControllers() const { return fifo.getNumReady(); }

    juce::AudioProcessor& processor;
    const juce::File settingsFile;

private:
    juce::AbstractFifo fifo{kQueueSize};
    struct CCMessage
    {
        int cc = 0;
        int value = 0;
    };
    std::array<CCMessage, kQueueSize> ccQueue{};

public:
    std::atomic<int> channel{0};
    std::atomic<int> bend{5};
    std::atomic<int> pickup{0};
    std::atomic<float> tune{440.0f};
    std::atomic<bool> settingsChanged{true};
    std::atomic<bool> panicRequested{false};
    std::map<int, juce::String> mappings;
    juce::String learnTarget;
};
