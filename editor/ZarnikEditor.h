#pragma once

// The plug-in window. For now a plain resizable window that names the instrument; the panel with
// its knobs, switches and keyboard comes later.

#include <juce_audio_processors/juce_audio_processors.h>

class ZarnikProcessor;

class ScaledEditor : public juce::AudioProcessorEditor
{
public:
    explicit ScaledEditor(ZarnikProcessor& owner);

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Label title;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ScaledEditor)
};
