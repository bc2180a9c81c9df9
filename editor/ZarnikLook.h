#pragma once

// The editor's look: rotary knobs with a value arc and a pointer, flat rounded buttons that join into
// segmented bars, quiet value boxes under the knobs and a fixed-size tooltip, all in the current
// theme's colours (`col::`).

#include <juce_gui_basics/juce_gui_basics.h>

class ZarnikLook : public juce::LookAndFeel_V4
{
public:
    ZarnikLook();

    // Pushes the colour variables into the framework's colour table (boxes, menus, editors, tooltips).
    void refreshColours();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                          float startAngle, float endAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    juce::Rectangle<int> getTooltipBounds(const juce::String& tip, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;

    // Knob arcs: the value arc is drawn only beyond this proportion.
    static constexpr float kArcThreshold = 0.002f;
    // Button captions are squeezed horizontally down to this scale before an ellipsis shortens them.
    static constexpr float kMinCaptionScale = 0.75f;
    // The pointer of a "hell" knob: a fixed pale cream on the red body.
    static constexpr juce::uint32 kHellPointer = 0xFFFFE3D6;
};
