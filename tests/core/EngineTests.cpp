// Engine parameter table, value sanitising, routing to the voices, voice modes, poly allocation
// and the sustain pedal.

#include "engine/Engine.h"
#include "engine/EngineParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

using zarnik::Engine;

namespace
{
// Shorthand for Engine::indexOf, which returns a row's position in the table or -1 for an id it
// does not know, as the lookup test checks.
int idx(const char* id)
{
    return Engine::indexOf(id);
}

// The fixture gives each test an engine prepared at 48 kHz with 256-sample blocks, because an
// unprepared engine ignores note events.
struct PreparedEngine : ::testing::Test
{
    Engine engine;
    void SetUp() override { engine.prepare(48000.0, 256); }

    // Number of voices that hold `note` in their key list.
    int voicesHolding(int note)
    {
        // The count covers every voice, so a mono note held by all voices gives 8 in these tests,
        // while a poly note gives 1.
        int count = 0;
        for (int k = 0; k < Engine::kNumVoices; ++k)
        {
            const auto* v = engine.voice(k);
            for (int i = 0; i < v->heldCount; ++i)
                count += v->heldNotes[static_cast<std::size_t>(i)] == note ? 1 : 0;
        }
        return count;
    }
    // The tests treat (voices - 2) / 6 as the normalised poly_voices value for a count, so 2 gives
    // 0.0, 4 gives 1/3 and 8 gives 1.0, matching the 1/6 choice spacing checked in
    // SanitisesByKind.
    void setPoly(int voices)
    {
        engine.set(idx("poly_mode"), 1.0);
        engine.set(idx("poly_voices"), (voices - 2) / 6.0);
    }
};
} // namespace

TEST(EngineParamTable, ShapeAndLookup)
{
    const auto& table = zarnikp::params();
    // Row positions are fixed: vco1_freq is row 0, vcf_cutoff row 17 and at_lfo the last of the 88
    // rows, so adding or reordering rows changes these numbers.
    ASSERT_EQ(table.size(), 88u);
    EXPECT_EQ(idx("vco1_freq"), 0);
    EXPECT_EQ(idx("vcf_cutoff"), 17);
    EXPECT_EQ(idx("at_lfo"), 87);
    EXPECT_EQ(idx("no_such_id"), -1);
    EXPECT_EQ(idx(""), -1);

    std::set<std::string> ids;
    std::set<int> slots;
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const auto& row = table[i];
        // insert().second is false on a duplicate, so each id, and each non-negative voice slot
        // code, may appear in only one row.
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        EXPECT_EQ(idx(row.id), static_cast<int>(i));
        EXPECT_LE(std::string(row.id).size(), 12u) << "ids must stay within the short-string buffer";
        EXPECT_GE(row.defaultValue, 0.0f);
        EXPECT_LE(row.defaultValue, 1.0f);
        EXPECT_EQ(row.choices.size(), row.choiceValues.size()) << row.id;
        // A row is kChoice exactly when it lists choices, and every choice label needs a matching
        // value.
        EXPECT_EQ(row.kind == zarnikp::kChoice, !row.choices.empty()) << row.id;
        // A negative code marks an engine-level row with no voice slot, so only codes from zero up
        // are checked for reuse.
        if (row.code >= 0)
        {
            EXPECT_TRUE(slots.insert(row.code).second) << row.id;
        }
    }
    // Voice slots without a row keep the voice's own defaults.
    const std::set<int> unused{29, 33, 34, 35, 36, 40, 42, 44, 53, 56, 57, 65, 68, 69, 70, 71, 72,
                               73, 74, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 89, 90, 91, 92};
    // Each of the 93 voice slots must be either used by one row or listed in unused, never both
    // and never neither; for example, slot 13 (vcf_res) must be used and slot 29 must not.
    for (int s = 0; s < 93; ++s) EXPECT_NE(slots.count(s) == 1, unused.count(s) == 1) << "slot " << s;
}

