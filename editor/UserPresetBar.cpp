/*
 * Keeps a combo box menu, a name editor in the same spot and a SAVE button in step with the preset
 * folder through UserPresets. refresh() turns presets.list() into menu items. Preset i gets id
 * i+1, and the ids kDelete and kShowFolder are fixed. Picking an item runs pick(), which always
 * ends in refresh(). Naming mode is whichever of the box and the editor is visible. The button
 * starts naming and then commits, and commit() leaves naming mode only when save() returns a
 * non-empty name.
 */
#include "editor/UserPresetBar.h"

UserPresetBar::UserPresetBar(juce::AudioProcessorValueTreeState& state, juce::String rootTag,
                             juce::File folder)
    : presets(state, std::move(rootTag), std::move(folder))
{
    box.setTextWhenNothingSelected("User presets");
    box.setTextWhenNoChoicesAvailable("No user presets yet");
    box.setTooltip("Your own sounds. Start from BASS / PAD / LEAD, turn the knobs, then SAVE.");
    box.setTitle("User presets");
    // refresh() changes the menu with dontSendNotification, so rebuilding it never calls pick()
    // again.
    box.onChange = [this] { pick(box.getSelectedId()); };
    addAndMakeVisible(box);

    nameEditor.setTextToShowWhenEmpty("Name", juce::Colours::grey);
    nameEditor.setTooltip("Name of the preset. Enter saves, Esc cancels.");
    nameEditor.setTitle("Preset name");
    nameEditor.onTextChange = [this] { updateButtonLabel(); };
    nameEditor.onReturnKey = [this] { commit(); };
    nameEditor.onEscapeKey = [this] { cancelNaming(); };
    addChildComponent(nameEditor);

    saveButton.setButtonText("SAVE");
    saveButton.setTooltip("Save the current sound as a user preset.");
    saveButton.onClick = [this]
    {
        if (isNaming())
            commit();
        else
            startNaming();
    };
    addAndMakeVisible(saveButton);

    refresh();
}

void UserPresetBar::refresh()
{
    // The index into files is the menu id minus one; id 0 is kept for "nothing selected".
    files = presets.list();
    box.clear(juce::dontSendNotification);
    int selected = 0;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto name = files[i].getFileNameWithoutExtension();
        box.addItem(name, i + 1);
        // selected stays 0 when nothing is current or the current preset is no longer listed.
        if (current.isNotEmpty() && name == current) selected = i + 1;
    }
    if (!files.isEmpty()) box.addSeparator();
    // Delete is offered only for a listed current preset.
    if (selected != 0) box.addItem("Delete \"" + current + "\"", kDelete);
    box.addItem("Show folder", kShowFolder);
    // Id 0 clears the selection, so the box shows its placeholder text.
    box.setSelectedId(selected, juce::dontSendNotification);
}

void UserPresetBar::pick(int itemId)
{
    if (itemId == kDelete)
    {
        // current is cleared only when the removal succeeds.
        if (presets.remove(current)) current.clear();
    }
    else if (itemId == kShowFolder)
    {
        // Creates the folder first, so it can be revealed before any preset exists.
        if (presets.folder().createDirectory().wasOk()) presets.folder().revealToUser();
    }
    else if (itemId >= 1 && itemId <= files.size())
    {
        const auto file = files[itemId - 1];
        juce::String extra;
        // On a failed load, current, the extra consumer and onLoaded are all left untouched.
        if (presets.load(file, &extra))
        {
            if (extraConsumer) extraConsumer(extra);
            current = file.getFileNameWithoutExtension();
            if (onLoaded) onLoaded();
        }
    }
    // Puts the selection back on the current preset, so Delete or Show folder never stays
    // selected.
    refresh();
}

void UserPresetBar::startNaming()
{
    nameEditor.setVisible(true);
    box.setVisible(false);
    // Set without a change callback, so the label is set explicitly below. Selecting all lets
    // typing replace the proposal.
    nameEditor.setText(presets.proposeName(current), juce::dontSendNotification);
    nameEditor.selectAll();
    nameEditor.grabKeyboardFocus();
    updateButtonLabel();
}

void UserPresetBar::cancelNaming()
{
    nameEditor.setVisible(false);
    box.setVisible(true);
    saveButton.setButtonText("SAVE");
}

void UserPresetBar::commit()
{
    // save() returns the saved name, or an empty string on failure.
    const auto saved = presets.save(nameEditor.getText(), extraProvider ? extraProvider() : juce::String());
    if (saved.isEmpty())
    {
        // Stays in naming mode with focus back in the field, so the name can be corrected.
        nameEditor.grabKeyboardFocus();
        return;
    }
    current = saved;
    cancelNaming();
    refresh();
}

void UserPresetBar::updateButtonLabel()
{
    // For example, typing the name of an existing preset shows REPLACE.
    if (isNaming()) saveButton.setButtonText(presets.exists(nameEditor.getText()) ? "REPLACE" : "OK");
}

void UserPresetBar::resized()
{
    const int w = getWidth(), h = getHeight();
    // Width 300 gives bw 78 and rest 216. Width 120 gives bw 40 and rest 74.
    const int bw = std::min(w / 3, 78);
    saveButton.setBounds(w - bw, 0, bw, h);
    const int rest = std::max(0, w - bw - 6);
    box.setBounds(0, 0, rest, h);
    // The box and the editor share bounds because only one of them is visible at a time.
    nameEditor.setBounds(0, 0, rest, h);
}
