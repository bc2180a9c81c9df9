#pragma once

// The shared main of the JUCE-side test programs: HOME points at a fresh temporary folder (so the
// real user's "Settings.xml" and "Quality.txt" are never read or written, and nothing is left
// behind), and JUCE's message manager exists for the parameter tree's timer. Nothing needs a
// display.

#include <string>

namespace zarnik_test
{
// The temporary home folder of this test run.
const std::string& testHome();
} // namespace zarnik_test
