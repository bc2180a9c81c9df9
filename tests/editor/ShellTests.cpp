// The editor shell: its first size, the limits and the locked aspect ratio, the scale stored as
// "ui_scale" on every resize, and the size coming back from a saved state or a reopened editor.

#include "EditorSupport.h"

using zarnik_test::Editor;
using zarnik_test::EditorTest;

namespace
{
// Reads the scale the editor stored in the state tree. The default of 0.0 means no scale was ever
// stored, so it cannot be mistaken for a real one.
double uiScale(ZarnikProcessor& p)
{
    return p.apvts.state.getProperty("ui_scale", 0.0);
}
} // namespace

TEST(EditorFit, TheBaseSizeFitsTheScreenButNeverGrows)
{
    using zarnik_editor::fitScale;
    // The screen width limits the scale here, so the test expects 1368 / 1860, about 0.735.
    EXPECT_DOUBLE_EQ(fitScale(juce::Rectangle<int>(0, 0, 1440, 875), 1860, 428), 1368.0 / 1860.0);
    // On a screen larger than the base size the scale stays capped at 1.0 rather than enlarging
    // the panel.
    EXPECT_DOUBLE_EQ(fitScale(juce::Rectangle<int>(0, 0, 3840, 2100), 1860, 428), 1.0);
    // On a screen 400 high the height limits the scale, so the test expects 340 / 428, about
    // 0.794.
    EXPECT_DOUBLE_EQ(fitScale(juce::Rectangle<int>(0, 0, 3000, 400), 1860, 428), 340.0 / 428.0);
    // With no display at all the scale falls back to 1.0.
    EXPECT_DOUBLE_EQ(fitScale(std::nullopt, 1860, 428), 1.0);
}

TEST_F(EditorTest, FirstOpenWithoutAScaleFitsTheScreenOrTheBaseSize)
{
    open();
    // Headless there is no primary display: the base size.
    EXPECT_EQ(editor->getWidth(), 1860);
    EXPECT_EQ(editor->getHeight(), 428);
    // The scale is stored on the first open too, not only after a later resize.
    EXPECT_DOUBLE_EQ(uiScale(*processor), 1.0);
    // The panel keeps its base bounds; only its transform changes, as checked in the resize test.
    EXPECT_EQ(editor->getPanel().getBounds(), juce::Rectangle<int>(0, 0, 1860, 428))
        << "the panel never resizes";
}

TEST_F(EditorTest, EveryResizeStoresTheScaleWithinTheLimitsAndTheRatio)
{
    open();
    struct Case
    {
        juce::Rectangle<int> asked;
        int width, height; // 0: whatever the constrainer chooses within the limits and the ratio
    };
    // The first three cases are scales 0.5, 2.0 and 1.5 at exactly the panel's ratio. The next two
    // are clamped to the 930x214 minimum and the 3720x856 maximum. The last three break the ratio,
    // so only the limits and the ratio are checked for them.
    const Case cases[] = {
        {{0, 0, 930, 214}, 930, 214}, {{0, 0, 3720, 856}, 3720, 856},  {{0, 0, 2790, 642}, 2790, 642},
        {{0, 0, 500, 100}, 930, 214}, {{0, 0, 5000, 2000}, 3720, 856}, {{0, 0, 1400, 428}, 0, 0},
        {{0, 0, 1400, 200}, 0, 0},    {{0, 0, 2000, 900}, 0, 0},
    };
    for (const auto& c : cases)
    {
        editor->setBoundsConstrained(c.asked);
        const int w = editor->getWidth(), h = editor->getHeight();
        if (c.width > 0)
        {
            EXPECT_EQ(w, c.width) << c.asked.toString();
            EXPECT_EQ(h, c.height) << c.asked.toString();
        }
        EXPECT_TRUE(w >= 930 && w <= 3720 && h >= 214 && h <= 856) << w << "x" << h;
        // One pixel of tolerance allows for rounding: 2790 * 428 / 1860 = 642.0 exactly, but other
        // widths give fractions.
        EXPECT_NEAR(w * 428.0 / 1860.0, h, 1.0) << "ratio kept: " << w << "x" << h;
        // The stored scale is width / 1860, for example 2790 gives 1.5.
        EXPECT_NEAR(uiScale(*processor), w / 1860.0, 1e-6) << c.asked.toString();
        // The panel's horizontal scale factor must match the stored scale.
        EXPECT_FLOAT_EQ(editor->getPanel().getTransform().mat00, static_cast<float>(w) / 1860.0f);
    }
}

TEST_F(EditorTest, ReopenedOrRestoredEditorsComeBackAtTheirSize)
{
    open();
    editor->setBoundsConstrained({0, 0, 2790, 642});
    // Destroying the editor and reopening it on the same processor must bring back the stored 1.5.
    editor.reset();
    open();
    EXPECT_EQ(editor->getWidth(), 2790);
    EXPECT_EQ(editor->getHeight(), 642);

    juce::MemoryBlock state;
    processor->getStateInformation(state);
    editor.reset();

    ZarnikProcessor restored;
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // A processor built from the saved state holds 2790 / 1860 = 1.5.
    EXPECT_DOUBLE_EQ(uiScale(restored), 1.5);
    Editor again(restored);
    EXPECT_EQ(again.getWidth(), 2790);
    EXPECT_EQ(again.getHeight(), 642);
}

TEST_F(EditorTest, StoredScalesOutsideTheLimitsAreClamped)
{
    // No editor is opened here, so each Editor below reads the property set just before it.
    processor = std::make_unique<ZarnikProcessor>();
    // 3.0 is clamped to the maximum of 2.0 and 0.1 to the minimum of 0.5. A negative value gives
    // the base width 1860, as on a first open without a scale.
    for (const auto& [stored, width] : {std::pair<double, int>(3.0, 3720), {0.1, 930}, {-1.0, 1860}})
    {
        processor->apvts.state.setProperty("ui_scale", stored, nullptr);
        Editor e(*processor);
        EXPECT_EQ(e.getWidth(), width) << stored;
    }
}
