// MIDI control: settings and their XML, "Settings.xml", learning, pickup and jump takeover, change
// gestures, the controller queue, and the mapping table under a concurrent state restore. The timer's
// logic runs on a fake clock through tick() and handleController(), so nothing sleeps.

#include "Harness.h"
#include "MidiSupport.h"

#include "model/Macros.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using zarnik_test::CleanSettings;
using zarnik_test::GestureCounter;
using zarnik_test::loadMidi;
using zarnik_test::param;
using zarnik_test::settingsXml;
using zarnik_test::xmlOf;

namespace
{
using MidiSettings = CleanSettings;
using MidiLearn = CleanSettings;
using MidiTakeover = CleanSettings;
using MidiGestures = CleanSettings;
using MidiQueue = CleanSettings;
using MidiTable = CleanSettings;
using MidiControlThreads = CleanSettings;

float cc01(int value)
{
    return static_cast<float>(value) / 127.0f;
}

// Sends controller values one 16 ms tick apart, starting at t (advanced past the last message).
void send(ZarnikProcessor& p, int cc, std::initializer_list<int> values, double& t)
{
    for (int v : values)
    {
        p.midi.handleController(cc, v, t);
        t += 16.0;
    }
}

// The CC children of a settings element, as cc -> param.
std::map<int, juce::String> ccChildren(const juce::XmlElement& xml)
{
    std::map<int, juce::String> out;
    for (auto* child : xml.getChildWithTagNameIterator("CC"))
        out[child->getIntAttribute("cc")] = child->getStringAttribute("param");
    return out;
}

std::unique_ptr<juce::XmlElement> savedSettings()
{
    return juce::XmlDocument::parse(settingsXml());
}
} // namespace

// ---- Settings and their XML ----

TEST_F(MidiSettings, DefaultsAndTheirXml)
{
    ZarnikProcessor p;
    auto& m = p.midi;
    EXPECT_EQ(m.channel.load(), 0);
    EXPECT_EQ(m.bend.load(), 5);
    EXPECT_EQ(m.tune.load(), 440.0f);
    EXPECT_EQ(m.pickup.load(), 0);
    EXPECT_TRUE(m.settingsChanged.load());
    EXPECT_FALSE(m.panicRequested.load());
    EXPECT_TRUE(m.getMappings().empty());
    EXPECT_TRUE(m.getLearnTarget().isEmpty());
    EXPECT_EQ(m.settingsFile, settingsXml());

    const auto xml = m.toXml();
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "MIDI_SETTINGS");
    EXPECT_EQ(xml->getStringAttribute("channel"), "0");
    EXPECT_EQ(xml->getStringAttribute("bend"), "5");
    EXPECT_EQ(xml->getDoubleAttribute("tune"), 440.0);
    EXPECT_EQ(xml->getStringAttribute("takeover"), "jump");
    EXPECT_EQ(xml->getNumChildElements(), 0);

    m.pickup = 1;
    EXPECT_EQ(m.toXml()->getStringAttribute("takeover"), "pickup");
}

TEST_F(MidiSettings, FileIsTheFrameworksDefaultTextWithCrLf)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS channel="3" bend="12" tune="441.5" takeover="pickup">
                     <CC cc="74" param="cutoff"/><CC cc="1" param="reso"/></MIDI_SETTINGS>)");
    EXPECT_FALSE(settingsXml().exists()); // fromXml alone never writes
    p.midi.save();
    ASSERT_TRUE(settingsXml().existsAsFile());

    const auto text = settingsXml().loadFileAsString();
    EXPECT_EQ(text, p.midi.toXml()->toString()); // default format of the framework's writer
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    int lines = 0;
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n')
        {
            ++lines;
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
    EXPECT_GE(lines, 5); // declaration, element, two CC children, closing tag

    // Children in ascending controller order, and the file reads back to the same settings.
    const auto xml = savedSettings();
    ASSERT_NE(xml, nullptr);
    ASSERT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(0)->getIntAttribute("cc"), 1);
    EXPECT_EQ(xml->getChildElement(1)->getIntAttribute("cc"), 74);
    ZarnikProcessor fresh; // a new instance starts from the file
    EXPECT_EQ(fresh.midi.channel.load(), 3);
    EXPECT_EQ(fresh.midi.bend.load(), 12);
    EXPECT_EQ(fresh.midi.tune.load(), 441.5f);
    EXPECT_EQ(fresh.midi.pickup.load(), 1);
    EXPECT_EQ(fresh.midi.getMappings(), (std::map<int, juce::String>{{1, "reso"}, {74, "cutoff"}}));
}

