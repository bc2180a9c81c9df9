#pragma once

// The plug-in window: a thin shell that draws the panel, laid out once at its base size, scaled by
// one uniform transform. The host or the corner resizer sizes it between half and double the base
// size with the aspect ratio locked; the scale travels with the plug-in state as "ui_scale".

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zarnik_editor
{
// The first scale of an editor without a saved one: the base size fitted into 95 % of the screen's
// width and 85 % of its height, never above 1 (no screen: 1).
inline double fitScale(std::optional<juce::Rectangle<int>> userArea, int baseWidth, int baseHeight)
{
    if (!userArea) return 1.0;
    return std::min(
        {userArea->getWidth() * 0.95 / baseWidth, userArea->getHeight() * 0.85 / baseHeight, 1.0});
}

constexpr double kMinScale = 0.5, kMaxScale = 2.0;
} // namespace zarnik_editor

template <typename Panel, typename Processor> class ScaledEditor : public juce::AudioProcessorEditor
{
public:
    explicit ScaledEditor(Processor& p) : juce::AudioProcessorEditor(p), panel(p), state(p.apvts.state)
    {
        const int w0 = panel.getWidth(), h0 = panel.getHeight();
        double s = state.getProperty("ui_scale", 0.0);
        addAndMakeVisible(panel);
        setResizable(true, true);
        setResizeLimits(w0 / 2, h0 / 2, w0 * 2, h0 * 2);
        getConstrainer()->setFixedAspectRatio(static_cast<double>(w0) / static_cast<double>(h0));
        if (!(s > 0.0))
        {
            std::optional<juce::Rectangle<int>> area;
            if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
                area = display->userArea;
            s = zarnik_editor::fitScale(area, w0, h0);
        }
        s = std::clamp(s, zarnik_editor::kMinScale, zarnik_editor::kMaxScale);
        setSize(static_cast<int>(std::lround(w0 * s)), static_cast<int>(std::lround(h0 * s)));
    }

    void resized() override
    {
        const float f = static_cast<float>(getWidth()) / static_cast<float>(panel.getWidth());
        panel.setTransform(juce::AffineTransform::scale(f));
        state.setProperty("ui_scale", static_cast<double>(f), nullptr);
        if (resizableCorner != nullptr)
        {
            // The framework's corner stays in the window's own corner, above the panel.
            resizableCorner->toFront(false);
        }
    }

    Panel& getPanel() noexcept { return panel; }

private:
    Panel panel;
    juce::ValueTree state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ScaledEditor)
};
