#pragma once

// The user preset bar: a menu that lists the presets and loads one when picked (and deletes the
// current one or shows the folder), a name field shown in its place while naming, and a button that
// saves the sound under a name, replacing a preset of the same name.

#include "processor/UserPresets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class UserPresetBar : public juce::Component
{
public:
    static constexpr int kShowFolder = 10000;
    static constexpr int kDelete = 10001;

    // rootTag "ZARNIK_PRESET"; folder: the user preset folder.
    UserPresetBar(juce::AudioProcessorValueTreeState& state, juce::String rootTag, juce::File folder);

    std::function<juce::String()> extraProvider;
    std::function<void(const juce::String&)> extraConsumer;
    std::function<void()> onLoaded;

    // Rebuilds the list and the menu, selecting the current preset if it is listed.
    void refresh();
    // Saves under the name in the field; stays in naming mode when that fails.
    void commit();
    bool exists(const juce::String& name) const { return presets.exists(name); }

    // Handles a picked menu item (a preset, delete, show folder).
    void pick(int itemId);
    // Naming mode on (the button in browsing mode) or off (Esc).
    void startNaming();
    void cancelNaming();
    bool isNaming() const { return nameEditor.isVisible(); }

    void resized() override;

    const juce::String& currentName() const noexcept { return current; }
    const juce::Array<juce::File>& presetFiles() const noexcept { return files; }
    juce::ComboBox& menu() noexcept { return box; }
    juce::TextEditor& nameField() noexcept { return nameEditor; }
    juce::TextButton& button() noexcept { return saveButton; }

private:
    UserPresets presets;
    juce::ComboBox box;
    juce::TextEditor nameEditor;
    juce::TextButton saveButton;
    juce::Array<juce::File> files;
    juce::String current;

    void updateButtonLabel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UserPresetBar)
};
