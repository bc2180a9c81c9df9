// The main panel, headless: its base layout, the knobs' and switches' behaviour against the host
// parameters, the starting points, PANIC and the keyboard.

#include "EditorSupport.h"

#include "model/Macros.h"
#include "model/StartingPoints.h"

using zarnik_test::click;
using zarnik_test::EditorTest;
using zarnik_test::HostLog;

namespace
{
using R = juce::Rectangle<int>;

// Checks the main panel without a window through the EditorTest fixture. open() builds an editor
// and returns its panel, param() reaches a host parameter, and HostLog counts the value changes
// and gesture begins and ends that the processor reports while the log exists. Layout tests
// compare bounds at the base size against fixed pixel tables. Behaviour tests drive knobs,
// switches, starting points, PANIC and the keyboard directly, then read back both the parameter
// and what the host was told. GoogleTest builds a fresh fixture for each TEST_F, and every test
// opens its own panel.
struct Bound
{
    // Label printed with a mismatch, so a failure names the element and not just its index.
    const char* what;
    R bounds;
};
} // namespace

// Each numbered row of the table is paired by position with the same row of expected, so the two
// arrays must be kept in the same order.
TEST_F(EditorTest, BaseLayoutIsExactlyTheTable)
{
    auto& panel = open();
    // Every rectangle below is measured at this size. Asserting it first stops the test before a
    // wrong size produces a long list of mismatches.
    ASSERT_EQ(panel.getBounds(), R(0, 0, 1860, 428));

    // Looks a card up by its title. A missing card returns an empty rectangle, so it shows up as
    // one table mismatch instead of a crash.
    auto group = [&panel](const char* title) -> R
    {
        for (const auto& g : panel.cards())
            if (g.title == title) return g.bounds;
        return {};
    };
    const Bound table[] = {
        {"title", ZarnikPanel::titleArea()},
        {"theme dots", panel.dots().getBounds()},
        {"PANIC", panel.panicButton().getBounds()},
        {"gear", panel.gearButton().getBounds()},
        {"preset bar", panel.presets().getBounds()},
        {"BASS", panel.startButton(0).getBounds()},
        {"PAD", panel.startButton(1).getBounds()},
        {"LEAD", panel.startButton(2).getBounds()},
        {"card OSC", group("OSC")},
        {"card FILTER", group("FILTER")},
        {"card AMP", group("AMP")},
        {"card OUT", group("OUT")},
        {"ARP band", panel.arpBand().bounds},
        {"keyboard", panel.keys().getBounds()},
        {"settings page", panel.settingsPage().getBounds()},
        {"wave", panel.control("wave")->getBounds()},
        {"sub_oct", panel.control("sub_oct")->getBounds()},
        {"ftype", panel.control("ftype")->getBounds()},
        {"mode", panel.control("mode")->getBounds()},
        {"arp_on", panel.control("arp_on")->getBounds()},
        {"arp_pattern", panel.control("arp_pattern")->getBounds()},
        {"arp_rate", panel.control("arp_rate")->getBounds()},
        {"arp_oct", panel.control("arp_oct")->getBounds()},
        {"arp_gate", panel.control("arp_gate")->getBounds()},
        {"arp_swing", panel.control("arp_swing")->getBounds()},
        {"arp_accent", panel.control("arp_accent")->getBounds()},
        {"arp_latch", panel.control("arp_latch")->getBounds()},
    };
    // Four rows per line, in table order. The card margin is 14 on both sides (14 + 1832 = 1846 =
    // 1860 - 14). The three start buttons are each 76 wide and touch one another, ending at 1836.
    // The settings page covers y 58 to 414, which is the cards, the ARP band and the keyboard
    // together (322 + 92 = 414).
    const R expected[] = {
        {22, 0, 150, 58},    {186, 0, 102, 58},   {1122, 21, 84, 30},   {1218, 21, 34, 30},
        {1266, 21, 320, 30}, {1608, 21, 76, 30},  {1684, 21, 76, 30},   {1760, 21, 76, 30},
        {14, 58, 458, 150},  {486, 58, 518, 150}, {1018, 58, 546, 150}, {1578, 58, 268, 150},
        {14, 222, 1832, 86}, {14, 322, 1832, 92}, {14, 58, 1832, 356},  {22, 92, 47, 85},
        {360, 120, 100, 50}, {865, 120, 127, 50}, {1734, 120, 100, 50}, {124, 240, 141, 50},
        {281, 240, 478, 50}, {775, 240, 366, 50}, {1157, 240, 197, 50}, {1369, 225, 90, 80},
        {1473, 225, 90, 80}, {1577, 225, 90, 80}, {1682, 240, 141, 50},
    };
    // Catches at compile time a row added to one array but not the other.
    static_assert(std::size(table) == std::size(expected));
    for (std::size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(table[i].bounds, expected[i]) << table[i].what << ": " << table[i].bounds.toString();

    // Every card knob is 47 or 48 wide, 85 or 86 high, with its top at 92; cards keep the margins.
    for (const auto& card : panel.cards())
    {
        // Cards stay inside the 14-pixel side margins of the 1860-wide panel.
        EXPECT_GE(card.bounds.getX(), 14);
        EXPECT_LE(card.bounds.getRight(), 1846);
        // Only items that cast to Knob are checked; switches in a card have their own sizes.
        for (auto* item : card.items)
            if (dynamic_cast<ZarnikPanel::Knob*>(item) != nullptr)
            {
                const auto b = item->getBounds();
                EXPECT_TRUE(b.getWidth() == 47 || b.getWidth() == 48) << b.toString();
                EXPECT_TRUE(b.getHeight() == 85 || b.getHeight() == 86) << b.toString();
                EXPECT_EQ(b.getY(), 92);
            }
    }
    // The last card ends exactly on the right margin, so the cards fill the whole row.
    EXPECT_EQ(panel.cards().back().bounds.getRight(), 1846);
    EXPECT_EQ(panel.keys().getLowestVisibleKey(), 24);
    // The keyboard's 1832 pixels hold 42 key widths of about 43.6 each, starting at key 24.
    EXPECT_FLOAT_EQ(panel.keys().getKeyWidth(), 1832.0f / 42.0f);
}

TEST_F(EditorTest, ControlsInCardOrderWithTheirMarks)
{
    auto& panel = open();
    // Ids in the order allControls returns them: card by card, then mode, then the ARP band.
    const char* const order[] = {
        "wave",    "detune",   "fold",      "sync",       "fm",       "noise",  "sub",         "sub_oct",
        "cutoff",  "reso",     "env",       "character",  "growl",    "tight",  "gtype",       "ftype",
        "attack",  "decay",    "sustain",   "release",    "fdecay",   "glide",  "legato",      "punch",
        "vca",     "motion",   "space",     "volume",     "mode",     "arp_on", "arp_pattern", "arp_rate",
        "arp_oct", "arp_gate", "arp_swing", "arp_accent", "arp_latch"};
    const auto& controls = panel.allControls();
    // An assert rather than an expect, so the indexed loop never reads past either list.
    ASSERT_EQ(controls.size(), std::size(order));
    for (std::size_t i = 0; i < controls.size(); ++i) EXPECT_EQ(controls[i].first, order[i]);

    // A property that was never set reads as a void var, and that converts to false. An unmarked
    // knob therefore gives (false, false).
    auto marks = [&panel](const char* id)
    {
        const auto& props = panel.knobFor(id)->slider.getProperties();
        return std::pair<bool, bool>(props["hot"], props["hell"]);
    };
    EXPECT_EQ(marks("fold"), std::make_pair(true, false));
    EXPECT_EQ(marks("character"), std::make_pair(true, true));
    EXPECT_EQ(marks("wave"), std::make_pair(false, false));
}

TEST_F(EditorTest, KnobTextsTooltipsAndDoubleClickDefault)
{
    auto& panel = open();
    auto& character = *panel.knobFor("character");
    // Character shows a split of the two ends as percentages: 0.3 gives "70 | 30" and 0.5 gives
    // "50 | 50". Values just inside the ends, 0.004 and 0.999, already show the end's name alone.
    const std::pair<float, const char*> texts[] = {{0.0f, "Nova"},    {0.004f, "Nova"}, {0.3f, "70 | 30"},
                                                   {0.5f, "50 | 50"}, {0.999f, "Mini"}, {1.0f, "Mini"}};
    for (const auto& [value, text] : texts)
    {
        // The value is set through the host parameter and the text is read from the slider. This
        // checks both that the knob follows the host and how the text is formatted.
        param("character").setValueNotifyingHost(value);
        EXPECT_EQ(character.slider.getTextFromValue(character.slider.getValue()), text) << value;
    }
    param("cutoff").setValueNotifyingHost(0.45f);
    auto& cutoff = panel.knobFor("cutoff")->slider;
    // A normalised 0.45 shows as "45".
    EXPECT_EQ(cutoff.getTextFromValue(cutoff.getValue()), "45");

    EXPECT_EQ(cutoff.getTooltip(), "Filter frequency.\n(double-click: default value)");
    EXPECT_EQ(panel.switchFor("mode")->buttons[0]->getTooltip(),
              "Mono: one voice. Uni: several detuned voices at once. Poly: chords.");

    // Double-click: back to the default, as one host gesture.
    auto& volume = panel.knobFor("volume")->slider;
    // Moving volume away from its default makes the reset visible.
    param("volume").setValueNotifyingHost(0.2f);
    HostLog log(*processor);
    // The last argument is the click count, 2 for a double-click.
    volume.mouseDoubleClick(zarnik_test::mouseEvent(volume, juce::ModifierKeys(), 2));
    EXPECT_FLOAT_EQ(param("volume").getValue(), 0.7f);
    EXPECT_EQ(volume.getTextFromValue(volume.getValue()), "70");
    // The whole reset is wrapped in exactly one begin and one end.
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
}

TEST_F(EditorTest, SwitchLightsThePositionAndSetsItInOneGesture)
{
    auto& panel = open();
    auto& mode = *panel.switchFor("mode");
    // Builds one character per button, "1" when lit. "010" means the middle position is lit.
    auto lit = [&mode]
    {
        juce::String s;
        for (auto* b : mode.buttons) s << (b->getToggleState() ? "1" : "0");
        return s;
    };
    // The first of the three positions is lit at the start.
    EXPECT_EQ(lit(), "100");
    // A host value of 1.0 lights the last of three positions.
    param("mode").setValueNotifyingHost(1.0f); // from the host
    EXPECT_EQ(lit(), "001");

    HostLog log(*processor);
    click(*mode.buttons[1]);
    // The three positions map to 0, 0.5 and 1, so the middle button writes 0.5.
    EXPECT_FLOAT_EQ(param("mode").getValue(), 0.5f);
    EXPECT_EQ(lit(), "010");
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);

    // The lit button clicked again stays lit and tells the host nothing.
    click(*mode.buttons[1]);
    EXPECT_EQ(lit(), "010");
    // values is still 1 from the first click, so the repeat sent no value and opened no gesture.
    EXPECT_EQ(log.values, 1);
    EXPECT_EQ(log.begins, 1);
}

