#pragma once

// Turns the 29 macro values into 61 engine parameter values. Most of the sound design lives here.

#include <vector>

namespace zarnik
{

class Engine;

// values: one normalised value per macro in table order (further entries are ignored; missing ones
// read as 0). Writes every mapped engine parameter through Engine::set, in a fixed order.
void applyMacros(Engine& engine, const std::vector<float>& values);

} // namespace zarnik
