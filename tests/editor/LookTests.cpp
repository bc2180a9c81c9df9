// Themes and the look: the theme file, and what the look draws, checked on rendered pixels.

#include "EditorSupport.h"

#include <cmath>

using zarnik_test::EditorTest;

namespace
{
// Renders a knob at proportion p into an image of the look's current colours.
juce::Image knobImage(ZarnikLook& look, juce::Slider& slider, float p)
{
    // Cleared to transparent, so only what the look paints is opaque, and pixelsOf counts only
    // fully opaque pixels.
    juce::Image image(juce::Image::ARGB, 80, 80, true);
    juce::Graphics g(image);
    // Uses the panel knob's start and end angles, so p sweeps the same arc as on the panel.
    look.drawRotarySlider(g, 0, 0, 80, 80, p, ZarnikPanel::Knob::kStartAngle, ZarnikPanel::Knob::kEndAngle,
                          slider);
    return image;
}

// Pixels of a colour; with ringOnly, only those on the arcs' ring (radius 33.5 +- 2 around the
// centre of the 80 x 80 knob), not the pointer dot inside it.
int pixelsOf(const juce::Image& image, juce::Colour colour, int tolerance = 6, bool ringOnly = false)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            // Distance measured from the pixel's centre; anything nearer than 30 to the centre,
            // such as the pointer at (40, 20), is skipped.
            if (ringOnly && std::hypot(x + 0.5 - 40.0, y + 0.5 - 40.0) < 30.0) continue;
            const auto c = image.getPixelAt(x, y);
            // Antialiased edge pixels have alpha below 255 and are never counted; each channel may
            // differ by up to the tolerance.
            if (c.getAlpha() == 255 && std::abs(c.getRed() - colour.getRed()) <= tolerance &&
                std::abs(c.getGreen() - colour.getGreen()) <= tolerance &&
                std::abs(c.getBlue() - colour.getBlue()) <= tolerance)
                ++n;
        }
    return n;
}
} // namespace

TEST_F(EditorTest, ThemeFileNamesTheThemeExactly)
{
    // Surrounding whitespace is ignored, matching is case-sensitive, and empty or unknown names
    // give theme 0.
    const std::pair<const char*, int> names[] = {{"Steel\n", 2},  {"  Forge ", 1}, {"steel", 0},
                                                 {"Concrete", 3}, {"", 0},         {"Plasma", 0}};
    for (const auto& [text, index] : names) EXPECT_EQ(zarnik_theme::indexOfName(text), index) << text;

    // Out-of-range indices are clamped: 7 stores the last theme, 3, and -2 stores 0, and each call
    // rewrites the theme file.
    EXPECT_TRUE(zarnik_theme::set(7));
    EXPECT_EQ(zarnik_theme::index(), 3);
    juce::MemoryBlock data;
    ASSERT_TRUE(zarnik_theme::file().loadFileAsData(data));
    EXPECT_EQ(data.toString(), "Concrete");
    // Eight bytes is exactly the length of "Concrete", so nothing else is written.
    EXPECT_EQ(data.getSize(), 8u) << "no line break, no byte-order mark";
    zarnik_theme::set(-2);
    EXPECT_EQ(zarnik_theme::index(), 0);
    EXPECT_EQ(zarnik_theme::file().loadFileAsString(), "Graphite");
}

TEST_F(EditorTest, ThemePickedInOneEditorRecoloursEveryOpenEditor)
{
    auto& first = open();
    ZarnikProcessor other;
    zarnik_test::Editor second(other);
    // Picking a theme in the first editor updates the shared colours, the second editor's look and
    // keyboard, and the theme file.
    first.dots().onPick(3);
    EXPECT_EQ(zarnik_theme::index(), 3);
    EXPECT_EQ(col::bg, zarnik_theme::palettes()[3].bg);
    EXPECT_EQ(second.getPanel().lookAndFeel().findColour(juce::ComboBox::backgroundColourId),
              zarnik_theme::palettes()[3].track);
    EXPECT_EQ(second.getPanel().keys().findColour(juce::MidiKeyboardComponent::whiteNoteColourId),
              zarnik_theme::palettes()[3].keyWhite);
    EXPECT_EQ(zarnik_theme::file().loadFileAsString(), "Concrete");
}

