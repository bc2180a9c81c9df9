// The host-facing processor: parameter layout, identity, the parameter push, sample-accurate
// dispatch, channel filter, the arpeggiator's hooks, surplus channels and the panic fade.

#include "Harness.h"

#include "model/Macros.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zarnik_test::cc;
using zarnik_test::Harness;
using zarnik_test::off;
using zarnik_test::on;
using zarnik_test::peak;

namespace
{
double engineValue(ZarnikProcessor& p, const char* id)
{
    return p.engine.valueOf(id);
}

// First sample index whose magnitude exceeds the threshold, or -1.
int onset(const juce::AudioBuffer<float>& b, int from, float threshold = 1e-6f)
{
    // Only channel 0 is scanned, from index `from` to the end; a sample counts when its absolute
    // value is strictly above the threshold.
    for (int i = from; i < b.getNumSamples(); ++i)
        if (std::abs(b.getSample(0, i)) > threshold) return i;
    return -1;
}
} // namespace

// The processor's parameters must be the macro table followed by the arpeggiator table, index for
// index, 37 in all. Each must match its row's id and label, carry version hint 1, be automatable,
// have no unit label, and start at the row's default.
TEST(ProcessorLayout, ThirtySevenParametersInTableOrder)
{
    ZarnikProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), 37);
    std::vector<const zarnik::Macro*> rows;
    // The expected order is built by appending the zarnik::macros() rows first and the
    // zarnik_arp::params() rows after them, so rows[i] pairs with params[i].
    for (const auto& m : zarnik::macros()) rows.push_back(&m);
    for (const auto& m : zarnik_arp::params()) rows.push_back(&m);
    for (int i = 0; i < 37; ++i)
    {
        // Every parameter must be a RangedAudioParameter; a null cast stops the test before any
        // row is compared.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr);
        const auto& row = *rows[static_cast<std::size_t>(i)];
        EXPECT_EQ(ranged->getParameterID(), juce::String(row.id));
        EXPECT_EQ(ranged->getName(100), juce::String(row.label));
        EXPECT_EQ(ranged->getVersionHint(), 1);
        EXPECT_TRUE(ranged->isAutomatable());
        EXPECT_TRUE(ranged->getLabel().isEmpty());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(ranged))
        {
            ASSERT_EQ(choice->choices.size(), static_cast<int>(row.choices.size()));
            // A choice row stores its default as a normalised value, which maps to an index by
            // scaling with (count - 1) and rounding. For example, three choices with default 1.0
            // give index 2, and 0.5 would give index 1.
            const int expected = static_cast<int>(
                std::nearbyint(static_cast<float>(row.choices.size() - 1) * row.defaultValue));
            EXPECT_EQ(choice->getIndex(), expected) << row.id;
        }
        else
        {
            // Non-choice rows must have an empty choice list and start exactly at their normalised
            // default.
            EXPECT_TRUE(row.choices.empty()) << row.id;
            EXPECT_FLOAT_EQ(ranged->getValue(), row.defaultValue) << row.id;
        }
    }
    // The arp_rate default must land on the "1/16" choice name. The cast result is used without a
    // null check, so this line relies on arp_rate existing as a choice parameter.
    auto* rate = dynamic_cast<juce::AudioParameterChoice*>(p.apvts.getParameter("arp_rate"));
    EXPECT_EQ(rate->getCurrentChoiceName(), "1/16");
}

