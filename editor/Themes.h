#pragma once

// The editor's named colours: four themes with a value for every named colour, the current theme
// (shared by every editor of the process and remembered in "Theme.txt"), and the colour variables
// that every paint routine reads.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace zarnik_theme
{

struct Palette
{
    const char* name;
    juce::Colour bg, card, cardEdge, text, dim, track, accent, onAccent, hot, hell, hellHi, hellLo, knob,
        keyWhite, keyBlack, keyLine, panicText;
};

// "Graphite", "Forge", "Steel" (dark) and "Concrete" (light), in this order.
const std::vector<Palette>& palettes();

// The current theme's position in palettes(); read from "Theme.txt" on first use.
int& index();

// The position of the theme a "Theme.txt" text names (trimmed, case-sensitive), or 0.
int indexOfName(const juce::String& text);

// "Theme.txt" in the settings folder.
juce::File file();

// Makes a theme current (clamped to the table) and writes its name into "Theme.txt". Returns false
// when the file could not be written; the theme is current either way.
bool set(int newIndex);

} // namespace zarnik_theme

// The current theme's colours, copied in by the panel before anything is drawn and read directly by
// every paint routine (the last four palette fields go to the keyboard and PANIC only).
namespace col
{
extern juce::Colour bg, card, cardEdge, text, dim, track, accent, onAccent, hot, hell, hellHi, hellLo, knob;

// Copies bg .. knob of a palette into the variables above.
void load(const zarnik_theme::Palette& p);
} // namespace col
