/*
 * Holds the table of four themes, the current theme's position and the global colour variables
 * that paint code reads. The current position is read lazily from the settings folder's
 * "Theme.txt" on first use and kept in a function-local static, so every caller in the process
 * shares one value. set() clamps, updates that value and then writes the theme's name, not its
 * number, back to the file. col::load copies the first thirteen colours of a palette into the col
 * variables.
 */
#include "editor/Themes.h"

#include "processor/SettingsFiles.h"

#include <algorithm>

namespace zarnik_theme
{

const std::vector<Palette>& palettes()
{
    using C = juce::Colour;
    // Built once on the first call. Each entry is a name followed by seventeen colours in the
    // field order of Palette.
    static const std::vector<Palette> table{
        {"Graphite", C(0xFF141519), C(0xFF1E2025), C(0xFF2B2E35), C(0xFFEAE7E0), C(0xFF8A8E96), C(0xFF33363E),
         C(0xFFF2A541), C(0xFF141519), C(0xFFFF6B4A), C(0xFFFF2418), C(0xFFE5251B), C(0xFF6E0707),
         C(0xFF292C32), C(0xFFE9E5DC), C(0xFF22242A), C(0xFF9A958B), C(0xFFE8604C)},
        {"Forge", C(0xFF1A1210), C(0xFF261A17), C(0xFF3A2A25), C(0xFFF1E6DC), C(0xFF9B8A80), C(0xFF3D2E29),
         C(0xFFFFB347), C(0xFF1A1210), C(0xFFFF7B54), C(0xFFFF2418), C(0xFFE5251B), C(0xFF6E0707),
         C(0xFF342521), C(0xFFEEE4D3), C(0xFF2A1C18), C(0xFFA08F7C), C(0xFFFF7A5C)},
        {"Steel", C(0xFF12171D), C(0xFF1A222B), C(0xFF28333F), C(0xFFE6ECF2), C(0xFF8794A3), C(0xFF2F3B48),
         C(0xFF38C6D9), C(0xFF0D1318), C(0xFFFF8A5C), C(0xFFFF2418), C(0xFFE5251B), C(0xFF6E0707),
         C(0xFF25303B), C(0xFFE6EBF0), C(0xFF1B222A), C(0xFF8A97A5), C(0xFFFF6B5A)},
        {"Concrete", C(0xFFD8D5CE), C(0xFFE9E6E0), C(0xFFC6C2BA), C(0xFF1D1E22), C(0xFF6D6F75), C(0xFFC3BFB6),
         C(0xFFD9821C), C(0xFF1A1408), C(0xFFE0512F), C(0xFFD51A10), C(0xFFE5251B), C(0xFF7A0A0A),
         C(0xFFB4B0A7), C(0xFFF4F1EA), C(0xFF2A2C31), C(0xFFB3AEA3), C(0xFFC4301F)},
    };
    return table;
}

juce::File file()
{
    return zarnik_settings::folder().getChildFile("Theme.txt");
}

int indexOfName(const juce::String& text)
{
    // Trimmed and compared case-sensitively; anything else is "Graphite".
    const auto name = text.trim();
    const auto& table = palettes();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name) return static_cast<int>(i);
    // An empty or unreadable file, or a name in another case, falls through to here and gives the
    // first entry.
    return 0;
}

int& index()
{
    // Initialised only on the first call, so later edits to the file are not picked up. set()
    // writes through this reference.
    static int current = indexOfName(zarnik_settings::readText(file()));
    return current;
}

bool set(int newIndex)
{
    const int last = static_cast<int>(palettes().size()) - 1;
    // With four entries, last is 3: newIndex 7 gives 3 and -1 gives 0.
    const int chosen = std::clamp(newIndex, 0, last);
    // Assigned before the write, so a failed write still leaves the theme current.
    index() = chosen;
    return zarnik_settings::replaceWithText(file(), palettes()[static_cast<std::size_t>(chosen)].name);
}

} // namespace zarnik_theme

namespace col
{
juce::Colour bg, card, cardEdge, text, dim, track, accent, onAccent, hot, hell, hellHi, hellLo, knob;

// Only bg to knob are copied; keyWhite, keyBlack, keyLine and panicText stay in the palette.
void load(const zarnik_theme::Palette& p)
{
    bg = p.bg;
    card = p.card;
    cardEdge = p.cardEdge;
    text = p.text;
    dim = p.dim;
    track = p.track;
    accent = p.accent;
    onAccent = p.onAccent;
    hot = p.hot;
    hell = p.hell;
    hellHi = p.hellHi;
    hellLo = p.hellLo;
    knob = p.knob;
}
} // namespace col
