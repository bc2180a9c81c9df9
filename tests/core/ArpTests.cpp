/*
 * Tests the arpeggiator zarnik_arp::Arp through its configure, run and key calls: its parameter
 * table, step clock, gate lengths, ties, pattern note orders, key handling and queue limits. Rig
 * drives an Arp block by block, applies its Settings again before each block, turns each block's
 * event offsets into absolute samples and keeps them in a log that the helpers filter for note-ons
 * and search for note-offs. Expected times come from samplesPerStep, which gives 6000 samples for
 * a 1/16 step at 120 BPM and 48 kHz. RandomModel and ACID replay the generator and the step line
 * that the random and acid tests expect. Event kind 0 is a note-off; every other kind is a
 * note-on, and kinds 2 and 3 mark tied starts.
 */
#include "processor/Arp.h"
#include "support/AllocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

using zarnik_arp::Arp;

namespace
{

// The fields of juce::MidiMessageMetadata.
struct Msg
{
    int samplePosition;
    const std::uint8_t* data;
    int numBytes;
};

// A block's MIDI: a vector of Msg whose bytes live in a deque (stable addresses).
struct Midi
{
    // A deque never moves its existing elements when it grows, so the data pointers stored in
    // items stay valid as more messages are added.
    std::deque<std::array<std::uint8_t, 3>> bytes;
    std::vector<Msg> items;

    Midi& add(int t, int status, int d1, int d2)
    {
        bytes.push_back({static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(d1),
                         static_cast<std::uint8_t>(d2)});
        // Points into the element just appended; it would dangle if bytes were a vector that
        // reallocated.
        items.push_back({t, bytes.back().data(), 3});
        return *this;
    }
    // Channels are 1-based: channel 1 gives status 0x90 and channel 16 gives 0x9F. The velocity is
    // always 100.
    Midi& on(int t, int note, int ch = 1) { return add(t, 0x90 + ch - 1, note, 100); }
    Midi& off(int t, int note, int ch = 1) { return add(t, 0x80 + ch - 1, note, 0); }
    Midi& cc(int t, int number, int value, int ch = 1) { return add(t, 0xB0 + ch - 1, number, value); }
};

// An event with its absolute sample.
struct Logged
{
    // Absolute sample: the block's start clock plus the event's offset within the block.
    long long at;
    int note;
    int velocity;
    // 0 is a note-off; 1, 2 and 3 are note-ons.
    int kind;
};

constexpr double kRate = 48000.0;

struct Settings
{
    int pattern = 0;
    // Index into the rate table; rateBeats(3) is 0.25 beat.
    int rate = 3; // 1/16
    int octaves = 1;
    double gate = 0.5;
    double swing = 0.0;
    bool latch = false;
    bool poly = false;
};

// Runs an Arp block by block and keeps the whole event stream in absolute samples.
struct Rig
{
    Arp arp;
    Settings set;
    long long clock = 0; // absolute sample of the next block's start
    std::vector<Logged> log;
    double tempo = 120.0;
    bool hostSync = false;
    // Used only to derive the ppq passed to run; the free clock ignores it.
    double ppqAtZero = 0.0; // host position at absolute sample 0 when synced
    // 0 takes every channel; 1 to 16 take that channel only, as ChannelFilter checks.
    int channel = 0;

    // prepare must come before configure and run.
    explicit Rig(const Settings& s = {}, double rate = kRate) : set(s)
    {
        arp.prepare(rate);
        apply();
    }

    void apply()
    {
        arp.configure(set.pattern, set.rate, set.octaves, set.gate, set.swing, set.latch, set.poly);
    }

    // At 120 BPM and 48 kHz this is 1/24000 beat per sample.
    double beatsPerSample(double sampleRate = kRate) const { return tempo / 60.0 / sampleRate; }

    void block(int n, const Midi& midi = {})
    {
        // Applied on every block, so a test can change set between blocks and the change takes
        // effect at the next block.
        apply();
        // Host position at the block start; for example, with clock 24000 at 120 BPM it is
        // ppqAtZero + 1.
        const double ppq = ppqAtZero + static_cast<double>(clock) * beatsPerSample();
        arp.run(midi.items, n, tempo, hostSync, ppq, channel);
        int lastOffset = 0;
        for (int e = 0; e < arp.eventCount(); ++e)
        {
            const Arp::Event& ev = arp.events()[e];
            // Checked on every block, so any test that runs through Rig also checks event order
            // and that each offset lies inside the block.
            EXPECT_GE(ev.offset, lastOffset) << "events are queued in offset order";
            EXPECT_LT(ev.offset, n);
            lastOffset = ev.offset;
            log.push_back({clock + ev.offset, ev.note, ev.velocity, ev.kind});
        }
        clock += n;
    }

    // Runs up to absolute sample `until` in blocks of `size`.
    void runTo(long long until, int size = 512)
    {
        while (clock < until) block(static_cast<int>(std::min<long long>(size, until - clock)));
    }

    // Includes tied kinds 2 and 3 as well as plain starts.
    std::vector<Logged> noteOns() const
    {
        std::vector<Logged> out;
        for (const auto& e : log)
            if (e.kind != 0) out.push_back(e);
        return out;
    }
    std::vector<int> onNotes() const
    {
        std::vector<int> out;
        for (const auto& e : noteOns()) out.push_back(e.note);
        return out;
    }
    // First note-off of `note` at or after `from`, or -1.
    long long offAfter(int note, long long from) const
    {
        // Only note-offs at or after `from` count, so passing a note-on's sample + 1 finds the
        // note-off that ends that note.
        for (const auto& e : log)
            if (e.kind == 0 && e.note == note && e.at >= from) return e.at;
        return -1;
    }
    // held() is the chord being played, including keys kept by latch or pedal; keys() is the keys
    // physically down, as the pedal and latch tests show.
    std::vector<int> held() const { return {arp.heldNotes(), arp.heldNotes() + arp.heldSize()}; }
    std::vector<int> keys() const { return {arp.keyNotes(), arp.keyNotes() + arp.keysSize()}; }
};

// Holds a chord from absolute sample `at` (in a block starting there).
void press(Rig& rig, std::initializer_list<int> notes, int at = 0)
{
    Midi m;
    for (int n : notes) m.on(at, n);
    // Always a 512-sample block, so the clock moves on by 512 after the press.
    rig.block(512, m);
}

double samplesPerStep(int rate, double tempo = 120.0, double sampleRate = kRate)
{
    // Step length in beats divided by beats per sample: 0.25 / (1/24000) = 6000 samples for 1/16.
    return Arp::rateBeats(rate) / (tempo / 60.0 / sampleRate);
}

// ---------------------------------------------------------------------------------------------
// Parameter table and rate table

TEST(ArpParams, EightRowsWithHostDefaults)
{
    struct Row
    {
        const char* id;
        const char* label;
        std::vector<std::string> choices;
        float def;
        const char* hostDefault; // the choice the host shows, or "" for a continuous row
        int lineBreaks;
    };
    // Row order must match the table order, since row r is compared with table[r].
    const std::vector<Row> rows{
        {"arp_on", "Arp", {"Off", "On"}, 0.0f, "Off", 0},
        {"arp_pattern",
         "Pattern",
         {"Up", "Down", "Up-Dn", "Played", "Random", "Octave", "Acid", "Stabs"},
         0.0f,
         "Up",
         2},
        {"arp_rate", "Rate", {"1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"}, 0.6f, "1/16", 0},
        {"arp_oct", "Octaves", {"1", "2", "3"}, 0.0f, "1", 0},
        {"arp_gate", "Gate", {}, 0.5f, "", 0},
        {"arp_swing", "Swing", {}, 0.0f, "", 0},
        {"arp_accent", "Accent", {}, 0.5f, "", 0},
        {"arp_latch", "Latch", {"Off", "On"}, 0.0f, "Off", 1},
    };
    const auto& table = zarnik_arp::params();
    ASSERT_EQ(table.size(), rows.size());
    // Two calls return the same object, so the table is built once.
    EXPECT_EQ(&table, &zarnik_arp::params()) << "one static table";
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
        SCOPED_TRACE(rows[r].id);
        const auto& p = table[r];
        EXPECT_STREQ(p.id, rows[r].id);
        EXPECT_STREQ(p.label, rows[r].label);
        EXPECT_EQ(p.choices, rows[r].choices);
        EXPECT_FLOAT_EQ(p.defaultValue, rows[r].def);
        if (p.isSwitch())
        {
            // A switch's normalised default picks its choice by rounding (choices - 1) × default;
            // for the rate, 5 × 0.6 = 3 gives "1/16".
            const auto index = static_cast<std::size_t>(
                std::lround(static_cast<double>(p.choices.size() - 1) * static_cast<double>(p.defaultValue)));
            EXPECT_EQ(p.choices[index], rows[r].hostDefault);
        }
        const std::string help = p.help;
        EXPECT_FALSE(help.empty());
        // The exact count of line breaks in each help text is part of the contract.
        EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), rows[r].lineBreaks);
    }
}

