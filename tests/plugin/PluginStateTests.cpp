// The plug-in state: the binary block and its XML, the restore rules (missing parts keep the
// instance's values, damaged or foreign data changes nothing), the MIDI settings inside it, a restore
// during playback, and the renderer's --state / --save-state round trip.

#include "Harness.h"
#include "MidiSupport.h"

#include "engine/EngineParams.h"
#include "processor/SettingsFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>

using zarnik_test::CleanSettings;
using zarnik_test::loadMidi;
using zarnik_test::param;
using zarnik_test::settingsXml;
using zarnik_test::xmlOf;

namespace
{
using PluginState = CleanSettings;
using PluginStateThreads = CleanSettings;
using RendererState = CleanSettings;
using Table = std::map<int, juce::String>;

// The four bytes every state block starts with. DamagedOrForeignBlocksChangeNothing alters the
// first one to check that such a block is refused.
constexpr juce::uint8 kMagic[4] = {0x56, 0x43, 0x32, 0x21};

juce::MemoryBlock saveState(ZarnikProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void restore(ZarnikProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// getXmlFromBinary returns null for a block that is not in the binary XML layout, so callers that
// dereference the result assume a valid block.
std::unique_ptr<juce::XmlElement> xmlOfState(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// Keeps the order of getParameters. expectSameValues and NextBlockUsesTheRestoredState pair two
// instances' parameters by position, so both instances must list their parameters in the same
// order.
std::vector<juce::RangedAudioParameter*> rangedParameters(ZarnikProcessor& p)
{
    std::vector<juce::RangedAudioParameter*> out;
    for (auto* q : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(q)) out.push_back(ranged);
    return out;
}

// Moves every host parameter away from its default (each switch one choice on, each knob by a
// different amount) and sets non-default MIDI settings and mappings and an editor scale.
void makeDistinct(ZarnikProcessor& p)
{
    // i gives each knob its own offset: 0.37, 0.38, 0.39 and so on, wrapped into [0, 1) by fmod. A
    // default of 0.8 at i = 0 becomes 0.17. A switch moves to its next choice and wraps, so with
    // three choices index 2 becomes 0.
    int i = 0;
    for (auto* q : rangedParameters(p))
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(q))
            q->setValueNotifyingHost(
                choice->convertTo0to1(static_cast<float>((choice->getIndex() + 1) % choice->choices.size())));
        else
            q->setValueNotifyingHost(
                std::fmod(q->getDefaultValue() + 0.37f + 0.01f * static_cast<float>(i), 1.0f));
        ++i;
    }
    // ui_scale is a property of the tree, not a parameter. BlockLayoutAndXml shows it is saved as
    // an attribute of the root element.
    p.apvts.state.setProperty("ui_scale", 1.25, nullptr);
    // These are the values SaveThenRestore expects back: channel 7, bend 12, tune 445.5, takeover
    // "pickup" (read as pickup 1) and three CC mappings.
    loadMidi(p, R"(<MIDI_SETTINGS channel="7" bend="12" tune="445.5" takeover="pickup">
                     <CC cc="3" param="cutoff"/><CC cc="74" param="reso"/><CC cc="119" param="arp_pattern"/>
                   </MIDI_SETTINGS>)");
}

std::vector<float> values(ZarnikProcessor& p)
{
    std::vector<float> out;
    for (auto* q : rangedParameters(p)) out.push_back(q->getValue());
    return out;
}

// EXPECT_FLOAT_EQ allows a few units in the last place, because the values are written to text and
// read back.
void expectSameValues(ZarnikProcessor& a, ZarnikProcessor& b, const char* what)
{
    const auto pa = rangedParameters(a);
    const auto pb = rangedParameters(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i)
        EXPECT_FLOAT_EQ(pb[i]->getValue(), pa[i]->getValue()) << what << ": " << pa[i]->getParameterID();
}

struct MidiSnapshot
{
    // pickup holds the takeover mode as an int. The text "pickup" reads back as 1.
    int channel, bend, pickup;
    float tune;
    Table mappings;
    // The defaulted == compares every field, including the whole mapping table, so one EXPECT_EQ
    // checks all MIDI settings at once.
    bool operator==(const MidiSnapshot&) const = default;
};

MidiSnapshot midiOf(ZarnikProcessor& p)
{
    return {p.midi.channel.load(), p.midi.bend.load(), p.midi.pickup.load(), p.midi.tune.load(),
            p.midi.getMappings()};
}

// Returns the first child whose id matches, or null. Callers that dereference the result directly
// rely on that element being present.
juce::XmlElement* childWithId(juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute("id") == id) return child;
    return nullptr;
}
} // namespace

