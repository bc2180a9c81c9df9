// The settings page and the header's gear and theme dots: layout at the base size, what each control
// writes, stores and announces, the learn list, and settings files that cannot be read or written.

#include "EditorSupport.h"

#include "processor/MidiControl.h"

using zarnik_test::EditorTest;
using R = juce::Rectangle<int>;

namespace
{
// Counts the change messages of a broadcaster, delivered on demand.
struct Changes : juce::ChangeListener
{
    // Tests the settings page, the gear button and the theme dots through the panel and the
    // processor's MidiControl. Each control is driven with a synchronous notification. The test
    // then reads the MidiControl field, the stored Settings.xml or the theme and quality text
    // files, and the number of change messages, counted by Changes. Change messages are queued, so
    // Changes::take dispatches them before reading and then resets the count, which lets each step
    // be checked on its own. Later tests damage the settings files or block the folder and check
    // that the page keeps working and names the file it could not write.
    explicit Changes(MidiControl& m) : midi(m) { midi.addChangeListener(this); }
    // Removes the listener so the broadcaster is not left pointing at a destroyed object.
    ~Changes() override { midi.removeChangeListener(this); }
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    int take()
    {
        // Delivers the queued change messages now, so the count includes everything sent up to
        // this call.
        midi.dispatchPendingMessages();
        const int n = count;
        count = 0;
        return n;
    }
    MidiControl& midi;
    int count = 0;
};

juce::File settingsFile()
{
    return zarnik_settings::folder().getChildFile("Settings.xml");
}
} // namespace

TEST_F(EditorTest, SettingsPageLayoutAtTheBaseSize)
{
    auto& panel = open();
    auto& page = panel.settingsPage();
    // The page fills the 1832 by 356 area listed in the panel's layout table.
    ASSERT_EQ(page.getLocalBounds(), R(0, 0, 1832, 356));
    const std::pair<const char*, R> bounds[] = {{"close", page.closeButton.getBounds()},
                                                {"right column", page.rightArea},
                                                {"left column", page.leftArea},
                                                {"learn list", page.learnList.getBounds()},
                                                {"clear all", page.clearAllButton.getBounds()},
                                                {"channel", page.channelBox.getBounds()},
                                                {"bend", page.bendBox.getBounds()},
                                                {"tune", page.tuneSlider.getBounds()},
                                                {"takeover", page.takeoverBox.getBounds()},
                                                {"theme", page.themeBox.getBounds()},
                                                {"quality", page.qualityBox.getBounds()},
                                                {"all notes off", page.allNotesOffButton.getBounds()}};
    // Two columns, each 874 wide with a 40-pixel gap: 22 + 874 = 896 and 936 + 874 = 1810. Clear
    // all is aligned to that right edge (1700 + 110 = 1810).
    const R expected[] = {{1792, 8, 32, 24},   {936, 44, 874, 298},  {22, 44, 874, 298},
                          {936, 66, 874, 240}, {1700, 314, 110, 28}, {192, 44, 220, 30},
                          {192, 82, 220, 30},  {192, 120, 380, 30},  {192, 158, 220, 30},
                          {192, 196, 220, 30}, {192, 234, 220, 30},  {192, 272, 160, 30}};
    for (std::size_t i = 0; i < std::size(bounds); ++i)
        EXPECT_EQ(bounds[i].second, expected[i]) << bounds[i].first;

    const char* labels[] = {"MIDI channel", "Pitch bend range", "Tune (A4)",  "Hardware knobs",
                            "Theme",        "Quality",          "Stuck notes"};
    ASSERT_EQ(page.rowLayout().size(), 7u);
    for (std::size_t r = 0; r < 7; ++r)
    {
        EXPECT_STREQ(page.rowLayout()[r].label, labels[r]);
        // Rows are 38 apart starting at 44, so the seventh row sits at 44 + 6 × 38 = 272, the y of
        // the all-notes-off button.
        EXPECT_EQ(page.rowLayout()[r].y, 44 + 38 * static_cast<int>(r));
        EXPECT_EQ(page.rowLayout()[r].height, 30);
    }
    EXPECT_EQ(page.learnList.getName(), "MIDI map");
    // Item 0 is "All" and items 1 to 16 are the channels, 17 items in all.
    EXPECT_EQ(page.channelBox.getItemText(0), "All");
    EXPECT_EQ(page.channelBox.getItemText(16), "16");
    EXPECT_EQ(page.bendBox.getItemText(3), juce::String::fromUTF8("\xc2\xb1 12 semitones"));
    EXPECT_EQ(page.closeButton.getButtonText(), juce::String::fromUTF8("\xc3\x97"));
}