TEST_F(MidiSettings, AttributeFallbacks)
{
    // Every case starts from non-default settings, so "missing reads as default" is visible.
    struct Case
    {
        const char* xml;
        int channel;
        int bend;
        float tune;
        int pickup;
    };
    const Case cases[] = {
        {R"(<MIDI_SETTINGS/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS bend="3"/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS bend="7"/>)", 0, 7, 440.0f, 0},
        {R"(<MIDI_SETTINGS bend="24"/>)", 0, 24, 440.0f, 0},
        {R"(<MIDI_SETTINGS bend="0"/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS bend="twelve"/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS channel="-2"/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS channel="20"/>)", 16, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS channel="1"/>)", 1, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS channel="16"/>)", 16, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS tune="500"/>)", 0, 5, 450.0f, 0},
        {R"(<MIDI_SETTINGS tune="400"/>)", 0, 5, 430.0f, 0},
        {R"(<MIDI_SETTINGS tune="432.25"/>)", 0, 5, 432.25f, 0},
        // Numbers the framework's own readers would overflow on: held at the limits, read as the
        // infinity or zero they stand for.
        {R"(<MIDI_SETTINGS channel="-2147483648"/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS channel="99999999999999999999"/>)", 16, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS bend="4294967298"/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS tune="1e99999999999"/>)", 0, 5, 430.0f, 0},
        {R"(<MIDI_SETTINGS tune="4.4e-99999999999"/>)", 0, 5, 430.0f, 0},
        {R"(<MIDI_SETTINGS takeover="pickup"/>)", 0, 5, 440.0f, 1},
        {R"(<MIDI_SETTINGS takeover="Pickup"/>)", 0, 5, 440.0f, 0},
        {R"(<MIDI_SETTINGS takeover="jump"/>)", 0, 5, 440.0f, 0},
        {R"(<midi_settings channel="9" bend="2"/>)", 9, 2, 440.0f, 0}, // element name ignores case
        {R"(<MIDI_SETTINGS CHANNEL="9" Bend="2"/>)", 0, 5, 440.0f, 0}, // attribute names do not
        {R"(<MIDI_SETTINGS channel="5" bend="12" tune="445" takeover="pickup"/>)", 5, 12, 445.0f, 1},
    };
    ZarnikProcessor p;
    for (const auto& c : cases)
    {
        p.midi.channel = 11;
        p.midi.bend = 24;
        p.midi.tune = 437.0f;
        p.midi.pickup = 1;
        p.midi.settingsChanged = false;
        loadMidi(p, c.xml);
        EXPECT_EQ(p.midi.channel.load(), c.channel) << c.xml;
        EXPECT_EQ(p.midi.bend.load(), c.bend) << c.xml;
        EXPECT_EQ(p.midi.tune.load(), c.tune) << c.xml;
        EXPECT_EQ(p.midi.pickup.load(), c.pickup) << c.xml;
        EXPECT_TRUE(p.midi.settingsChanged.load()) << c.xml;
    }

    // Another element name: nothing at all changes.
    p.midi.channel = 11;
    p.midi.bend = 24;
    p.midi.settingsChanged = false;
    loadMidi(p, R"(<MIDI_SETTING channel="3" bend="2"/>)");
    EXPECT_EQ(p.midi.channel.load(), 11);
    EXPECT_EQ(p.midi.bend.load(), 24);
    EXPECT_FALSE(p.midi.settingsChanged.load());
}

