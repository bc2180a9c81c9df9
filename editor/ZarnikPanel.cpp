/*
 * Builds the whole editor from tables of parameter ids, lays it out in proportion to its size, and
 * paints the cards, the learn marks and the banner. The constructor creates each knob and switch
 * through knob() and sw(), which bind it to the processor's parameters. They also append it to
 * `controls`, and that list later drives lookup, Tab order and the CC badges. resized() takes the
 * header from the top, then cuts the keyboard, the ARP band and the cards from the bottom up out
 * of one shrinking height. A theme change reaches every live panel through openPanels(), and
 * changes to the MIDI state arrive through changeListenerCallback().
 */
#include "editor/ZarnikPanel.h"

#include "editor/HeaderControls.h"
#include "editor/PanelControls.h"
#include "editor/SettingsPage.h"
#include "editor/Themes.h"
#include "model/Macros.h"
#include "model/StartingPoints.h"
#include "processor/PluginProcessor.h"
#include "processor/SettingsFiles.h"

#include <cstring>

namespace
{
// Every open panel of the process, so a theme picked in one recolours them all (message thread).
std::vector<ZarnikPanel*>& openPanels()
{
    // Built on first use. Each panel adds itself at the end of its constructor and removes itself
    // in its destructor, so the list holds only live panels.
    static std::vector<ZarnikPanel*> panels;
    return panels;
}

// Layout of the base size, in pixels.
constexpr int kMargin = 14;
constexpr int kHeaderHeight = 44;
constexpr int kStartBlock = 230;  // the starting-point buttons together
constexpr int kButtonHeight = 30; // header buttons
constexpr int kKeyboardHeight = 92;
constexpr int kArpHeight = 86;
constexpr int kCardHeight = 150;
// Six octaves of seven white keys; resized() divides the width by this count so the range fills
// it.
constexpr int kWhiteKeys = 42; // notes 24 to 95
constexpr int kLowestNote = 24, kHighestNote = 95;

// Item weights: a knob, and a switch with b buttons, in a card and in the ARP band.
double cardWeight(const juce::Component* item);
double arpWeight(const juce::Component* item);
} // namespace

// Searches both tables in order and returns the first match, so an id found in both tables
// resolves to the arpeggiator's row. An unknown id still yields a valid reference, the first
// macro, after the debug assertion.
const zarnik::Macro& macroOf(const char* id)
{
    for (const auto& row : zarnik_arp::params())
        if (std::strcmp(row.id, id) == 0) return row;
    for (const auto& row : zarnik::macros())
        if (std::strcmp(row.id, id) == 0) return row;
    jassertfalse; // the panel asks only for ids of the two tables
    return zarnik::macros().front();
}

namespace
{
int buttonsOf(const juce::Component* item)
{
    // Any component that is not a Switch counts as a knob, so the weights tell only these two
    // kinds apart.
    if (const auto* s = dynamic_cast<const ZarnikPanel::Switch*>(item)) return s->buttons.size();
    return -1; // a knob
}

double cardWeight(const juce::Component* item)
{
    const int b = buttonsOf(item);
    // For example, a knob weighs 1.0 and a two-button switch weighs 0.55 * 2 + 0.6 = 1.7.
    return b < 0 ? 1.0 : 0.55 * b + 0.6;
}

double arpWeight(const juce::Component* item)
{
    const int b = buttonsOf(item);
    // For example, a knob weighs 1.15 here and a three-button switch weighs 0.62 * 3 + 0.5 = 2.36.
    return b < 0 ? 1.15 : 0.62 * b + 0.5;
}
} // namespace

// ---- Construction ----