TEST_F(EditorTest, EachControlWritesItsFieldStoresItAndAnnouncesIt)
{
    auto& panel = open();
    auto& page = panel.settingsPage();
    auto& midi = processor->midi;
    Changes changes(midi);
    // Reads the file again on each call, so every check sees what is on disk at that moment.
    auto stored = [] { return zarnik_settings::readXml(settingsFile()); };

    // The box ID is the channel plus one: ID 17 gives 16, and ID 1 gives 0, which means all
    // channels.
    page.channelBox.setSelectedId(17, juce::sendNotificationSync);
    EXPECT_EQ(midi.channel.load(), 16);
    EXPECT_EQ(stored()->getIntAttribute("channel"), 16);
    EXPECT_EQ(changes.take(), 1);
    page.channelBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(midi.channel.load(), 0);
    EXPECT_EQ(stored()->getIntAttribute("channel"), 0);
    EXPECT_EQ(changes.take(), 1);

    // Cleared first, so the exchange below proves that the bend change set the flag.
    midi.settingsChanged = false;
    // Bend box ID 4 gives 12.
    page.bendBox.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(midi.bend.load(), 12);
    EXPECT_TRUE(midi.settingsChanged.exchange(false));
    EXPECT_EQ(stored()->getIntAttribute("bend"), 12);
    EXPECT_EQ(changes.take(), 1);

    // Takeover ID 2 sets pickup to 1 and stores it as "pickup".
    page.takeoverBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(midi.pickup.load(), 1);
    EXPECT_EQ(stored()->getStringAttribute("takeover"), "pickup");
    EXPECT_EQ(changes.take(), 1);

    page.tuneSlider.setValue(455.0, juce::sendNotificationSync); // beyond the range: held at the end
    EXPECT_EQ(midi.tune.load(), 450.0f);
    EXPECT_TRUE(midi.settingsChanged.exchange(false));
    EXPECT_EQ(stored()->getDoubleAttribute("tune"), 450.0);
    EXPECT_EQ(changes.take(), 1);
    // A double-click resets the tune to 440, and that reset is broadcast too.
    page.tuneSlider.mouseDoubleClick(zarnik_test::mouseEvent(page.tuneSlider, juce::ModifierKeys(), 2));
    EXPECT_EQ(midi.tune.load(), 440.0f);
    EXPECT_EQ(page.tuneSlider.getTextFromValue(page.tuneSlider.getValue()), "440.0 Hz");
    // Parsing takes the number and ignores the " Hz" unit.
    EXPECT_EQ(page.tuneSlider.getValueFromText("442 Hz"), 442.0);
    EXPECT_EQ(changes.take(), 1);

    // ALL NOTES OFF: the request only.
    const auto before = settingsFile().getLastModificationTime();
    const auto beforeText = settingsFile().loadFileAsString();
    // The button raises the panic request and nothing else: no broadcast, and the settings file
    // keeps its time stamp and its text.
    zarnik_test::click(page.allNotesOffButton);
    EXPECT_TRUE(midi.panicRequested.exchange(false));
    EXPECT_EQ(changes.take(), 0);
    EXPECT_EQ(settingsFile().getLastModificationTime(), before);
    EXPECT_EQ(settingsFile().loadFileAsString(), beforeText);

    // Quality: the process-wide flag and "Quality.txt"; another instance reads it at its next block.
    page.qualityBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(zarnik_quality::high.load());
    EXPECT_EQ(zarnik_quality::fileRef().loadFileAsString(), "HIGH");
    page.qualityBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_FALSE(zarnik_quality::high.load());
    EXPECT_EQ(zarnik_quality::fileRef().loadFileAsString(), "LOW");

    // Theme from the box: file, colours, and the dots' ring follow.
    page.themeBox.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(zarnik_theme::index(), 3);
    EXPECT_EQ(zarnik_theme::file().loadFileAsString(), "Concrete");
    EXPECT_EQ(col::bg, zarnik_theme::palettes()[3].bg);
    // The notice stays empty while every write succeeds.
    EXPECT_EQ(page.notice(), "");
}