// ---- Round trip and the block ----

TEST_F(PluginState, SaveThenRestoreIntoAFreshInstanceBringsBackEverything)
{
    ZarnikProcessor a;
    makeDistinct(a);
    const auto block = saveState(a);

    ZarnikProcessor b;
    // Without this check, a makeDistinct that left a equal to a fresh instance would let the
    // restore pass without proving anything.
    ASSERT_NE(values(a), values(b));
    restore(b, block);
    expectSameValues(a, b, "restored");
    EXPECT_EQ(static_cast<double>(b.apvts.state.getProperty("ui_scale")), 1.25);
    EXPECT_EQ(midiOf(b),
              (MidiSnapshot{7, 12, 1, 445.5f, Table{{3, "cutoff"}, {74, "reso"}, {119, "arp_pattern"}}}));
    // The restore raises settingsChanged even though it writes no settings file;
    // RestoreLeavesSettingsFileAloneUntilTheNextChange checks the file side.
    EXPECT_TRUE(b.midi.settingsChanged.load());

    // Saving the restored instance gives the same block again.
    EXPECT_EQ(saveState(b), block);
}

TEST_F(PluginState, BlockLayoutAndXml)
{
    ZarnikProcessor fresh;
    const auto block = saveState(fresh);
    const auto* bytes = static_cast<const juce::uint8*>(block.getData());
    const auto size = block.getSize();
    // A block needs at least 9 bytes: 4 magic bytes, a 4-byte length and a trailing zero. Anything
    // shorter cannot hold any text.
    ASSERT_GT(size, 9u);
    EXPECT_EQ(std::memcmp(bytes, kMagic, 4), 0);
    // The length is little-endian, with byte 4 the lowest. It counts only the text, so the block
    // size is 4 + 4 + length + 1.
    const juce::uint32 length =
        static_cast<juce::uint32>(bytes[4]) | static_cast<juce::uint32>(bytes[5]) << 8 |
        static_cast<juce::uint32>(bytes[6]) << 16 | static_cast<juce::uint32>(bytes[7]) << 24;
    EXPECT_EQ(length, size - 9);
    EXPECT_EQ(bytes[size - 1], 0);

    // The text starts right after the magic and the length, at byte 8.
    const auto text =
        juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8), static_cast<int>(length));
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZARNIK"))
        << text.substring(0, 80);
    // The saved XML is a single line, with no carriage return or line feed anywhere.
    EXPECT_FALSE(text.containsAnyOf("\r\n"));

    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "ZARNIK");
    EXPECT_FALSE(xml->hasAttribute("ui_scale")); // only once the editor has set it
    const auto parameters = rangedParameters(fresh);
    // There is one PARAM child for each ranged parameter, plus MIDI_SETTINGS as the last child.
    ASSERT_EQ(xml->getNumChildElements(), static_cast<int>(parameters.size()) + 1);
    EXPECT_EQ(xml->getChildElement(static_cast<int>(parameters.size()))->getTagName(), "MIDI_SETTINGS");
    std::string previous;
    for (int i = 0; i < static_cast<int>(parameters.size()); ++i)
    {
        const auto* child = xml->getChildElement(i);
        EXPECT_EQ(child->getTagName(), "PARAM");
        const auto id = child->getStringAttribute("id").toStdString();
        // std::string compares bytes, and previous starts empty, so the ids must rise strictly. A
        // repeated id fails too.
        EXPECT_LT(previous, id) << "ascending byte order of the id";
        previous = id;
        EXPECT_TRUE(child->hasAttribute("value")) << id;
    }

    // Values are denormalised: 0..1 for knobs, the choice index for switches.
    ZarnikProcessor a;
    makeDistinct(a);
    const auto saved = xmlOfState(saveState(a));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("ui_scale").getDoubleValue(), 1.25);
    for (auto* q : rangedParameters(a))
    {
        const auto* child = childWithId(*saved, q->getParameterID().toRawUTF8());
        ASSERT_NE(child, nullptr) << q->getParameterID();
        // A switch saves its choice index (its third choice is written as 2); a knob saves its
        // normalised 0..1 value.
        const double expected =
            dynamic_cast<juce::AudioParameterChoice*>(q) != nullptr
                ? static_cast<double>(dynamic_cast<juce::AudioParameterChoice*>(q)->getIndex())
                : static_cast<double>(q->getValue());
        EXPECT_NEAR(child->getDoubleAttribute("value"), expected, 1e-6) << q->getParameterID();
    }
    const auto* midi = saved->getChildByName("MIDI_SETTINGS");
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi, saved->getChildElement(saved->getNumChildElements() - 1));
    // The three CC mappings set by makeDistinct.
    EXPECT_EQ(midi->getNumChildElements(), 3);
}