TEST(ProcessorLayout, ValueTextIsAWholePercentage)
{
    ZarnikProcessor p;
    auto* cutoff = p.apvts.getParameter("cutoff");
    struct Case
    {
        float value;
        const char* text;
    };
    // The text is the normalised value times 100, rounded to a whole number: 0.45 gives "45" and
    // 0.999 gives 99.9, shown as "100". The exact halves 12.5 and 37.5 go to their even
    // neighbours, 12 and 38.
    const Case cases[] = {{0.0f, "0"},    {1.0f, "100"},   {0.45f, "45"}, {0.125f, "12"},
                          {0.375f, "38"}, {0.999f, "100"}, {0.185f, "19"}};
    for (const auto& c : cases) EXPECT_EQ(cutoff->getText(c.value, 10), juce::String(c.text)) << c.value;
    // A choice parameter shows its choice name instead of a percentage; normalised 1.0 on mode is
    // the last choice, "Poly".
    EXPECT_EQ(p.apvts.getParameter("mode")->getText(1.0f, 10), "Poly");

    // A host's text entry reads the same percentage back; out-of-range text is held at the ends.
    const Case typed[] = {{0.45f, "45"},  {0.125f, " 12.5"},       {1.0f, "250"},           {0.0f, "-3"},
                          {0.0f, "loud"}, {1.0f, "1e99999999999"}, {0.0f, "5e-99999999999"}};
    // Typed text is read as a percentage and clamped to [0, 1]: " 12.5" gives 0.125 and "250"
    // gives 1. Unparseable text gives 0. Exponents too large or too small for a float are held at
    // the matching end instead of turning into infinity or NaN.
    for (const auto& c : typed) EXPECT_FLOAT_EQ(cutoff->getValueForText(c.text), c.value) << c.text;
}

TEST(ProcessorIdentity, BusesNameAndPrograms)
{
    ZarnikProcessor p;
    EXPECT_EQ(p.getName(), "Zarnik");
    EXPECT_EQ(p.getBusCount(true), 0);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getTailLengthSeconds(), 12.0);
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Init");

    // Only a stereo output layout is accepted; the same bus set up as mono is refused.
    juce::AudioProcessor::BusesLayout stereo, mono;
    stereo.outputBuses.add(juce::AudioChannelSet::stereo());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_TRUE(p.checkBusesLayoutSupported(stereo));
    EXPECT_FALSE(p.checkBusesLayoutSupported(mono));
}

// Macros reach the engine at two points: when prepare runs, and in each processBlock for macros
// that have changed.
TEST(ProcessorParams, PrepareAndBlocksPushMacrosIntoTheEngine)
{
    Harness h;
    h.set("cutoff", 0.8f);
    // If prepare did not push unconditionally, the cutoff of 0.8 set before prepare would never
    // reach vcf_cutoff, because no block has seen it change.
    h.prepare(); // pushes every macro even though nothing changed since construction
    EXPECT_NEAR(engineValue(h.proc(), "vcf_cutoff"), 0.8, 1e-6);
    EXPECT_NEAR(engineValue(h.proc(), "vol_master"), 0.7, 1e-6);
    // tune and bend_range come from the MIDI settings, not from a macro: 440 Hz maps to 0.5 and a
    // 5-semitone bend range maps to 0.1.
    EXPECT_NEAR(engineValue(h.proc(), "tune"), 0.5, 1e-9);       // 440 Hz from the MIDI settings
    EXPECT_NEAR(engineValue(h.proc(), "bend_range"), 0.1, 1e-6); // 5 semitones

    h.set("reso", 0.9f);
    h.set("mode", 1.0f);
    // A block with no MIDI events still pushes the reso and mode changes made since the last
    // block.
    h.render({}, 64);
    EXPECT_NEAR(engineValue(h.proc(), "vcf_res"), 0.9, 1e-6);
    EXPECT_EQ(engineValue(h.proc(), "poly_mode"), 1.0);

    // Writing the engine behind the processor's back survives blocks with no macro change.
    h.proc().engine.set(zarnik::Engine::indexOf("vcf_res"), 0.1);
    h.render({}, 64);
    EXPECT_NEAR(engineValue(h.proc(), "vcf_res"), 0.1, 1e-9);
}

TEST(ProcessorParams, BendAndTuneFromMidiSettings)
{
    struct Case
    {
        int bend;
        double value;
    };
    // The mapping is not proportional to semitones: 12 gives 0.25 and 24 gives 0.5, but 7 gives
    // 0.15 rather than 7/48, so each listed range has its own expected engine value. A tune of 450
    // Hz is expected to give the engine's top value, 1.0.
    const Case cases[] = {{2, 0.05}, {5, 0.10}, {7, 0.15}, {12, 0.25}, {24, 0.50}};
    Harness h;
    h.prepare();
    for (const auto& c : cases)
    {
        h.proc().midi.bend = c.bend;
        h.proc().midi.tune = 450.0f;
        // Bend and tune are re-read only when settingsChanged is raised, so the loop raises it
        // before each block.
        h.proc().midi.settingsChanged = true;
        h.render({}, 32);
        EXPECT_NEAR(engineValue(h.proc(), "bend_range"), c.value, 1e-6) << c.bend;
        EXPECT_NEAR(engineValue(h.proc(), "tune"), 1.0, 1e-9);
    }
}