ZarnikPanel::ZarnikPanel(ZarnikProcessor& p)
    : processor(p), tooltips(this, 400),
      keyboard(p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard),
      presetBar(p.apvts, p.apvts.state.getType().toString() + "_PRESET", zarnik_settings::presetFolder())
{
    // The colour variables are loaded before refreshColours() and setLookAndFeel(), so the look
    // draws in the saved theme from the first paint.
    col::load(zarnik_theme::palettes()[static_cast<std::size_t>(zarnik_theme::index())]);
    look.refreshColours();
    panic.setButtonText("PANIC");
    setLookAndFeel(&look);

    struct KnobRow
    {
        const char* id;
        bool hot, hell;
    };
    struct Card
    {
        const char* title;
        std::vector<KnobRow> knobs;
        std::vector<const char*> switches;
    };
    // The table order sets the order in `controls`, and so the Tab order and the left-to-right
    // placement. `hot` and `hell` go to the Knob unchanged.
    const Card cardTable[] = {
        {"OSC",
         {{"wave", false, false},
          {"detune", false, false},
          {"fold", true, false},
          {"sync", true, false},
          {"fm", true, false},
          {"noise", false, false},
          {"sub", false, false}},
         {"sub_oct"}},
        {"FILTER",
         {{"cutoff", false, false},
          {"reso", false, false},
          {"env", false, false},
          {"character", true, true},
          {"growl", true, true},
          {"tight", true, true}},
         {"gtype", "ftype"}},
        {"AMP",
         {{"attack", false, false},
          {"decay", false, false},
          {"sustain", false, false},
          {"release", false, false},
          {"fdecay", false, false},
          {"glide", false, false}},
         {"legato", "punch", "vca"}},
        {"OUT", {{"motion", false, false}, {"space", false, false}, {"volume", false, false}}, {"mode"}},
    };
    for (const auto& card : cardTable)
    {
        Group group{card.title, {}, {}};
        for (const auto& k : card.knobs) group.items.push_back(knob(k.id, k.hot, k.hell));
        for (const auto* s : card.switches) group.items.push_back(sw(s));
        groups.push_back(std::move(group));
    }
    arpGroup.title = "ARP";
    arpGroup.items = {sw("arp_on"),
                      sw("arp_pattern"),
                      sw("arp_rate"),
                      sw("arp_oct"),
                      knob("arp_gate", false, false),
                      knob("arp_swing", false, false),
                      knob("arp_accent", false, false),
                      sw("arp_latch")};

    const auto& starts = zarnik::starts();
    for (int i = 0; i < static_cast<int>(starts.size()); ++i)
    {
        auto* b = startButtons.add(new juce::TextButton(starts[static_cast<std::size_t>(i)].name));
        // Joins the buttons into one bar. With three starting points, button 0 joins on the right,
        // button 1 on both sides and button 2 on the left; a single button joins on neither side.
        b->setConnectedEdges((i > 0 ? juce::Button::ConnectedOnLeft : 0) |
                             (i + 1 < static_cast<int>(starts.size()) ? juce::Button::ConnectedOnRight : 0));
        b->setTooltip("Starting point: sets every knob for this kind of sound. Then keep turning.");
        b->setTitle(juce::String("Starting point ") + starts[static_cast<std::size_t>(i)].name);
        b->onClick = [this, i] { applyStart(i); };
        addAndMakeVisible(b);
    }

    presetBar.onLoaded = [this]
    {
        // A loaded user preset no longer matches a starting point, so every start button is unlit.
        // dontSendNotification keeps the buttons' onClick from firing.
        for (auto* b : startButtons) b->setToggleState(false, juce::dontSendNotification);
        keyboard.grabKeyboardFocus();
    };
    addAndMakeVisible(presetBar);

    gear = std::make_unique<Gear>();
    gear->setTooltip("Settings: MIDI channel, pitch bend range, tune, MIDI learn.");
    gear->onClick = [this]
    {
        // `settings` is created further down, but this handler runs only on a click after
        // construction has finished.
        if (settings->isVisible())
            closeSettings();
        else
            openSettings();
    };
    addAndMakeVisible(*gear);

    panic.setTooltip("PANIC: stops every note at once, sustain pedal included, and silences what is still "
                     "ringing (release, echo, reverb).");
    panic.setTitle("Panic");
    panic.onClick = [this]
    {
        // Only raises a flag in the processor's MIDI state; the panel itself never clears it.
        processor.midi.panicRequested = true;
        keyboard.grabKeyboardFocus();
    };
    addAndMakeVisible(panic);

    settings = std::make_unique<Settings>(processor.midi);
    settings->onClose = [this] { closeSettings(); };
    // Captures nothing and walks openPanels(), so a theme picked in any panel recolours all of
    // them. The same handler serves the theme dots.
    settings->onTheme = [](int i)
    {
        const bool written = zarnik_theme::set(i);
        for (auto* panel : openPanels())
        {
            panel->applyColours();
            panel->settingsPage().showWriteResult(written, "Theme.txt");
        }
    };

    themeDots = std::make_unique<ThemeDots>();
    themeDots->onPick = settings->onTheme;
    addAndMakeVisible(*themeDots);
    addChildComponent(*settings);

    processor.midi.addChangeListener(this);
    setKeyboardChannel();
    openPanels().push_back(this);
    // Runs after `settings` and `themeDots` exist, so their recolour and repaint steps are reached
    // here.
    applyColours();

    keyboard.setAvailableRange(kLowestNote, kHighestNote);
    keyboard.setOctaveForMiddleC(4);
    keyboard.setKeyPressBaseOctave(3);
    keyboard.setTitle("Keyboard");
    addAndMakeVisible(keyboard);

    // Tab walks the controls in reading order: header, cards left to right, ARP band, keyboard.
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    int order = 1;
    for (juce::Component* c : std::initializer_list<juce::Component*>{&panic, gear.get(), &presetBar})
        c->setExplicitFocusOrder(order++);
    for (auto* b : startButtons) b->setExplicitFocusOrder(order++);
    // `controls` is in construction order: each card's knobs and then its switches, card by card,
    // then the ARP items.
    for (const auto& [id, c] : controls) c->setExplicitFocusOrder(order++);
    keyboard.setExplicitFocusOrder(order++);
    settings->setExplicitFocusOrder(order++);

    // setSize() triggers resized(), which needs every child built above.
    setSize(kWidth, kHeight);

    juce::Component::SafePointer<ZarnikPanel> safe(this);
    // Focus is taken later, once the panel can hold it. The SafePointer skips the grab if the
    // panel is deleted before the message runs.
    juce::MessageManager::callAsync(
        [safe]
        {
            if (safe != nullptr) safe->keyboard.grabKeyboardFocus();
        });
}

