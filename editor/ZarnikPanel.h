#pragma once

// The editor's only content, laid out once at 1860 x 428 and shown scaled by the shell: the header
// (title, theme dots, PANIC, the settings gear, the user preset bar, the starting points), four
// cards of knobs and switches, the ARP band and the on-screen keyboard. Every control is bound to its
// host parameter; the panel also shows the MIDI learn marks and owns the settings page.

#include "editor/LearnControls.h"
#include "editor/ZarnikLook.h"
#include "editor/UserPresetBar.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>
#include <utility>
#include <vector>

namespace zarnik
{
struct Macro;
}
class ZarnikProcessor;

class ZarnikPanel : public juce::Component, public juce::ChangeListener
{
public:
    static constexpr int kWidth = 1860, kHeight = 428;

    class Knob;
    class Switch;
    class Gear;
    class ThemeDots;
    class Settings;

    struct Group
    {
        juce::String title;
        std::vector<juce::Component*> items; // the card's knobs in order, then its switches
        juce::Rectangle<int> bounds;
    };

    explicit ZarnikPanel(ZarnikProcessor& processor);
    ~ZarnikPanel() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // Copies the current theme into the colour variables and recolours everything.
    void applyColours();
    // Sets every macro of starting point i (one gesture each) and lights its button.
    void applyStart(int index);
    // The MIDI learn menu of one parameter, shown next to its control.
    void learnMenu(const juce::String& id);
    // Its items: a header naming the parameter (and its controller), 1 learn or cancel, 2 forget the
    // controller (when there is one), 3 the settings page.
    juce::PopupMenu buildLearnMenu(const juce::String& id) const;
    // The header's text while learning is armed; empty otherwise.
    juce::String learnBannerText() const;
    // What a learn menu item does (1 learn or cancel, 2 forget, 3 MIDI settings).
    void learnMenuChosen(const juce::String& id, int item, bool wasLearning);
    void openSettings();
    void closeSettings();

    // Parts, for the shell, the settings page and tests.
    ZarnikProcessor& processor;
    juce::Component* control(const juce::String& id) const; // last control shown for the id
    const std::vector<std::pair<juce::String, juce::Component*>>& allControls() const noexcept
    {
        return controls;
    }
    const std::vector<Group>& cards() const noexcept { return groups; }
    const Group& arpBand() const noexcept { return arpGroup; }
    Knob* knobFor(const juce::String& id) const;
    Switch* switchFor(const juce::String& id) const;
    juce::MidiKeyboardComponent& keys() noexcept { return keyboard; }
    juce::TextButton& startButton(int i) noexcept { return *startButtons[i]; }
    int startCount() const noexcept { return startButtons.size(); }
    UserPresetBar& presets() noexcept { return presetBar; }
    juce::TextButton& panicButton() noexcept { return panic; }
    Gear& gearButton() noexcept { return *gear; }
    ThemeDots& dots() noexcept { return *themeDots; }
    Settings& settingsPage() noexcept { return *settings; }
    ZarnikLook& lookAndFeel() noexcept { return look; }

    // The title's text area and the learn banner's area (base pixels).
    static juce::Rectangle<int> titleArea() { return {22, 0, 150, 58}; }
    juce::Rectangle<int> bannerArea() const;

private:
    ZarnikLook look;
    juce::TooltipWindow tooltips;
    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<std::unique_ptr<Switch>> switches;
    std::vector<Group> groups;
    Group arpGroup;
    juce::MidiKeyboardComponent keyboard;
    juce::OwnedArray<juce::TextButton> startButtons;
    UserPresetBar presetBar;
    std::vector<std::pair<juce::String, juce::Component*>> controls;
    std::unique_ptr<Gear> gear;
    juce::TextButton panic;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ThemeDots> themeDots;

    Knob* knob(const char* id, bool hot, bool hell);
    Switch* sw(const char* id);
    void setKeyboardChannel();
    void layoutArp(juce::Rectangle<int> band);
    void layoutCards(int top, int innerWidth, int height);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZarnikPanel)
};

// A macro's record: the arpeggiator's table first, then the macros.
const zarnik::Macro& macroOf(const char* id);