TEST_F(PluginState, RootTagIgnoresCaseAndTheTreeKeepsItsType)
{
    ZarnikProcessor a;
    makeDistinct(a);
    auto xml = xmlOfState(saveState(a));
    // A lower-case root tag still restores everything. The next save writes the root as "ZARNIK"
    // again.
    xml->setTagName("zarnik");
    ZarnikProcessor b;
    restore(b, blockOf(*xml));
    expectSameValues(a, b, "lower-case root");
    EXPECT_EQ(midiOf(b), midiOf(a));
    EXPECT_EQ(xmlOfState(saveState(b))->getTagName(), "ZARNIK");
}

// ---- Partial states ----

TEST_F(PluginState, MissingParamKeepsItsValueThroughTheNextSave)
{
    ZarnikProcessor a;
    makeDistinct(a);
    auto xml = xmlOfState(saveState(a));
    // Four edits: cutoff is removed, reso is left without a value, an unknown id "gone" is added,
    // and a foreign element EXTRA is added.
    xml->removeChildElement(childWithId(*xml, "cutoff"), true);
    childWithId(*xml, "reso")->removeAttribute("value"); // present without value: the default
    xml->createNewChildElement("PARAM")->setAttribute("id", "gone");
    xml->createNewChildElement("EXTRA")->setAttribute("kept", "yes");

    ZarnikProcessor b;
    // b gets its own non-default values before the restore, so a kept value can be told apart from
    // a default or a restored one.
    param(b, "cutoff").setValueNotifyingHost(0.3f);
    param(b, "reso").setValueNotifyingHost(0.9f);
    restore(b, blockOf(*xml));
    EXPECT_EQ(param(b, "cutoff").getValue(), 0.3f);
    EXPECT_EQ(param(b, "reso").getValue(), param(b, "reso").getDefaultValue());
    EXPECT_EQ(param(b, "wave").getValue(), param(a, "wave").getValue());
    EXPECT_EQ(param(b, "arp_rate").getValue(), param(a, "arp_rate").getValue());

    // The kept value is part of the next state, and other elements come along.
    const auto resaved = saveState(b);
    const auto again = xmlOfState(resaved);
    ASSERT_NE(childWithId(*again, "cutoff"), nullptr);
    EXPECT_NEAR(childWithId(*again, "cutoff")->getDoubleAttribute("value", -1.0), 0.3, 1e-6);
    // An element the processor does not know still appears in the next save.
    EXPECT_NE(again->getChildByName("EXTRA"), nullptr);
    ZarnikProcessor c;
    restore(c, resaved);
    EXPECT_EQ(param(c, "cutoff").getValue(), 0.3f);
}

TEST_F(PluginState, AnAttributeGivenTwiceCountsOnceAndTheStateRoundTrips)
{
    ZarnikProcessor a;
    makeDistinct(a);
    auto text = xmlOfState(saveState(a))->toString();
    // The decay element as one line without a header, so it can be found in the whole document's
    // text and replaced.
    const auto decay = childWithId(*xmlOfState(saveState(a)), "decay")
                           ->toString(juce::XmlElement::TextFormat().withoutHeader().singleLine());
    ASSERT_TRUE(text.contains(decay));
    // The replacement element carries two id attributes. The parser accepts it, and only the first
    // id decides which parameter gets 0.25.
    text = text.replace(decay, "<PARAM id=\"decay\" id=\"sub_oct\" value=\"0.25\"/>");
    const auto twice = juce::parseXML(text);
    ASSERT_NE(twice, nullptr);

    ZarnikProcessor b;
    restore(b, blockOf(*twice));
    EXPECT_NEAR(param(b, "decay").getValue(), 0.25f, 1e-6f) << "the first id names the element";
    EXPECT_EQ(param(b, "sub_oct").getValue(), param(a, "sub_oct").getValue());
    // Saving and restoring once more gives identical bytes, so the duplicate leaves no state that
    // keeps changing between saves.
    const auto first = saveState(b);
    ZarnikProcessor c;
    restore(c, first);
    EXPECT_EQ(saveState(c), first);
}