TEST_F(MidiSettings, ControllerChildrenAreCheckedAndLaterDuplicatesWin)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS><CC cc="5" param="wave"/></MIDI_SETTINGS>)");
    ASSERT_EQ(p.midi.getMappings().size(), 1u);

    loadMidi(p, R"(<MIDI_SETTINGS>
        <CC cc="74" param="cutoff"/>
        <CC cc="120" param="reso"/>
        <CC cc="-1" param="reso"/>
        <CC param="reso"/>
        <CC cc="10" param="no_such_param"/>
        <CC cc="12"/>
        <cc cc="11" param="reso"/>
        <CC cc="74" param="mode"/>
        <CC cc="119" param="arp_rate"/>
        <CC cc="0" param="cutoff"/>
        <CC cc="4294967297" param="sub"/>
        <MAP cc="20" param="cutoff"/>
      </MIDI_SETTINGS>)");
    const std::map<int, juce::String> expected{{0, "cutoff"}, {11, "reso"}, {74, "mode"}, {119, "arp_rate"}};
    EXPECT_EQ(p.midi.getMappings(), expected); // replaces the earlier table entirely
    EXPECT_EQ(ccChildren(*p.midi.toXml()), expected);
    EXPECT_EQ(p.midi.parameterOf(74), "mode");
    EXPECT_TRUE(p.midi.parameterOf(5).isEmpty());
    EXPECT_EQ(p.midi.controllerOf("cutoff"), 0);
    EXPECT_EQ(p.midi.controllerOf("wave"), -1);
    EXPECT_FALSE(settingsXml().exists());
}

TEST_F(MidiSettings, UnusableSettingsFileLeavesTheDefaults)
{
    const char* files[] = {
        "",
        "not xml at all",
        "<MIDI_SETTINGS channel=\"3\"><CC cc=\"1\" param=\"cutoff\"/>", // root never closed
        "<MIDI_SETTINGS channel=\"3\" bend=\"12",                       // attribute never closed
        "<SETTINGS channel=\"3\" bend=\"12\" takeover=\"pickup\"/>",    // other root
        "<?xml version=\"1.0\"?><OTHER><MIDI_SETTINGS channel=\"3\"/></OTHER>",
    };
    for (const char* text : files)
    {
        ASSERT_TRUE(settingsXml().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(settingsXml().replaceWithText(text));
        ZarnikProcessor p;
        EXPECT_EQ(p.midi.channel.load(), 0) << text;
        EXPECT_EQ(p.midi.bend.load(), 5) << text;
        EXPECT_EQ(p.midi.pickup.load(), 0) << text;
        EXPECT_TRUE(p.midi.getMappings().empty()) << text;
        EXPECT_EQ(settingsXml().loadFileAsString(), juce::String(text)) << "never rewritten by reading";
    }

    // A folder in place of the file: reading and saving fail silently, the settings stay in memory.
    settingsXml().deleteFile();
    ASSERT_TRUE(settingsXml().getChildFile("keep").create().wasOk()); // a folder that cannot be replaced
    {
        ZarnikProcessor p;
        p.midi.channel = 4;
        p.midi.forgetCC(3); // saves
        EXPECT_EQ(p.midi.channel.load(), 4);
        EXPECT_TRUE(settingsXml().isDirectory());
    }
    settingsXml().deleteRecursively();
}

// ---- Learning ----

TEST_F(MidiLearn, LearnMapsSavesAndJumpsEvenInPickupMode)
{
    ZarnikProcessor p;
    auto& cutoff = param(p, "cutoff");
    p.midi.pickup = 1;
    p.midi.save(); // the file before learning: no mappings
    cutoff.setValueNotifyingHost(0.5f);

    p.midi.setLearnTarget("cutoff");
    EXPECT_EQ(p.midi.getLearnTarget(), "cutoff");
    double t = 1000.0;
    send(p, 74, {20}, t); // far from 0.5: pickup alone would ignore it
    EXPECT_TRUE(p.midi.getLearnTarget().isEmpty());
    EXPECT_EQ(p.midi.getMappings(), (std::map<int, juce::String>{{74, "cutoff"}}));
    EXPECT_EQ(cutoff.getValue(), cc01(20));

    const auto saved = savedSettings();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(ccChildren(*saved), (std::map<int, juce::String>{{74, "cutoff"}}));
    EXPECT_EQ(saved->getStringAttribute("takeover"), "pickup");

    send(p, 74, {90}, t); // taken over: follows at once
    EXPECT_EQ(cutoff.getValue(), cc01(90));
}

TEST_F(MidiLearn, RelearnMovesAParameterAndStealsAController)
{
    ZarnikProcessor p;
    double t = 1000.0;
    using Table = std::map<int, juce::String>;

    p.midi.setLearnTarget("cutoff");
    send(p, 74, {10}, t);
    p.midi.setLearnTarget("cutoff"); // again, on another controller: the old one is freed
    send(p, 71, {10}, t);
    EXPECT_EQ(p.midi.getMappings(), (Table{{71, "cutoff"}}));

    p.midi.setLearnTarget("reso");
    send(p, 74, {10}, t);
    p.midi.setLearnTarget("reso"); // CC 71 controls cutoff; learning reso on it leaves reso alone
    send(p, 71, {64}, t);
    EXPECT_EQ(p.midi.getMappings(), (Table{{71, "reso"}}));
    EXPECT_EQ(param(p, "reso").getValue(), cc01(64));

    // Several controllers on one parameter only come from a file; learning it gathers them to one.
    loadMidi(p, R"(<MIDI_SETTINGS><CC cc="1" param="glide"/><CC cc="2" param="glide"/>
                                  <CC cc="3" param="wave"/></MIDI_SETTINGS>)");
    p.midi.setLearnTarget("glide");
    send(p, 3, {0}, t);
    EXPECT_EQ(p.midi.getMappings(), (Table{{3, "glide"}}));
    EXPECT_EQ(ccChildren(*savedSettings()), (Table{{3, "glide"}}));
}

TEST_F(MidiLearn, ChannelModeControllersNeitherLearnNorMove)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS><CC cc="119" param="reso"/></MIDI_SETTINGS>)");
    const float cutoffBefore = param(p, "cutoff").getValue();
    p.midi.setLearnTarget("cutoff");
    for (int cc = 120; cc <= 127; ++cc) p.midi.post(cc, 100);
    p.midi.tick(1000.0);
    EXPECT_EQ(p.midi.getLearnTarget(), "cutoff"); // still armed
    EXPECT_EQ(p.midi.getMappings(), (std::map<int, juce::String>{{119, "reso"}}));
    EXPECT_EQ(param(p, "cutoff").getValue(), cutoffBefore);
    EXPECT_FALSE(settingsXml().exists());

    p.midi.post(119, 100); // the last learnable controller completes it
    p.midi.tick(1016.0);
    EXPECT_EQ(p.midi.getMappings(), (std::map<int, juce::String>{{119, "cutoff"}}));
    EXPECT_EQ(param(p, "cutoff").getValue(), cc01(100));

    p.midi.setLearnTarget("cutoff");
    p.midi.setLearnTarget({}); // cancelled: the next controller maps nothing
    p.midi.post(20, 1);
    p.midi.tick(1032.0);
    EXPECT_EQ(p.midi.controllerOf("cutoff"), 119);
    EXPECT_TRUE(p.midi.parameterOf(20).isEmpty());
}

