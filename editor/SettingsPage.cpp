/*
 * Shows and edits the MIDI settings held by a MidiControl, plus the theme and quality choices,
 * beside a list of MIDI learn assignments. Each control's change handler writes straight into midi
 * (or the theme or quality store), saves, and reports a failed write as a message in the notice
 * area. refresh goes the other way, copying current values into the controls without notifications
 * so no handler fires. resized computes leftArea, rightArea and rowBoxes, which paint and
 * noticeArea read, so layout must run before their positions mean anything.
 */
#include "editor/SettingsPage.h"

#include "editor/Themes.h"
#include "processor/MidiControl.h"
#include "processor/PluginProcessor.h"
#include "processor/SettingsFiles.h"

#include <algorithm>

namespace
{
// Row labels, in the same order as rowControls in resized. Each label is also the accessible title
// of its control, so the two lists must stay aligned.
const char* const kLabels[7] = {"MIDI channel", "Pitch bend range", "Tune (A4)",  "Hardware knobs",
                                "Theme",        "Quality",          "Stuck notes"};
// Controls start here, leaving 165 pixels from x 22 for the label text drawn in paint.
constexpr int kControlX = 192;
} // namespace

ZarnikPanel::Settings::Settings(MidiControl& m) : midi(m)
{
    // Item id 1 is "All" and channel c gets id c + 1, since a ComboBox item id must not be zero.
    channelBox.addItem("All", 1);
    for (int c = 1; c <= 16; ++c) channelBox.addItem(juce::String(c), c + 1);
    channelBox.setTooltip("MIDI channel Zarnik listens to. All: every channel.");
    // Item ids are kBends positions plus one; refresh relies on this to map a bend range back to
    // an id.
    for (std::size_t i = 0; i < MidiControl::kBends.size(); ++i)
        bendBox.addItem(juce::String::fromUTF8("\xc2\xb1 ") + juce::String(MidiControl::kBends[i]) +
                            " semitones",
                        static_cast<int>(i) + 1);
    bendBox.setTooltip("How far the pitch wheel bends the note, up and down.");
    takeoverBox.addItem("Jump", 1);
    takeoverBox.addItem("Pickup", 2);
    takeoverBox.setTooltip(
        "When a hardware knob does not match the panel: Jump sets the value at once; Pickup "
        "waits until the knob passes the current value (no jumps).");
    const auto& themes = zarnik_theme::palettes();
    for (std::size_t k = 0; k < themes.size(); ++k) themeBox.addItem(themes[k].name, static_cast<int>(k) + 1);
    themeBox.setTooltip(
        "Colours of the panel. Only the look changes, not the sound. Remembered for every Zarnik.");
    qualityBox.addItem("LOW", 1);
    qualityBox.addItem("HIGH", 2);
    qualityBox.setTooltip(
        "LOW: lighter on the CPU. At 44.1 / 48 kHz it sounds the same as HIGH; at 88.2 kHz and above it "
        "sounds "
        "as Zarnik does at 48 kHz. HIGH: 2x oversampling at every sample rate, for fast computers. "
        "Remembered "
        "for every Zarnik on this computer; at 88.2 kHz and above a change waits for a pause in the sound.");

    tuneSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    tuneSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 74, 22);
    // Range matches the clamp in the value handler: 430 to 450 Hz in 0.1 Hz steps.
    tuneSlider.setRange(430.0, 450.0, 0.1);
    tuneSlider.setDoubleClickReturnValue(true, 440.0);
    tuneSlider.textFromValueFunction = [](double v) { return juce::String(v, 1) + " Hz"; };
    tuneSlider.valueFromTextFunction = [](const juce::String& text)
    { return zarnik_settings::numberOf(text.trim()); };
    tuneSlider.setTooltip("Master tune: pitch of A4 (double-click: 440 Hz).");

    closeButton.setButtonText(juce::String::fromUTF8("\xc3\x97"));
    closeButton.setTooltip("Close settings");
    allNotesOffButton.setButtonText("ALL NOTES OFF");
    allNotesOffButton.setTooltip("Stops every sounding note (stuck notes).");
    clearAllButton.setButtonText("CLEAR ALL");
    clearAllButton.setTooltip("Removes every MIDI learn assignment.");

    learnList.setName("MIDI map");
    learnList.setTitle("MIDI map");
    learnList.setModel(this);
    learnList.setRowHeight(24);
    learnList.setOutlineThickness(1);

    // Accessible names: the row label of each control.
    channelBox.setTitle(kLabels[0]);
    bendBox.setTitle(kLabels[1]);
    tuneSlider.setTitle(kLabels[2]);
    takeoverBox.setTitle(kLabels[3]);
    themeBox.setTitle(kLabels[4]);
    qualityBox.setTitle(kLabels[5]);
    allNotesOffButton.setTitle("All notes off");
    closeButton.setTitle("Close settings");
    clearAllButton.setTitle("Clear all MIDI learn assignments");

    channelBox.onChange = [this]
    {
        const int s = channelBox.getSelectedId();
        // Ids below 2 (All, or nothing selected) become channel 0, meaning every channel; id 5
        // becomes channel 4.
        midi.channel = s < 2 ? 0 : std::min(s - 1, 16);
        saveMidi();
    };
    bendBox.onChange = [this]
    {
        const int s = bendBox.getSelectedId();
        // An empty selection (id 0) changes nothing.
        if (s < 1) return;
        midi.bend = MidiControl::kBends[static_cast<std::size_t>(s - 1)];
        // Bend and tune also raise settingsChanged; channel and pickup changes only save and
        // notify.
        midi.settingsChanged = true;
        saveMidi();
    };
    takeoverBox.onChange = [this]
    {
        // Id 2 (Pickup) stores 1, and anything else stores 0.
        midi.pickup = takeoverBox.getSelectedId() == 2 ? 1 : 0;
        saveMidi();
    };
    themeBox.onChange = [this]
    {
        // Passes a zero-based palette index; what changes is up to whoever set onTheme.
        if (onTheme) onTheme(themeBox.getSelectedId() - 1);
    };
    qualityBox.onChange = [this]
    { showWriteResult(zarnik_quality::store(qualityBox.getSelectedId() == 2), "Quality.txt"); };
    tuneSlider.onValueChange = [this]
    {
        // Kept within 430 to 450 Hz whatever value the slider reports.
        midi.tune = std::clamp(static_cast<float>(tuneSlider.getValue()), 430.0f, 450.0f);
        midi.settingsChanged = true;
        saveMidi();
    };
    // Only raises panicRequested; nothing here stops notes directly.
    allNotesOffButton.onClick = [this] { midi.panicRequested = true; };
    clearAllButton.onClick = [this]
    {
        midi.clearMappings();
        // The warning follows midi.savedOk() once the mappings are cleared.
        showWriteResult(midi.savedOk(), "Settings.xml");
    };
    closeButton.onClick = [this]
    {
        if (onClose) onClose();
    };

    for (auto* c : std::initializer_list<juce::Component*>{&channelBox, &bendBox, &takeoverBox, &themeBox,
                                                           &qualityBox, &tuneSlider, &closeButton,
                                                           &allNotesOffButton, &clearAllButton, &learnList})
        addAndMakeVisible(c);
    // Colours come from the current theme, and refresh fills every control from midi, so the page
    // is right on first show.
    recolour();
    refresh();
}

