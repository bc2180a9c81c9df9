// The macro table, the mapping from macros to engine parameters and the starting points.

#include "engine/Engine.h"
#include "engine/EngineParams.h"
#include "model/MacroMapping.h"
#include "model/Macros.h"
#include "model/StartingPoints.h"
#include "processor/Arp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

using zarnik::Engine;

namespace
{
// Macro values pass through float, so the tolerance covers float rounding of values such as 0.45.
constexpr double kTol = 1e-6; // macro values arrive as floats

// Macro values at their table defaults (switch defaults are positions k / (n - 1)).
std::vector<float> defaults()
{
    // Builds one value per table row in table order, so index i matches macroIndex of row i's id.
    std::vector<float> v;
    for (const auto& m : zarnik::macros())
    {
        if (m.choices.empty())
            v.push_back(m.defaultValue);
        else
        {
            const float last = static_cast<float>(m.choices.size() - 1);
            // Snaps a switch default to its nearest position: with 3 choices, last is 2, so a
            // default of 0.4 gives nearbyint(0.8) = 1 and then 1 / 2 = 0.5.
            v.push_back(std::nearbyint(m.defaultValue * last) / last);
        }
    }
    return v;
}

// Overrides only the named macros and leaves every other one at its default; each id must be in
// the macro table.
std::vector<float> with(std::map<std::string, float> changes)
{
    auto v = defaults();
    for (const auto& [id, value] : changes)
        v[static_cast<std::size_t>(zarnik::macroIndex(id.c_str()))] = value;
    return v;
}

Engine mapped(const std::vector<float>& values)
{
    // A fresh Engine for each mapping, so no earlier values carry into the result.
    Engine engine;
    zarnik::applyMacros(engine, values);
    return engine;
}
} // namespace

TEST(MacroTable, RowsLabelsAndDefaults)
{
    const auto& table = zarnik::macros();
    // The table has 29 rows, and two pairs of macros share a label (sub and sub_oct, growl and
    // gtype), so labels are not unique. Ids are, as the loop below checks.
    ASSERT_EQ(table.size(), 29u);
    EXPECT_STREQ(table.front().id, "wave");
    EXPECT_STREQ(table.back().id, "ftype");
    EXPECT_STREQ(table[static_cast<std::size_t>(zarnik::macroIndex("sub"))].label, "Sub");
    EXPECT_STREQ(table[static_cast<std::size_t>(zarnik::macroIndex("sub_oct"))].label, "Sub");
    EXPECT_STREQ(table[static_cast<std::size_t>(zarnik::macroIndex("growl"))].label, "Growl");
    EXPECT_STREQ(table[static_cast<std::size_t>(zarnik::macroIndex("gtype"))].label, "Growl");
    EXPECT_EQ(zarnik::macroIndex("nope"), -1);
    int switches = 0;
    std::set<std::string> ids;
    for (const auto& m : table)
    {
        EXPECT_TRUE(ids.insert(m.id).second);
        if (m.choices.empty()) continue;
        ++switches;
        // Turns the stored default back into a position; only punch defaults to position 1 and
        // every other switch to 0.
        const long position = std::lround(m.defaultValue * static_cast<float>(m.choices.size() - 1));
        EXPECT_EQ(position, std::string(m.id) == "punch" ? 1 : 0) << m.id;
    }
    EXPECT_EQ(switches, 7);
}

