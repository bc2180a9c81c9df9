// MIDI learn from the panel: the menu's texts and choices, popup clicks that move nothing, and the
// ring, badges and banner, checked on rendered pixels.

#include "EditorSupport.h"

#include "processor/MidiControl.h"

using zarnik_test::EditorTest;
using zarnik_test::HostLog;

namespace
{
// One popup menu entry reduced to the fields the tests compare: its item id, its text, and whether
// it is a section header or a separator.
struct MenuLine
{
    int id;
    juce::String text;
    bool header, separator;
};

// Walks the menu's entries in display order with the framework's item iterator and copies each
// into a MenuLine, so the tests can compare a whole menu as plain data.
std::vector<MenuLine> linesOf(const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back({item.itemID, item.text, item.isSectionHeader, item.isSeparator});
    }
    return lines;
}

// Flattens a menu into one string so a failing expectation prints the whole menu: separators
// become "---", headers are bracketed and other items become "id:text", all joined by " | ". A
// header Cutoff followed by item 1 gives "[Cutoff] | 1:MIDI Learn".
juce::String describe(const std::vector<MenuLine>& lines)
{
    juce::StringArray out;
    for (const auto& l : lines)
        out.add(l.separator ? "---" : (l.header ? "[" + l.text + "]" : juce::String(l.id) + ":" + l.text));
    return out.joinIntoString(" | ");
}

// The panel as drawn at its base size.
juce::Image snapshot(ZarnikPanel& panel)
{
    // Clipped to the panel's own bounds at scale 1.0, so image pixel coordinates equal the panel's
    // component coordinates, which the area checks below rely on.
    return panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
}

// Returns false at the first differing pixel inside the area and true if none differ; an empty
// area is always equal.
bool sameArea(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
    return true;
}

juce::Rectangle<int> badgeArea(juce::Component& c)
{
    // A 34 x 12 strip directly above the control, right-aligned with its right edge, in the
    // parent's coordinates. For a control spanning x 100 to 160 with its top at y 200 it gives
    // (126, 188, 34, 12).
    return {c.getRight() - 34, c.getY() - 12, 34, 12};
}
} // namespace

TEST_F(EditorTest, LearnMenuTextsFollowTheParametersController)
{
    auto& panel = open();
    auto& midi = processor->midi;
    EXPECT_EQ(describe(linesOf(panel.buildLearnMenu("cutoff"))),
              "[Cutoff] | 1:MIDI Learn | --- | 3:MIDI settings...");

    midi.handleController(74, 0, 0.0); // nothing armed: no mapping appears
    EXPECT_EQ(midi.controllerOf("cutoff"), -1);
    midi.setLearnTarget("cutoff");
    EXPECT_EQ(describe(linesOf(panel.buildLearnMenu("cutoff"))),
              "[Cutoff] | 1:Cancel MIDI Learn | --- | 3:MIDI settings...");
    // A controller message arriving while cutoff is armed binds CC 74 to cutoff and disarms
    // learning; the header then shows the CC and item 2 offers to forget it.
    midi.handleController(74, 64, 0.0);
    EXPECT_EQ(midi.getLearnTarget(), "");
    EXPECT_EQ(describe(linesOf(panel.buildLearnMenu("cutoff"))),
              "[Cutoff  (CC 74)] | 1:MIDI Learn | 2:Forget CC 74 | --- | 3:MIDI settings...");
    EXPECT_EQ(describe(linesOf(panel.buildLearnMenu("mode"))),
              "[Mode] | 1:MIDI Learn | --- | 3:MIDI settings...");
}

TEST_F(EditorTest, LearnMenuChoicesArmCancelReplaceForgetAndOpenSettings)
{
    auto& panel = open();
    auto& midi = processor->midi;

    // Item 1 arms when the third argument is false and cancels when it is true; item 0 with true
    // is a dismissed menu and leaves the target alone.
    panel.learnMenuChosen("cutoff", 1, false);
    EXPECT_EQ(midi.getLearnTarget(), "cutoff");
    EXPECT_EQ(panel.learnBannerText(), "MIDI LEARN: move a knob on your MIDI controller to control CUTOFF.  "
                                       "Right-click the control again to cancel.");
    panel.learnMenuChosen("reso", 1, false);
    EXPECT_EQ(midi.getLearnTarget(), "reso") << "arming a second parameter replaces the first";
    panel.learnMenuChosen("reso", 0, true); // dismissed
    EXPECT_EQ(midi.getLearnTarget(), "reso");
    panel.learnMenuChosen("reso", 1, true);
    EXPECT_EQ(midi.getLearnTarget(), "");
    EXPECT_EQ(panel.learnBannerText(), "");

    // Several controllers on one parameter (only a settings file can do that): Forget drops them all.
    auto xml = midi.toXml();
    // Three CC elements pointing at cutoff are added to the exported table and loaded back; the
    // menu names only CC 20.
    for (int cc : {20, 74, 101})
    {
        auto* e = xml->createNewChildElement("CC");
        e->setAttribute("cc", cc);
        e->setAttribute("param", "cutoff");
    }
    midi.fromXml(*xml);
    ASSERT_EQ(midi.controllerOf("cutoff"), 20);
    EXPECT_EQ(describe(linesOf(panel.buildLearnMenu("cutoff"))),
              "[Cutoff  (CC 20)] | 1:MIDI Learn | 2:Forget CC 20 | --- | 3:MIDI settings...");
    // The table was empty before the three were added, so an empty mapping list shows that Forget
    // removed all three, not only CC 20.
    panel.learnMenuChosen("cutoff", 2, false);
    EXPECT_TRUE(midi.getMappings().empty());

    panel.learnMenuChosen("cutoff", 3, false);
    EXPECT_TRUE(panel.settingsPage().isVisible());
    EXPECT_TRUE(panel.gearButton().getToggleState());
}