TEST(ArpRate, StepLengthsInBeatsClamped)
{
    // Negative rates clamp to 1/4 and rates above 5 clamp to 1/32.
    const std::vector<std::pair<int, double>> cases{{0, 1.0},  {1, 0.5},       {2, 1.0 / 3.0},
                                                    {3, 0.25}, {4, 1.0 / 6.0}, {5, 0.125},
                                                    {-4, 1.0}, {6, 0.125},     {1000, 0.125}};
    for (const auto& [rate, beats] : cases) EXPECT_DOUBLE_EQ(Arp::rateBeats(rate), beats) << "rate " << rate;
}

// ---------------------------------------------------------------------------------------------
// Clock

// Free clock: the first step at the key-down sample, then one step every samplesPerStep
// (6000 samples for 1/16 at 120 BPM and 48 kHz). Tempo not above 1, or not finite, reads as 120.
TEST(ArpClock, FreeRunningStepTimes)
{
    struct Case
    {
        double tempo;
        double effective;
        int rate;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Valid tempos are clamped into 20..999 BPM, so 10 plays at 20 and 5000 at 999.
    const std::vector<Case> cases{
        {120.0, 120.0, 3}, {0.0, 120.0, 3},          {1.0, 120.0, 3},   {-50.0, 120.0, 3},
        {inf, 120.0, 3},   {std::nan(""), 120.0, 3}, {10.0, 20.0, 3},   {5000.0, 999.0, 3},
        {90.0, 90.0, 2},   {140.0, 140.0, 4},        {120.0, 120.0, 0},
    };
    EXPECT_DOUBLE_EQ(samplesPerStep(3), 6000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " rate " << c.rate);
        Settings s;
        s.rate = c.rate;
        Rig rig(s);
        rig.tempo = c.tempo;
        rig.block(1000); // nothing held: the clock waits
        EXPECT_FALSE(rig.arp.isRunning());
        Midi m;
        // Offset 137 in the block that starts at sample 1000, so the key is down at absolute
        // sample 1137.
        m.on(137, 60);
        rig.block(700, m);
        const double step = samplesPerStep(c.rate, c.effective);
        // Runs half a step past the fourth step, so exactly five steps (0 to 4) have fired.
        rig.runTo(1137 + static_cast<long long>(step * 4.5), 700);
        const auto ons = rig.noteOns();
        ASSERT_EQ(ons.size(), 5u);
        EXPECT_EQ(ons[0].at, 1137) << "the first step fires at the key-down sample";
        for (std::size_t k = 1; k < ons.size(); ++k)
            EXPECT_NEAR(static_cast<double>(ons[k].at), 1137.0 + step * static_cast<double>(k), 1.0) << k;
    }
}