// Block sizes of 37 and 1000 do not divide the event times, so each size puts the events at
// different offsets inside its blocks. Identical output therefore shows the processor splits
// blocks at event positions.
TEST(ProcessorDispatch, EventsTakeEffectAtTheirOwnSampleWhateverTheBlockSize)
{
    // The same events rendered in different block sizes give the same samples: every note, bend
    // and controller lands on its own sample, not on a block boundary.
    const std::vector<zarnik_test::TimedMidi> events{on(100, 60),
                                                     {700, juce::MidiMessage::pitchWheel(1, 12000)},
                                                     on(1300, 64),
                                                     off(1900, 60),
                                                     off(2500, 64)};
    juce::AudioBuffer<float> reference;
    for (int block : {512, 64, 1000, 37})
    {
        Harness h(48000.0, block);
        h.prepare();
        const auto out = h.render(events, 4096);
        // Samples 0 to 99, before the first note-on, must be exact silence.
        EXPECT_EQ(peak(out, 0, 0, 100), 0.0f) << block;
        const int first = onset(out, 0);
        EXPECT_GE(first, 100);
        // The onset may come up to 32 samples after sample 100, because the attack can start below
        // the 1e-6 threshold.
        EXPECT_LE(first, 132) << "block " << block;
        // The first block size's render becomes the reference, and every later size must match it
        // sample for sample with exact equality.
        if (reference.getNumSamples() == 0)
        {
            reference = out;
            continue;
        }
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ(out.getSample(0, i), reference.getSample(0, i)) << "block " << block << " sample " << i;
    }
}

TEST(ProcessorPrepare, AnyRateAndBlockSizeGivesFiniteSound)
{
    // A host rate of 0 or less runs at 44.1 kHz; tiny, odd and huge blocks are all fine.
    for (const auto& [rate, block] :
         {std::pair{0.0, 512}, std::pair{-48000.0, 1}, std::pair{8000.0, 7}, std::pair{22050.0, 33},
          std::pair{192000.0, 4096}, std::pair{384000.0, 16384}})
    {
        Harness h(rate, block);
        h.prepare();
        // The note-off at block * 3 + 5 falls inside the fourth block for every block size, so the
        // release always starts mid-block. For block 1 that is sample 8.
        const auto out = h.render({on(0, 60), off(block * 3 + 5, 60)}, 8192);
        bool finite = true;
        for (int i = 0; i < out.getNumSamples(); ++i) finite = finite && std::isfinite(out.getSample(0, i));
        EXPECT_TRUE(finite) << rate;
        EXPECT_GT(peak(out, 0, 0, out.getNumSamples()), 0.001f) << rate;
    }
}

TEST(ProcessorDispatch, HostTempoThatIsNoTempoIsIgnored)
{
    // NaN, zero, negative and infinite host tempos are all expected to leave the engine at 120
    // BPM.
    for (double bpm : {std::nan(""), 0.0, -90.0, std::numeric_limits<double>::infinity()})
    {
        Harness h;
        h.bpm = bpm;
        h.set("motion", 1.0f);
        h.prepare();
        // With lfo_sync on, the LFO depends on the tempo, so a bad tempo reaching the engine could
        // show up as non-finite or silent output.
        h.proc().engine.set(zarnik::Engine::indexOf("lfo_sync"), 1.0); // the LFO follows the tempo
        const auto out = h.render({on(0, 60)}, 9600);
        EXPECT_EQ(h.proc().engine.tempoBpm(), 120.0) << bpm;
        bool finite = true;
        for (int i = 0; i < out.getNumSamples(); ++i) finite = finite && std::isfinite(out.getSample(0, i));
        EXPECT_TRUE(finite) << bpm;
        EXPECT_GT(peak(out, 0, 0, out.getNumSamples()), 0.01f) << bpm;
    }
}

