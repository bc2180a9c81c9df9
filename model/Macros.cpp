/*
 * Builds the front-panel macro table once from the ZARNIK_MACROS rows and finds a macro's table
 * position by its id string.
 */
#include "model/Macros.h"

#include <cstring>

namespace zarnik
{

const std::vector<Macro>& macros()
{
#define ZARNIK_UNPAREN(...) __VA_ARGS__
// Unwraps the parenthesised positions into choices; () leaves them empty, marking a continuous
// macro.
#define ZARNIK_MACRO_ROW(id, label, value, positions, help)                                                  \
    {#id, label, value, {ZARNIK_UNPAREN positions}, help},
    static const std::vector<Macro> table{ZARNIK_MACROS(ZARNIK_MACRO_ROW)};
#undef ZARNIK_MACRO_ROW
#undef ZARNIK_UNPAREN
    return table;
}

static_assert(macro::kCount == 29, "29 front-panel macros");

int macroIndex(const char* id)
{
    const auto& table = macros();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (std::strcmp(table[i].id, id) == 0) return static_cast<int>(i);
    return -1;
}

} // namespace zarnik