// Host-locked: rate 1/8 steps on the host's half-beat grid; with swing 1 the second step of each
// pair comes 0.75 beat after the first and the pair splits 1.5 : 0.5 in length.
TEST(ArpClock, HostLockedGridAndSwing)
{
    struct Case
    {
        double ppqStart;
        double swing;
    };
    // 7.3 starts the clock off the grid; 3.0 starts it on an even half-beat, at the first step of
    // a pair.
    const std::vector<Case> cases{{0.0, 0.0}, {0.0, 1.0}, {7.3, 0.0}, {7.3, 1.0}, {3.0, 0.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ppq " << c.ppqStart << " swing " << c.swing);
        Settings s;
        s.rate = 1; // 1/8 = half a beat
        s.swing = c.swing;
        Rig rig(s);
        rig.hostSync = true;
        rig.ppqAtZero = c.ppqStart;
        press(rig, {60});
        const double horizon = 24000.0 * 5.1; // samples; no step lands near it
        rig.runTo(24000 * 7, 1000);           // room for the last note-offs
        const double bps = rig.beatsPerSample();
        const double half = 0.5;
        // The second step of a pair lies th half-beats after the pair start: 1.0 without swing,
        // 1.5 (0.75 beat) with swing 1.
        const double th = 1.0 + 0.5 * c.swing;
        const double spStep = samplesPerStep(1);
        // Expected step starts: the grid beat of step k is k / 2 for the first of a pair and
        // (pair + th) / 2 for the second; the first step fires at once at the clock start.
        std::vector<double> starts{0.0};
        std::vector<double> lengths;
        // The start position counted in half-beat steps; pairs are two steps long.
        const double startPos = c.ppqStart / half;
        const double firstPair = std::floor(startPos / 2.0);
        // True when the clock starts inside the second step of a pair, which gives the first note
        // the short second-step length.
        const bool firstSecond = startPos - 2.0 * firstPair >= th;
        lengths.push_back(spStep * (firstSecond ? 1.0 - 0.5 * c.swing : 1.0 + 0.5 * c.swing));
        // Begins at the first grid step after the start. For example, ppq 7.3 without swing gives
        // startPos 14.6 and firstPair 7, so k starts at 15, which lies at beat 7.5, (7.5 - 7.3) ×
        // 24000 = 4800 samples in.
        for (long long k = 2 * static_cast<long long>(firstPair) + (firstSecond ? 1 : 0) + 1;; ++k)
        {
            // Floor division, so a negative k still lands in the right pair.
            const long long pair = k >= 0 ? k / 2 : (k - 1) / 2;
            const bool second = (k & 1) != 0;
            const double beat = (2.0 * static_cast<double>(pair) + (second ? th : 0.0)) * half;
            const double at = (beat - c.ppqStart) / bps;
            if (at >= horizon) break;
            starts.push_back(at);
            lengths.push_back(spStep * (second ? 1.0 - 0.5 * c.swing : 1.0 + 0.5 * c.swing));
        }
        std::vector<Logged> ons;
        for (const auto& on : rig.noteOns())
            if (static_cast<double>(on.at) < horizon) ons.push_back(on);
        ASSERT_EQ(ons.size(), starts.size());
        for (std::size_t k = 0; k < ons.size(); ++k)
        {
            EXPECT_NEAR(static_cast<double>(ons[k].at), starts[k], 1.0) << "step " << k;
            // A clock started mid-step is cut short by the next grid step, which ends its note.
            const long long len = static_cast<long long>(lengths[k] * 0.515);
            const long long off = rig.offAfter(60, ons[k].at + 1) - ons[k].at;
            // When the gate length would run past the next step, the note is expected to end at
            // that next step instead.
            if (k + 1 < ons.size() && static_cast<double>(len) > starts[k + 1] - starts[k])
            {
                EXPECT_NEAR(static_cast<double>(off), starts[k + 1] - starts[k], 1.0) << "step " << k;
            }
            else
            {
                EXPECT_EQ(off, len) << "step " << k;
            }
        }
    }
}

TEST(ArpClock, SwingOneFromBeatZero)
{
    // 1/8 at 120 BPM, swing 1, host at beat 0: steps at 0, 0.75, 1.0, 1.75
    // beats; the first is 1.5 steps (18000 samples) long, the second 0.5 (6000).
    Settings s;
    s.rate = 1;
    s.swing = 1.0;
    s.gate = 1.0;
    // Stabs plays on steps 0, 3, 6, 9, 12 and 14 of 16, as ChordOnTheSyncopatedSteps checks.
    s.pattern = 7; // Stabs: no tie, 0.85 of the step
    Rig rig(s);
    rig.hostSync = true;
    press(rig, {60});
    rig.runTo(48000);
    const auto ons = rig.noteOns();
    // Stabs plays on steps 0 and 3 within these four steps.
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].at, 0);
    // Step 3 lies at 1.75 beats, 1.75 × 24000 = 42000 samples.
    EXPECT_NEAR(static_cast<double>(ons[1].at), 42000.0, 1.0);
    EXPECT_EQ(rig.offAfter(60, 1), static_cast<long long>(18000.0 * 0.85));
    EXPECT_EQ(rig.offAfter(60, ons[1].at + 1) - ons[1].at, static_cast<long long>(6000.0 * 0.85));
}

// ---------------------------------------------------------------------------------------------
// Gate

TEST(ArpGate, NoteLengthFromGateFactor)
{
    struct Case
    {
        int pattern;
        double gate;
        double factor;
    };
    // Walking patterns use gate × 0.93 + 0.05 (0.5 gives 0.515), with negative gates held at 0.05.
    // Stabs caps this at 0.85, so 0.97, which would give 0.952, plays at 0.85.
    const std::vector<Case> cases{
        {0, 0.5, 0.515},
        {0, 0.0, 0.05},
        {0, 0.9, 0.9 * 0.93 + 0.05},
        {0, -2.0, 0.05},
        {0, 0.97, 0.97 * 0.93 + 0.05},
        {7, 0.5, 0.515},
        {7, 0.97, 0.85},
        {7, 1.0, 0.85},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " gate " << c.gate);
        Settings s;
        s.pattern = c.pattern;
        s.gate = c.gate;
        Rig rig(s);
        press(rig, {60});
        // Stops one sample short of the fourth step, so every note-on found has its note-off in
        // the log.
        rig.runTo(6000 * 4 - 1);
        const auto ons = rig.noteOns();
        ASSERT_FALSE(ons.empty());
        // Truncated to whole samples, as the arpeggiator's own lengths are expected to be.
        const auto len = static_cast<long long>(6000.0 * c.factor);
        for (const auto& on : ons)
        {
            EXPECT_EQ(on.kind, 1);
            EXPECT_EQ(rig.offAfter(60, on.at + 1) - on.at, len) << "note at " << on.at;
        }
    }
}

TEST(ArpGate, VeryShortStepsLastAtLeastOneSample)
{
    // 1/32 at 999 BPM and 1 kHz: about 7.5 samples per step, 0.05 of it is below one sample.
    Settings s;
    s.rate = 5;
    s.gate = 0.0;
    Rig rig(s, 1000.0);
    rig.tempo = 999.0;
    Midi m;
    m.on(0, 60);
    // Called directly rather than through Rig.block, so only the arpeggiator's own event list of
    // this one block is inspected.
    rig.arp.run(m.items, 64, 999.0, false, 0.0, 0);
    ASSERT_GE(rig.arp.eventCount(), 2);
    EXPECT_EQ(rig.arp.events()[0].kind, 1);
    EXPECT_EQ(rig.arp.events()[1].kind, 0);
    // The note-off comes one sample after the note-on instead of at the same offset.
    EXPECT_EQ(rig.arp.events()[1].offset, 1);
}

// ---------------------------------------------------------------------------------------------
// Ties

// Gate at 0.98 or more ties the steps: the next note-on has kind 2, an old note that differs ends
// after it, a repeated note is taken over (mono) or ended first (poly).
TEST(ArpTie, LegatoOrderAtTheStep)
{
    struct Case
    {
        const char* name;
        std::vector<int> chord;
        bool poly;
        // Events at the second step's sample, as {note, kind}.
        std::vector<std::pair<int, int>> expected;
    };
    // Mono lets a repeated tied note run on with a single kind-2 start; poly ends the old copy
    // first so that two copies never overlap.
    const std::vector<Case> cases{
        {"mono, new note", {60, 64}, false, {{64, 2}, {60, 0}}},
        {"poly, new note", {60, 64}, true, {{64, 2}, {60, 0}}},
        {"mono, repeated note", {60}, false, {{60, 2}}},
        {"poly, repeated note", {60}, true, {{60, 0}, {60, 2}}},
    };
    // Both values at or above the 0.98 tie threshold must behave the same.
    for (double gate : {0.98, 1.0})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " gate " << gate);
            Settings s;
            s.gate = gate;
            s.poly = c.poly;
            Rig rig(s);
            Midi m;
            for (int n : c.chord) m.on(0, n);
            rig.block(512, m);
            // Runs just past the second step at sample 6000.
            rig.runTo(6001 + 10);
            ASSERT_FALSE(rig.log.empty());
            EXPECT_EQ(rig.log[0].at, 0);
            EXPECT_EQ(rig.log[0].kind, 1) << "nothing pending before the first step";
            EXPECT_EQ(rig.arp.pendingSize(), 1);
            EXPECT_EQ(rig.arp.pendingNotes()[0].offAt, -1) << "a tied note waits for the next step";
            std::vector<std::pair<int, int>> second;
            long long at = -1;
            // Collects every event logged at the first sample after the first note-on, which is
            // the second step.
            for (std::size_t e = 1; e < rig.log.size(); ++e)
            {
                if (at < 0) at = rig.log[e].at;
                if (rig.log[e].at == at) second.emplace_back(rig.log[e].note, rig.log[e].kind);
            }
            EXPECT_NEAR(static_cast<double>(at), 6000.0, 1.0);
            EXPECT_EQ(second, c.expected);
        }
}