void ZarnikPanel::Settings::saveMidi()
{
    showWriteResult(midi.save(), "Settings.xml");
    // Listeners are told even when the write failed, because the new value still holds in memory.
    midi.sendChangeMessage();
}

void ZarnikPanel::Settings::showWriteResult(bool written, const juce::String& fileName)
{
    const auto text = written ? juce::String()
                              : "Could not write " + fileName +
                                    " (read-only folder or full disk): the change holds until Zarnik closes.";
    // Repaints only when the message actually changes, and only the notice area. A successful
    // write clears any earlier warning.
    if (text == message) return;
    message = text;
    repaint(noticeArea());
}

void ZarnikPanel::Settings::recolour()
{
    tuneSlider.setColour(juce::Slider::trackColourId, col::accent);
    tuneSlider.setColour(juce::Slider::backgroundColourId, col::track);
    tuneSlider.setColour(juce::Slider::thumbColourId, col::text);
    tuneSlider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    tuneSlider.setColour(juce::Slider::textBoxTextColourId, col::text);
    learnList.setColour(juce::ListBox::backgroundColourId, col::bg.withAlpha(static_cast<juce::uint8>(0x99)));
    learnList.setColour(juce::ListBox::outlineColourId, col::cardEdge);
}

void ZarnikPanel::Settings::refresh()
{
    channelBox.setSelectedId(midi.channel.load() + 1, juce::dontSendNotification);
    const int bend = midi.bend.load();
    // Maps 24, 12, 7 and 5 semitones to ids 5 down to 2, and any other value to id 1. These ids
    // match the constructor's items only if kBends holds 5, 7, 12 and 24 at positions 1 to 4.
    bendBox.setSelectedId(bend == 24   ? 5
                          : bend == 12 ? 4
                          : bend == 7  ? 3
                          : bend == 5  ? 2
                                       : 1,
                          juce::dontSendNotification);
    takeoverBox.setSelectedId(midi.pickup.load() == 1 ? 2 : 1, juce::dontSendNotification);
    themeBox.setSelectedId(zarnik_theme::index() + 1, juce::dontSendNotification);
    qualityBox.setSelectedId(zarnik_quality::flag() ? 2 : 1, juce::dontSendNotification);
    tuneSlider.setValue(static_cast<double>(midi.tune.load()), juce::dontSendNotification);

    // rows is a snapshot, so later mapping changes show only after the next refresh.
    rows.clear();
    for (const auto& [cc, id] : midi.getMappings()) rows.emplace_back(cc, id);
    learnList.updateContent();
    learnList.repaint();
    // With nothing to clear, the button is disabled.
    clearAllButton.setEnabled(!rows.empty());
    repaint();
}

