/*
 * Paints the two header controls: a gear button drawn from paths, whose toggle state shows whether
 * settings are open, and a row of theme swatches. ThemeDots places each dot kPitch pixels apart,
 * and dotAt maps a mouse point to a dot index with the same spacing. Tooltips, clicks and painting
 * therefore agree on positions. A pick is only reported through onPick; the ring marking the
 * current theme follows zarnik_theme::index() on the next paint.
 */
#include "editor/HeaderControls.h"

#include "editor/Themes.h"

// ---- Gear ----

ZarnikPanel::Gear::Gear() : juce::Button("Settings")
{
    setTitle("Settings");
}

void ZarnikPanel::Gear::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const bool open = getToggleState();
    const auto back = open ? col::accent : (highlighted ? col::track.brighter(0.15f) : col::track);
    const float w = static_cast<float>(std::max(0, getWidth() - 4));
    const float h = static_cast<float>(std::max(0, getHeight() - 4));
    g.setColour(back);
    g.fillRoundedRectangle(2.0f, 2.0f, w, h, 7.0f);

    // Everything is sized from t, 0.32 of the inner height. With a 32-pixel button, h is 28 and t
    // about 8.96, giving a body of radius t and teeth reaching 1.28t from the centre.
    const float t = 0.32f * h;
    const float cx = 2.0f + w / 2.0f, cy = 2.0f + h / 2.0f;
    juce::Path gear;
    for (int k = 0; k < 8; ++k)
    {
        juce::Path tooth;
        // Before rotation each tooth spans 0.68t to 1.28t above the centre, so it overlaps the
        // body and sticks out 0.28t. Eight rotations of a quarter pi spread the teeth evenly.
        tooth.addRectangle(-0.2f * t, -1.28f * t, 0.4f * t, 0.6f * t);
        tooth.applyTransform(
            juce::AffineTransform::rotation(static_cast<float>(k) * juce::MathConstants<float>::pi / 4.0f)
                .translated(cx, cy));
        gear.addPath(tooth);
    }
    gear.addEllipse(cx - t, cy - t, 2.0f * t, 2.0f * t);
    g.setColour(open ? col::onAccent : col::text.withAlpha(static_cast<juce::uint8>(0xD9)));
    g.fillPath(gear);

    // The hole is made by painting the background colour over the body, so it must use the same
    // colour as the rounded rectangle.
    const float hole = 0.72f * t;
    g.setColour(back);
    g.fillEllipse(cx - hole / 2.0f, cy - hole / 2.0f, hole, hole);
}

// ---- Theme dots ----

ZarnikPanel::ThemeDots::ThemeDots()
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    setTitle("Theme");
}

int ZarnikPanel::ThemeDots::dotAt(juce::Point<int> p) const
{
    const int top = (getHeight() - 18) / 2;
    const int count = static_cast<int>(zarnik_theme::palettes().size());
    for (int i = 0; i < count; ++i)
        if (p.x >= kPitch * i - 5 && p.x < kPitch * i + 23 && p.y >= top - 6 && p.y < top + 24) return i;
    return -1;
}

void ZarnikPanel::ThemeDots::mouseMove(const juce::MouseEvent& e)
{
    const int i = dotAt(e.getPosition());
    setTooltip(i < 0 ? juce::String()
                     : "Theme: " + juce::String(zarnik_theme::palettes()[static_cast<std::size_t>(i)].name));
}

void ZarnikPanel::ThemeDots::mouseDown(const juce::MouseEvent& e)
{
    const int i = dotAt(e.getPosition());
    if (i >= 0 && onPick) onPick(i);
}

void ZarnikPanel::ThemeDots::paint(juce::Graphics& g)
{
    const auto& table = zarnik_theme::palettes();
    const float y = (static_cast<float>(getHeight()) - kDot) / 2.0f;
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const auto& q = table[i];
        const float x = static_cast<float>(kPitch * static_cast<int>(i));
        g.setColour(q.bg);
        g.fillEllipse(x, y, kDot, kDot);
        juce::Path right;
        // A pie of pi radians, half of each dot, is filled with the theme's accent over its
        // background colour.
        right.addPieSegment(x, y, kDot, kDot, 0.0f, juce::MathConstants<float>::pi, 0.0f);
        g.setColour(q.accent);
        g.fillPath(right);
        g.setColour(q.text.withAlpha(static_cast<juce::uint8>(0x59)));
        g.drawEllipse(x + 0.5f, y + 0.5f, 17.0f, 17.0f, 1.0f);
        if (static_cast<int>(i) == zarnik_theme::index())
        {
            g.setColour(col::text);
            g.drawEllipse(x - 3.0f, y - 3.0f, 24.0f, 24.0f, 1.6f);
        }
    }
}