TEST(ArpTie, BelowThresholdNotesEndInsideTheStep)
{
    Settings s;
    s.gate = 0.979;
    Rig rig(s);
    press(rig, {60, 64});
    rig.runTo(12010);
    const auto ons = rig.noteOns();
    // Steps at 0, 6000 and 12000 fall inside 12010 samples, each a plain start because 0.979 is
    // below the tie threshold.
    ASSERT_EQ(ons.size(), 3u);
    for (const auto& on : ons) EXPECT_EQ(on.kind, 1);
    EXPECT_EQ(rig.offAfter(60, 1), static_cast<long long>(6000.0 * (0.979 * 0.93 + 0.05)));
}

// ---------------------------------------------------------------------------------------------
// Patterns over a known chord

struct PatternCase
{
    const char* name;
    int pattern;
    int octaves;
    std::vector<int> pressed; // press order
    std::vector<int> expected;
};

// GoogleTest prints a parameter through PrintTo in failure messages, so failures show the case
// name instead of raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArpPattern : public testing::TestWithParam<PatternCase>
{
};

TEST_P(ArpPattern, NoteOrder)
{
    const auto& c = GetParam();
    Settings s;
    s.pattern = c.pattern;
    s.octaves = c.octaves;
    Rig rig(s);
    Midi m;
    for (int n : c.pressed) m.on(0, n);
    rig.block(512, m);
    // Stops 100 samples before the step that follows the last expected note.
    rig.runTo(6000LL * static_cast<long long>(c.expected.size()) - 100);
    EXPECT_EQ(rig.onNotes(), c.expected);
    // Accent on every fourth clock step for the walking patterns.
    const auto ons = rig.noteOns();
    // Patterns 0 to 3 accent every fourth clock step with velocity 127 and play the others at 1.
    if (c.pattern <= 3)
    {
        for (std::size_t k = 0; k < ons.size(); ++k) EXPECT_EQ(ons[k].velocity, k % 4 == 0 ? 127 : 1) << k;
    }
}

// Up, Down and Up-Dn order the keys by pitch whatever the press order, while Played keeps the
// press order. Up leaves out copies above 127 ({100, 110} over 3 octaves drops 134; {104, 103}
// drops 128), while Octave clamps the upper note to 127.
INSTANTIATE_TEST_SUITE_P(
    Walks, ArpPattern,
    testing::Values(PatternCase{"UpTwoOctaves", 0, 2, {64, 60, 67}, {60, 64, 67, 72, 76, 79, 60, 64}},
                    PatternCase{"DownOneOctave", 1, 1, {60, 64, 67}, {67, 64, 60, 67, 64, 60, 67}},
                    PatternCase{"DownTwoOctaves", 1, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79}},
                    PatternCase{"UpDnFour", 2, 1, {62, 60, 65, 69}, {60, 62, 65, 69, 65, 62, 60, 62, 65, 69}},
                    PatternCase{"UpDnTwo", 2, 1, {64, 60}, {60, 64, 60, 64, 60}},
                    PatternCase{"UpDnOne", 2, 1, {60}, {60, 60, 60, 60}},
                    PatternCase{"UpDnOneTwoOctaves", 2, 2, {60}, {60, 72, 60, 72, 60}},
                    PatternCase{"PlayedWithOctaveCopies", 3, 2, {67, 60, 64}, {67, 60, 64, 79, 72, 76, 67}},
                    PatternCase{"UpLeavesOutNotesAbove127", 0, 3, {110, 100}, {100, 110, 112, 122, 124, 100}},
                    PatternCase{"UpCopyLimits115And103", 0, 3, {104, 103}, {103, 104, 115, 116, 127, 103}},
                    PatternCase{"UpCopyLimit115", 0, 2, {116, 115}, {115, 116, 127, 115}},
                    PatternCase{"OctaveOneNote", 5, 1, {48}, {48, 60, 48, 60, 48, 60}},
                    PatternCase{"OctaveTwoNotes", 5, 1, {52, 48}, {48, 60, 52, 64, 48, 60}},
                    PatternCase{"OctaveLimitedTo127", 5, 1, {120}, {120, 127, 120, 127}}),
    [](const testing::TestParamInfo<PatternCase>& p) { return std::string(p.param.name); });

TEST(ArpPatternOctave, AccentOnTheUpperNote)
{
    Settings s;
    s.pattern = 5;
    Rig rig(s);
    press(rig, {48});
    rig.runTo(6000 * 6 - 100);
    const auto ons = rig.noteOns();
    ASSERT_EQ(ons.size(), 6u);
    // The Octave pattern accents its upper note, which falls on the odd steps.
    for (std::size_t k = 0; k < ons.size(); ++k) EXPECT_EQ(ons[k].velocity, k % 2 == 1 ? 127 : 1) << k;
}

// Random: the 32-bit xorshift and its index rule, replayed here step by step.
struct RandomModel
{
    std::uint32_t x = 0x2545F491u;
    int last = -1;

    // A 32-bit xorshift with shifts 13, 17 and 5; the top 24 bits divided by 2^24 give a float in
    // [0, 1).
    float unit()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>(x >> 8) / 16777216.0f;
    }
    std::pair<int, bool> next(int n)
    {
        // One draw picks an index in 0..n-1.
        int k = static_cast<int>(static_cast<float>(n) * unit());
        // With two or more keys, a repeat of the last index is redrawn as last + 1 + floor((n - 1)
        // × u) mod n, which can never equal last. For example, n 3, last 1 and u 0.6 give (1 + 1 +
        // 1) % 3 = 0.
        if (n >= 2 && k == last) k = (k + static_cast<int>(static_cast<float>(n - 1) * unit()) + 1) % n;
        last = k;
        // A third draw on every step decides the accent, so the order of draws per step is index,
        // optional redraw, then accent.
        const bool accent = unit() < 0.3f;
        return {k, accent};
    }
};