TEST_F(PluginState, WithoutMidiSettingsTheInstanceKeepsItsOwn)
{
    ZarnikProcessor a;
    makeDistinct(a);
    auto xml = xmlOfState(saveState(a));
    xml->deleteAllChildElementsWithTagName("MIDI_SETTINGS");

    ZarnikProcessor b;
    // b gets its own non-default MIDI settings, so keeping them can be told apart from a reset to
    // defaults.
    loadMidi(
        b, R"(<MIDI_SETTINGS channel="5" bend="24" tune="433"><CC cc="20" param="glide"/></MIDI_SETTINGS>)");
    const auto before = midiOf(b);
    restore(b, blockOf(*xml));
    expectSameValues(a, b, "parameters still restored");
    EXPECT_EQ(midiOf(b), before);
}

TEST_F(PluginState, FirstMidiSettingsChildIsUsedAndNoneStaysInTheTree)
{
    ZarnikProcessor a;
    auto xml = xmlOfState(saveState(a));
    xml->deleteAllChildElementsWithTagName("MIDI_SETTINGS");
    // The lower-case child comes first and holds one unknown parameter and one valid one; the
    // upper-case child comes second. Channel 2 proves the first child is used whatever its case.
    xml->addChildElement(xmlOf(R"(<midi_settings channel="2"><CC cc="9" param="no_such_param"/>
                                    <CC cc="10" param="fold"/></midi_settings>)")
                             .release());
    xml->addChildElement(xmlOf(R"(<MIDI_SETTINGS channel="3"/>)").release());

    ZarnikProcessor b;
    restore(b, blockOf(*xml));
    EXPECT_EQ(b.midi.channel.load(), 2);
    EXPECT_EQ(b.midi.getMappings(), (Table{{10, "fold"}})); // the unknown id is dropped, the rest loads

    const auto saved = xmlOfState(saveState(b));
    int settings = 0;
    // equalsIgnoreCase counts both spellings. Exactly one child in the new save means the loaded
    // children are not carried along beside the processor's own.
    for (auto* child : saved->getChildIterator())
        settings += child->getTagName().equalsIgnoreCase("MIDI_SETTINGS");
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(saved->getChildByName("MIDI_SETTINGS")->getIntAttribute("channel"), 2);
}

TEST_F(PluginState, RestoreLeavesSettingsFileAloneUntilTheNextChange)
{
    ZarnikProcessor a;
    makeDistinct(a);
    const auto block = saveState(a);

    ZarnikProcessor b;
    restore(b, block);
    // CleanSettings deleted the file in SetUp, so its absence means the restore wrote none.
    EXPECT_FALSE(settingsXml().exists());

    ZarnikProcessor c;
    c.midi.channel = 2;
    // c writes the file with channel 2. Its text is kept so the file can be compared after the
    // restore.
    c.midi.save();
    const auto text = settingsXml().loadFileAsString();
    restore(c, block);
    EXPECT_EQ(c.midi.channel.load(), 7);
    EXPECT_EQ(settingsXml().loadFileAsString(), text);

    // forgetCC(3) leaves mappings 74 and 119, so the saved file holds two CC children and the
    // restored channel 7.
    c.midi.forgetCC(3); // the next change saves this instance's settings
    const auto saved = juce::XmlDocument::parse(settingsXml());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getIntAttribute("channel"), 7);
    EXPECT_EQ(saved->getNumChildElements(), 2);
}

// ---- Damaged and foreign data ----