TEST(MacroTable, NamesFollowTheTables)
{
    const auto& macros = zarnik::macros();
// ZARNIK_MACROS expands this check once per macro, so each enum value must index the row whose id
// is its own name; this keeps the enum order and the table order in step.
#define ZARNIK_CHECK_MACRO(name, ...)                                                                        \
    EXPECT_STREQ(macros[static_cast<std::size_t>(zarnik::macro::name)].id, #name);
    ZARNIK_MACROS(ZARNIK_CHECK_MACRO)
#undef ZARNIK_CHECK_MACRO
    const auto& arp = zarnik_arp::params();
#define ZARNIK_CHECK_ARP(name, ...)                                                                          \
    EXPECT_STREQ(arp[static_cast<std::size_t>(zarnik_arp::param::name)].id, #name);
    ZARNIK_ARP_PARAMS(ZARNIK_CHECK_ARP)
#undef ZARNIK_CHECK_ARP
    EXPECT_EQ(zarnik::macro::kCount, 29);
    EXPECT_EQ(zarnik_arp::param::kCount, 8);
}

TEST(MacroMapping, DefaultsGiveTheDesignedSound)
{
    const auto engine = mapped(defaults());
    const std::map<std::string, double> expected{{"vcf_cutoff", 0.45},
                                                 {"vcf_res", 0.2},
                                                 {"vcf_moddepth", 0.775},
                                                 {"vco2_freq", 0.5 + 1.2 / 4800},
                                                 {"env1_a", 0.0},
                                                 {"env1_d", 0.175},
                                                 {"env1_s", 0.3},
                                                 {"env2_d", 0.175},
                                                 {"fdecay", 0.5},
                                                 {"env_mode", 1.0},
                                                 {"sub_level", 0.4},
                                                 {"sub_mode", 1.0},
                                                 {"chorus", 0.0},
                                                 {"dly_on", 0.0},
                                                 {"dly_fb", 0.25},
                                                 {"lfo_rate", 0.03},
                                                 {"vco2_mod", 0.5},
                                                 {"vco1_modsrc", 1.0},
                                                 {"vco1_mod", 0.5},
                                                 {"vco3_envsrc", 0.5},
                                                 {"vco3_mix", 0.5},
                                                 {"vol_master", 0.7},
                                                 {"poly_mode", 0.0},
                                                 {"uni_voices", 0.0},
                                                 {"vol_core", 1.0},
                                                 {"poly_voices", 1.0},
                                                 {"vco3_freq", 0.64583333333333337}};
    // Tolerance rather than equality, because each expected value has passed through float macros.
    for (const auto& [id, value] : expected) EXPECT_NEAR(engine.valueOf(id), value, kTol) << id;
}

TEST(MacroMapping, WritesExactlyTheSixtyOneMappedParameters)
{
    // A written parameter ends the same whatever it held before; an unwritten one keeps its value.
    auto run = [](double prior, float sync)
    {
        Engine engine;
        for (int i = 0; i < 88; ++i) engine.set(i, prior);
        zarnik::applyMacros(engine, with({{"sync", sync}}));
        return engine;
    };
    // 27 ids, so 88 - 27 = 61 parameters must be written.
    const std::set<std::string> neverWritten{
        "vco1_freq",  "vco3_retrig", "vcf_track",   "vcf_centre",  "lfo_syncrate", "tempo",      "dly_time",
        "declick",    "lfo_retrig",  "lfo_intro",   "key_assign",  "key_octave",   "bend_range", "tune",
        "vel_cutoff", "vel_mode",    "vel_vco1mod", "vel_vco2mod", "vel_amp",      "vel_env1",   "vel_env2",
        "vel_vco1",   "vel_vco2",    "vel_vco3",    "at_vcf",      "at_amp",       "at_lfo"};
    // Running both sync settings shows the set of written parameters is the same whichever sync
    // branch the mapping takes.
    for (float sync : {0.0f, 0.5f})
    {
        const auto a = run(0.0, sync), b = run(1.0, sync);
        int written = 0;
        for (int i = 0; i < 88; ++i)
        {
            const std::string id = zarnikp::params()[static_cast<std::size_t>(i)].id;
            const bool same = a.value(i) == b.value(i);
            written += same ? 1 : 0;
            // same must be true exactly when the id is not listed as never written.
            EXPECT_NE(same, neverWritten.count(id) == 1) << id;
        }
        EXPECT_EQ(written, 61);
    }
}

TEST(MacroMapping, ThresholdsAndInteractions)
{
    struct Case
    {
        std::map<std::string, float> macros;
        std::map<std::string, double> expected;
    };
    // Each case moves only its listed macros from the defaults. space 0.149 against 0.15 brackets
    // the chorus threshold. From 0.7 the delay mix rises linearly: at 0.85 it is 0.45 * 0.15 / 0.3
    // = 0.225, and feedback is 0.25 + 0.5 * 0.15 = 0.4.
    const Case cases[] = {
        {{{"space", 0.149f}}, {{"chorus", 0.0}}},
        {{{"space", 0.15f}}, {{"chorus", 1.0 / 3.0}}},
        {{{"space", 0.45f}}, {{"chorus", 2.0 / 3.0}}},
        {{{"space", 0.7f}}, {{"dly_on", 0.0}, {"dly_mix", 0.0}, {"dly_fb", 0.25}}},
        {{{"space", 0.85f}}, {{"dly_on", 1.0}, {"dly_mix", 0.225}, {"dly_fb", 0.4}, {"dly_stereo", 0.6}}},
        {{{"space", 1.0f}}, {{"dly_mix", 0.45}, {"dly_fb", 0.55}}},
        {{{"mode", 0.5f}}, {{"poly_mode", 0.0}, {"uni_voices", 1.0}}},
        {{{"mode", 0.25f}}, {{"poly_mode", 0.0}, {"uni_voices", 0.0}}},
        {{{"mode", 0.75f}}, {{"poly_mode", 0.0}, {"uni_voices", 1.0}}},
        {{{"mode", 1.0f}}, {{"poly_mode", 1.0}, {"uni_voices", 0.0}, {"poly_voices", 1.0}}},
        {{{"ftype", 1.0f / 6.0f}}, {{"vcf_mode", 0.5}, {"vcf_bp", 0.0}}},
        {{{"ftype", 2.0f / 3.0f}}, {{"vcf_mode", 0.0}, {"vcf_bp", 1.0}}},
        {{{"ftype", 1.0f}}, {{"vcf_mode", 1.0}, {"vcf_bp", 0.0}}},
        {{{"legato", 0.5f}}, {{"key_mode", 0.0}}},
        {{{"punch", 0.5f}, {"vca", 0.5f}, {"gtype", 0.5f}},
         {{"env_mode", 1.0}, {"mini_vca", 1.0}, {"growl_type", 1.0}}},
        {{{"fm", 0.0005f}}, {{"vco1_modsrc", 1.0}, {"vco1_mod", 0.5}, {"vco3_envsrc", 1.0}}},
        {{{"fm", 0.25f}}, {{"vco1_modsrc", 0.5}, {"vco1_mod", 0.25}, {"vco3_envsrc", 1.0}}},
        {{{"sync", 0.5f}, {"detune", 0.2f}},
         {{"vco2_freq", 0.5 + (1.2 + 900.0) / 4800.0},
          {"vco2_mix", 0.0},
          {"vco2_modsrc", 0.0},
          {"vco2_mod", 0.35},
          {"vco2_sync", 1.0}}},
        {{{"motion", 0.5f}, {"fm", 0.0f}},
         {{"lfo_rate", 0.18},
          {"vib_amount", 0.025},
          {"vco2_mod", 0.725},
          {"vco1_mod", 0.725},
          {"uni_spread", 0.7}}},
        {{{"wave", 1.0f}}, {{"vco1_mix", 0.5}, {"vco2_mix", 1.0}, {"vco2_pw", 0.08}, {"vco1_pw", 0.2}}},
        {{{"growl", 0.4f}}, {{"growl", 0.4}, {"dist", 0.34}}},
        {{{"attack", 0.6f}, {"decay", 0.2f}, {"release", 0.8f}, {"fdecay", 0.25f}},
         {{"env1_a", 0.3},
          {"env2_a", 0.3},
          {"env1_d", 0.4},
          {"env2_d", 0.5 * 2 * 0.2 * 0.25},
          {"minienv_r", 0.8}}},
        {{{"decay", 0.2f}, {"fdecay", 1.0f}}, {{"env2_d", 0.5}}},
        {{{"sub_oct", 0.5f}}, {{"sub_mode", 0.5}}},
        {{{"sub_oct", 1.0f}}, {{"sub_mode", 0.0}}},
    };
    for (const auto& c : cases)
    {
        const auto engine = mapped(with(c.macros));
        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR(engine.valueOf(id), value, kTol) << id << " with " << c.macros.begin()->first;
    }
}

TEST(MacroMapping, ShortOrOutOfRangeVectorsReadSafely)
{
    // An empty vector reads every macro as 0 rather than as its default, so env_mode is 0 here
    // although the defaults give 1.
    const auto empty = mapped({});
    EXPECT_EQ(empty.valueOf("vol_master"), 0.0); // a missing volume macro reads 0
    EXPECT_EQ(empty.valueOf("env_mode"), 0.0);
    // Out-of-range inputs clamp: cutoff 5 gives vcf_cutoff 1 and reso -2 gives vcf_res 0. A NaN
    // space lands on chorus 0, as a value below the first threshold does.
    auto wild = defaults();
    wild[static_cast<std::size_t>(zarnik::macroIndex("cutoff"))] = 5.0f;
    wild[static_cast<std::size_t>(zarnik::macroIndex("reso"))] = -2.0f;
    wild[static_cast<std::size_t>(zarnik::macroIndex("space"))] = std::nanf("");
    const auto engine = mapped(wild);
    EXPECT_EQ(engine.valueOf("vcf_cutoff"), 1.0);
    EXPECT_EQ(engine.valueOf("vcf_res"), 0.0);
    EXPECT_EQ(engine.valueOf("chorus"), 0.0);
}

TEST(StartingPoints, EveryStartListsAllMacrosInOrder)
{
    const auto& table = zarnik::starts();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_STREQ(table[0].name, "BASS");
    EXPECT_STREQ(table[1].name, "PAD");
    EXPECT_STREQ(table[2].name, "LEAD");
    // This is the order starts list their macros. It differs from the table order, since the table
    // ends with ftype, so positions are found through macroIndex.
    const char* order[] = {"wave",   "detune", "sub",   "cutoff",  "reso",    "env",   "character", "growl",
                           "tight",  "attack", "decay", "sustain", "release", "glide", "legato",    "space",
                           "volume", "mode",   "punch", "sub_oct", "motion",  "fm",    "ftype",     "fold",
                           "fdecay", "vca",    "gtype", "sync",    "noise"};
    for (const auto& start : table)
    {
        ASSERT_EQ(start.values.size(), 29u) << start.name;
        for (std::size_t i = 0; i < 29; ++i)
        {
            EXPECT_STREQ(start.values[i].first, order[i]) << start.name;
            const auto& macro = zarnik::macros()[static_cast<std::size_t>(zarnik::macroIndex(order[i]))];
            const float v = start.values[i].second;
            // Switch values are stored as whole positions from 0 to choices - 1; continuous macros
            // lie in [0, 1].
            if (macro.isSwitch())
                EXPECT_TRUE(v == std::floor(v) && v >= 0 && v < static_cast<float>(macro.choices.size()))
                    << order[i];
            else
                EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << order[i];
        }
    }
}

TEST(StartingPoints, MapToTheirCharacter)
{
    // Values as the host parameters carry them: switch positions normalised by their choice count.
    auto normalised = [](const zarnik::Start& start)
    {
        // Every slot starts at 0, so an unlisted macro would read 0 rather than its default.
        std::vector<float> v(29, 0.0f);
        for (const auto& [id, value] : start.values)
        {
            const auto i = static_cast<std::size_t>(zarnik::macroIndex(id));
            const auto& macro = zarnik::macros()[i];
            // Stored positions become fractions: position 1 of 3 choices gives 0.5, matching the
            // normalisation that defaults() assumes.
            v[i] = macro.isSwitch() ? value / static_cast<float>(macro.choices.size() - 1) : value;
        }
        return v;
    };
    const auto& table = zarnik::starts();
    // PAD is checked for its poly mode with 8 voices, a chorus at the upper threshold and
    // modulation settings matching the motion 0.5 case above.
    const auto pad = mapped(normalised(table[1]));
    EXPECT_EQ(pad.valueOf("poly_mode"), 1.0);
    EXPECT_EQ(pad.polyCount(), 8);
    EXPECT_NEAR(pad.valueOf("chorus"), 2.0 / 3.0, kTol);
    EXPECT_EQ(pad.valueOf("dly_on"), 0.0);
    EXPECT_NEAR(pad.valueOf("lfo_rate"), 0.18, kTol);
    EXPECT_NEAR(pad.valueOf("vib_amount"), 0.025, kTol);

    // LEAD is checked against the key mode, the delay values of the space 0.85 case and the
    // vco1_modsrc value of the fm 0.25 case.
    const auto lead = mapped(normalised(table[2]));
    EXPECT_EQ(lead.valueOf("key_mode"), 1.0);
    EXPECT_EQ(lead.valueOf("dly_on"), 1.0);
    EXPECT_NEAR(lead.valueOf("dly_mix"), 0.225, kTol);
    EXPECT_NEAR(lead.valueOf("dly_fb"), 0.4, kTol);
    EXPECT_EQ(lead.valueOf("vco1_modsrc"), 0.5);

    // BASS stays out of poly mode, keeps env_mode 1 and carries its character macro through as
    // 0.75.
    const auto bass = mapped(normalised(table[0]));
    EXPECT_EQ(bass.valueOf("poly_mode"), 0.0);
    EXPECT_EQ(bass.valueOf("env_mode"), 1.0);
    EXPECT_NEAR(bass.valueOf("character"), 0.75, kTol);
}