TEST(ProcessorDispatch, ABufferWithoutChannelsStillDeliversItsNotes)
{
    Harness h;
    h.prepare();
    // The buffer has zero channels and 256 samples. processBlock must still read the MIDI and open
    // and close voice 0's gate.
    juce::AudioBuffer<float> none(0, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 10);
    h.proc().processBlock(none, midi);
    EXPECT_TRUE(h.proc().engine.voice(0)->gate);
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 10);
    h.proc().processBlock(none, midi);
    EXPECT_FALSE(h.proc().engine.voice(0)->gate);
}

TEST(ProcessorDispatch, VelocityZeroAndAllNotesOffRelease)
{
    struct Case
    {
        const char* name;
        zarnik_test::TimedMidi release;
    };
    // The four release paths are a note-off, a note-on with velocity 0, All Notes Off (CC 123) and
    // All Sound Off (CC 120); after any of them, every voice's gate must be closed.
    const Case cases[] = {{"note-off", off(1000, 60)},
                          {"velocity 0", on(1000, 60, 0)},
                          {"CC 123", cc(1000, 123, 0)},
                          {"CC 120", cc(1000, 120, 0)}};
    for (const auto& c : cases)
    {
        Harness h;
        h.prepare();
        h.render({on(0, 60), c.release}, 1100);
        for (int k = 0; k < zarnik::Engine::kNumVoices; ++k)
            EXPECT_FALSE(h.proc().engine.voice(k)->gate) << c.name;
    }
}

TEST(ProcessorDispatch, ChannelFilterIgnoresOtherChannelsButTheKeyboardShowsThem)
{
    Harness h;
    h.prepare();
    // The receive channel is set to 3. Events on channel 5 must neither open a gate nor queue a
    // controller, yet keyboardState still records their note-on.
    h.proc().midi.channel = 3;
    h.render({on(0, 60, 100, 5), cc(10, 74, 20, 5)}, 256);
    EXPECT_FALSE(h.proc().engine.voice(0)->gate);
    EXPECT_EQ(h.proc().midi.queuedControllers(), 0);
    EXPECT_TRUE(h.proc().keyboardState.isNoteOn(5, 60));
    h.render({on(0, 62, 100, 3), cc(10, 74, 20, 3)}, 256);
    EXPECT_TRUE(h.proc().engine.voice(0)->gate);
    // The channel-3 CC 74 raises the queued-controller count from 0 to 1.
    EXPECT_EQ(h.proc().midi.queuedControllers(), 1);
}

TEST(ProcessorDispatch, SurplusChannelsAreCleared)
{
    Harness h;
    h.prepare();
    // With four output channels, channel 0 must carry sound while channels 2 and 3 must be exactly
    // zero.
    h.render({on(0, 60)}, 4096, 4);
    const auto& block = h.lastBlock;
    ASSERT_EQ(block.getNumChannels(), 4);
    EXPECT_GT(block.getMagnitude(0, 0, block.getNumSamples()), 0.0f);
    EXPECT_EQ(block.getMagnitude(2, 0, block.getNumSamples()), 0.0f);
    EXPECT_EQ(block.getMagnitude(3, 0, block.getNumSamples()), 0.0f);
}

TEST(ProcessorArp, AccentOnlyActsWhileTheArpIsOn)
{
    Harness h;
    h.set("arp_accent", 1.0f);
    h.prepare();
    h.render({}, 64);
    // With the arp off, vel_amp and vel_cutoff stay at 0.5 even though arp_accent is at its
    // maximum.
    EXPECT_EQ(engineValue(h.proc(), "vel_amp"), 0.5);
    EXPECT_EQ(engineValue(h.proc(), "vel_cutoff"), 0.5);
    h.set("arp_on", 1.0f);
    h.render({}, 64);
    EXPECT_EQ(engineValue(h.proc(), "vel_amp"), 1.0);
    h.set("arp_accent", 0.0f);
    h.render({}, 64);
    // With the arp on and the accent back at 0, vel_cutoff returns to 0.5.
    EXPECT_EQ(engineValue(h.proc(), "vel_cutoff"), 0.5);
}

