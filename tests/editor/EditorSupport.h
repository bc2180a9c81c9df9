#pragma once

// Shared by the editor tests: a processor with its editor, headless; synthesised mouse clicks; a
// counter of host notifications on every parameter; and a clean settings folder per test.

#include "editor/HeaderControls.h"
#include "editor/PanelControls.h"
#include "editor/SettingsPage.h"
#include "editor/Themes.h"
#include "editor/ZarnikEditor.h"
#include "editor/ZarnikPanel.h"
#include "processor/PluginProcessor.h"
#include "processor/SettingsFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace juce
{
// The framework's own message pump step (Linux), for delivering asynchronous messages in a test.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace zarnik_test
{

// Delivers the messages already posted (text changes, async notifications, clicks).
inline void deliverMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

using Editor = ScaledEditor<ZarnikPanel, ZarnikProcessor>;

// Each test starts with no settings, theme, quality or preset files, theme 0 and the normal quality.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override { clean(); }
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        clean();
    }

    static void clean()
    {
        zarnik_settings::folder().deleteRecursively();
        zarnik_settings::presetFolder().deleteRecursively();
        zarnik_theme::index() = 0;
        zarnik_quality::high = false;
    }

    ZarnikPanel& open()
    {
        if (processor == nullptr) processor = std::make_unique<ZarnikProcessor>();
        editor = std::make_unique<Editor>(*processor);
        return editor->getPanel();
    }

    juce::RangedAudioParameter& param(const char* id) { return *processor->apvts.getParameter(id); }

    std::unique_ptr<ZarnikProcessor> processor;
    std::unique_ptr<Editor> editor;
};

inline juce::MouseEvent mouseEvent(juce::Component& c, juce::ModifierKeys mods, int clicks = 1,
                                   juce::Point<float> at = {})
{
    const auto where = at.isOrigin() ? c.getLocalBounds().getCentre().toFloat() : at;
    return {juce::Desktop::getInstance().getMainMouseSource(),
            where,
            mods,
            juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY,
            &c,
            &c,
            juce::Time::getCurrentTime(),
            where,
            juce::Time::getCurrentTime(),
            clicks,
            false};
}

// A left click (press and release) as the framework delivers it to the component.
inline void click(juce::Component& c)
{
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    c.mouseDown(mouseEvent(c, left));
    c.mouseUp(mouseEvent(c, juce::ModifierKeys()));
}

// A right click, then a drag of the right button, then its release.
inline void rightClickAndDrag(juce::Component& c)
{
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    c.mouseDown(mouseEvent(c, right));
    c.mouseDrag(
        mouseEvent(c, right, 1, c.getLocalBounds().getCentre().toFloat() + juce::Point<float>(0, -40)));
    c.mouseUp(mouseEvent(c, juce::ModifierKeys()));
}

// Host notifications of every parameter of a processor: values and gestures.
struct HostLog : juce::AudioProcessorParameter::Listener
{
    explicit HostLog(juce::AudioProcessor& p) : processor(p)
    {
        for (auto* param : processor.getParameters()) param->addListener(this);
    }
    ~HostLog() override
    {
        for (auto* param : processor.getParameters()) param->removeListener(this);
    }
    void parameterValueChanged(int, float) override { ++values; }
    void parameterGestureChanged(int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessor& processor;
    int values = 0, begins = 0, ends = 0;
};

} // namespace zarnik_test