void ZarnikPanel::Settings::resized()
{
    const int w = getWidth(), h = getHeight();
    const int side = std::min(w, 48);
    // The close button gets a square of up to 48 pixels in the top-right corner, inset 8 pixels,
    // so 32 by 24 pixels at full size.
    closeButton.setBounds(w - side + 8, 8, std::max(0, side - 16), std::max(0, std::min(h, 40) - 16));

    // d is the height left after 28 pixels of margins. th, up to 30, is the title band, and the
    // columns start 14 pixels below it.
    const int d = std::max(0, h - 28);
    const int th = std::min(30, d);
    const int y0 = th + 14;
    const int cw = std::max(0, w - 44);
    // The left column is half the content width less 20, followed by a gap of up to 40 pixels. At
    // a width of 800, cw is 756 and lw 358; the right column starts at x 420 and is 358 wide.
    const int lw = std::min(cw, cw / 2 - 20);
    const int gp = std::min(40, cw - lw);
    leftArea = {22, y0, lw, d - th};
    rightArea = {lw + gp + 22, y0, cw - lw - gp, d - th};

    juce::Component* const rowControls[] = {&channelBox, &bendBox,    &tuneSlider,       &takeoverBox,
                                            &themeBox,   &qualityBox, &allNotesOffButton};
    // Widths per row, in the order of rowControls.
    const int widths[] = {220, 220, 380, 220, 220, 220, 160};
    rowBoxes.clear();
    // remaining is the height budget. Each row takes up to 30 pixels plus an 8-pixel gap, 266
    // pixels for all seven, and rows shrink to zero height when the page is too short.
    int y = y0, remaining = d - th;
    for (int r = 0; r < 7; ++r)
    {
        const int rh = std::min(30, remaining);
        remaining -= rh;
        rowBoxes.push_back({kLabels[r], y, rh});
        rowControls[r]->setBounds(kControlX, y, widths[r], rh);
        y += rh;
        const int gap = std::min(8, remaining);
        remaining -= gap;
        y += gap;
    }

    const auto column = rightArea;
    const int hh = std::min(22, column.getHeight());
    // The clear button takes up to 110 by 28 pixels in the column's bottom-right corner, under the
    // 22-pixel header band. The list fills the space between them, less 8 pixels above the button.
    const int bw = std::min(110, column.getWidth()), bh = std::min(28, column.getHeight() - hh);
    clearAllButton.setBounds(column.getRight() - bw, column.getBottom() - bh, bw, bh);
    const int listH = column.getHeight() - hh - bh;
    learnList.setBounds(column.getX(), column.getY() + hh, column.getWidth(), listH - std::min(8, listH));
}

juce::Rectangle<int> ZarnikPanel::Settings::noticeArea() const
{
    // Under the last row of the left column.
    const int top = rowBoxes.empty() ? 0 : rowBoxes.back().y + rowBoxes.back().height + 8;
    // Reaches from 8 pixels below the last row to the bottom of the left column; before the first
    // layout it starts at the top.
    return {leftArea.getX(), top, leftArea.getWidth(), std::max(0, leftArea.getBottom() - top)};
}