TEST_F(EditorTest, StartingPointsSetEveryMacroAndStayLitUntilAPresetLoads)
{
    auto& panel = open();
    // Set to 0 before the click, so the check further down proves the starting point leaves the
    // arpeggiator alone.
    param("arp_rate").setValueNotifyingHost(0.0f);
    HostLog log(*processor);
    click(panel.startButton(1)); // PAD
    // 29 equals the 37 controls listed in card order less the eight arp_ ids, with one begin and
    // end pair for each.
    EXPECT_EQ(log.begins, 29);
    EXPECT_EQ(log.ends, 29);
    EXPECT_TRUE(panel.startButton(1).getToggleState());
    EXPECT_FALSE(panel.startButton(0).getToggleState());
    EXPECT_FLOAT_EQ(param("mode").getValue(), 1.0f); // Poly
    EXPECT_FLOAT_EQ(param("space").getValue(), 0.6f);
    EXPECT_FLOAT_EQ(param("arp_rate").getValue(), 0.0f) << "the arpeggiator keeps its settings";
    // Switch values are stored as a choice index and normalised by the number of choices less one.
    // For example, mode index 2 of 3 choices gives 2 / 2 = 1.0. Knob values are compared as
    // stored.
    for (const auto& [id, value] : zarnik::starts()[1].values)
    {
        const auto& m = zarnik::macros()[static_cast<std::size_t>(zarnik::macroIndex(id))];
        const float expected = m.isSwitch() ? value / static_cast<float>(m.choices.size() - 1) : value;
        EXPECT_FLOAT_EQ(param(id).getValue(), expected) << id;
    }

    auto& bar = panel.presets();
    // Saves the current sound as "Mine" through the bar, so there is exactly one preset to pick.
    bar.startNaming();
    bar.nameField().setText("Mine");
    bar.commit();
    // With only one file present, menu item 1 is "Mine".
    ASSERT_EQ(bar.presetFiles().size(), 1);
    bar.pick(1);
    // Loading a preset turns the starting point's light off.
    EXPECT_FALSE(panel.startButton(1).getToggleState());
}