// Only UTF-8 in its shortest form becomes text: the framework's strings measure a character by its
// code point and copy it by its bytes, so any other form overflows them.
TEST(SettingsText, OnlyStrictUtf8BecomesText)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool text;
    };
    // "a zero inside" is built with an explicit length of 3, so the zero byte stays inside the
    // string instead of ending the literal.
    const Case cases[] = {
        {"plain", "<A/>", true},
        {"two, three and four bytes", "\xc2\xb1 \xc3\x97 \xe2\x82\xac \xf0\x9f\x8e\xb9", true},
        {"the last code point", "\xf4\x8f\xbf\xbf", true},
        {"overlong two bytes", "\xc0\xad", false},
        {"overlong two bytes, C1", "\xc1\xbf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"overlong four bytes", "\xf0\x82\x82\xac", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"no such lead", "\xf8\x88\x80\x80\x80", false},
        {"stray continuation", "a\x80", false},
        {"cut short", "a\xe2\x82", false},
        {"a zero inside", std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
    {
        // A case is accepted only if isStrictUtf8 accepts it and textOf returns non-empty text.
        // Every accepted case is non-empty, so an empty result can only mean the bytes were
        // refused.
        EXPECT_EQ(zarnik_settings::isStrictUtf8(c.bytes.data(), c.bytes.size()), c.text) << c.name;
        EXPECT_EQ(zarnik_settings::textOf(c.bytes.data(), c.bytes.size()).isNotEmpty(), c.text) << c.name;
    }
}

// The framework's readers overflow a signed int on such text; these read it as the framework reads
// everything else.
TEST(SettingsText, NumbersReadWithoutOverflow)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct NumberCase
    {
        const char* text;
        double value;
        const char* tamed;
    };
    // An exponent longer than nine digits is cut to 999999999, keeping its sign and the text after
    // it. For example "1e99999999999" becomes "1e999999999", which reads as infinity, and
    // "3E-99999999999" reads as 0. Text with no digit before the exponent, or text that does not
    // start with a number, is left alone and reads as 0.
    const NumberCase numbers[] = {
        {"0.25", 0.25, "0.25"},
        {" -1.5e2 dB", -150.0, " -1.5e2 dB"},
        {"2.5E+000000000000000000001", 25.0, "2.5E+000000000000000000001"},
        {"1e99999999999", inf, "1e999999999"},
        {"-7.e12345678901234567890x", -inf, "-7.e999999999x"},
        {"3E-99999999999", 0.0, "3E-999999999"},
        {".e99999999999", 0.0, ".e99999999999"},
        {"Pad 1e99999999999", 0.0, "Pad 1e99999999999"},
        {"", 0.0, ""},
    };
    for (const auto& c : numbers)
    {
        EXPECT_EQ(zarnik_settings::withTameExponent(c.text), juce::String(c.tamed)) << c.text;
        // numberOf skips leading spaces and ignores text after the number, so " -1.5e2 dB" gives
        // -150.
        EXPECT_EQ(zarnik_settings::numberOf(c.text), c.value) << c.text;
    }

    struct IntegerCase
    {
        const char* xml;
        int value;
    };
    // integerAttribute clamps to the int range: 4294967297 gives 2147483647 and a huge negative
    // number gives the minimum. A missing attribute gives the default 99, text that is not a
    // number gives 0, and spaces around the number are allowed.
    const IntegerCase integers[] = {
        {R"(<A n="12"/>)", 12},
        {R"(<A n=" -7 "/>)", -7},
        {R"(<A n="x"/>)", 0},
        {R"(<A/>)", 99},
        {R"(<A n="2147483647"/>)", 2147483647},
        {R"(<A n="4294967297"/>)", 2147483647},
        {R"(<A n="-2147483648"/>)", -2147483647 - 1},
        {R"(<A n="-99999999999999999999999"/>)", -2147483647 - 1},
    };
    for (const auto& c : integers)
    {
        const auto xml = juce::parseXML(c.xml);
        ASSERT_NE(xml, nullptr) << c.xml;
        EXPECT_EQ(zarnik_settings::integerAttribute(*xml, "n", 99), c.value) << c.xml;
    }
}

TEST_F(PluginState, HugeExponentsReadAsInfinityOrZero)
{
    // Found by fuzzing: a state's number with an exponent of ten digits or more overflowed the
    // framework's reader. It now reads as the same infinity or zero a shorter exponent gives.
    auto stateWith = [](const char* cutoff, const char* scale)
    {
        ZarnikProcessor a;
        auto xml = xmlOfState(saveState(a));
        childWithId(*xml, "cutoff")->setAttribute("value", cutoff);
        xml->setAttribute("ui_scale", scale);
        return blockOf(*xml);
    };
    ZarnikProcessor p;
    restore(p, stateWith("1e99999999999", "2e-99999999999"));
    // The normalised cutoff clamps to 1 for +infinity and to 0 for -infinity, while ui_scale keeps
    // the raw 0 or infinity.
    EXPECT_EQ(param(p, "cutoff").getValue(), 1.0f);
    EXPECT_EQ(static_cast<double>(p.apvts.state.getProperty("ui_scale")), 0.0); // as the editor reads it
    restore(p, stateWith("-1e99999999999", "1e99999999999"));
    EXPECT_EQ(param(p, "cutoff").getValue(), 0.0f);
    EXPECT_EQ(static_cast<double>(p.apvts.state.getProperty("ui_scale")),
              std::numeric_limits<double>::infinity());
}

TEST_F(PluginState, DamagedOrForeignBlocksChangeNothing)
{
    ZarnikProcessor a;
    makeDistinct(a);
    const auto good = saveState(a);
    const auto* g = static_cast<const char*>(good.getData());
    const auto size = good.getSize();

    auto bytes = [](const void* data, std::size_t n) { return juce::MemoryBlock(data, n); };
    // Overwrites bytes 4..7, the length field, in little-endian order and leaves the text as it
    // is.
    auto withLength = [&](juce::uint32 length)
    {
        auto block = good;
        auto* d = static_cast<juce::uint8*>(block.getData());
        for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<juce::uint8>(length >> (8 * i));
        return block;
    };
    // Builds a block with a correct magic, length and trailing zero around the given text, so only
    // the text itself is at fault.
    auto header = [&](const char* text)
    {
        juce::MemoryBlock block(kMagic, 4);
        const auto length = static_cast<juce::uint32>(std::strlen(text));
        for (int i = 0; i < 4; ++i)
        {
            const auto byte = static_cast<juce::uint8>(length >> (8 * i));
            block.append(&byte, 1);
        }
        block.append(text, std::strlen(text) + 1);
        return block;
    };
    // The fixed seed 1234 gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    juce::MemoryBlock noise(300);
    for (std::size_t i = 0; i < noise.getSize(); ++i) noise[i] = static_cast<char>(random() & 0xFF);
    auto corrupted = good;
    // Starting at byte 60 keeps the magic and the length intact, and the loop stops before the
    // trailing zero. Every 7th byte of the text is randomised.
    for (std::size_t i = 60; i < corrupted.getSize() - 1; i += 7)
        corrupted[i] = static_cast<char>(random() & 0xFF);
    auto wrongMagic = good;
    wrongMagic[0] = 0x57;
    auto foreign = xmlOfState(good);
    foreign->setTagName("PRESET");

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        {"empty", {}},
        {"8 bytes", bytes(g, 8)},
        {"header and one byte", bytes(g, 9)},
        {"wrong magic", wrongMagic},
        {"zero length", withLength(0)},
        {"negative length", withLength(0xFFFFFFFFu)},
        {"truncated: length larger than the data", bytes(g, size / 2)},
        {"truncated before the closing tag", bytes(g, size - 10)},
        {"garbage xml",
         header("<?xml version=\"1.0\"?> <ZARNIK><PARAM id=\"cutoff\" value=\"0.1\"/><PARAM id=")},
        {"not xml", header("plain text, no markup")},
        // The framework's parser never returns from a processing instruction followed by text
        // inside an element: such a block is refused before it is parsed.
        {"processing instruction inside the root",
         header("<ZARNIK><PARAM id=\"cutoff\" value=\"0.9\"/><?x?>text</ZARNIK>")},
        // Text the framework's strings would measure and copy inconsistently: an overlong form
        // and a surrogate, after a declaration (found by fuzzing: a heap overflow before the fix).
        {"overlong UTF-8",
         header("<?xml version=\"1.0\"?> <ZARNIK><PARAM id=\"cutoff\" value=\"0.9\"/>\xc0\xad</ZARNIK>")},
        {"UTF-16 surrogate",
         header("<?xml version=\"1.0\"?> <ZARNIK><PARAM id=\"cutoff\" value=\"0.9\"/>\xed\xa0\x80</ZARNIK>")},
        {"other root tag", blockOf(*foreign)},
        {"random bytes", noise},
        {"random bytes after a valid header", corrupted},
    };

    // b holds non-default values in every part of the state: a parameter, the MIDI settings and
    // ui_scale. A restore that changed any one of them would change the saved block.
    ZarnikProcessor b;
    param(b, "cutoff").setValueNotifyingHost(0.123f);
    loadMidi(b, R"(<MIDI_SETTINGS channel="4"><CC cc="8" param="sub"/></MIDI_SETTINGS>)");
    b.apvts.state.setProperty("ui_scale", 0.75, nullptr);
    const auto before = saveState(b);
    for (const auto& c : cases)
    {
        // An empty block is passed as null data with size 0.
        b.setStateInformation(c.block.getSize() > 0 ? c.block.getData() : nullptr,
                              static_cast<int>(c.block.getSize()));
        EXPECT_EQ(saveState(b), before) << c.name;
    }
    // Null data with a non-zero size must also be refused.
    b.setStateInformation(nullptr, 100);
    EXPECT_EQ(saveState(b), before) << "null data";
    // None of the refused blocks may have written the settings file.
    EXPECT_FALSE(settingsXml().exists());

    // A length beyond the data with the text complete still parses what is there; and the intact
    // block does change the instance, so the comparisons above can fail.
    restore(b, withLength(static_cast<juce::uint32>(size) * 4));
    expectSameValues(a, b, "long length field");
    // A fresh instance restored from the intact block matches a.
    ZarnikProcessor d;
    restore(d, good);
    expectSameValues(a, d, "intact");
}