TEST_F(MidiLearn, ControllerFromTheAudioThreadCompletesLearning)
{
    zarnik_test::Harness h;
    h.prepare();
    auto& m = h.proc().midi;
    m.channel = 2;
    m.setLearnTarget("sub");
    h.render({zarnik_test::cc(10, 30, 90, 1), zarnik_test::cc(20, 31, 100, 2)}, 512);
    ASSERT_EQ(m.queuedControllers(), 1); // channel 1 was filtered out
    m.timerCallback();
    EXPECT_EQ(m.queuedControllers(), 0);
    EXPECT_EQ(m.getMappings(), (std::map<int, juce::String>{{31, "sub"}}));
    EXPECT_EQ(param(h.proc(), "sub").getValue(), cc01(100));
}

// ---- Takeover ----

TEST_F(MidiTakeover, PickupWaitsForACrossingOrTheWindow)
{
    // Parameter at 0.5; -1 = no message takes over. Derived from the rules: a message takes over
    // when within 0.02 of the value, or when it lies on the other side of the value from the
    // previous message and that previous message was recorded after the last reset.
    struct Case
    {
        const char* name;
        std::vector<int> values;
        int takesAt;
    };
    const Case cases[] = {
        {"rising through the value", {13, 40, 70, 80}, 2},
        {"falling through the value", {100, 90, 20, 10}, 2},
        {"stops short of the window", {13, 40, 60}, -1},     // 60/127 = 0.4724: 0.0276 away
        {"reaches the window from below", {13, 40, 61}, 2},  // 61/127 = 0.4803: 0.0197 away
        {"reaches the window from above", {100, 90, 66}, 2}, // 66/127 = 0.5197
        {"stops short from above", {100, 90, 67}, -1},       // 67/127 = 0.5276
        {"first message beyond the value", {70}, -1},        // no earlier message to cross from
        {"first message inside the window", {64}, 0},
        {"window after a far first message", {40, 64, 100}, 1},
    };
    for (const auto& c : cases)
    {
        ZarnikProcessor p;
        loadMidi(p, R"(<MIDI_SETTINGS takeover="pickup"><CC cc="74" param="cutoff"/></MIDI_SETTINGS>)");
        auto& cutoff = param(p, "cutoff");
        cutoff.setValueNotifyingHost(0.5f);
        double t = 1000.0;
        for (std::size_t k = 0; k < c.values.size(); ++k)
        {
            send(p, 74, {c.values[k]}, t);
            const bool following = c.takesAt >= 0 && static_cast<int>(k) >= c.takesAt;
            EXPECT_EQ(cutoff.getValue(), following ? cc01(c.values[k]) : 0.5f) << c.name << " message " << k;
        }
    }
}