ZarnikPanel::~ZarnikPanel()
{
    processor.midi.removeChangeListener(this);
    processor.midi.setLearnTarget({}); // an armed learn ends with the editor
    auto& panels = openPanels();
    panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
    // Detaches the look from the panel before the members, `look` among them, are destroyed.
    setLookAndFeel(nullptr);
}

ZarnikPanel::Knob* ZarnikPanel::knob(const char* id, bool hot, bool hell)
{
    const auto& m = macroOf(id);
    // The Knob lives behind a unique_ptr, so its address survives vector growth. The raw pointers
    // kept in `controls` and in the groups stay valid for the panel's lifetime.
    auto& k = *knobs.emplace_back(std::make_unique<Knob>(processor.apvts, m, hot, hell));
    addAndMakeVisible(k);
    // The id is copied into the lambda as a String, so the right-click handler does not depend on
    // the table's storage.
    k.slider.onRightClick = [this, name = juce::String(m.id)] { learnMenu(name); };
    controls.emplace_back(m.id, &k);
    return &k;
}

ZarnikPanel::Switch* ZarnikPanel::sw(const char* id)
{
    const auto& m = macroOf(id);
    auto& s = *switches.emplace_back(std::make_unique<Switch>(processor.apvts, m));
    addAndMakeVisible(s);
    s.onRightClick = [this, name = juce::String(m.id)] { learnMenu(name); };
    controls.emplace_back(m.id, &s);
    return &s;
}

juce::Component* ZarnikPanel::control(const juce::String& id) const
{
    // Searches from the back, so for an id registered twice the later control wins.
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        if (it->first == id) return it->second;
    return nullptr;
}

ZarnikPanel::Knob* ZarnikPanel::knobFor(const juce::String& id) const
{
    // nullptr when the id is unknown or belongs to a control of the other kind.
    return dynamic_cast<Knob*>(control(id));
}

ZarnikPanel::Switch* ZarnikPanel::switchFor(const juce::String& id) const
{
    return dynamic_cast<Switch*>(control(id));
}

void ZarnikPanel::setKeyboardChannel()
{
    const int channel = processor.midi.channel.load();
    // Channel 0 maps to 1 and other values are clamped into 1..16; for example, 20 becomes 16.
    keyboard.setMidiChannel(channel == 0 ? 1 : std::clamp(channel, 1, 16));
}

// ---- Starting points, colours, settings page ----

