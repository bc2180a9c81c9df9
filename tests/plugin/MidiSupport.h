#pragma once

// Shared by the MIDI control and plug-in state tests: the global settings file, a fixture that keeps
// it from leaking into later tests' processors, XML helpers and a gesture counter.

#include "processor/PluginProcessor.h"
#include "processor/SettingsFiles.h"

#include <gtest/gtest.h>

namespace zarnik_test
{

inline juce::File settingsXml()
{
    return zarnik_settings::folder().getChildFile("Settings.xml");
}

// Each test starts and ends without "Settings.xml": a mapping or setting saved by one test must not
// reach the processors that later tests construct.
class CleanSettings : public ::testing::Test
{
protected:
    void SetUp() override { settingsXml().deleteFile(); }
    void TearDown() override { settingsXml().deleteFile(); }
};

inline std::unique_ptr<juce::XmlElement> xmlOf(const juce::String& text)
{
    return juce::parseXML(text);
}

// Passes an XML text to fromXml, as "Settings.xml" or a state restore would.
inline void loadMidi(ZarnikProcessor& p, const juce::String& text)
{
    const auto xml = xmlOf(text);
    ASSERT_NE(xml, nullptr) << text;
    p.midi.fromXml(*xml);
}

inline juce::RangedAudioParameter& param(ZarnikProcessor& p, const char* id)
{
    return *p.apvts.getParameter(id);
}

// Counts change gestures on one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~GestureCounter() override { parameter.removeListener(this); }
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0;
    int ends = 0;
};

} // namespace zarnik_test