TEST_F(MidiTakeover, ForeignMoveNeedsANewPickup)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS takeover="pickup"><CC cc="74" param="cutoff"/></MIDI_SETTINGS>)");
    auto& cutoff = param(p, "cutoff");
    cutoff.setValueNotifyingHost(0.5f);
    double t = 1000.0;
    send(p, 74, {64, 80}, t);
    ASSERT_EQ(cutoff.getValue(), cc01(80));

    // A nudge of at most 0.01 is not a foreign move: the controller still owns the parameter.
    cutoff.setValueNotifyingHost(cc01(80) + 0.008f);
    send(p, 74, {100}, t);
    EXPECT_EQ(cutoff.getValue(), cc01(100));

    // Moved by more than 0.01: even a message on the far side is not taken as a crossing at first.
    cutoff.setValueNotifyingHost(0.2f);
    send(p, 74, {81}, t);
    EXPECT_EQ(cutoff.getValue(), 0.2f);
    send(p, 74, {30}, t); // 0.236: same side, 0.036 away
    EXPECT_EQ(cutoff.getValue(), 0.2f);
    send(p, 74, {20}, t); // 0.157: crossed since the last message
    EXPECT_EQ(cutoff.getValue(), cc01(20));

    // After the change the first message can still take over inside the window.
    cutoff.setValueNotifyingHost(0.7f);
    send(p, 74, {88}, t); // 0.6929: 0.0071 away
    EXPECT_EQ(cutoff.getValue(), cc01(88));
}

TEST_F(MidiTakeover, JumpModeFollowsAtOnce)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS takeover="jump"><CC cc="7" param="volume"/></MIDI_SETTINGS>)");
    auto& volume = param(p, "volume");
    double t = 1000.0;
    send(p, 7, {5}, t);
    EXPECT_EQ(volume.getValue(), cc01(5));
    volume.setValueNotifyingHost(0.9f); // moved elsewhere: the next message jumps anyway
    send(p, 7, {6}, t);
    EXPECT_EQ(volume.getValue(), cc01(6));

    // Switching to pickup applies to the next message: far away now needs a pickup.
    p.midi.pickup = 1;
    volume.setValueNotifyingHost(0.9f);
    send(p, 7, {7}, t);
    EXPECT_EQ(volume.getValue(), 0.9f);
}

TEST_F(MidiTakeover, SwitchParametersKeepFollowingInPickupMode)
{
    // The read-back value of a switch is snapped; comparing against it keeps the controller in charge.
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS takeover="pickup"><CC cc="9" param="ftype"/></MIDI_SETTINGS>)");
    auto& ftype = param(p, "ftype"); // four choices: normalised steps of 1/3
    ftype.setValueNotifyingHost(0.0f);
    double t = 1000.0;
    send(p, 9, {1}, t); // 0.0079: inside the window
    EXPECT_EQ(ftype.getValue(), 0.0f);
    send(p, 9, {50}, t); // 0.394 snaps to 1/3; compared with 0.394 it would look like a foreign move
    EXPECT_NEAR(ftype.getValue(), 1.0f / 3.0f, 1e-6f);
    send(p, 9, {127}, t);
    EXPECT_EQ(ftype.getValue(), 1.0f);
}

