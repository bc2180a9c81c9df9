#pragma once

// The panel's two kinds of control: a knob (rotary slider with its caption above and value text
// below) and a switch (a caption over a segmented bar of buttons, one per position). Both hold no
// value of their own: the host parameter is the one value, kept in step by the attachments.

#include "editor/ZarnikPanel.h"
#include "model/Macros.h"

#include <functional>
#include <memory>

class ZarnikPanel::Knob : public juce::Component
{
public:
    Knob(juce::AudioProcessorValueTreeState& state, const zarnik::Macro& macro, bool hot, bool hell);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The rotary sweep: 280.8 degrees centred on twelve o'clock, a gap of 79.2 at the bottom.
    static constexpr float kStartAngle = 1.22f * juce::MathConstants<float>::pi;
    static constexpr float kEndAngle = 2.78f * juce::MathConstants<float>::pi;

    // The Character knob's text: the shares of the two filter characters ("70 | 30").
    static juce::String characterText(double value);

    LearnSlider slider;
    juce::String caption;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

class ZarnikPanel::Switch : public juce::Component
{
public:
    Switch(juce::AudioProcessorValueTreeState& state, const zarnik::Macro& macro);

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String caption;
    juce::OwnedArray<LearnButton> buttons;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    std::function<void()> onRightClick;

private:
    juce::RangedAudioParameter* parameter = nullptr;
    void clicked(int position);
    void show(float position);
};