TEST_F(EditorTest, RefreshShowsTheCurrentSettingsWithoutFiringCallbacks)
{
    auto& panel = open();
    auto& page = panel.settingsPage();
    auto& midi = processor->midi;
    Changes changes(midi);
    // The fields are set directly, without going through the page, so only the refresh can show
    // them.
    midi.channel = 9;
    midi.bend = 2;
    midi.pickup = 1;
    midi.tune = 431.5f;
    zarnik_theme::index() = 2;
    zarnik_quality::high = true;
    panel.openSettings();
    EXPECT_TRUE(page.isVisible());
    EXPECT_TRUE(panel.gearButton().getToggleState());
    // Each box shows its value through its own ID mapping: channel 9 is ID 10, bend 2 is ID 1, and
    // theme index 2 is ID 3.
    EXPECT_EQ(page.channelBox.getSelectedId(), 10);
    EXPECT_EQ(page.bendBox.getSelectedId(), 1);
    EXPECT_EQ(page.takeoverBox.getSelectedId(), 2);
    EXPECT_EQ(page.tuneSlider.getValue(), 431.5f);
    EXPECT_EQ(page.themeBox.getSelectedId(), 3);
    EXPECT_EQ(page.qualityBox.getSelectedId(), 2);
    // Refreshing the page neither broadcasts a change nor creates the settings file.
    EXPECT_EQ(changes.take(), 0);
    EXPECT_FALSE(settingsFile().exists()) << "showing the values writes nothing";

    // The gear closes it again; the close button too.
    zarnik_test::click(panel.gearButton());
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(panel.gearButton().getToggleState());
    panel.openSettings();
    zarnik_test::click(page.closeButton);
    EXPECT_FALSE(page.isVisible());
}