TEST_F(MidiTakeover, RestoreClearsPickupAndUnmappedControllersDoNothing)
{
    ZarnikProcessor p;
    const char* settings = R"(<MIDI_SETTINGS takeover="pickup"><CC cc="74" param="cutoff"/></MIDI_SETTINGS>)";
    loadMidi(p, settings);
    auto& cutoff = param(p, "cutoff");
    cutoff.setValueNotifyingHost(0.5f);
    double t = 1000.0;
    send(p, 74, {64, 100}, t);
    ASSERT_EQ(cutoff.getValue(), cc01(100));

    // A nudge within 0.01 keeps a picked controller in charge (see ForeignMoveNeedsANewPickup), but
    // after a restore the controller must pick the parameter up again: 40 stays below the value.
    const float nudged = cc01(100) + 0.008f;
    cutoff.setValueNotifyingHost(nudged);
    loadMidi(p, settings);
    send(p, 74, {40}, t);
    EXPECT_EQ(cutoff.getValue(), nudged);
    send(p, 74, {110}, t); // crossed the value since the last message
    EXPECT_EQ(cutoff.getValue(), cc01(110));

    const float reso = param(p, "reso").getValue();
    send(p, 75, {0, 127}, t); // no mapping
    EXPECT_EQ(param(p, "reso").getValue(), reso);
}

// ---- Gestures ----

TEST_F(MidiGestures, OneGesturePerBurstEndingAfterQuietTime)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS><CC cc="74" param="cutoff"/></MIDI_SETTINGS>)");
    GestureCounter g(param(p, "cutoff"));

    // A burst with gaps up to 240 ms (ticks every 16 ms) stays one gesture.
    double t = 1000.0;
    const double gaps[] = {16.0, 16.0, 240.0, 16.0, 160.0};
    int value = 10;
    for (double gap : gaps)
    {
        p.midi.post(74, value++);
        p.midi.tick(t);
        for (double quiet = 16.0; quiet <= gap; quiet += 16.0) p.midi.tick(t + quiet);
        t += gap;
    }
    EXPECT_EQ(g.begins, 1);
    EXPECT_EQ(g.ends, 0);
    EXPECT_EQ(param(p, "cutoff").getValue(), cc01(value - 1));

    const double last = t - gaps[4];
    p.midi.tick(last + 250.0); // exactly 250 ms: still open
    EXPECT_EQ(g.ends, 0);
    p.midi.tick(last + 250.5);
    EXPECT_EQ(g.ends, 1);
    p.midi.tick(last + 600.0);
    EXPECT_EQ(g.ends, 1);

    p.midi.post(74, 3);
    p.midi.tick(last + 700.0);
    EXPECT_EQ(g.begins, 2);
}

TEST_F(MidiGestures, IgnoredPickupMessagesOpenNoGesture)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS takeover="pickup"><CC cc="74" param="cutoff"/></MIDI_SETTINGS>)");
    param(p, "cutoff").setValueNotifyingHost(0.9f);
    GestureCounter g(param(p, "cutoff"));
    double t = 1000.0;
    send(p, 74, {0, 10, 20}, t);
    p.midi.closeGestures(t + 1000.0);
    EXPECT_EQ(g.begins, 0);
    EXPECT_EQ(g.ends, 0);
}

TEST_F(MidiGestures, GesturesStayBalancedWhenTheMappingChanges)
{
    // A gesture always ends on the parameter it began on, even after forgetting or re-learning the
    // controller while it was open.
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS><CC cc="74" param="cutoff"/></MIDI_SETTINGS>)");
    GestureCounter cutoff(param(p, "cutoff"));
    GestureCounter reso(param(p, "reso"));
    double t = 1000.0;

    send(p, 74, {10, 11}, t);
    p.midi.forgetCC(74);
    p.midi.closeGestures(t + 300.0);
    EXPECT_EQ(cutoff.begins, 1);
    EXPECT_EQ(cutoff.ends, 1);

    t += 1000.0;
    p.midi.setLearnTarget("cutoff");
    send(p, 74, {12, 13}, t);
    p.midi.setLearnTarget("reso");
    send(p, 74, {14}, t);
    EXPECT_EQ(cutoff.begins, 2);
    EXPECT_EQ(cutoff.ends, 2);
    EXPECT_EQ(reso.begins, 1);
    p.midi.closeGestures(t + 300.0);
    EXPECT_EQ(reso.ends, 1);
    EXPECT_EQ(cutoff.ends, 2);
}

