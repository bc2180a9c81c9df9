#pragma once

// The front-panel macros: the one source of their ids, labels, defaults, switch positions and help
// texts. The arpeggiator's parameters use the same record in a table of their own.

#include "model/MacroList.h"

#include <string>
#include <vector>

namespace zarnik
{

struct Macro
{
    const char* id;
    const char* label;
    float defaultValue;               // normalised; for a switch, a position k / (n - 1)
    std::vector<std::string> choices; // switch positions; empty for a continuous macro
    const char* help;

    bool isSwitch() const noexcept { return !choices.empty(); }
};

// The 29 macros in host-parameter order.
const std::vector<Macro>& macros();

// Position of each macro in the table by its id: `macro::cutoff`.
namespace macro
{
enum : int
{
#define ZARNIK_MACRO_INDEX(id, ...) id,
    ZARNIK_MACROS(ZARNIK_MACRO_INDEX)
#undef ZARNIK_MACRO_INDEX
        kCount
};
} // namespace macro

// Index of the first macro with this id, or -1.
int macroIndex(const char* id);

} // namespace zarnik