TEST_F(EditorTest, LearnListRowsInControllerOrderWithTheCrossToForget)
{
    auto& panel = open();
    auto& page = panel.settingsPage();
    auto& midi = processor->midi;
    panel.openSettings();
    // With no mappings the list is empty and Clear all is disabled.
    EXPECT_EQ(page.getNumRows(), 0);
    EXPECT_FALSE(page.clearAllButton.isEnabled());

    for (const auto& [cc, id] :
         std::initializer_list<std::pair<int, const char*>>{{74, "cutoff"}, {1, "reso"}, {30, "arp_gate"}})
    {
        // Arms learning for the id; the next controller message, here with value 64, binds that
        // controller to it.
        midi.setLearnTarget(id);
        midi.handleController(cc, 64, 0.0);
    }
    midi.dispatchPendingMessages(); // the panel refreshes the open page on the change message
    ASSERT_EQ(page.getNumRows(), 3);
    // Rows are sorted by controller number, not by the order they were learned.
    EXPECT_EQ(page.rows[0], std::make_pair(1, juce::String("reso")));
    EXPECT_EQ(page.rows[1], std::make_pair(30, juce::String("arp_gate")));
    EXPECT_EQ(page.rows[2], std::make_pair(74, juce::String("cutoff")));
    EXPECT_TRUE(page.clearAllButton.isEnabled());

    // A click on the name does nothing; in the rightmost 44 pixels it forgets that controller.
    const int w = page.learnList.getWidth();
    // A click on the name part of row 1 changes nothing.
    page.listBoxItemClicked(1,
                            zarnik_test::mouseEvent(page.learnList, juce::ModifierKeys(), 1, {200.0f, 5.0f}));
    // w - 44 is one pixel left of the forget zone.
    page.listBoxItemClicked(1, zarnik_test::mouseEvent(page.learnList, juce::ModifierKeys(), 1,
                                                       {static_cast<float>(w - 44), 5.0f}));
    // Row 7 does not exist, so a click there is ignored even inside the zone.
    page.listBoxItemClicked(7, zarnik_test::mouseEvent(page.learnList, juce::ModifierKeys(), 1,
                                                       {static_cast<float>(w - 5), 5.0f}));
    midi.dispatchPendingMessages();
    EXPECT_EQ(page.getNumRows(), 3);
    // w - 43 lies inside the rightmost 44 pixels, so controller 30 (row 1) is forgotten.
    page.listBoxItemClicked(1, zarnik_test::mouseEvent(page.learnList, juce::ModifierKeys(), 1,
                                                       {static_cast<float>(w - 43), 5.0f}));
    midi.dispatchPendingMessages();
    ASSERT_EQ(page.getNumRows(), 2);
    EXPECT_EQ(midi.parameterOf(30), "");
    // The settings file now stores one child element per remaining mapping.
    EXPECT_EQ(zarnik_settings::readXml(settingsFile())->getNumChildElements(), 2);

    zarnik_test::click(page.clearAllButton);
    midi.dispatchPendingMessages();
    EXPECT_EQ(page.getNumRows(), 0);
    EXPECT_TRUE(midi.getMappings().empty());
    EXPECT_FALSE(page.clearAllButton.isEnabled());
}

TEST_F(EditorTest, ThemeDotsHitTestTooltipAndPick)
{
    auto& panel = open();
    auto& dots = panel.dots();
    ASSERT_EQ(dots.getBounds(), R(186, 0, 102, 58));
    struct Hit
    {
        int x, y, dot;
    };
    // Dots at x = 28 i, y = 20; the hit box reaches 5 left, 23 right, 6 above and 24 below.
    const Hit hits[] = {{-5, 30, 0}, {0, 14, 0},  {22, 43, 0}, {23, 30, 1}, {0, 13, -1},
                        {0, 44, -1}, {51, 30, 2}, {79, 30, 3}, {101, 30, 3}};
    // The hit boxes of neighbouring dots meet: x = 22 still hits dot 0 (0 + 23 reaches up to it),
    // while x = 23 hits dot 1 (28 - 5). In y, 14 up to 43 hit and 13 and 44 miss. x = -5 is
    // outside the component but still hits dot 0.
    for (const auto& h : hits) EXPECT_EQ(dots.dotAt({h.x, h.y}), h.dot) << h.x << "," << h.y;

    // x = 58 is over dot 2, whose tooltip names its palette; at y = 2 no dot is hit and the
    // tooltip is empty.
    dots.mouseMove(zarnik_test::mouseEvent(dots, juce::ModifierKeys(), 1, {58.0f, 30.0f}));
    EXPECT_EQ(dots.getTooltip(), "Theme: Steel");
    dots.mouseMove(zarnik_test::mouseEvent(dots, juce::ModifierKeys(), 1, {58.0f, 2.0f}));
    EXPECT_EQ(dots.getTooltip(), "");

    // x = 84 is dot 3; a left-button press picks that dot's theme.
    dots.mouseDown(zarnik_test::mouseEvent(dots, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                           1, {84.0f, 29.0f}));
    EXPECT_EQ(zarnik_theme::index(), 3);
    EXPECT_EQ(zarnik_theme::file().loadFileAsString(), "Concrete");
    panel.openSettings();
    // The box shows ID 4, one more than the dot's index 3.
    EXPECT_EQ(panel.settingsPage().themeBox.getSelectedId(), 4) << "box and dots stay in step";
}