// ---- The audio path ----

TEST_F(PluginState, NextBlockUsesTheRestoredState)
{
    ZarnikProcessor a;
    makeDistinct(a);
    param(a, "arp_on").setValueNotifyingHost(0.0f);
    const auto block = saveState(a);

    zarnik_test::Harness h;
    h.prepare();
    h.render({}, 512);
    // Engine values only move when a block is processed; the check after the restore confirms the
    // restore alone did not change them.
    const double cutoffBefore = h.proc().engine.valueOf("vcf_cutoff");
    restore(h.proc(), block);
    EXPECT_EQ(h.proc().engine.valueOf("vcf_cutoff"), cutoffBefore); // nothing reaches the engine yet
    h.render({}, 512);

    // The same values set directly and prepared give the same engine.
    zarnik_test::Harness reference;
    const auto from = rangedParameters(a);
    const auto to = rangedParameters(reference.proc());
    // Values are copied by position, which relies on both instances listing their parameters in
    // the same order.
    for (std::size_t i = 0; i < from.size(); ++i) to[i]->setValueNotifyingHost(from[i]->getValue());
    // bend and tune are MIDI settings, not parameters, so they are set separately to match a.
    reference.proc().midi.bend = 12;
    reference.proc().midi.tune = 445.5f;
    reference.prepare();
    const auto& table = zarnikp::params();
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const auto index = static_cast<int>(i);
        EXPECT_EQ(h.proc().engine.value(index), reference.proc().engine.value(index)) << table[i].id;
    }
    EXPECT_NE(h.proc().engine.valueOf("vcf_cutoff"), cutoffBefore);
    // The expected engine tune is (445.5 − 430) / 20 = 0.775.
    EXPECT_NEAR(h.proc().engine.valueOf("tune"), (445.5 - 430.0) / 20.0, 1e-6);
}