TEST_F(EditorTest, KnobArcsAndMarksDrawInTheirColours)
{
    auto& panel = open();
    auto& look = panel.lookAndFeel();
    juce::Slider plain;
    const auto accent = zarnik_theme::palettes()[0].accent;
    // At 0.001 and 0.002 no accent lands on the ring and at 0.0021 some does, so the value arc
    // starts just above 0.002.
    EXPECT_EQ(pixelsOf(knobImage(look, plain, 0.001f), accent, 6, true), 0);
    EXPECT_EQ(pixelsOf(knobImage(look, plain, 0.002f), accent, 6, true), 0);
    EXPECT_GT(pixelsOf(knobImage(look, plain, 0.0021f), accent, 6, true), 0);
    EXPECT_GT(pixelsOf(knobImage(look, plain, 0.001f), accent), 10) << "the pointer, in the value colour";
    EXPECT_GT(pixelsOf(knobImage(look, plain, 0.5f), accent), 50);

    juce::Slider hot;
    // The "hot" property switches the value colour from the accent to col::hot.
    hot.getProperties().set("hot", true);
    EXPECT_GT(pixelsOf(knobImage(look, hot, 0.5f), col::hot), 50);
    EXPECT_EQ(pixelsOf(knobImage(look, hot, 0.5f), accent), 0);

    juce::Slider hell;
    hell.getProperties().set("hot", true);
    hell.getProperties().set("hell", true);
    // With "hell" set as well, the arc uses col::hell; the tolerance of 2 keeps hot and hell
    // pixels apart.
    const auto image = knobImage(look, hell, 0.5f);
    EXPECT_GT(pixelsOf(image, col::hell, 2), 50) << "value arc in the hell colour";
    EXPECT_EQ(pixelsOf(image, col::hot, 2), 0);
    // The pointer at p = 0.5 sits straight up: centre (40, 40), r = 36, kr = 27, 20 above the centre.
    EXPECT_EQ(image.getPixelAt(40, 20), juce::Colour(ZarnikLook::kHellPointer));
}

TEST_F(EditorTest, ButtonsLightInTheAccentAndTooltipsStayOnScreen)
{
    auto& panel = open();
    auto& look = panel.lookAndFeel();
    juce::TextButton b("Poly");
    b.setSize(60, 28);
    // Sets the toggle without notifying and paints background then text, as the framework paints a
    // TextButton.
    auto render = [&](bool on, bool over)
    {
        b.setToggleState(on, juce::dontSendNotification);
        juce::Image image(juce::Image::ARGB, 60, 28, true);
        juce::Graphics g(image);
        look.drawButtonBackground(g, b, juce::Colours::black, over, false);
        look.drawButtonText(g, b, over, false);
        return image;
    };
    const auto lit = render(true, false);
    // A pixel near the left edge at mid-height, inside the background and clear of the text.
    EXPECT_EQ(lit.getPixelAt(4, 14), juce::Colour(0xFFF2A541));
    EXPECT_GT(pixelsOf(lit, juce::Colour(0xFF141519), 10), 10) << "text in the on-accent colour";
    // Hovering brightens the off colour by 0.15; without hover it is drawn unchanged.
    EXPECT_EQ(render(false, true).getPixelAt(4, 14), juce::Colour(0xFF33363E).brighter(0.15f));
    EXPECT_EQ(render(false, false).getPixelAt(4, 14), juce::Colour(0xFF33363E));

    const juce::Rectangle<int> parent(0, 0, 1000, 700);
    // A 280 x 58 box centred under the point and 18 below it: at (500, 300) that is x 500 - 140 =
    // 360, y 318. At x 990 it would overflow, so it is moved to 1000 - 280 = 720; near the bottom
    // it is kept inside, ending at 700.
    EXPECT_EQ(look.getTooltipBounds("tip", {500, 300}, parent), juce::Rectangle<int>(360, 318, 280, 58));
    EXPECT_EQ(look.getTooltipBounds("tip", {990, 300}, parent), juce::Rectangle<int>(720, 318, 280, 58));
    EXPECT_EQ(look.getTooltipBounds("tip", {500, 690}, parent).getBottom(), 700);
}