TEST_F(EditorTest, BadSettingsFilesLeaveThePageWorkingAndSayWhatFailed)
{
    // Truncated, binary and enormous files read as missing: the defaults hold.
    juce::MemoryBlock binary;
    for (int i = 0; i < 1000; ++i) binary.append("\x00\xfe\x01\xff", 4);
    // The file starts with valid XML but is larger than the limit, so it must still read as
    // missing.
    juce::MemoryBlock enormous(static_cast<size_t>(zarnik_settings::kMaxFileBytes) + 10, true);
    enormous.fillWith(' ');
    enormous.copyFrom("<MIDI_SETTINGS channel=\"5\"/>", 0, 28);
    const std::pair<const char*, juce::MemoryBlock> bad[] = {
        {"truncated", juce::MemoryBlock("<MIDI_SETTINGS channel=\"5\" bend=", 32)},
        {"binary", binary},
        {"enormous", enormous}};
    for (const auto& [what, data] : bad)
    {
        // The same bad bytes go into all three files, so each reader meets each kind of damage.
        ASSERT_TRUE(zarnik_settings::folder().createDirectory().wasOk());
        ASSERT_TRUE(settingsFile().replaceWithData(data.getData(), data.getSize()));
        ASSERT_TRUE(zarnik_theme::file().replaceWithData(data.getData(), data.getSize()));
        ASSERT_TRUE(zarnik_quality::fileRef().replaceWithData(data.getData(), data.getSize()));
        // An unreadable theme file falls back to palette 0.
        EXPECT_EQ(zarnik_theme::indexOfName(zarnik_settings::readText(zarnik_theme::file())), 0) << what;
        // A new processor reads the files when it is built, and the defaults hold: channel 0, bend
        // 5.
        ZarnikProcessor p;
        EXPECT_EQ(p.midi.channel.load(), 0) << what;
        EXPECT_EQ(p.midi.bend.load(), 5) << what;
        zarnik_test::Editor e(p);
        auto& page = e.getPanel().settingsPage();
        e.getPanel().openSettings();
        // Channel ID 3 gives 2, and the write replaces the bad file with one that can be read.
        page.channelBox.setSelectedId(3, juce::sendNotificationSync);
        EXPECT_EQ(p.midi.channel.load(), 2) << what;
        EXPECT_EQ(page.notice(), "") << what;
        EXPECT_EQ(zarnik_settings::readXml(settingsFile())->getIntAttribute("channel"), 2) << what;
    }

    // An unwritable settings folder (a file stands where it should be): every change holds in memory
    // and the page says which file could not be written.
    zarnik_settings::folder().deleteRecursively();
    // A file where the folder should be blocks every settings write.
    ASSERT_TRUE(zarnik_settings::folder().replaceWithText("in the way"));
    auto& panel = open();
    auto& page = panel.settingsPage();
    panel.openSettings();
    // Bend ID 5 gives 24, which is kept in memory even though the write fails.
    page.bendBox.setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(processor->midi.bend.load(), 24);
    EXPECT_TRUE(page.notice().startsWith("Could not write Settings.xml")) << page.notice();
    // Each failed write replaces the notice with the name of the file that failed last.
    page.qualityBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_TRUE(zarnik_quality::high.load());
    EXPECT_TRUE(page.notice().startsWith("Could not write Quality.txt")) << page.notice();
    page.themeBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(zarnik_theme::index(), 1);
    EXPECT_TRUE(page.notice().startsWith("Could not write Theme.txt")) << page.notice();
    EXPECT_EQ(zarnik_settings::folder().loadFileAsString(), "in the way") << "nothing overwritten";
    // The notice has a height and lies entirely inside the page.
    EXPECT_TRUE(page.noticeArea().getHeight() > 0);
    EXPECT_EQ(page.getLocalBounds().getIntersection(page.noticeArea()), page.noticeArea());

    // The folder is back: the next change is written and the notice goes.
    ASSERT_TRUE(zarnik_settings::folder().deleteFile());
    // Channel ID 2 gives 1. The write succeeds and clears the notice.
    page.channelBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(page.notice(), "");
    EXPECT_EQ(zarnik_settings::readXml(settingsFile())->getIntAttribute("channel"), 1);
}
