#pragma once

// Two controls of the header: the settings gear and the theme dots, a row of swatches that picks the
// colour theme with one click.

#include "editor/ZarnikPanel.h"

#include <functional>

class ZarnikPanel::Gear : public juce::Button
{
public:
    Gear();
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

class ZarnikPanel::ThemeDots : public juce::Component, public juce::SettableTooltipClient
{
public:
    static constexpr int kPitch = 28;    // from one dot to the next
    static constexpr float kDot = 18.0f; // dot diameter

    ThemeDots();

    std::function<void(int)> onPick;

    // The dot under a point of the component, or -1.
    int dotAt(juce::Point<int> p) const;
    // The width for n themes.
    static int widthFor(int themes) { return kPitch * themes - 10; }

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
};