// ---- Queue ----

TEST_F(MidiQueue, HoldsAtMost1023AndDropsTheRest)
{
    ZarnikProcessor p;
    loadMidi(p, R"(<MIDI_SETTINGS><CC cc="1" param="cutoff"/></MIDI_SETTINGS>)");
    for (int i = 0; i < 1022; ++i) p.midi.post(1, 10);
    p.midi.post(1, 20); // the 1023rd: the last one kept
    for (int i = 0; i < 50; ++i) p.midi.post(1, 127);
    EXPECT_EQ(p.midi.queuedControllers(), MidiControl::kQueueSize - 1);
    p.midi.tick(1000.0);
    EXPECT_EQ(p.midi.queuedControllers(), 0);
    EXPECT_EQ(param(p, "cutoff").getValue(), cc01(20));

    // Drained, the queue takes messages again, in arrival order, across the wrap of its indices.
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 700; ++i) p.midi.post(1, (i + round) % 128);
        p.midi.tick(1016.0 + 16.0 * round);
        EXPECT_EQ(param(p, "cutoff").getValue(), cc01((699 + round) % 128)) << round;
    }
}

// ---- Table access, forgetting, names ----

TEST_F(MidiTable, ForgetRemovesSavesAndBroadcasts)
{
    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;
    ZarnikProcessor p;
    p.midi.addChangeListener(&listener);
    loadMidi(p, R"(<MIDI_SETTINGS><CC cc="1" param="glide"/><CC cc="2" param="glide"/>
                                  <CC cc="3" param="wave"/><CC cc="4" param="reso"/></MIDI_SETTINGS>)");
    p.midi.dispatchPendingMessages();
    EXPECT_EQ(listener.calls, 1); // fromXml broadcasts
    using Table = std::map<int, juce::String>;

    struct Step
    {
        const char* what;
        std::function<void()> action;
        Table after;
    };
    const Step steps[] = {
        {"forget glide", [&] { p.midi.forget("glide"); }, {{3, "wave"}, {4, "reso"}}},
        {"forget unknown", [&] { p.midi.forget("nothing"); }, {{3, "wave"}, {4, "reso"}}},
        {"forgetCC 3", [&] { p.midi.forgetCC(3); }, {{4, "reso"}}},
        {"forgetCC unmapped", [&] { p.midi.forgetCC(90); }, {{4, "reso"}}},
        {"clear", [&] { p.midi.clearMappings(); }, {}},
    };
    for (const auto& s : steps)
    {
        settingsXml().deleteFile();
        listener.calls = 0;
        s.action();
        EXPECT_EQ(p.midi.getMappings(), s.after) << s.what;
        const auto saved = savedSettings();
        ASSERT_NE(saved, nullptr) << s.what;
        EXPECT_EQ(ccChildren(*saved), s.after) << s.what;
        p.midi.dispatchPendingMessages();
        EXPECT_EQ(listener.calls, 1) << s.what;
    }

    listener.calls = 0;
    p.midi.setLearnTarget("cutoff"); // arming broadcasts but does not save
    settingsXml().deleteFile();
    p.midi.dispatchPendingMessages();
    EXPECT_EQ(listener.calls, 1);
    EXPECT_FALSE(settingsXml().exists());
    p.midi.removeChangeListener(&listener);
}