// The restore thread is held inside the parameter tree's replacement (under the tree's lock, where
// the framework sets each restored parameter) while the audio thread renders: processBlock must
// finish without waiting and without allocating.
TEST_F(PluginStateThreads, RestoreDuringPlaybackNeverBlocksOrAllocatesTheAudioThread)
{
    ZarnikProcessor a;
    makeDistinct(a);
    param(a, "arp_on").setValueNotifyingHost(0.0f);
    param(a, "cutoff").setValueNotifyingHost(0.9f);
    const auto block = saveState(a);

    zarnik_test::Harness h;
    auto& p = h.proc();
    // p starts with cutoff 0.1 and the state holds 0.9, so the restore has to change cutoff and
    // call the listener.
    param(p, "cutoff").setValueNotifyingHost(0.1f);
    h.prepare();
    std::vector<zarnik_test::TimedMidi> events;
    // Eight groups of 256 frames, each with a note-on, CC 74, a pitch-wheel move and a note-off at
    // +200, fill the 2048 rendered frames.
    for (int i = 0; i < 8; ++i)
    {
        events.push_back(zarnik_test::on(i * 256, 48 + i, 100));
        events.push_back(zarnik_test::cc(i * 256 + 10, 74, i * 9));
        events.push_back({i * 256 + 20, juce::MidiMessage::pitchWheel(1, 4096 + i * 512)});
        events.push_back(zarnik_test::off(i * 256 + 200, 48 + i));
    }
    h.render(events, 2048);

    struct Park : juce::AudioProcessorParameter::Listener
    {
        std::mutex mutex;
        std::condition_variable cv;
        std::thread::id restoreThread;
        bool parked = false;
        bool released = false;
        bool releasedInTime = false;
        void parameterGestureChanged(int, bool) override {}
        // Parks only once, and only on the restoring thread. Value changes reported on any other
        // thread return at once, so the audio thread is never held here.
        void parameterValueChanged(int, float) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (parked || std::this_thread::get_id() != restoreThread) return;
            parked = true;
            cv.notify_all();
            // Bounded, so a processBlock that waited for this thread fails the test instead of hanging.
            releasedInTime = cv.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
        }
    } park;
    auto& cutoff = param(p, "cutoff");
    cutoff.addListener(&park);

    // restoreThread is stored under the mutex before the restore starts, so the listener compares
    // against the right id.
    std::thread restorer(
        [&]
        {
            {
                const std::lock_guard<std::mutex> lock(park.mutex);
                park.restoreThread = std::this_thread::get_id();
            }
            restore(p, block);
        });
    bool parked = false;
    {
        std::unique_lock<std::mutex> lock(park.mutex);
        // Waits until the restoring thread is held inside the listener.
        parked = park.cv.wait_for(lock, std::chrono::seconds(30), [&] { return park.parked; });
    }

    // The count is cleared just before the block that runs while the restore is held. The earlier
    // render is outside the count.
    h.allocations = 0;
    // Renders only while the restore is held. If it never got there, the ASSERT below fails
    // instead.
    if (parked) h.render(events, 2048);
    {
        const std::lock_guard<std::mutex> lock(park.mutex);
        // The restorer is released only after the render. A processBlock that waited for it would
        // block until the 30-second limit, leaving releasedInTime false.
        park.released = true;
    }
    park.cv.notify_all();
    restorer.join();
    // The listener is removed after join, because park lives on the stack and the restoring thread
    // could still call it before then.
    cutoff.removeListener(&park);

    ASSERT_TRUE(parked) << "the restore never set the parameter";
    EXPECT_TRUE(park.releasedInTime) << "processBlock waited for the restoring thread";
    EXPECT_EQ(h.allocations, 0u);

    // The restore completed and the next block takes it.
    EXPECT_EQ(cutoff.getValue(), 0.9f);
    EXPECT_EQ(p.midi.channel.load(), 7);
    h.render({}, 512);
    EXPECT_NEAR(p.engine.valueOf("tune"), (445.5 - 430.0) / 20.0, 1e-6);
}