TEST_F(EditorTest, PanicRaisesTheRequestAndTheKeyboardPlaysOnTheChannel)
{
    auto& panel = open();
    // The button only raises this atomic request flag; the test reads the flag straight after the
    // click.
    EXPECT_FALSE(processor->midi.panicRequested.load());
    click(panel.panicButton());
    EXPECT_TRUE(processor->midi.panicRequested.load());
    // At the start of the test the PANIC text uses the colours of palette 0.
    EXPECT_EQ(panel.panicButton().findColour(juce::TextButton::textColourOffId),
              zarnik_theme::palettes()[0].panicText);

    // Channel 0 means all channels, and in that case the keyboard sends on channel 1.
    EXPECT_EQ(panel.keys().getMidiChannel(), 1) << "all channels: the keyboard plays on 1";
    processor->midi.channel = 9;
    // Calls the change callback directly, as a change message would, so the panel rereads the
    // channel.
    panel.changeListenerCallback(nullptr);
    EXPECT_EQ(panel.keys().getMidiChannel(), 9);
}

TEST_F(EditorTest, EveryControlHasAnAccessibleTitleAndTabWalksInReadingOrder)
{
    auto& panel = open();
    for (const auto& [id, c] : panel.allControls())
    {
        // A knob takes focus through its slider and a switch through its first button. Any other
        // control is checked as it is.
        juce::Component* focusable = c;
        if (auto* k = dynamic_cast<ZarnikPanel::Knob*>(c)) focusable = &k->slider;
        if (auto* s = dynamic_cast<ZarnikPanel::Switch*>(c)) focusable = s->buttons[0];
        EXPECT_TRUE(focusable->getTitle().isNotEmpty()) << id;
        EXPECT_TRUE(focusable->getWantsKeyboardFocus()) << id;
        EXPECT_TRUE(focusable->isAccessible()) << id;
    }
    // The framework's handlers read a knob's value text from the slider (the handler itself exists
    // only on screen): the same text as under the knob.
    auto& cutoff = panel.knobFor("cutoff")->slider;
    param("cutoff").setValueNotifyingHost(0.45f);
    EXPECT_EQ(cutoff.getTextFromValue(cutoff.getValue()), "45");
    // Each switch button's title joins the control's name with its position.
    EXPECT_EQ(panel.switchFor("mode")->buttons[2]->getTitle(), "Mode Poly");

    // Reading order: header, the cards left to right (knobs, then switches), the ARP band, the keys.
    std::unique_ptr<juce::ComponentTraverser> traverser(panel.createKeyboardFocusTraverser());
    std::vector<juce::Component*> walk;
    // The 200-step cap stops a traverser that cycles from looping forever.
    for (auto* c = traverser->getDefaultComponent(&panel); c != nullptr && walk.size() < 200;
         c = traverser->getNextComponent(c))
        walk.push_back(c);
    // A component missing from the walk gets walk.size(). The last check uses this to prove the
    // keyboard was reached at all.
    auto position = [&walk](juce::Component* c)
    { return std::find(walk.begin(), walk.end(), c) - walk.begin(); };
    // Each comparison checks one boundary of the reading order: header, start buttons, cards,
    // switches after their card's knobs, the ARP band, then the keys.
    EXPECT_LT(position(&panel.panicButton()), position(&panel.startButton(0)));
    EXPECT_LT(position(&panel.startButton(2)), position(&panel.knobFor("wave")->slider));
    EXPECT_LT(position(&panel.knobFor("sub")->slider), position(panel.switchFor("sub_oct")->buttons[0]));
    EXPECT_LT(position(panel.switchFor("sub_oct")->buttons[2]), position(&panel.knobFor("cutoff")->slider));
    EXPECT_LT(position(panel.switchFor("mode")->buttons[2]), position(panel.switchFor("arp_on")->buttons[0]));
    EXPECT_LT(position(panel.switchFor("arp_latch")->buttons[1]), position(&panel.keys()));
    EXPECT_LT(position(&panel.keys()), static_cast<long>(walk.size()));
}

TEST_F(EditorTest, ArrowKeysMoveAFocusedKnobAsOneGesturePerPress)
{
    auto& panel = open();
    auto& reso = panel.knobFor("reso")->slider;
    // Starting in the middle leaves room to step both up and down.
    param("reso").setValueNotifyingHost(0.5f);
    HostLog log(*processor);
    // One press moves the value by 0.01: up gives 0.5 to 0.51, and left brings it back to 0.5.
    EXPECT_TRUE(reso.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_NEAR(param("reso").getValue(), 0.51f, 1e-6f);
    EXPECT_TRUE(reso.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    EXPECT_NEAR(param("reso").getValue(), 0.5f, 1e-6f);
    // Two presses make two separate gestures, not one long gesture.
    EXPECT_EQ(log.begins, 2);
    EXPECT_EQ(log.ends, 2);
    // Tab is not handled by the slider, so the key is passed on to focus traversal.
    EXPECT_FALSE(reso.keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_EQ(log.begins, 2) << "a key that moves nothing opens no gesture";
}