TEST_F(MidiTable, NameOfUsesTheParameterNameOrTheId)
{
    ZarnikProcessor p;
    for (const auto& row : zarnik::macros())
        EXPECT_EQ(p.midi.nameOf(row.id), juce::String(row.label).substring(0, 40)) << row.id;
    for (const auto& row : zarnik_arp::params())
        EXPECT_EQ(p.midi.nameOf(row.id), juce::String(row.label).substring(0, 40)) << row.id;
    EXPECT_EQ(p.midi.nameOf("no_such_param"), "no_such_param");
    EXPECT_EQ(p.midi.nameOf(""), "");
    EXPECT_EQ(p.midi.nameOf("CUTOFF"), "CUTOFF"); // ids compare exactly
}

// ---- Concurrency ----

// States restored on one thread while the timer (with learning) runs on another and the audio thread
// feeds controllers: the table must only ever be one of the restored tables plus the learned entry.
// Run under ThreadSanitizer as well.
TEST_F(MidiControlThreads, RestoreWhileTheTimerRuns)
{
    using Table = std::map<int, juce::String>;
    const Table tableA{{1, "cutoff"}, {2, "reso"}, {3, "glide"}, {119, "mode"}};
    const Table tableB{{10, "cutoff"}, {20, "wave"}};

    zarnik_test::Harness h(48000.0, 256);
    auto& p = h.proc();
    auto stateWith = [&](const char* midi)
    {
        juce::MemoryBlock block;
        p.getStateInformation(block);
        auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
        xml->deleteAllChildElementsWithTagName("MIDI_SETTINGS");
        xml->addChildElement(xmlOf(midi).release());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary(*xml, out);
        return out;
    };
    param(p, "cutoff").setValueNotifyingHost(0.3f);
    const auto stateA = stateWith(R"(<MIDI_SETTINGS channel="0" takeover="pickup"><CC cc="1" param="cutoff"/>
        <CC cc="2" param="reso"/><CC cc="3" param="glide"/><CC cc="119" param="mode"/></MIDI_SETTINGS>)");
    param(p, "cutoff").setValueNotifyingHost(0.6f);
    const auto stateB = stateWith(
        R"(<MIDI_SETTINGS channel="0" bend="12"><CC cc="10" param="cutoff"/><CC cc="20" param="wave"/></MIDI_SETTINGS>)");
    p.setStateInformation(stateA.getData(), static_cast<int>(stateA.getSize()));
    h.prepare();

    constexpr int kRestores = 300;
    std::atomic<bool> restoring{true};
    std::atomic<int> torn{0};
    std::atomic<int> ticks{0};

    std::thread restorer(
        [&]
        {
            for (int i = 0; i < kRestores; ++i)
            {
                const auto& s = i % 2 == 0 ? stateB : stateA;
                p.setStateInformation(s.getData(), static_cast<int>(s.getSize()));
                if (i % 8 == 0)
                {
                    juce::MemoryBlock saved;
                    p.getStateInformation(saved);
                }
            }
            restoring = false;
        });
    std::thread timer(
        [&]
        {
            double t = 1000.0;
            int n = 0;
            while (restoring || n < 50)
            {
                if (n % 10 == 0)
                {
                    // Armed and completed within one step, so the audio thread's controllers never
                    // complete this learning.
                    p.midi.setLearnTarget("attack");
                    p.midi.handleController(50, n % 128, t);
                }
                p.midi.tick(t);
                auto table = p.midi.getMappings();
                table.erase(50);
                if (table != tableA && table != tableB) ++torn;
                const auto xml = p.midi.toXml();
                if (xml->getNumChildElements() < 2) ++torn;
                (void)p.midi.parameterOf(1);
                t += 16.0;
                ++n;
            }
            ticks = n;
        });

    std::vector<zarnik_test::TimedMidi> events;
    for (int i = 0; i < 16; ++i)
    {
        events.push_back(zarnik_test::cc(i * 16, 1 + i % 3, (i * 8) % 128));
        events.push_back(zarnik_test::cc(i * 16 + 4, 10, (i * 5) % 128));
    }
    int blocks = 0;
    while (restoring || blocks < 20)
    {
        h.render(events, 256);
        ++blocks;
    }
    restorer.join();
    timer.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(ticks.load(), 50);
    // The last restore was state A; the timer may have learned CC 50 after it.
    auto table = p.midi.getMappings();
    table.erase(50);
    EXPECT_EQ(table, tableA);
    EXPECT_EQ(p.midi.pickup.load(), 1);
    EXPECT_EQ(p.midi.bend.load(), 5);
}