// The names code uses for rows (engine index, voice slot) come from the same list as the table, so
// they follow any change of the table; this holds the table builder to that list.
TEST(EngineParamTable, NamesFollowTheTable)
{
    const auto& table = zarnikp::params();
// ZARNIK_ENGINE_PARAMS calls the given macro once per row with its routing, name and further
// fields. Each expansion checks that the name's index constant points at the row with that id and
// the same slot code.
#define ZARNIK_CHECK_ROW(routing, name, ...)                                                                 \
    EXPECT_STREQ(table[static_cast<std::size_t>(zarnikp::index::name)].id, #name);                           \
    EXPECT_EQ(table[static_cast<std::size_t>(zarnikp::index::name)].code, zarnikp::slot::name);
    ZARNIK_ENGINE_PARAMS(ZARNIK_CHECK_ROW)
#undef ZARNIK_CHECK_ROW
    EXPECT_EQ(zarnikp::slot::vcf_res, 13);
    EXPECT_EQ(zarnikp::index::vcf_cutoff, 17);
}

TEST(EngineParamTable, DefaultsGiveMonoA440At120)
{
    Engine engine;
    // A fresh engine reports its defaults before prepare: 8 poly voices, 1 unison voice, mono
    // mode, chorus and delay off.
    EXPECT_EQ(engine.polyCount(), 8);
    EXPECT_EQ(engine.unisonCount(), 1);
    EXPECT_LT(engine.valueOf("poly_mode"), 0.5);
    EXPECT_EQ(engine.valueOf("chorus"), 0.0);
    EXPECT_EQ(engine.valueOf("dly_on"), 0.0);
    // tune maps linearly onto 430 to 450 Hz, so its default must be exactly 0.5 to give 440.
    EXPECT_EQ(430.0 + 20.0 * engine.valueOf("tune"), 440.0);
    // tempo maps onto 30 to 360 BPM. The value is passed through float like the table's defaults,
    // and about 0.2727 rounds to 120.
    EXPECT_EQ(std::lround(30.0 + 330.0 * static_cast<double>(static_cast<float>(engine.valueOf("tempo")))),
              120);
}

TEST(EngineSet, SanitisesByKind)
{
    struct Case
    {
        const char* id;
        double in;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case sets one row and reads back the stored value. Choice rows snap to the nearest
    // choice value, and switches flip at 0.5. Continuous rows clamp to 0..1, with NaN and infinity
    // both becoming 0. For example, bend_range 0.97 snaps to 0.95 on its 0.05 grid.
    const Case cases[] = {
        {"vco3_shape", 0.3, 0.5},                         // nearest choice
        {"vco3_lfomode", 1.0, 0.5},                       // last choice is 0.5
        {"bend_range", 0.97, static_cast<double>(0.95f)}, // 21-step choice
        {"vco2_sync", 0.49, 0.0},                         // switch below 0.5
        {"vco2_sync", 0.5, 1.0},                          // switch from 0.5 up
        {"vco1_modsrc", 0.25, 0.0},                       // tie: the earlier choice wins
        {"vco1_modsrc", 0.26, 0.5},
        {"vcf_cutoff", nan, 0.0},
        {"vcf_cutoff", inf, 0.0},
        {"vcf_cutoff", -3.0, 0.0},
        {"vcf_cutoff", 7.0, 1.0},
        {"vcf_cutoff", 0.123456789, 0.123456789},
        {"poly_voices", 0.2, static_cast<double>(1.0f / 6.0f)},
    };
    Engine engine;
    for (const auto& c : cases)
    {
        engine.set(idx(c.id), c.in);
        EXPECT_EQ(engine.valueOf(c.id), c.expected) << c.id << " <- " << c.in;
    }
    const auto before = engine.valueOf("vco1_freq");
    // Indices outside 0..87 are ignored, so no row changes.
    engine.set(-1, 0.3);
    engine.set(88, 0.3);
    EXPECT_EQ(engine.valueOf("vco1_freq"), before);
}

TEST_F(PreparedEngine, RoutesValuesToSlotsExtrasAndTempo)
{
    // Slot rows land in each voice's paramSlots, while character and env_mode go to their own
    // voice fields. Voices start at the default tempo of 120 BPM.
    engine.set(idx("vcf_cutoff"), 0.33);
    engine.set(idx("character"), 0.66);
    engine.set(idx("env_mode"), 1.0);
    for (int k = 0; k < Engine::kNumVoices; ++k)
    {
        EXPECT_EQ(engine.voice(k)->paramSlots[zarnikp::slot::vcf_cutoff], 0.33);
        EXPECT_EQ(engine.voice(k)->character, 0.66);
        EXPECT_TRUE(engine.voice(k)->envMode);
        EXPECT_EQ(engine.voice(k)->tempo, 120.0);
    }
    // The tempo row at 1.0 gives the top of the 30 to 360 range. setTempo then overwrites it with
    // a raw BPM value.
    engine.set(idx("tempo"), 1.0);
    EXPECT_EQ(engine.voice(3)->tempo, 360.0);
    engine.setTempo(97.5);
    EXPECT_EQ(engine.voice(3)->tempo, 97.5);
    // Engine-level rows reach no voice slot.
    engine.set(idx("uni_detune"), 0.9);
    for (double s : engine.voice(0)->paramSlots) EXPECT_NE(s, 0.9);
}

TEST(EnginePrepare, OversamplingByRateAndQuality)
{
    struct Case
    {
        double rate;
        bool high;
        int factor;
    };
    // At 44.1 and 48 kHz voices run at 2x oversampling, and from 88.2 kHz up at 1x. highQuality at
    // 96 kHz restores 2x, and fast is always the opposite of highQuality.
    const Case cases[] = {{44100.0, false, 2}, {48000.0, false, 2}, {88200.0, false, 1},
                          {96000.0, false, 1}, {96000.0, true, 2},  {192000.0, false, 1}};
    for (const auto& c : cases)
    {
        Engine engine;
        engine.highQuality = c.high;
        engine.prepare(c.rate, 128);
        for (int k = 0; k < Engine::kNumVoices; ++k)
        {
            EXPECT_EQ(engine.voice(k)->oversampling, c.factor) << c.rate << " hq " << c.high;
            EXPECT_EQ(engine.voice(k)->fast, !c.high);
        }
    }
}

TEST(EngineUnprepared, IgnoresNotesAndRendersSilence)
{
    Engine engine;
    // Before prepare, note, bend and pedal calls do nothing, but setTempo is still recorded.
    // render must overwrite the 1.0 fill so that each left and right pair sums to zero.
    engine.noteOn(60, 100);
    engine.noteOff(60);
    engine.allNotesOff();
    engine.pitchBend(0);
    engine.sustain(true);
    engine.setTempo(140.0);
    EXPECT_EQ(engine.tempoBpm(), 140.0);
    float l[64], r[64];
    std::fill(std::begin(l), std::end(l), 1.0f);
    std::fill(std::begin(r), std::end(r), 1.0f);
    engine.render(l, r, 64);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(l[i] + r[i], 0.0f);
    // prepare hands the voices the recorded tempo, then the tempo row; the last write wins.
    engine.prepare(48000.0, 64);
    // Voices end at 120, not the recorded 140, because the tempo row's default is applied second.
    EXPECT_EQ(engine.voice(0)->tempo, 120.0);
}

TEST_F(PreparedEngine, MonoGivesEveryKeyToAllVoices)
{
    engine.noteOn(60, 100);
    EXPECT_EQ(voicesHolding(60), 8);
    // 188 modulo 128 is 60, so this is a second press of key 60; each voice still holds it once,
    // giving 8, not 16.
    engine.noteOn(188, 100); // taken modulo 128
    EXPECT_EQ(voicesHolding(60), 8);
    engine.noteOn(60, 0); // velocity 0 releases like a note-off
    EXPECT_EQ(voicesHolding(60), 0);
}

TEST_F(PreparedEngine, PolyStealsTheOldestStart)
{
    // With two slots, 60 goes to slot 0 and 64 to slot 1. 67 then replaces 60, whose start is
    // oldest, and that voice ends up holding only 67.
    setPoly(2);
    engine.noteOn(60, 100);
    engine.noteOn(64, 100);
    engine.noteOn(67, 100);
    EXPECT_EQ(engine.slot(0).note, 67);
    EXPECT_EQ(engine.slot(1).note, 64);
    EXPECT_EQ(engine.voice(0)->heldCount, 1); // 60 was released before 67 started
    EXPECT_EQ(engine.voice(0)->note, 67);
    EXPECT_EQ(voicesHolding(60), 0);
}

TEST_F(PreparedEngine, PolyReusesTheFreeSlotReleasedLongestAgo)
{
    setPoly(4);
    // Four notes fill slots 0 to 3, and 62 is released before 60. Slot 1, free longest, gets 72
    // first, then slot 0 gets 74.
    for (int key : {60, 62, 64, 65}) engine.noteOn(key, 100);
    engine.noteOff(62); // slot 1 released first
    engine.noteOff(60); // slot 0 released later
    engine.noteOn(72, 100);
    EXPECT_EQ(engine.slot(1).note, 72);
    engine.noteOn(74, 100);
    EXPECT_EQ(engine.slot(0).note, 74);
    EXPECT_TRUE(engine.slot(0).active);
    EXPECT_EQ(engine.gainLeft(0), 1.0); // a poly note starts at full gain
}

TEST_F(PreparedEngine, PolyRetriggersTheSameNoteInItsVoice)
{
    setPoly(8);
    engine.noteOn(60, 100);
    engine.noteOn(64, 100);
    // Pressing 60 again reuses slot 0 with velocity 50 instead of taking the free slot 2, so only
    // one voice holds 60.
    engine.noteOn(60, 50);
    EXPECT_EQ(engine.slot(0).note, 60);
    EXPECT_EQ(engine.slot(2).note, -1);
    EXPECT_EQ(engine.voice(0)->velocity, 50);
    EXPECT_EQ(voicesHolding(60), 1);
}

TEST_F(PreparedEngine, SustainPedalHoldsAndReleases)
{
    // With the pedal down, noteOff marks the key instead of releasing it, so all 8 mono voices
    // keep 60 until the pedal lifts.
    engine.sustain(true);
    engine.noteOn(60, 100);
    engine.noteOff(60);
    EXPECT_EQ(voicesHolding(60), 8); // held by the pedal
    engine.sustain(false);
    EXPECT_EQ(voicesHolding(60), 0);

    // Pressing the key again while sustained clears its mark: pedal up no longer releases it.
    engine.sustain(true);
    engine.noteOn(62, 100);
    engine.noteOff(62);
    engine.noteOn(62, 100);
    engine.sustain(false);
    EXPECT_EQ(voicesHolding(62), 8);
}

TEST_F(PreparedEngine, ModeChangesReleaseHeldKeysButUnisonDoesNot)
{
    struct Case
    {
        const char* id;
        double value;
        bool releases;
    };
    // Each case holds key 60, changes one row, then plays 72. Switching poly_mode releases 60,
    // while changing uni_voices keeps it held. Setting the row back to 0.0 returns to the starting
    // mode for the next case.
    const Case cases[] = {{"poly_mode", 1.0, true}, {"uni_voices", 1.0, false}};
    for (const auto& c : cases)
    {
        engine.prepare(48000.0, 256);
        engine.noteOn(60, 100);
        engine.set(idx(c.id), c.value);
        engine.noteOn(72, 100); // the next note event runs the mode check
        EXPECT_EQ(voicesHolding(60) == 0, c.releases) << c.id;
        engine.set(idx(c.id), 0.0);
    }
    // Changing the poly voice count in poly mode releases too.
    engine.prepare(48000.0, 256);
    setPoly(8);
    engine.noteOn(60, 100);
    // Dropping poly_voices from 8 voices to 2 releases 60. 72 then lands in exactly one voice.
    engine.set(idx("poly_voices"), 0.0);
    engine.noteOn(72, 100);
    EXPECT_EQ(voicesHolding(60), 0);
    EXPECT_EQ(voicesHolding(72), 1);
}

TEST_F(PreparedEngine, AllNotesOffKeepsPedalAndTails)
{
    setPoly(8);
    engine.noteOn(60, 100);
    engine.noteOn(64, 100);
    // allNotesOff clears held keys and sets slot notes to -1, but leaves slots active so release
    // tails keep sounding.
    engine.allNotesOff();
    EXPECT_EQ(voicesHolding(60) + voicesHolding(64), 0);
    EXPECT_EQ(engine.slot(0).note, -1);
    EXPECT_TRUE(engine.slot(0).active); // release tails continue
}

TEST(EngineDefaults, ResetRestoresTableDefaults)
{
    Engine engine;
    engine.prepare(48000.0, 64);
    // After every row is set to 0.77, reset must restore each table default and push it to the
    // voices, so voice 0's vcf_cutoff slot returns to 0.7.
    for (int i = 0; i < 88; ++i) engine.set(i, 0.77);
    engine.resetToDefaults();
    const auto& table = zarnikp::params();
    for (int i = 0; i < 88; ++i)
        EXPECT_EQ(engine.value(i), static_cast<double>(table[static_cast<std::size_t>(i)].defaultValue))
            << table[static_cast<std::size_t>(i)].id;
    EXPECT_EQ(engine.voice(0)->paramSlots[zarnikp::slot::vcf_cutoff], static_cast<double>(0.7f));
}