TEST(ArpPatternRandom, FollowsTheGeneratorAndNeverRepeats)
{
    for (int count = 1; count <= 5; ++count)
    {
        SCOPED_TRACE(testing::Message() << count << " keys");
        Settings s;
        s.pattern = 4;
        s.rate = 5; // 1/32: 3000 samples
        Rig rig(s);
        Midi m;
        std::vector<int> chord;
        // Pressed high to low, then sorted ascending below, because the random index picks from
        // the chord ordered by pitch.
        for (int j = 0; j < count; ++j) chord.push_back(72 - 3 * j); // pressed high to low
        for (int n : chord) m.on(0, n);
        rig.block(512, m);
        // Runs to 100 samples before step 200, so exactly 200 steps have played.
        rig.runTo(3000LL * 200 - 100, 4096);
        std::sort(chord.begin(), chord.end());
        RandomModel model;
        const auto ons = rig.noteOns();
        ASSERT_EQ(ons.size(), 200u);
        int accents = 0;
        for (std::size_t k = 0; k < ons.size(); ++k)
        {
            const auto [index, accent] = model.next(count);
            EXPECT_EQ(ons[k].note, chord[static_cast<std::size_t>(index)]) << "step " << k;
            EXPECT_EQ(ons[k].velocity, accent ? 127 : 1) << "step " << k;
            accents += accent ? 1 : 0;
            if (count >= 2 && k > 0)
            {
                EXPECT_NE(ons[k].note, ons[k - 1].note) << "step " << k;
            }
        }
        // About 30 % of 200 steps should be accented, near 60; the bounds are loose.
        EXPECT_GT(accents, 30);
        EXPECT_LT(accents, 90);
    }
}

TEST(ArpPatternRandom, GeneratorCarriesAcrossPrepare)
{
    Settings s;
    s.pattern = 4;
    Rig rig(s);
    press(rig, {60, 62, 64, 65, 67, 69, 71});
    rig.runTo(6000 * 3 - 100);
    rig.arp.prepare(kRate); // does not reseed
    press(rig, {60, 62, 64, 65, 67, 69, 71});
    // The press block already moved the clock by 512, so this reaches past the third step of the
    // new press but not the fourth.
    rig.runTo(rig.clock + 6000 * 3 - 600);
    RandomModel model;
    std::vector<int> expected;
    const std::vector<int> chord{60, 62, 64, 65, 67, 69, 71};
    // A single fresh model covers both presses, so the generator state, including the last index,
    // must carry across prepare.
    for (int k = 0; k < 6; ++k) expected.push_back(chord[static_cast<std::size_t>(model.next(7).first)]);
    EXPECT_EQ(rig.onNotes(), expected);
}

// Acid: the 16-step line (octave, accent, slide, rest per step), replayed here.
struct AcidRow
{
    int octave, accent, slide, rest;
};
// The line repeats every 16 steps; the tests index it with step % 16.
constexpr AcidRow ACID[16] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1},
                              {0, 1, 0, 0}, {0, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 0},
                              {0, 0, 0, 1}, {0, 1, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 0},
                              {0, 1, 0, 0}, {0, 0, 0, 1}, {1, 0, 1, 0}, {0, 0, 0, 0}};

TEST(ArpPatternAcid, RestsAccentsOctavesAndSlides)
{
    for (double gate : {0.5, 1.0})
    {
        SCOPED_TRACE(testing::Message() << "gate " << gate);
        Settings s;
        s.pattern = 6;
        s.gate = gate;
        Rig rig(s);
        press(rig, {60, 64, 67});
        rig.runTo(6000LL * 32 - 100, 1000);
        const std::vector<int> seq{60, 64, 67};
        // Gate at or above 0.98 ties every played step.
        const bool tied = gate >= 0.98;
        std::vector<Logged> expected;
        // Counts played steps only, so a rest does not advance through the chord.
        int t = 0;
        bool tie = false, lastSlide = false, sounding = false;
        for (int step = 0; step < 32; ++step)
        {
            const AcidRow& row = ACID[step % 16];
            if (row.rest)
            {
                tie = false;
                sounding = false;
                continue;
            }
            const int note = seq[static_cast<std::size_t>(t % 3)] + 12 * row.octave;
            const bool legato = tied || tie;
            // A start joined to a still-sounding note is kind 3 when the previous step slid and
            // kind 2 otherwise; every other start is kind 1.
            const int kind = legato && sounding ? (lastSlide ? 3 : 2) : 1;
            expected.push_back({6000LL * step, note, row.accent ? 127 : 1, kind});
            // The note is held into the next step when the gate ties or this step slides.
            tie = tied || row.slide;
            sounding = tie; // the note is still held when the next step comes
            lastSlide = row.slide;
            ++t;
        }
        const auto ons = rig.noteOns();
        ASSERT_EQ(ons.size(), expected.size());
        for (std::size_t k = 0; k < ons.size(); ++k)
        {
            SCOPED_TRACE(testing::Message() << "note-on " << k);
            EXPECT_NEAR(static_cast<double>(ons[k].at), static_cast<double>(expected[k].at), 1.0);
            EXPECT_EQ(ons[k].note, expected[k].note);
            EXPECT_EQ(ons[k].velocity, expected[k].velocity);
            EXPECT_EQ(ons[k].kind, expected[k].kind);
        }
        // Rest steps start nothing; a tied note ends right at the rest.
        for (int step : {3, 8, 13, 19, 24, 29})
        {
            for (const auto& on : ons) EXPECT_GT(std::llabs(on.at - 6000LL * step), 1) << "rest " << step;
            if (tied)
            {
                bool endedThere = false;
                for (const auto& e : rig.log)
                    endedThere |= e.kind == 0 && std::llabs(e.at - 6000LL * step) <= 1;
                EXPECT_TRUE(endedThere) << "rest " << step;
            }
        }
    }
}