TEST(ProcessorArp, SwitchingStopsNotesAndRestoresKeyModeAndGlide)
{
    Harness h;
    h.set("legato", 1.0f);
    h.set("glide", 0.5f);
    h.prepare();
    h.render({on(0, 60), on(0, 64)}, 256);
    EXPECT_TRUE(h.proc().engine.voice(0)->gate);

    h.set("arp_on", 1.0f);
    h.render({}, 256); // the arpeggiator takes the held chord and plays its first step at once
    // Two held notes show that the arpeggiator took in both keys pressed before it was switched
    // on.
    EXPECT_EQ(h.proc().arpeggiator().heldSize(), 2);

    // key_mode and porta are overwritten directly. Switching the arp off must stop the notes and
    // rebuild both from the macros: legato 1 gives key_mode 1, and glide 0.5 gives porta 0.2.
    h.proc().engine.set(zarnik::Engine::indexOf("key_mode"), 0.0);
    h.proc().engine.set(zarnik::Engine::indexOf("porta"), 0.0);
    h.set("arp_on", 0.0f);
    h.render({}, 64);
    EXPECT_FALSE(h.proc().engine.voice(0)->gate);
    EXPECT_EQ(engineValue(h.proc(), "key_mode"), 1.0);
    EXPECT_NEAR(engineValue(h.proc(), "porta"), 0.2, 1e-6);
}

TEST(ProcessorArp, PedalNeverReachesTheEngineButIsStillQueued)
{
    Harness h;
    h.set("arp_on", 1.0f);
    h.prepare();
    // With the arp on, the sustain pedal (CC 64) still goes into the controller queue, and the
    // arpeggiator records it as down. The note pressed and released at samples 5 and 10 therefore
    // stays in the arpeggiator's held list.
    h.render({cc(0, 64, 127), on(5, 60), off(10, 60)}, 128);
    EXPECT_EQ(h.proc().midi.queuedControllers(), 1);
    EXPECT_TRUE(h.proc().arpeggiator().isPedalDown());
    EXPECT_EQ(h.proc().arpeggiator().heldSize(), 1); // the arpeggiator holds the released key itself
}

// All notes off followed, in the same host block, by a chord: the block's arpeggiator pass has already
// started the chord's first step, and that note must still end with its key.
TEST(ProcessorArp, AllNotesOffThenAChordInOneBlockLeavesNoNoteSounding)
{
    for (const int controller : {123, 120})
    {
        Harness h;
        h.set("arp_on", 1.0f);
        h.set("mode", 1.0f); // Poly
        h.set("release", 0.0f);
        h.prepare();
        // rate doubles as one second of samples at the harness's 48 kHz.
        const int rate = 48000;
        const auto out =
            h.render({cc(rate, controller, 0), on(rate + 96, 60), on(rate + 96, 64), on(rate + 96, 67),
                      off(rate * 13 / 10, 60), off(rate * 13 / 10, 64), off(rate * 13 / 10, 67)},
                     4 * rate);
        // Worked numbers for 512-sample blocks: 48000 / 512 and 48096 / 512 are both 93, so the
        // controller and the chord fall in the same block.
        ASSERT_EQ(rate / 512, (rate + 96) / 512) << "the controller and the chord share one block";
        // The chord must sound between 1 s and 1.3 s.
        EXPECT_GT(peak(out, 0, rate, rate * 13 / 10), 1e-2f) << "the chord plays";
        // From 2.5 s to 4 s, well after the 1.3 s key-ups with release 0, output must stay under
        // 1e-5. The arp step started in the controller's block must have ended with its key.
        EXPECT_LT(peak(out, 0, rate * 5 / 2, 4 * rate), 1e-5f) << "CC " << controller;
        // Nothing may remain pending in the arpeggiator once the keys are up.
        EXPECT_EQ(h.proc().arpeggiator().pendingSize(), 0);
    }
}