TEST_F(EditorTest, PopupClicksOpenTheMenuAndMoveNothing)
{
    auto& panel = open();
    HostLog log(*processor);

    auto& cutoff = panel.knobFor("cutoff")->slider;
    int opened = 0;
    // Counts menu openings instead of showing a popup, so the test runs headless.
    cutoff.onRightClick = [&opened] { ++opened; };
    // Taken before the gestures: the right drag of 40 pixels and the Ctrl drag would move the knob
    // if they were handled as plain drags.
    const float before = param("cutoff").getValue();
    zarnik_test::rightClickAndDrag(cutoff);
    // Ctrl with the left button is a popup click too.
    const juce::ModifierKeys ctrlLeft(juce::ModifierKeys::ctrlModifier |
                                      juce::ModifierKeys::leftButtonModifier);
    cutoff.mouseDown(zarnik_test::mouseEvent(cutoff, ctrlLeft));
    cutoff.mouseDrag(zarnik_test::mouseEvent(cutoff, ctrlLeft, 1, {10.0f, 0.0f}));
    cutoff.mouseUp(zarnik_test::mouseEvent(cutoff, juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(param("cutoff").getValue(), before);

    // Every button of a switch opens the switch's own menu, and none is pressed.
    auto& mode = *panel.switchFor("mode");
    int modeMenus = 0;
    mode.onRightClick = [&modeMenus] { ++modeMenus; };
    // Each of the switch's three buttons gets a right click and drag; the log shows no value
    // change and no gesture begin reached the host.
    for (auto* b : mode.buttons) zarnik_test::rightClickAndDrag(*b);
    EXPECT_EQ(modeMenus, 3);
    EXPECT_EQ(param("mode").getValue(), 0.0f);
    EXPECT_EQ(log.values, 0);
    EXPECT_EQ(log.begins, 0);

    // After a popup click, a plain click works again.
    zarnik_test::click(*mode.buttons[2]);
    // The third button sets mode to the top of its normalised range.
    EXPECT_EQ(param("mode").getValue(), 1.0f);
}

TEST_F(EditorTest, RingBadgesAndBannerAreDrawnOnlyWithThePageClosed)
{
    auto& panel = open();
    auto& midi = processor->midi;
    auto* cutoff = panel.control("cutoff");
    auto* reso = panel.control("reso");
    // Baseline with nothing armed and no mapping, against which each later snapshot is compared.
    const auto plain = snapshot(panel);

    midi.setLearnTarget("cutoff");
    auto xml = midi.toXml();
    auto* e = xml->createNewChildElement("CC");
    e->setAttribute("cc", 71);
    e->setAttribute("param", "reso");
    // fromXml replaces the table; learning stays armed.
    midi.fromXml(*xml);
    const auto marked = snapshot(panel);

    // The ring: 2 pixels in the accent, 3 pixels outside the control's left edge.
    const auto ringPixel = marked.getPixelAt(cutoff->getX() - 3, cutoff->getBounds().getCentreY());
    EXPECT_EQ(ringPixel, col::accent);
    EXPECT_FALSE(sameArea(plain, marked, badgeArea(*reso))) << "CC71 badge above reso";
    EXPECT_TRUE(sameArea(plain, marked, badgeArea(*panel.control("env")))) << "no badge without a controller";
    EXPECT_FALSE(sameArea(plain, marked, panel.bannerArea()));
    // The banner's fixed place at base size, so the area checks above test a known region.
    EXPECT_EQ(panel.bannerArea(), juce::Rectangle<int>(184, 12, 918, 34));

    // With the settings page open, none of it: the header looks as it does without learn.
    panel.openSettings();
    const auto withPage = snapshot(panel);
    EXPECT_TRUE(sameArea(plain, withPage, panel.bannerArea()));
    // The header strip from the left edge up to the gear and 58 pixels tall, leaving out the gear
    // itself, which is lit while the page is open.
    EXPECT_TRUE(sameArea(plain, withPage, {0, 0, panel.gearButton().getX(), 58})) << "the lit gear aside";
    panel.closeSettings();

    // Cancelled, the ring goes; the badge stays.
    midi.setLearnTarget({});
    const auto after = snapshot(panel);
    // The bounds grown by 4 cover the ring drawn 3 pixels outside the control, so equality shows
    // the ring is gone.
    EXPECT_TRUE(sameArea(plain, after, cutoff->getBounds().expanded(4)));
    EXPECT_TRUE(sameArea(plain, after, panel.bannerArea()));
    // CC 71 is still mapped to reso, so its badge remains.
    EXPECT_FALSE(sameArea(plain, after, badgeArea(*reso)));
}

TEST_F(EditorTest, ClosingTheEditorCancelsLearnAndControllersMoveTheirParameters)
{
    open();
    auto& midi = processor->midi;
    midi.setLearnTarget("reso");
    midi.handleController(74, 0, 0.0);
    ASSERT_EQ(midi.parameterOf(74), "reso");
    // Learning is re-armed on cutoff just before the editor is destroyed; the CC 74 message
    // afterwards must move reso rather than rebind to cutoff.
    midi.setLearnTarget("cutoff");
    editor.reset();
    EXPECT_EQ(midi.getLearnTarget(), "");

    // Value 127 is the top of the controller range and drives reso to a normalised 1.0.
    midi.handleController(74, 127, 1000.0);
    midi.closeGestures(5000.0);
    EXPECT_EQ(midi.parameterOf(74), "reso");
    EXPECT_EQ(midi.controllerOf("cutoff"), -1);
    EXPECT_EQ(param("reso").getValue(), 1.0f);
}