TEST(ArpPatternStabs, ChordOnTheSyncopatedSteps)
{
    struct Case
    {
        int octaves;
        std::vector<int> pressed;
        std::vector<int> chord;
    };
    // The chord is the keys in press order followed by octave copies of the highest key that stay
    // at or below 127; for example, {115, 100} over 2 octaves adds only 127.
    const std::vector<Case> cases{
        {3, {60, 64, 67}, {60, 64, 67, 79, 91}},
        {3, {67, 60, 64}, {67, 60, 64, 79, 91}},
        {2, {60, 64, 67}, {60, 64, 67, 79}},
        {1, {60, 64, 67}, {60, 64, 67}},
        {3, {100, 110}, {100, 110, 122}}, // 110 + 24 would leave the range
        {3, {104, 103}, {104, 103, 116}},
        {2, {115, 100}, {115, 100, 127}},
        {2, {116}, {116}},
    };
    // The steps of 16 on which Stabs plays.
    const int hits[] = {0, 3, 6, 9, 12, 14};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "octaves " << c.octaves << " first key " << c.pressed[0]);
        Settings s;
        s.pattern = 7;
        s.octaves = c.octaves;
        s.gate = 1.0; // Stabs ignores the tie
        s.poly = true;
        Rig rig(s);
        Midi m;
        for (int n : c.pressed) m.on(0, n);
        rig.block(512, m);
        rig.runTo(6000LL * 16 - 100, 1000);
        const auto ons = rig.noteOns();
        ASSERT_EQ(ons.size(), c.chord.size() * 6);
        for (std::size_t h = 0; h < 6; ++h)
        {
            const long long at = 6000LL * hits[h];
            for (std::size_t j = 0; j < c.chord.size(); ++j)
            {
                const auto& on = ons[h * c.chord.size() + j];
                EXPECT_NEAR(static_cast<double>(on.at), static_cast<double>(at), 1.0);
                EXPECT_EQ(on.note, c.chord[j]);
                EXPECT_EQ(on.kind, 1);
                // Only the hits on steps 0 and 12 are accented.
                EXPECT_EQ(on.velocity, hits[h] == 0 || hits[h] == 12 ? 127 : 1) << "hit " << hits[h];
                EXPECT_EQ(rig.offAfter(on.note, on.at + 1) - on.at, static_cast<long long>(6000.0 * 0.85));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Keys: latch, pedal, all-notes-off, channel, restart

TEST(ArpKeys, LatchKeepsPlayingAndANewKeyReplacesTheChord)
{
    Settings s;
    s.latch = true;
    Rig rig(s);
    press(rig, {60, 64, 67});
    rig.runTo(6000 * 2 + 100);
    Midi up;
    // All three keys go up in the same block, leaving a latched chord with no key down.
    up.off(0, 60).off(0, 64).off(0, 67);
    rig.block(512, up);
    EXPECT_TRUE(rig.arp.isLatchReleased());
    EXPECT_EQ(rig.held(), (std::vector<int>{60, 64, 67}));
    EXPECT_TRUE(rig.keys().empty());
    rig.runTo(6000 * 6 - 100);
    // Two full passes over the latched chord, playing the same notes as while the keys were down.
    EXPECT_EQ(rig.onNotes(), (std::vector<int>{60, 64, 67, 60, 64, 67}));

    const std::size_t before = rig.noteOns().size();
    Midi next;
    next.on(0, 62);
    // The first key pressed after a full release replaces the latched chord instead of joining it.
    rig.block(512, next);
    EXPECT_EQ(rig.held(), (std::vector<int>{62}));
    rig.runTo(6000 * 9 - 100);
    auto ons = rig.onNotes();
    EXPECT_EQ(std::vector<int>(ons.begin() + static_cast<long>(before), ons.end()),
              (std::vector<int>{62, 62, 62}));

    // Switching latch off with the key still down keeps it; releasing it then stops the pattern.
    rig.set.latch = false;
    rig.block(512);
    EXPECT_EQ(rig.held(), (std::vector<int>{62}));
    Midi release;
    release.off(0, 62);
    rig.block(512, release);
    EXPECT_TRUE(rig.held().empty());
    EXPECT_FALSE(rig.arp.isRunning());
}

TEST(ArpKeys, LatchOffReleasesLatchedNotes)
{
    Settings s;
    s.latch = true;
    s.gate = 1.0; // notes held across steps: the stop must end them
    Rig rig(s);
    press(rig, {60, 64});
    Midi up;
    up.off(0, 60).off(0, 64);
    rig.block(512, up);
    rig.runTo(6000 * 3 + 100);
    EXPECT_TRUE(rig.arp.isRunning());
    ASSERT_EQ(rig.arp.pendingSize(), 1);
    const int sounding = rig.arp.pendingNotes()[0].note;
    rig.set.latch = false;
    // Switching latch off takes effect at the start of the next block, which begins at this
    // sample.
    const long long at = rig.clock;
    rig.block(512);
    EXPECT_TRUE(rig.held().empty());
    EXPECT_FALSE(rig.arp.isRunning());
    EXPECT_FALSE(rig.arp.isLatchReleased());
    EXPECT_EQ(rig.offAfter(sounding, at), at) << "the stop ends the held note at once";
    EXPECT_EQ(rig.arp.pendingSize(), 0);
}

TEST(ArpKeys, LatchOffWithPedalDownWaitsForThePedal)
{
    Arp arp;
    arp.prepare(kRate);
    // Calls the key and pedal methods directly, without run, to check that switching latch off
    // with the pedal down keeps the held note until the pedal comes up.
    arp.configure(0, 3, 1, 0.5, 0.0, true, false);
    arp.keyDown(60);
    arp.keyUp(60);
    arp.pedal(true);
    arp.configure(0, 3, 1, 0.5, 0.0, false, false);
    EXPECT_EQ(arp.heldSize(), 1);
    arp.pedal(false);
    EXPECT_EQ(arp.heldSize(), 0);
}

TEST(ArpKeys, PedalHoldsReleasedKeysUntilUp)
{
    Settings s;
    Rig rig(s);
    Midi m;
    // Controller 64 at 127 puts the pedal down before the keys in the same block.
    m.cc(0, 64, 127).on(0, 60).on(0, 64).on(0, 67);
    rig.block(512, m);
    EXPECT_TRUE(rig.arp.isPedalDown());
    Midi up;
    up.off(0, 64);
    rig.block(512, up);
    EXPECT_EQ(rig.held(), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(rig.keys(), (std::vector<int>{60, 67}));
    rig.runTo(6000 * 3 - 100);
    EXPECT_EQ(rig.onNotes(), (std::vector<int>{60, 64, 67}));

    Midi pedalUp;
    // Controller 64 at 63 reads as pedal up.
    pedalUp.cc(0, 64, 63);
    rig.block(512, pedalUp);
    EXPECT_FALSE(rig.arp.isPedalDown());
    EXPECT_EQ(rig.held(), (std::vector<int>{60, 67}));
    rig.runTo(6000 * 6 - 100);
    const auto ons = rig.onNotes();
    // After the pedal comes up the chord is {60, 67}, and step 3 picks index 3 % 2 = 1, giving 67,
    // 60, 67.
    EXPECT_EQ(std::vector<int>(ons.begin() + 3, ons.end()), (std::vector<int>{67, 60, 67}))
        << "the step counter goes on over the smaller chord";
}

TEST(ArpKeys, AllNotesOffClearsAndStopsAtItsSample)
{
    // Controllers 123 and 120 must both clear and stop.
    for (int controller : {123, 120})
    {
        SCOPED_TRACE(controller);
        Settings s;
        s.gate = 1.0;
        Rig rig(s);
        press(rig, {60, 64});
        rig.runTo(6000 + 100);
        ASSERT_TRUE(rig.arp.isRunning());
        ASSERT_EQ(rig.arp.pendingSize(), 1);
        Midi m;
        m.cc(300, controller, 0);
        const long long at = rig.clock + 300;
        rig.block(512, m);
        EXPECT_TRUE(rig.held().empty());
        EXPECT_TRUE(rig.keys().empty());
        EXPECT_FALSE(rig.arp.isRunning());
        EXPECT_EQ(rig.arp.pendingSize(), 0);
        // Note 64, held from the step at 6000 by gate 1, ends at the controller's own sample, not
        // at the block start.
        EXPECT_EQ(rig.offAfter(64, 6001), at);
        const std::size_t ons = rig.noteOns().size();
        rig.runTo(6000 * 4);
        EXPECT_EQ(rig.noteOns().size(), ons) << "nothing plays after the stop";
    }
}

TEST(ArpKeys, EmptyChordEndsNotesAndANewKeyRestartsTheClock)
{
    Settings s;
    s.gate = 1.0;
    Rig rig(s);
    press(rig, {60});
    rig.runTo(6000 + 1000);
    Midi up;
    // With gate 1 the note is still sounding, so the key-up at offset 77 must end it there.
    up.off(77, 60);
    const long long upAt = rig.clock + 77;
    rig.block(512, up);
    EXPECT_EQ(rig.offAfter(60, 6001), upAt);
    EXPECT_FALSE(rig.arp.isRunning());
    rig.runTo(20000);
    Midi down;
    down.on(5, 62);
    const long long downAt = rig.clock + 5;
    rig.block(512, down);
    auto ons = rig.noteOns();
    // Steps at 0 and 6000 before the release, then the new key.
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[2].at, downAt) << "the clock starts again at the key";
    EXPECT_EQ(ons[2].kind, 1) << "tie cleared at the stop";
}

TEST(ArpKeys, ChannelFilter)
{
    struct Case
    {
        int filter;
        int channel;
        bool taken;
    };
    // Filter 0 takes any channel; any other filter takes only its own channel.
    const std::vector<Case> cases{{0, 1, true},  {0, 9, true},   {2, 2, true},
                                  {2, 1, false}, {16, 16, true}, {16, 15, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter << " channel " << c.channel);
        Rig rig;
        rig.channel = c.filter;
        Midi m;
        m.on(10, 60, c.channel);
        rig.block(512, m);
        EXPECT_EQ(rig.arp.heldSize(), c.taken ? 1 : 0);
        EXPECT_EQ(rig.noteOns().size(), c.taken ? 1u : 0u);
        // All-notes-off on the filtered channel is skipped too.
        Midi stop;
        // The all-notes-off is sent on the note's own channel: filter 0 and a matching filter
        // accept it, and a mismatched filter never took the note, so the held count is 0 either
        // way.
        stop.cc(0, 123, 0, c.channel);
        rig.block(512, stop);
        EXPECT_EQ(rig.arp.heldSize(), 0);
        if (c.taken)
        {
            Midi again;
            // The note goes on an accepted channel and the all-notes-off on another one. With
            // filter 0, channel 3 is still accepted and clears the note; otherwise N % 16 + 1
            // differs from N (16 gives 1), so it is ignored and the note stays.
            again.on(0, 60, c.filter == 0 ? 1 : c.filter)
                .cc(1, 123, 0, c.filter == 0 ? 3 : c.filter % 16 + 1);
            rig.block(512, again);
            EXPECT_EQ(rig.arp.heldSize(), c.filter == 0 ? 0 : 1);
        }
    }
}

TEST(ArpKeys, MessagesOutsideTheBlockLandOnItsEdges)
{
    Rig rig;
    Midi early;
    // Offsets before the block clamp to its first sample, and offsets past it clamp to its last
    // (255 in a 256-sample block).
    early.on(-40, 60);
    rig.block(256, early);
    ASSERT_EQ(rig.noteOns().size(), 1u);
    EXPECT_EQ(rig.noteOns()[0].at, 0);

    Rig late;
    Midi m;
    m.on(900, 60);
    late.block(256, m);
    ASSERT_EQ(late.noteOns().size(), 1u);
    EXPECT_EQ(late.noteOns()[0].at, 255);
}

TEST(ArpKeys, BookkeepingLimitsAndWrap)
{
    Arp arp;
    arp.prepare(kRate);
    // The first 32 presses, 30 to 61, fill the list, and the rest are dropped.
    for (int n = 0; n < 40; ++n) arp.keyDown(30 + n);
    EXPECT_EQ(arp.keysSize(), Arp::kMaxKeys);
    EXPECT_EQ(arp.heldSize(), Arp::kMaxKeys);
    EXPECT_EQ(arp.keyNotes()[31], 61);
    arp.keyDown(30); // already there
    EXPECT_EQ(arp.keysSize(), Arp::kMaxKeys);
    arp.keyUp(40);
    // Releasing 40 frees a slot, and 70 is appended at the end of both lists.
    arp.keyDown(70); // room again
    EXPECT_EQ(arp.keyNotes()[31], 70);
    EXPECT_EQ(arp.heldNotes()[31], 70);

    arp.reset();
    EXPECT_EQ(arp.keysSize(), 0);
    // 188 and -64 wrap to 60 and 64.
    arp.keyDown(60 + 128); // taken modulo 128
    arp.keyDown(64 - 128);
    EXPECT_EQ(arp.keyNotes()[0], 60);
    EXPECT_EQ(arp.keyNotes()[1], 64);
    // 316 wraps to 60, so this releases the first key.
    arp.keyUp(60 + 256);
    EXPECT_EQ(arp.keysSize(), 1);
    EXPECT_EQ(arp.heldSize(), 1);
    arp.keyUp(61); // not down: nothing changes
    EXPECT_EQ(arp.keysSize(), 1);
}

TEST(ArpKeys, RestartTakesThePhysicallyHeldKeys)
{
    Settings s;
    s.gate = 1.0;
    Rig rig(s);
    Midi m;
    // The pedal is down, so releasing 67 at offset 10 leaves it in the held chord.
    m.cc(0, 64, 100).on(0, 60).on(0, 64).on(0, 67).off(10, 67);
    rig.block(512, m);
    EXPECT_EQ(rig.held(), (std::vector<int>{60, 64, 67}));
    EXPECT_EQ(rig.arp.pendingSize(), 1);
    // restart keeps only the physically held keys and drops the pending note and the tie.
    rig.arp.restart();
    EXPECT_EQ(rig.held(), (std::vector<int>{60, 64}));
    EXPECT_EQ(rig.arp.pendingSize(), 0);
    EXPECT_FALSE(rig.arp.isTied());
    EXPECT_TRUE(rig.arp.isRunning()) << "the clock state survives the switch";

    // A latched chord whose keys are all up is dropped, with its released state.
    Arp arp;
    arp.prepare(kRate);
    arp.configure(0, 3, 1, 0.5, 0.0, true, false);
    arp.keyDown(60);
    arp.keyUp(60);
    ASSERT_TRUE(arp.isLatchReleased());
    arp.keyDown(62);
    arp.keyUp(62);
    arp.restart();
    EXPECT_FALSE(arp.isLatchReleased());
    EXPECT_EQ(arp.heldSize(), 0);
}

TEST(ArpKeys, PatternChangeRebuildsTheSequence)
{
    Rig rig;
    press(rig, {60, 64, 67});
    rig.runTo(6000 * 2 - 100); // Up: 60 64
    // Down over {60, 64, 67} is 67, 64, 60, and the step counter at 2 and 3 picks 60 and then 67.
    rig.set.pattern = 1;       // Down continues from the step counter
    rig.runTo(6000 * 4 - 100);
    EXPECT_EQ(rig.onNotes(), (std::vector<int>{60, 64, 60, 67}));
}

// ---------------------------------------------------------------------------------------------
// Queue limits and the audio path

// Replays the event stream: every note-on is ended by a later note-off or is still pending.
struct Replay
{
    std::map<int, int> sounding; // note -> 1 while sounding

    // A note-off is valid only for a note that an earlier note-on left sounding.
    void feed(const Arp& arp)
    {
        for (int e = 0; e < arp.eventCount(); ++e)
        {
            const auto& ev = arp.events()[e];
            if (ev.kind == 0)
            {
                EXPECT_EQ(sounding[ev.note], 1) << "note-off for a note that is not sounding: " << ev.note;
                sounding[ev.note] = 0;
            }
            else
                sounding[ev.note] = 1;
        }
    }
    // Every sounding note must be pending and every pending note must be sounding, so no note is
    // left without its note-off.
    void expectMatches(const Arp& arp)
    {
        std::map<int, int> pending;
        for (int j = 0; j < arp.pendingSize(); ++j) pending[arp.pendingNotes()[j].note] = 1;
        for (const auto& [note, on] : sounding)
            if (on)
            {
                EXPECT_EQ(pending.count(note), 1u) << "note " << note << " sounds with no note-off to come";
            }
        for (const auto& [note, on] : pending) EXPECT_EQ(sounding[note], 1) << "pending note " << note;
    }
};

TEST(ArpLimits, FloodNeverLosesANote)
{
    struct Case
    {
        int pattern;
        double gate;
        bool poly;
        int block;
        bool saturates;
    };
    // saturates marks the cases whose event list is expected to come near kMaxEvents.
    const std::vector<Case> cases{
        {7, 0.5, true, 8192, false},   {7, 0.5, true, 65536, true},  {7, 1.0, false, 131072, true},
        {0, 1.0, false, 262144, true}, {0, 1.0, true, 262144, true}, {6, 0.3, false, 262144, true},
        {4, 0.5, false, 8192, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "pattern " << c.pattern << " gate " << c.gate << " block " << c.block);
        Settings s;
        s.pattern = c.pattern;
        s.octaves = 3;
        s.rate = 5;
        s.gate = c.gate;
        s.poly = c.poly;
        s.swing = 0.3;
        Rig rig(s);
        rig.tempo = 999.0;
        Midi keys;
        // 32 keys, three samples apart, all in the first block.
        for (int n = 0; n < 32; ++n) keys.on(n * 3, 36 + n);
        Replay replay;
        int fullest = 0;
        for (int b = 0; b < 6; ++b)
        {
            rig.arp.run(b == 0 ? keys.items : std::vector<Msg>{}, c.block, 999.0, false, 0.0, 0);
            replay.feed(rig.arp);
            replay.expectMatches(rig.arp);
            fullest = std::max(fullest, rig.arp.eventCount());
            EXPECT_LE(rig.arp.eventCount(), Arp::kMaxEvents);
            EXPECT_LE(rig.arp.pendingSize(), Arp::kMaxPending);
            // The event count plus the pending count never exceeds kMaxEvents, so every sounding
            // note still has room for its note-off.
            EXPECT_LE(rig.arp.eventCount() + rig.arp.pendingSize(), Arp::kMaxEvents)
                << "room for the note-off of every pending note";
        }
        if (c.saturates)
        {
            // Within 2 × 34 events of the limit counts as reaching it.
            EXPECT_GT(fullest, Arp::kMaxEvents - 2 * 34) << "the flood reaches the limit";
        }
        // Letting go ends everything.
        Midi up;
        // All-notes-off after the flood must leave nothing pending.
        up.cc(100, 123, 0);
        rig.arp.run(up.items, 512, 999.0, false, 0.0, 0);
        replay.feed(rig.arp);
        EXPECT_EQ(rig.arp.pendingSize(), 0);
        replay.expectMatches(rig.arp);
    }
}

TEST(ArpLimits, FullQueueStillStartsNotesNextBlock)
{
    // After a saturated block the next block plays again from its first step.
    Settings s;
    s.pattern = 7;
    s.octaves = 3;
    s.rate = 5;
    s.gate = 0.5;
    s.poly = true;
    Rig rig(s);
    Midi keys;
    for (int n = 0; n < 32; ++n) keys.on(0, 36 + n);
    // One 65536-sample block at 999 BPM on 1/32 steps with every key down fills the event list.
    rig.arp.run(keys.items, 65536, 999.0, false, 0.0, 0);
    ASSERT_GT(rig.arp.eventCount(), Arp::kMaxEvents - 2 * 34);
    // The next block must still start notes, so the saturated block did not leave the queue full.
    rig.arp.run(std::vector<Msg>{}, 4096, 999.0, false, 0.0, 0);
    int ons = 0;
    for (int e = 0; e < rig.arp.eventCount(); ++e) ons += rig.arp.events()[e].kind != 0 ? 1 : 0;
    EXPECT_GT(ons, 0);
}

TEST(ArpAudioPath, RunDoesNotAllocate)
{
    Settings s;
    s.pattern = 7;
    s.octaves = 3;
    Rig rig(s);
    Midi m;
    for (int n = 0; n < 20; ++n) m.on(n, 40 + n);
    // The same block also moves the pedal down, releases a key, lifts the pedal and sends
    // all-notes-off, so those paths run inside the window.
    m.cc(600, 64, 127).off(700, 45).cc(900, 64, 0).cc(4000, 123, 0);
    const std::vector<Msg> none;
    // Counts heap allocations from here until close.
    zarnik_test::AllocWindow window;
    rig.arp.run(m.items, 4096, 120.0, false, 0.0, 0);
    // The second run switches to host sync and a new tempo, so those paths are covered too.
    rig.arp.run(none, 4096, 133.0, true, 17.25, 0);
    EXPECT_EQ(window.close(), 0u);
}

TEST(ArpAudioPath, NonFiniteSettingsAreSafe)
{
    const double nan = std::nan("");
    Arp arp;
    arp.prepare(-1.0); // falls back to 44.1 kHz
    // Out-of-range pattern, rate and octaves are clamped, and NaN gate and swing must not reach
    // the event times.
    arp.configure(-5, -7, 9, nan, nan, false, false);
    Midi m;
    m.on(0, 60).on(0, 64);
    // A NaN tempo and host position with host sync on must still produce steps.
    arp.run(m.items, 44100, nan, true, nan, 0);
    ASSERT_GT(arp.eventCount(), 0);
    // Gate NaN reads as 0 and the rate is clamped to 1/4: one step per 22050 samples, 5 % long.
    EXPECT_EQ(arp.events()[0].offset, 0);
    EXPECT_EQ(arp.events()[1].kind, 0);
    // One beat at 120 BPM and 44.1 kHz is 22050 samples; 5 % of that, truncated, is 1102.
    EXPECT_EQ(arp.events()[1].offset, static_cast<int>(22050.0 * 0.05));
}

} // namespace
