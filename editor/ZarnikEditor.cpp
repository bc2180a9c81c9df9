/*
 * Shows a centred bold "Zarnik" title over a flat dark fill in a resizable window.
 */
#include "editor/ZarnikEditor.h"

#include "processor/PluginProcessor.h"

ScaledEditor::ScaledEditor(ZarnikProcessor& owner) : juce::AudioProcessorEditor(owner)
{
    title.setText("Zarnik", juce::dontSendNotification);
    title.setJustificationType(juce::Justification::centred);
    title.setFont(juce::Font(40.0f, juce::Font::bold));
    addAndMakeVisible(title);
    setResizable(true, true);
    // The limits and the starting size all have a 5:3 proportion, but the aspect ratio itself is
    // not fixed.
    setResizeLimits(400, 240, 2400, 1440);
    setSize(800, 480);
}

void ScaledEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1d1f24));
}

void ScaledEditor::resized()
{
    title.setBounds(getLocalBounds());
}