void ZarnikPanel::applyStart(int index)
{
    const auto& start = zarnik::starts()[static_cast<std::size_t>(index)];
    for (const auto& [id, value] : start.values)
    {
        auto* parameter = processor.apvts.getParameter(id);
        const int macro = zarnik::macroIndex(id);
        // Ids that are not a parameter or not a macro are skipped without notice.
        if (parameter == nullptr || macro < 0) continue;
        const bool isSwitch = zarnik::macros()[static_cast<std::size_t>(macro)].isSwitch();
        parameter->beginChangeGesture();
        // Switch values are stored in the parameter's own range and converted here. Knob values go
        // to setValueNotifyingHost as they stand, so they must already be in 0..1.
        parameter->setValueNotifyingHost(isSwitch ? parameter->convertTo0to1(value) : value);
        // Each parameter gets its own begin and end gesture around a single change.
        parameter->endChangeGesture();
    }
    for (int k = 0; k < startButtons.size(); ++k)
        startButtons[k]->setToggleState(k == index, juce::dontSendNotification);
    keyboard.grabKeyboardFocus();
}

void ZarnikPanel::applyColours()
{
    const auto& p = zarnik_theme::palettes()[static_cast<std::size_t>(zarnik_theme::index())];
    col::load(p);
    look.refreshColours();
    panic.setColour(juce::TextButton::textColourOffId, p.panicText);
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, p.keyWhite);
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, p.keyBlack);
    keyboard.setColour(juce::MidiKeyboardComponent::keySeparatorLineColourId, p.keyLine);
    // The held-key overlay uses 0xCC (about 80 %) of the accent and the hover overlay 0x40 (about
    // 25 %).
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId,
                       col::accent.withAlpha(static_cast<juce::uint8>(0xCC)));
    keyboard.setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
                       col::accent.withAlpha(static_cast<juce::uint8>(0x40)));
    keyboard.setColour(juce::MidiKeyboardComponent::shadowColourId,
                       juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x66)));
    // A colour set on a component overrides the look's table, so the knobs' text boxes are
    // recoloured one by one.
    for (auto& k : knobs) k->slider.setColour(juce::Slider::textBoxTextColourId, col::dim);
    if (settings != nullptr)
    {
        settings->recolour();
        settings->refresh();
    }
    if (themeDots != nullptr) themeDots->repaint();
    // Makes the children pick up the refreshed look colours.
    sendLookAndFeelChange();
    repaint();
}

void ZarnikPanel::openSettings()
{
    settings->setVisible(true);
    settings->refresh();
    // Brings the page above the cards without taking keyboard focus.
    settings->toFront(false);
    gear->setToggleState(true, juce::dontSendNotification);
    repaint();
}

void ZarnikPanel::closeSettings()
{
    settings->setVisible(false);
    gear->setToggleState(false, juce::dontSendNotification);
    repaint();
    keyboard.grabKeyboardFocus();
}

// ---- MIDI learn ----

juce::PopupMenu ZarnikPanel::buildLearnMenu(const juce::String& id) const
{
    auto& midi = processor.midi;
    const bool learning = midi.getLearnTarget() == id;
    const int cc = midi.controllerOf(id);
    juce::PopupMenu menu;
    // controllerOf() returns a negative number when the parameter has no controller; that drops
    // the "(CC n)" suffix and the forget item.
    menu.addSectionHeader(midi.nameOf(id) + (cc >= 0 ? "  (CC " + juce::String(cc) + ")" : juce::String()));
    // The item numbers 1 to 3 must match learnMenuChosen().
    menu.addItem(1, learning ? "Cancel MIDI Learn" : "MIDI Learn");
    if (cc >= 0) menu.addItem(2, "Forget CC " + juce::String(cc));
    menu.addSeparator();
    menu.addItem(3, "MIDI settings...");
    return menu;
}

void ZarnikPanel::learnMenu(const juce::String& id)
{
    // Captured when the menu opens, so item 1 acts on the learn state as it stood then, even if
    // the state changes while the menu is shown.
    const bool learning = processor.midi.getLearnTarget() == id;
    auto* target = control(id);
    juce::Component::SafePointer<ZarnikPanel> safe(this);
    buildLearnMenu(id).showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(target != nullptr ? target : this),
        [safe, id, learning](int item)
        {
            // The menu is asynchronous; the SafePointer drops the choice if the panel has been
            // deleted meanwhile.
            if (safe != nullptr) safe->learnMenuChosen(id, item, learning);
        });
}

