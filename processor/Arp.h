#pragma once

// The arpeggiator: turns the held keys into a stream of note events with sample offsets, locked to
// the host's tempo (and to its beat position while the host plays). Plain state, audio thread only;
// everything is fixed-size and nothing allocates in a pass.

#include "model/Macros.h"
#include "processor/ArpParamList.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace zarnik_arp
{

// The eight host parameters of the arpeggiator, in host order.
const std::vector<zarnik::Macro>& params();

// Position of each arpeggiator parameter in its table by its id: `param::arp_rate`.
namespace param
{
enum : int
{
#define ZARNIK_ARP_PARAM_INDEX(id, ...) id,
    ZARNIK_ARP_PARAMS(ZARNIK_ARP_PARAM_INDEX)
#undef ZARNIK_ARP_PARAM_INDEX
        kCount
};
} // namespace param

class Arp
{
public:
    // kind: 0 note-off, 1 note-on, 2 note-on tied to the previous step (legato), 3 tied after a slide.
    struct Event
    {
        int offset;
        int note;
        int velocity; // 127 accented, 1 plain, 0 for note-offs
        std::uint8_t kind;
    };

    // A note started and not yet ended; offAt is the absolute sample of its note-off, or -1 while it
    // is held into the next step.
    struct Pending
    {
        int note;
        long long offAt;
    };

    static constexpr int kMaxEvents = 1024, kMaxPending = 64, kMaxKeys = 32, kMaxSeq = 96;

    void prepare(double sampleRate);
    void reset();
    void configure(int pattern, int rate, int octaves, double gate, double swing, bool latch, bool poly);
    void restart();
    void keyDown(int note);
    void keyUp(int note);
    void pedal(bool down);
    void clearKeys();

    // The pass over one block. MidiRange iterates items with `int samplePosition`,
    // `const std::uint8_t* data` and `int numBytes` (juce::MidiBuffer works as is), in time order.
    // Each message is handled before the clock at its sample: stamps before the block count as
    // sample 0, stamps at or after its end as the last sample.
    template <typename MidiRange>
    void run(const MidiRange& midi, int numSamples, double tempo, bool hostSync, double hostPpq, int channel)
    {
        beginPass(numSamples, tempo, hostSync, hostPpq, channel);
        if (numSamples > 0)
            for (const auto& m : midi)
            {
                if (m.numBytes <= 0 || m.data == nullptr) continue;
                const int at = m.samplePosition < numSamples ? m.samplePosition : numSamples - 1;
                advanceTo(at);
                message(m.data[0], m.numBytes > 1 ? m.data[1] : 0, m.numBytes > 2 ? m.data[2] : 0);
            }
        endPass();
    }

    const Event* events() const noexcept { return queue; }
    int eventCount() const noexcept { return queueCount; }

    // Step length in beats for a rate choice (clamped to 0..5).
    static double rateBeats(int rate);

    // State, for the processor's checks and for tests.
    const int* heldNotes() const noexcept { return held; }
    int heldSize() const noexcept { return heldCount; }
    const int* keyNotes() const noexcept { return keys; }
    int keysSize() const noexcept { return keysCount; }
    const Pending* pendingNotes() const noexcept { return pending; }
    int pendingSize() const noexcept { return pendingCount; }
    bool isRunning() const noexcept { return running; }
    bool isLatchReleased() const noexcept { return latchReleased; }
    bool isPedalDown() const noexcept { return pedalDown; }
    bool isTied() const noexcept { return tie; }

private:
    void beginPass(int numSamples, double tempo, bool hostSync, double hostPpq, int channel);
    void advanceTo(int sample);
    void endPass();
    void message(int status, int data1, int data2);
    void tick(int i);
    void buildSequence();
    void step(int offset, long long clockStep, double stepLength);
    void emit(int offset, const int* notes, int count, bool accent, bool slide, bool tieNow, double length);
    void push(int offset, int note, int velocity, std::uint8_t kind);
    void endDueNotes(int offset, long long now);
    void endAllPending(int offset);
    void removePending(int index);
    bool isPending(int note) const;
    void keepHeldKeys();

    double sampleRate = 44100.0;
    int pattern = 0;
    int rate = 3;
    int octaves = 1;
    double gate = 0.5;
    double swing = 0.0;
    bool latch = false;
    bool poly = false;

    int held[kMaxKeys]{};
    int heldCount = 0;
    int keys[kMaxKeys]{};
    int keysCount = 0;
    int seq[kMaxSeq]{};
    int seqLen = 0;
    Pending pending[kMaxPending]{};
    int pendingCount = 0;
    Event queue[kMaxEvents]{};
    int queueCount = 0;

    bool latchReleased = false;
    bool pedalDown = false;
    bool running = false;
    bool dirty = true;
    bool tie = false;
    bool lastSlide = false;
    long long lastStep = std::numeric_limits<long long>::min();
    long long samplePos = 0;
    int stepCounter = 0;
    int lastRandom = -1;
    double freeBeat = 0.0;
    std::uint32_t rng = 0x2545F491u;

    // Earliest offAt among the pending notes (a lower bound), so most samples skip the scan.
    long long nextDue = std::numeric_limits<long long>::max();

    // The current pass, set by beginPass.
    int passSamples = 0;
    int passCursor = 0;
    int passChannel = 0;
    bool passSync = false;
    double passPpq = 0.0;
    double beatsPerSample = 0.0;
    double stepBeats = 0.25;
    double samplesPerStep = 0.0;
    double swingThreshold = 1.0;
    double swingAmount = 0.0;
};

} // namespace zarnik_arp
