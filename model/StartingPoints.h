#pragma once

// The three built-in starting-point sounds: complete sets of macro values.

#include <utility>
#include <vector>

namespace zarnik
{

struct Start
{
    const char* name;
    // (macro id, value): the normalised value of a continuous macro, the position index of a switch.
    std::vector<std::pair<const char*, float>> values;
};

const std::vector<Start>& starts();

} // namespace zarnik