juce::String ZarnikPanel::learnBannerText() const
{
    const auto target = processor.midi.getLearnTarget();
    if (target.isEmpty()) return {};
    return "MIDI LEARN: move a knob on your MIDI controller to control " +
           processor.midi.nameOf(target).toUpperCase() + ".  Right-click the control again to cancel.";
}

void ZarnikPanel::learnMenuChosen(const juce::String& id, int item, bool wasLearning)
{
    auto& midi = processor.midi;
    if (item == 1)
        midi.setLearnTarget(wasLearning ? juce::String() : id); // arming replaces an earlier target
    else if (item == 2)
        midi.forget(id);
    else if (item == 3)
        openSettings();
}

void ZarnikPanel::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Any change in the MIDI state resyncs the keyboard's channel, refreshes an open settings page
    // and repaints the learn marks and the banner.
    setKeyboardChannel();
    if (settings->isVisible()) settings->refresh();
    repaint();
}

juce::Rectangle<int> ZarnikPanel::bannerArea() const
{
    const int r = std::max(304, panic.getX());
    // The banner starts at x 184 and ends 20 pixels left of PANIC. With PANIC at x 600 it is 396
    // wide; the 304 floor keeps it at least 100 wide.
    return {184, 12, r - 204, 34};
}

void ZarnikPanel::paintOverChildren(juce::Graphics& g)
{
    // While the settings page is open no marks or banner are drawn.
    if (settings->isVisible()) return;
    auto& midi = processor.midi;
    const auto target = midi.getLearnTarget();
    const auto mappings = midi.getMappings();

    juce::Font badge(9.5f, juce::Font::bold);
    for (const auto& [id, c] : controls)
    {
        const auto b = c->getBounds();
        if (target == id)
        {
            g.setColour(col::accent);
            // The armed control gets an accent ring 3 pixels outside its bounds and no CC badge.
            g.drawRoundedRectangle(static_cast<float>(b.getX() - 3), static_cast<float>(b.getY() - 3),
                                   static_cast<float>(std::max(0, b.getWidth() + 6)),
                                   static_cast<float>(std::max(0, b.getHeight() + 6)), 8.0f, 2.0f);
            continue;
        }
        for (const auto& [cc, mapped] : mappings)
            if (mapped == id)
            {
                g.setFont(badge);
                g.setColour(col::accent.withAlpha(static_cast<juce::uint8>(0xBF)));
                // The badge fills a 34 x 12 box just above the control's top-right corner.
                g.drawText("CC" + juce::String(cc), b.getRight() - 34, b.getY() - 12, 34, 12,
                           juce::Justification::centredRight, true);
                break; // the lowest controller
            }
    }

    const auto banner = bannerArea();
    auto text = learnBannerText();
    // The learn banner takes precedence; the save warning shows only when nothing is armed.
    if (text.isEmpty() && !midi.savedOk())
        text =
            "Settings.xml could not be written (read-only folder or full disk): MIDI learn and settings hold "
            "until Zarnik closes.";
    if (text.isEmpty()) return;
    const auto colour = target.isNotEmpty() ? col::accent : col::hot;
    // The banner lies over the theme dots: it covers them, so its text never runs across a dot.
    g.setColour(col::bg);
    // The opaque background fill comes first, so the 0x26 (about 15 %) tint lands on an opaque
    // box.
    g.fillRoundedRectangle(banner.toFloat(), 7.0f);
    g.setColour(colour.withAlpha(static_cast<juce::uint8>(0x26)));
    g.fillRoundedRectangle(banner.toFloat(), 7.0f);
    g.setColour(colour);
    g.setFont(juce::Font(12.5f, juce::Font::bold));
    g.drawFittedText(text, banner.getX() + 12, banner.getY(), banner.getWidth() - 24, banner.getHeight(),
                     juce::Justification::centredLeft, 1);
}

// ---- Layout ----

