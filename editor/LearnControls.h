#pragma once

// A knob and a button that open the MIDI learn menu on a popup-menu click (right button, or the Ctrl
// key held) without moving: the press never reaches the framework's slider or button.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <type_traits>

template <typename Base> class LearnControl : public Base
{
public:
    using Base::Base;

    std::function<void()> onRightClick;

    void mouseDown(const juce::MouseEvent& e) override
    {
        // The framework counts only the right button as a popup click on Linux; Ctrl-click is one too.
        menuClick = e.mods.isPopupMenu() || (e.mods.isCtrlDown() && e.mods.isLeftButtonDown());
        if (!menuClick)
            Base::mouseDown(e);
        else if (onRightClick)
            onRightClick();
    }

    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (!menuClick) Base::mouseDrag(e);
    }

    void mouseUp(const juce::MouseEvent& e) override
    {
        if (!menuClick) Base::mouseUp(e);
        menuClick = false;
    }

    // Arrow keys on a focused knob move it as one host gesture per key press.
    bool keyPressed(const juce::KeyPress& key) override
    {
        if constexpr (std::is_base_of_v<juce::Slider, Base>)
        {
            const bool arrow = key == juce::KeyPress::upKey || key == juce::KeyPress::downKey ||
                               key == juce::KeyPress::leftKey || key == juce::KeyPress::rightKey;
            if (arrow)
            {
                const juce::Slider::ScopedDragNotification gesture(*this);
                return Base::keyPressed(key);
            }
        }
        return Base::keyPressed(key);
    }

private:
    bool menuClick = false; // the current press is a popup-menu click
};

using LearnSlider = LearnControl<juce::Slider>;
using LearnButton = LearnControl<juce::TextButton>;