TEST(ProcessorPanic, FadesOutHoldsAndReturnsOnANewNote)
{
    Harness h;
    // Sustain 1 holds the note at full level and space 1 leaves an echo tail, so silence after the
    // panic can only come from the fade.
    h.set("space", 1.0f); // long echo tail
    h.set("sustain", 1.0f);
    h.prepare();
    const int sr = 48000;
    h.render({on(0, 60)}, sr / 2);
    // panicRequested is only a flag; the processor acts on it in the next processBlock.
    h.proc().midi.panicRequested = true;
    const auto out = h.render({}, sr / 2);
    EXPECT_FALSE(h.proc().engine.voice(0)->gate);
    // At 48 kHz the 10 ms fade is 480 samples, so from sample 481 the output must be exactly 0,
    // echo tail included.
    EXPECT_EQ(peak(out, 0, sr / 100 + 1, sr / 2), 0.0f) << "silent from 10 ms after the panic";
    EXPECT_GT(peak(out, 0, 0, 64), 0.0f) << "the fade starts from the sound";
    EXPECT_TRUE(h.proc().isMuting());

    // A new note-on ends the mute at once and sound returns in the same 100 ms render.
    const auto back = h.render({on(0, 67)}, sr / 10);
    EXPECT_FALSE(h.proc().isMuting());
    EXPECT_GT(peak(back, 0, 0, sr / 10), 0.0f);
}

TEST(ProcessorPanic, SilenceEndsTheMuteAfterFiftyMilliseconds)
{
    Harness h;
    h.prepare();
    h.proc().midi.panicRequested = true;
    h.render({}, 512);
    EXPECT_TRUE(h.proc().isMuting());
    // The render covers 480 samples of fade, plus 2400 samples (50 ms at 48 kHz) of silence at
    // gain 0, plus 1024 samples of margin. The mute must have ended within that span even though
    // no note arrived.
    h.render({}, 48000 / 100 + 2400 + 1024); // 10 ms fade, then more than 50 ms of silence at gain 0
    EXPECT_FALSE(h.proc().isMuting());
    h.render({}, 512);
    // Once the mute ends, the output gain is back at exactly 1.
    EXPECT_EQ(h.proc().outputFadeGain(), 1.0f);
}

TEST(ProcessorAudioThread, NoAllocationAfterPrepare)
{
    struct Case
    {
        const char* name;
        float mode;
        float arpOn;
        int block;
    };
    const Case cases[] = {{"mono", 0.0f, 0.0f, 512},
                          {"unison", 0.5f, 0.0f, 2048},
                          {"poly long blocks", 1.0f, 0.0f, 8192},
                          {"arp poly", 1.0f, 1.0f, 1024}};
    for (const auto& c : cases)
    {
        Harness h(48000.0, c.block);
        h.set("mode", c.mode);
        h.set("arp_on", c.arpOn);
        h.set("arp_pattern", 1.0f); // Stabs
        h.set("space", 0.9f);
        h.set("character", 0.7f);
        h.set("growl", 0.6f);
        h.prepare();
        h.render({on(0, 48)}, c.block); // first block outside the window
        std::vector<zarnik_test::TimedMidi> events;
        // There are 64 bursts, 1500 samples apart. Each burst has a note-on with rising velocity,
        // CC 74, a pitch wheel move, channel pressure, a sustain pedal that alternates up and
        // down, and a note-off 700 samples later. This covers the note, controller, bend, pressure
        // and pedal paths.
        for (int i = 0; i < 64; ++i)
        {
            const int t = i * 1500;
            events.push_back(on(t, 40 + i % 40, 30 + i));
            events.push_back(cc(t + 10, 74, i));
            // (i * 997) % 16384 spreads the wheel values over the whole 14-bit range.
            events.push_back({t + 20, juce::MidiMessage::pitchWheel(1, (i * 997) % 16384)});
            events.push_back({t + 30, juce::MidiMessage::channelPressureChange(1, i)});
            events.push_back(cc(t + 40, 64, (i % 2) * 127));
            events.push_back(off(t + 700, 40 + i % 40));
        }
        // All Notes Off comes at 96000, after the last note-off at 63 * 1500 + 700 = 95200.
        events.push_back(cc(96000, 123, 0));
        for (int round = 0; round < 4; ++round)
        {
            h.set("cutoff", 0.1f * static_cast<float>(round));
            // Round 2 switches to unison and the next round switches back, so mode changes between
            // renders are also inside the counted window.
            h.set("mode", round == 2 ? 0.5f : c.mode);
            h.render(events, 96000 + c.block);
        }
        // The allocation count must stay at 0 across all four rounds of each case.
        EXPECT_EQ(h.allocations, 0u) << c.name;
    }
}
