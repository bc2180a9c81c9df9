#pragma once

// MIDI settings and MIDI learn: channel filter, bend range, master tune, takeover mode and the
// controller-to-parameter mappings, shared through "Settings.xml" and the plug-in state. The audio
// thread only reads the atomics and posts controller messages into a lock-free queue.
//
// The mapping table and the learn target are guarded by one lock that only message-thread code and
// the host's state-restore call take (never the audio thread), because a restore may arrive on any
// thread while the timer and the editor use the table. Parameters are never called while holding it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>

class MidiControl : public juce::ChangeBroadcaster
{
public:
    static constexpr std::array<int, 5> kBends{2, 5, 7, 12, 24};
    static constexpr int kQueueSize = 1024;
    static constexpr int kLastMappableCC = 119; // 120..127 are channel-mode messages
    static constexpr double kGestureEndMs = 250.0;
    static constexpr float kPickupWindow = 0.02f;
    static constexpr float kMovedElsewhere = 0.01f;

    explicit MidiControl(juce::AudioProcessor& owner);
    ~MidiControl() override;

    // Audio thread: queue one controller message; dropped when the queue is full. Never blocks.
    void post(int cc, int value);

    // Message thread, every 16 ms: tick() with the high-resolution millisecond counter.
    void timerCallback();
    // Stops the 16 ms ticks; once it returns no tick runs or will run (callable from any thread).
    void stopTimer();
    // One timer tick at the given time: drain the queue, learn, move parameters, close gestures.
    void tick(double nowMs);
    // One controller message as the timer handles it (learning, then takeover).
    void handleController(int cc, int value, double nowMs);
    // Ends the gestures whose controller has been quiet for more than 250 ms.
    void closeGestures(double nowMs);

    std::unique_ptr<juce::XmlElement> toXml() const;
    void fromXml(const juce::XmlElement& element);
    // Writes "Settings.xml" (through a temporary file). False when it could not be written; the
    // settings in memory stay in force either way, and savedOk() tells the editor.
    bool save() const;
    bool savedOk() const noexcept { return lastSaveOk.load(); }
    void forget(const juce::String& id);
    void forgetCC(int cc);
    juce::String nameOf(const juce::String& id) const;

    // Locked access to the mapping table and the learn target for the editor and tests.
    std::map<int, juce::String> getMappings() const;
    juce::String parameterOf(int cc) const;         // empty when the controller is not mapped
    int controllerOf(const juce::String& id) const; // lowest mapped controller, or -1
    void clearMappings();                           // then save() and a change broadcast
    void setLearnTarget(const juce::String& id);    // arms (or with "" cancels) learning; broadcasts
    juce::String getLearnTarget() const;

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

private:
    mutable juce::CriticalSection tableLock;
    std::map<int, juce::String> mappings; // guarded by tableLock
    juce::String learnTarget;             // guarded by tableLock

    // Per-controller takeover and gesture state, touched only by the timer's thread. A restore
    // asks for the pickup reset through the atomic flag instead of writing `picked` itself.
    std::array<bool, 128> picked{};
    std::array<int, 128> lastCC{};
    std::array<float, 128> lastParam{};
    std::array<double, 128> lastTime{};
    std::array<bool, 128> gestureOpen{};
    // The parameter each open gesture began on, so its end always goes to the same parameter even
    // when the controller was re-learned or forgotten meanwhile.
    std::array<juce::RangedAudioParameter*, 128> gestureParam{};
    std::atomic<bool> pickupReset{false};
    mutable std::atomic<bool> lastSaveOk{true};

    // The 16 ms timer. A host may destroy the processor on a thread other than the message thread,
    // and the framework's stopTimer() does not wait for a tick already running there: the ticker
    // calls back only under its own lock while its owner is set, and outlives its owner when it
    // has to, being deleted later on the message thread.
    struct Ticker;
    std::unique_ptr<Ticker> ticker;

    juce::RangedAudioParameter* findParameter(const juce::String& id) const;
    void takeover(int cc, int value, juce::RangedAudioParameter& p, double nowMs);
};