void ZarnikPanel::resized()
{
    // Clamped at 0 so that a very small panel gives no negative sizes.
    const int iw = std::max(0, getWidth() - 2 * kMargin);
    const int ih = std::max(0, getHeight() - 2 * kMargin);
    const int hh = std::min(kHeaderHeight, ih);
    const int e = kMargin + hh;
    int rem = ih - hh;

    // Header, right to left: starting points, preset bar, gear, PANIC; theme dots after the title.
    const int block = std::min(kStartBlock, iw);
    // At base size the inner width is 1832 and the block fits, so x0 = 1832 - 230 + 6 = 1608. When
    // the width is under 230, the block moves right by half the shortfall.
    const int x0 = iw - block - (kStartBlock - block) / 2 + 6;
    const int y0 = kMargin + (hh - kButtonHeight) / 2;
    int x = x0, left = kStartBlock;
    const int n = startButtons.size();
    for (auto* b : startButtons)
    {
        // Each button gets 230 / n pixels, capped by what is left; with three buttons each is 76
        // wide and 2 pixels go unused.
        const int w = std::min(left, kStartBlock / std::max(1, n));
        b->setBounds(x, y0, w, kButtonHeight);
        x += w;
        left -= w;
    }
    const int firstStart = n > 0 ? startButtons[0]->getX() : x0;
    // Placed leftwards from the first start button: a 320-wide preset bar with a 22-pixel gap, a
    // 34-wide gear with a 14-pixel gap, and an 84-wide PANIC with a 12-pixel gap.
    presetBar.setBounds(firstStart - 342, y0, 320, kButtonHeight);
    gear->setBounds(presetBar.getX() - 48, presetBar.getY(), 34, presetBar.getHeight());
    panic.setBounds(gear->getX() - 96, gear->getY(), 84, gear->getHeight());
    themeDots->setBounds(186, 0, ThemeDots::widthFor(static_cast<int>(zarnik_theme::palettes().size())), 58);
    // The settings page covers everything below the header.
    settings->setBounds(kMargin, e, iw, rem);

    const int kh = std::min(kKeyboardHeight, rem);
    rem -= kh;
    // At base size rem is 400 - 44 = 356. The keyboard takes 92 and starts at 58 + 264 = 322,
    // ending at 414, the bottom margin.
    keyboard.setBounds(kMargin, e + rem, iw, kh);
    const float keyWidth = static_cast<float>(iw) / static_cast<float>(kWhiteKeys);
    // 1832 / 42 gives keys about 43.6 wide. The key width is set only when it changes.
    if (keyboard.getKeyWidth() != keyWidth) keyboard.setKeyWidth(keyWidth);

    // Each cut is clamped, so rem never goes negative. At base size: 264 - 14 = 250, the ARP band
    // is 86 tall from y 222, then 150 is left for the cards from y 58 to 208.
    rem -= std::min(kMargin, rem);
    const int ah = std::min(kArpHeight, rem);
    rem -= ah;
    arpGroup.bounds = {kMargin, e + rem, iw, ah};
    layoutArp(arpGroup.bounds);

    rem -= std::min(kMargin, rem);
    layoutCards(e, iw, std::min(kCardHeight, rem));
}

void ZarnikPanel::layoutArp(juce::Rectangle<int> band)
{
    // 102 pixels for the band's title, 12 kept free at the right.
    const int areaX = kMargin + 102, areaW = std::max(0, band.getWidth() - 114);
    double total = 0.0;
    for (const auto* item : arpGroup.items) total += arpWeight(item);
    // Pixels per unit of weight across the band.
    const double scale = areaW / total;
    int x = areaX, left = areaW;
    const int ah = band.getHeight();
    for (auto* item : arpGroup.items)
    {
        // Each slot is truncated, so the pixels lost to rounding stay unused at the band's right
        // end.
        const int slot = std::min(left, static_cast<int>(arpWeight(item) * scale));
        if (buttonsOf(item) < 0)
        {
            const int kw = std::min(90, slot);
            // Knobs are at most 90 wide and 80 tall, centred in their slot. Switches are 50 tall
            // and inset 8 pixels on each side.
            item->setBounds(x + (slot - kw) / 2, band.getY() + (ah - 80) / 2, kw, 80);
        }
        else
            item->setBounds(x + 8, band.getY() + (std::max(0, ah) - 50) / 2, slot - 16, 50);
        x += slot;
        left -= slot;
    }
}

