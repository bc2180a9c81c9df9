#pragma once

// The settings page, over the area under the header: MIDI channel, pitch-bend range, master tune,
// takeover mode, colour theme, processing quality, a stop-all-notes command, and the MIDI learn
// assignments with commands to remove one or all. Every change takes effect and is stored at once;
// when a file cannot be written the page says so and the setting stays in force in memory.

#include "editor/ZarnikPanel.h"

#include <functional>
#include <utility>
#include <vector>

class MidiControl;

class ZarnikPanel::Settings : public juce::Component, public juce::ListBoxModel
{
public:
    explicit Settings(MidiControl& midi);

    void paint(juce::Graphics& g) override;
    void resized() override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;

    // Loads every control and the learn list from the current settings, firing no callbacks.
    void refresh();
    // Recolours the controls that carry their own colours.
    void recolour();

    MidiControl& midi;
    std::function<void()> onClose;
    juce::ComboBox channelBox, bendBox, takeoverBox, themeBox, qualityBox;
    std::function<void(int)> onTheme;
    juce::Slider tuneSlider;
    juce::TextButton closeButton, allNotesOffButton, clearAllButton;
    juce::ListBox learnList;
    std::vector<std::pair<int, juce::String>> rows;
    juce::Rectangle<int> leftArea, rightArea;

    // A file could not be written: the text shown on the page until the next successful change.
    const juce::String& notice() const noexcept { return message; }
    void showWriteResult(bool written, const juce::String& fileName);

    // The seven rows of the left column (label, y, height), as laid out by resized().
    struct Row
    {
        const char* label;
        int y, height;
    };
    const std::vector<Row>& rowLayout() const noexcept { return rowBoxes; }
    juce::Rectangle<int> noticeArea() const;

private:
    std::vector<Row> rowBoxes;
    juce::String message;

    void saveMidi();
};