void ZarnikPanel::Settings::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(col::card.brighter(0.03f));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 12.0f);
    g.setColour(col::accent.withAlpha(static_cast<juce::uint8>(0x80)));
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(std::max(0, w - 1)),
                           static_cast<float>(std::max(0, h - 1)), 12.0f, 1.0f);

    juce::Font title(13.0f, juce::Font::bold);
    title.setExtraKerningFactor(0.2f);
    g.setFont(title);
    g.setColour(col::text);
    g.drawText("SETTINGS", 22, 14, std::max(0, w - 44), std::min(22, std::max(0, h - 28)),
               juce::Justification::centredLeft);

    g.setFont(juce::Font(12.5f, juce::Font::plain));
    g.setColour(col::dim);
    for (const auto& row : rowBoxes)
        g.drawText(row.label, 22, row.y, 165, row.height, juce::Justification::centredLeft);

    juce::Font header(11.5f, juce::Font::bold);
    header.setExtraKerningFactor(0.15f);
    g.setFont(header);
    g.setColour(col::text.withAlpha(static_cast<juce::uint8>(0xCC)));
    g.drawText("MIDI LEARN", rightArea.getX(), rightArea.getY(), rightArea.getWidth(),
               std::min(22, rightArea.getHeight()), juce::Justification::centredLeft);

    const auto clear = clearAllButton.getBounds();
    g.setFont(juce::Font(12.0f, juce::Font::plain));
    g.setColour(col::dim);
    const auto hint = rows.empty()
                          ? juce::String("Right-click any knob or switch, choose MIDI Learn, then move a "
                                         "knob on your MIDI controller.")
                          : juce::String::fromUTF8("Right-click a knob or switch to learn or forget. "
                                                   "Click \xc3\x97 to remove.");
    // The hint sits left of the clear button, on its row, in up to two lines.
    g.drawFittedText(hint, std::min(rightArea.getX(), clear.getX() - 10), clear.getY(),
                     std::max(0, clear.getX() - 10 - rightArea.getX()),
                     std::max(0, rightArea.getBottom() - clear.getY()), juce::Justification::centredLeft, 2);

    // Drawn on the page behind the list, where it shows through the partly transparent background
    // set in recolour.
    if (rows.empty())
    {
        g.setColour(col::dim.withAlpha(static_cast<juce::uint8>(0x99)));
        g.drawText("No assignments yet", learnList.getBounds(), juce::Justification::centred);
    }

    if (message.isNotEmpty())
    {
        g.setFont(juce::Font(12.5f, juce::Font::bold));
        g.setColour(col::hot);
        g.drawFittedText(message, noticeArea(), juce::Justification::centredLeft, 2);
    }
}

int ZarnikPanel::Settings::getNumRows()
{
    return static_cast<int>(rows.size());
}

void ZarnikPanel::Settings::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool)
{
    // Row indexes outside the rows snapshot draw nothing.
    if (row < 0 || row >= getNumRows()) return;
    const auto& [cc, id] = rows[static_cast<std::size_t>(row)];
    // Inside a 10-pixel margin on each side: up to 64 pixels for "CC n", 20 at the right for the
    // remove mark, and the parameter name in between.
    const int iw = std::max(0, width - 20), h = std::max(0, height);
    const int ccw = std::min(64, iw);
    const int xw = std::min(20, iw - ccw);
    juce::Font bold(12.5f, juce::Font::bold);
    g.setFont(bold);
    g.setColour(col::accent);
    g.drawText("CC " + juce::String(cc), 10, 0, ccw, h, juce::Justification::centredLeft, true);
    g.setColour(col::dim);
    g.drawText(juce::String::fromUTF8("\xc3\x97"), 10 + iw - xw, 0, xw, h, juce::Justification::centred);
    g.setFont(juce::Font(12.5f, juce::Font::plain));
    g.setColour(col::text);
    g.drawText(midi.nameOf(id), 10 + ccw, 0, iw - ccw - xw, h, juce::Justification::centredLeft, true);
}

void ZarnikPanel::Settings::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    if (row < 0 || row >= getNumRows()) return;
    // Any click in the rightmost 44 pixels of the list forgets that row's CC, which covers the
    // mark drawn 10 to 30 pixels from the row's right edge. Clicks elsewhere in a row do nothing.
    if (e.x > learnList.getWidth() - 44)
    {
        // forgetCC takes the controller number from the row, not the row index.
        midi.forgetCC(rows[static_cast<std::size_t>(row)].first);
        showWriteResult(midi.savedOk(), "Settings.xml");
    }
}