// ---- The renderer ----

namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

// Runs the renderer with the given arguments and returns its exit code with stdout and stderr
// together. Returns -1 if the process cannot start, and waits up to 120000 ms for it to finish.
Run render(const juce::StringArray& args)
{
    juce::StringArray command;
    command.add(ZARNIK_RENDER_EXE);
    command.addArray(args);
    juce::ChildProcess child; // inherits HOME, which points at the tests' temporary folder
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {-1, {}};
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish(120000);
    return {static_cast<int>(child.getExitCode()), output};
}
} // namespace

TEST_F(RendererState, SaveStateThenRenderFromIt)
{
    const auto dir =
        juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("render-state");
    ASSERT_TRUE(dir.createDirectory().wasOk());
    const auto state = dir.getChildFile("s.bin");
    // mode=Poly is saved as choice index 2, as checked below.
    const juce::StringArray sets{"--set", "cutoff=0.8", "--set", "reso=0.35", "--set", "mode=Poly"};

    auto saving = sets;
    saving.addArray(juce::StringArray{"-o", dir.getChildFile("a.wav").getFullPathName(), "--seconds", "0.05",
                                      "--save-state", state.getFullPathName()});
    const auto saved = render(saving);
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    juce::MemoryBlock block;
    ASSERT_TRUE(state.loadFileAsData(block));
    const auto xml = xmlOfState(block);
    ASSERT_NE(xml, nullptr);
    EXPECT_NEAR(childWithId(*xml, "cutoff")->getDoubleAttribute("value"), 0.8, 1e-6);
    EXPECT_EQ(childWithId(*xml, "mode")->getIntAttribute("value"), 2);

    // The same engine is printed three ways: from the state file, from the same --set options, and
    // from defaults. The state run must match the --set run and differ from the defaults.
    const auto fromState = render({"--state", state.getFullPathName(), "--print-engine"});
    auto direct = sets;
    direct.add("--print-engine");
    const auto fromSets = render(direct);
    const auto defaults = render({"--print-engine"});
    ASSERT_EQ(fromState.exitCode, 0) << fromState.output;
    ASSERT_EQ(fromSets.exitCode, 0) << fromSets.output;
    EXPECT_TRUE(fromState.output.contains("vcf_cutoff=0.8")) << fromState.output;
    EXPECT_EQ(fromState.output, fromSets.output);
    EXPECT_NE(fromState.output, defaults.output);

    // Unusable state files: exit status 2 and no output file at all.
    juce::MemoryBlock truncated(block.getData(), block.getSize() / 2);
    juce::MemoryBlock foreign;
    xml->setTagName("PRESET");
    juce::AudioProcessor::copyXmlToBinary(*xml, foreign);
    const struct
    {
        const char* name;
        juce::MemoryBlock data;
    } bad[] = {{"garbage", juce::MemoryBlock("not a state", 11)},
               {"empty", {}},
               {"truncated", truncated},
               {"other root", foreign}};
    for (const auto& c : bad)
    {
        const auto input = dir.getChildFile("bad.bin");
        // The same input path is overwritten for each case.
        ASSERT_TRUE(input.replaceWithData(c.data.getData(), c.data.getSize()));
        const auto wav = dir.getChildFile("bad.wav");
        const auto out = dir.getChildFile("bad-out.bin");
        const auto run = render({"--state", input.getFullPathName(), "-o", wav.getFullPathName(),
                                 "--save-state", out.getFullPathName()});
        EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.output;
        // A refused state leaves neither a WAV file nor a saved state behind.
        EXPECT_FALSE(wav.exists()) << c.name;
        EXPECT_FALSE(out.exists()) << c.name;
    }
    dir.deleteRecursively();
}
