/*
 * Builds the panel's knobs and switches, each bound to one host parameter named by a Macro. A knob
 * hands its slider to a SliderAttachment. A switch keeps a ParameterAttachment and turns each
 * button click into one complete gesture; the attachment's callback then lights the matching
 * button. When the parameter id is not found, the control is still shown but nothing is attached.
 */
#include "editor/PanelControls.h"

#include "editor/Themes.h"

#include <cmath>

// ---- Knob ----

juce::String ZarnikPanel::Knob::characterText(double value)
{
    // Rounds to whole percent: 0.3 gives "70 | 30". Anything below 0.005 reads "Nova", and 0.995
    // or more reads "Mini".
    const auto mini = static_cast<int>(std::lround(value * 100.0));
    if (mini < 1) return "Nova";
    if (mini >= 100) return "Mini";
    return juce::String(100 - mini) + " | " + juce::String(mini);
}

ZarnikPanel::Knob::Knob(juce::AudioProcessorValueTreeState& state, const zarnik::Macro& macro, bool hot,
                        bool hell)
    : caption(macro.label)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 70, 16);
    slider.setRotaryParameters(kStartAngle, kEndAngle, true);
    slider.getProperties().set("hot", hot);
    slider.getProperties().set("hell", hell);
    // Attaching only when the parameter exists leaves an unknown id as a slider that moves freely
    // and drives nothing.
    if (state.getParameter(macro.id) != nullptr)
        attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, macro.id, slider);
    slider.setDoubleClickReturnValue(true, static_cast<double>(macro.defaultValue));
    const juce::String help(macro.help);
    slider.setTooltip(help + "\n(double-click: default value)");
    slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.setColour(juce::Slider::textBoxTextColourId, col::dim);
    // Set before updateText, so the first text shown already uses the Character format.
    if (juce::String(macro.id) == "character") slider.textFromValueFunction = characterText;
    slider.updateText();

    // Screen readers name the knob by its caption and read the value text.
    slider.setTitle(caption);
    slider.setDescription(help);
    slider.setWantsKeyboardFocus(true);
    setTitle(caption);
    setFocusContainerType(juce::Component::FocusContainerType::none);
    addAndMakeVisible(slider);
}

void ZarnikPanel::Knob::resized()
{
    // The top 20 pixels stay free for the caption drawn in paint.
    slider.setBounds(0, 20, getWidth(), std::max(0, getHeight() - 20));
}

void ZarnikPanel::Knob::paint(juce::Graphics& g)
{
    juce::Font font(11.5f, juce::Font::bold);
    font.setExtraKerningFactor(0.06f);
    g.setFont(font);
    g.setColour(col::text.withAlpha(static_cast<juce::uint8>(0xE6)));
    // Two pixels kept free at each side, so that a squeezed caption ("CHARACTER") never runs into
    // its neighbour's.
    g.drawFittedText(caption.toUpperCase(), 2, 0, std::max(0, getWidth() - 4), std::min(getHeight(), 18),
                     juce::Justification::centred, 1, 0.6f);
}

// ---- Switch ----

ZarnikPanel::Switch::Switch(juce::AudioProcessorValueTreeState& state, const zarnik::Macro& macro)
    : caption(macro.label), parameter(state.getParameter(macro.id))
{
    const int n = static_cast<int>(macro.choices.size());
    for (int i = 0; i < n; ++i)
    {
        auto* b = buttons.add(new LearnButton(macro.choices[static_cast<std::size_t>(i)]));
        b->onRightClick = [this]
        {
            if (onRightClick) onRightClick();
        };
        // Toggling on click lights the button at once; clicked then lets the parameter decide
        // which button stays lit.
        b->setClickingTogglesState(true);
        b->setConnectedEdges((i > 0 ? juce::Button::ConnectedOnLeft : 0) |
                             (i < n - 1 ? juce::Button::ConnectedOnRight : 0));
        b->setTooltip(macro.help);
        b->setTitle(caption + " " + juce::String(macro.choices[static_cast<std::size_t>(i)]));
        b->onClick = [this, i] { clicked(i); };
        addAndMakeVisible(b);
    }
    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment>(*parameter, [this](float v) { show(v); });
        // Lights the button for the parameter's current value as soon as the switch is built.
        attachment->sendInitialUpdate();
    }
    setTitle(caption);
}

void ZarnikPanel::Switch::clicked(int position)
{
    if (parameter == nullptr) return;
    const int n = buttons.size();
    // Compares in normalised 0..1 terms, position over n minus one: with three buttons, position 2
    // targets 1.0. The gesture itself is sent in the parameter's own units, the position.
    const float target = n > 1 ? static_cast<float>(position) / static_cast<float>(n - 1) : 0.0f;
    if (parameter->getValue() != target)
        attachment->setValueAsCompleteGesture(static_cast<float>(position));
    else
        show(static_cast<float>(position)); // clicking the lit button leaves it lit
}

void ZarnikPanel::Switch::show(float position)
{
    // Rounds, so a position of 1.4 lights button 1 and every other button goes dark.
    const int lit = static_cast<int>(std::lround(position));
    for (int k = 0; k < buttons.size(); ++k) buttons[k]->setToggleState(k == lit, juce::dontSendNotification);
}

void ZarnikPanel::Switch::resized()
{
    const int n = buttons.size();
    if (n == 0) return;
    const int bw = getWidth() / std::max(1, n);
    // Centres 28-pixel buttons below an 18-pixel caption: with a height of 60 they start at y 25.
    // Widths divide evenly, so leftover pixels stay empty at the right edge.
    const int y = 18 + (std::max(0, getHeight() - 18) - 28) / 2;
    for (int k = 0; k < n; ++k) buttons[k]->setBounds(k * bw, y, bw, 28);
}

void ZarnikPanel::Switch::paint(juce::Graphics& g)
{
    juce::Font font(10.5f, juce::Font::bold);
    font.setExtraKerningFactor(0.1f);
    g.setFont(font);
    g.setColour(col::dim);
    g.drawText(caption.toUpperCase(), 0, 0, getWidth(), std::min(getHeight(), 16),
               juce::Justification::centred, true);
}
