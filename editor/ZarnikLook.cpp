/*
 * Draws knobs, buttons, slider text boxes and tooltips from the col theme variables. The draw
 * methods read col at paint time, so a repaint is enough for them. refreshColours() stores copies
 * through setColour, so it must run again after col::load switches the theme.
 */
#include "editor/ZarnikLook.h"

#include "editor/Themes.h"

#include <cmath>

ZarnikLook::ZarnikLook()
{
    refreshColours();
}

void ZarnikLook::refreshColours()
{
    // Outlines get a transparent colour, so none are visible.
    const auto none = juce::Colours::transparentBlack;
    setColour(juce::Slider::textBoxTextColourId, col::dim);
    setColour(juce::Slider::textBoxOutlineColourId, none);
    setColour(juce::Label::textColourId, col::text);
    setColour(juce::TooltipWindow::textColourId, col::text);
    setColour(juce::ComboBox::backgroundColourId, col::track);
    setColour(juce::ComboBox::textColourId, col::text);
    setColour(juce::ComboBox::outlineColourId, none);
    setColour(juce::ComboBox::focusedOutlineColourId, none);
    setColour(juce::ComboBox::arrowColourId, col::accent);
    setColour(juce::PopupMenu::backgroundColourId, col::card.brighter(0.08f));
    setColour(juce::PopupMenu::textColourId, col::text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, col::accent);
    setColour(juce::PopupMenu::highlightedTextColourId, col::onAccent);
    setColour(juce::TextEditor::backgroundColourId, col::track);
    setColour(juce::TextEditor::textColourId, col::text);
    setColour(juce::TextEditor::highlightColourId, col::accent.withAlpha(static_cast<juce::uint8>(0x66)));
    setColour(juce::TextEditor::outlineColourId, none);
    setColour(juce::TextEditor::focusedOutlineColourId, col::accent);
    setColour(juce::CaretComponent::caretColourId, col::accent);
}

void ZarnikLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                                  float startAngle, float endAngle, juce::Slider& slider)
{
    // The slider's own "hell" and "hot" properties choose the colour. "hell" wins over "hot", and
    // a slider with neither uses accent.
    const bool hell = static_cast<bool>(slider.getProperties().getWithDefault("hell", false));
    const bool hot = !hell && static_cast<bool>(slider.getProperties().getWithDefault("hot", false));
    const auto value = hell ? col::hell : (hot ? col::hot : col::accent);
    // Hell knobs use the fixed kHellPointer colour for the pointer; the others reuse the arc
    // colour.
    const auto pointer = hell ? juce::Colour(kHellPointer) : value;

    // A 4 px inset on every side, with sizes clamped at zero so very small sliders never get
    // negative sizes.
    const juce::Rectangle<float> area(static_cast<float>(x + 4), static_cast<float>(y + 4),
                                      static_cast<float>(std::max(0, width - 8)),
                                      static_cast<float>(std::max(0, height - 8)));
    const float r = std::min(area.getWidth(), area.getHeight()) / 2.0f;
    const float cx = area.getCentreX(), cy = area.getCentreY();
    // The radius is pulled in by half the 4 px stroke plus 0.5, keeping the stroke inside the
    // area. An area of 60 gives r 30 and arcR 27.5, so the stroke reaches 29.5.
    const float arcR = r - 2.5f;
    const juce::PathStrokeType stroke(4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(cx, cy, arcR, arcR, 0.0f, startAngle, endAngle, true);
    g.setColour(col::track);
    g.strokePath(track, stroke);

    // The angle of the current value: position 0.5 lands halfway between startAngle and endAngle.
    const float t = startAngle + position * (endAngle - startAngle);
    // At or below kArcThreshold only the track is drawn.
    if (position > kArcThreshold)
    {
        juce::Path arc;
        arc.addCentredArc(cx, cy, arcR, arcR, 0.0f, startAngle, t, true);
        g.setColour(value);
        g.strokePath(arc, stroke);
    }

    // The body sits 9 px inside r, leaving a gap to the arc; r 30 gives kr 21.
    const float kr = r - 9.0f;
    const juce::Rectangle<float> body(cx - kr, cy - kr, 2.0f * kr, 2.0f * kr);
    g.setColour(juce::Colours::black.withAlpha(static_cast<juce::uint8>(0x59)));
    // A shadow, drawn first: the same ellipse moved 2.5 px down.
    g.fillEllipse(body.translated(0.0f, 2.5f));

    const auto top = hell ? col::hellHi.brighter(0.25f) : col::knob.brighter(0.3f);
    const auto bottom = hell ? col::hellLo : col::knob.darker(0.45f);
    g.setGradientFill(juce::ColourGradient(top, cx, cy - kr, bottom, cx, cy + kr, false));
    g.fillEllipse(body);
    g.setColour(hell ? col::hellLo.darker(0.5f) : col::cardEdge.brighter(0.25f));
    g.drawEllipse(body, 1.0f);

    // The dot sits d from the centre. Angles are measured clockwise from twelve o'clock, so x uses
    // sin and y uses minus cos, and the 6 px dot is centred on that point.
    const float d = kr - 7.0f;
    g.setColour(pointer);
    g.fillEllipse(cx + d * std::sin(t) - 3.0f, cy - d * std::cos(t) - 3.0f, 6.0f, 6.0f);
}

void ZarnikLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                      bool highlighted, bool)
{
    // A 1 px margin on every side, clamped at zero.
    const auto bounds =
        juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(std::max(0, button.getWidth() - 2)),
                               static_cast<float>(std::max(0, button.getHeight() - 2)));
    const bool squareLeft = button.isConnectedOnLeft();
    const bool squareRight = button.isConnectedOnRight();
    juce::Path shape;
    // Only corners on sides that are not connected are rounded, so joined buttons form one
    // segmented bar.
    shape.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 7.0f, 7.0f,
                              !squareLeft, !squareRight, !squareLeft, !squareRight);
    // The background colour passed in is ignored: toggled buttons use accent, hovered ones a
    // brighter track.
    g.setColour(button.getToggleState() ? col::accent
                                        : (highlighted ? col::track.brighter(0.15f) : col::track));
    g.fillPath(shape);
}

void ZarnikLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont(juce::Font(11.5f, juce::Font::bold));
    // A caption colour set on the button itself (PANIC) wins over the theme's unlit text colour.
    const auto unlit = button.isColourSpecified(juce::TextButton::textColourOffId)
                           ? button.findColour(juce::TextButton::textColourOffId)
                           : col::text.withAlpha(static_cast<juce::uint8>(0xCC));
    g.setColour(button.getToggleState() ? col::onAccent : unlit);
    // A caption a little too wide for its segment ("Notch") is squeezed before it is shortened.
    g.drawFittedText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1,
                     kMinCaptionScale);
}

juce::Label* ZarnikLook::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(juce::Font(11.0f, juce::Font::plain));
    label->setColour(juce::Label::textColourId, col::dim);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    return label;
}

juce::Rectangle<int> ZarnikLook::getTooltipBounds(const juce::String&, juce::Point<int> screenPos,
                                                  juce::Rectangle<int> parentArea)
{
    // A fixed 280×58 box, centred 18 px below the cursor and moved to stay within parentArea. The
    // text does not affect its size.
    return juce::Rectangle<int>(screenPos.x - 140, screenPos.y + 18, 280, 58).constrainedWithin(parentArea);
}

void ZarnikLook::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    g.setColour(col::card.brighter(0.12f));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 7.0f);
    g.setColour(col::accent.withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 7.0f, 1.0f);
    g.setColour(col::text);
    g.setFont(juce::Font(13.0f, juce::Font::plain));
    // Padding of 10 px at the sides and 6 px at the top and bottom, with at most four lines of
    // text.
    g.drawFittedText(text, 10, 6, std::max(0, width - 20), std::max(0, height - 12),
                     juce::Justification::centredLeft, 4);
}