void ZarnikPanel::layoutCards(int top, int innerWidth, int height)
{
    // A gap of 14 between cards and 8 pixels inside each card on each side.
    const int g = static_cast<int>(groups.size());
    double total = 0.0;
    for (const auto& group : groups)
        for (const auto* item : group.items) total += cardWeight(item);
    // 30 * g - 14 reserves 16 pixels of inner padding per card plus a 14-pixel gap between
    // neighbours; with four cards that is 106.
    const double unit = (innerWidth - 30 * g + 14) / std::max(1.0, total);

    int x = kMargin, remaining = innerWidth;
    for (int j = 0; j < g; ++j)
    {
        auto& group = groups[static_cast<std::size_t>(j)];
        double weight = 0.0;
        for (const auto* item : group.items) weight += cardWeight(item);
        // The last card takes all the width that remains, so rounding losses never leave a ragged
        // right edge.
        const int width = j == g - 1 ? remaining : std::min(remaining, static_cast<int>(unit * weight) + 16);
        group.bounds = {x, top, width, height};

        // Dividing by the remaining weight hands the rounding remainder to the last item.
        int w = std::max(0, width - 16), ix = x + 8;
        double t = weight;
        const int y = top + 34;
        for (auto* item : group.items)
        {
            const double wt = cardWeight(item);
            // For example, with w = 100 and three items of weight 1, the widths are 33, then 67 *
            // 1 / 2 = 33, then 34.
            const int itemW = std::min(w, static_cast<int>(w * wt / std::max(t, 1e-9)));
            if (buttonsOf(item) < 0)
                item->setBounds(ix, y, itemW, std::min(84, itemW) + 38);
            else
                item->setBounds(ix + 4, y + std::min(84, itemW) / 2 - 14, itemW - 8, 50);
            t -= wt;
            w -= itemW;
            ix += itemW;
        }

        // Clamped, so when the width runs out the loop stops advancing and nothing goes below
        // zero.
        const int gap = std::min(14, remaining - width);
        x += width + gap;
        remaining -= width + gap;
    }
}

// ---- Painting ----

void ZarnikPanel::paint(juce::Graphics& g)
{
    g.fillAll(col::bg);

    juce::Font title(30.0f, juce::Font::bold);
    title.setExtraKerningFactor(0.22f);
    g.setFont(title);
    g.setColour(col::text);
    // Drawn in the box that titleArea() reports, cut down on a small panel.
    g.drawText("ZARNIK", 22, 0, std::min(150, std::max(0, getWidth() - 44)), std::min(58, getHeight()),
               juce::Justification::centredLeft, true);

    auto card = [&g](const Group& group, bool band)
    {
        const auto b = group.bounds;
        g.setColour(col::card);
        g.fillRoundedRectangle(b.toFloat(), 12.0f);
        g.setColour(col::cardEdge);
        // The half-pixel inset puts the one-pixel edge on pixel centres so it draws crisp.
        g.drawRoundedRectangle(static_cast<float>(b.getX()) + 0.5f, static_cast<float>(b.getY()) + 0.5f,
                               static_cast<float>(std::max(0, b.getWidth() - 1)),
                               static_cast<float>(std::max(0, b.getHeight() - 1)), 12.0f, 1.0f);
        // The ARP band puts its title in a 90-wide column at the left at full height; a card puts
        // its title in a strip at most 30 tall along its top.
        const juce::Rectangle<int> area =
            band ? juce::Rectangle<int>(b.getX() + 16, b.getY(), 90, std::max(0, b.getHeight()))
                 : juce::Rectangle<int>(b.getX() + 16, b.getY(), std::max(0, b.getWidth() - 32),
                                        std::min(30, std::max(0, b.getHeight())));
        // A 14 x 4 bar left of the title, in the hot colour for FILTER and the accent colour for
        // every other group.
        g.setColour(group.title == "FILTER" ? col::hot : col::accent);
        g.fillRoundedRectangle(static_cast<float>(area.getX()),
                               static_cast<float>(area.getY() + area.getHeight() / 2 - 2), 14.0f, 4.0f, 2.0f);
        juce::Font font(11.5f, juce::Font::bold);
        font.setExtraKerningFactor(0.2f);
        g.setFont(font);
        g.setColour(col::text.withAlpha(static_cast<juce::uint8>(0xBF)));
        g.drawText(group.title, area.getX() + 22, area.getY(), std::max(0, area.getWidth() - 22),
                   area.getHeight(), juce::Justification::centredLeft, true);
    };
    for (const auto& group : groups) card(group, false);
    card(arpGroup, true);
}
