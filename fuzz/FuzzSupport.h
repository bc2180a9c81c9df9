#pragma once

// Shared by the fuzz targets: the framework initialised once per process, a scratch HOME so that no
// target touches the user's settings, and a way to hand an input to code that reads files.

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zarnik_fuzz
{

// Call from LLVMFuzzerInitialize: HOME becomes a fresh temporary folder, then the framework starts.
inline void initialise()
{
    static std::string home = "/tmp/zarnik-fuzz-XXXXXX";
    if (mkdtemp(home.data()) != nullptr) setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // Never shut down: the targets keep their instances for the whole run, and the framework's
    // shutdown at exit would meet them still alive.
    static auto* init = new juce::ScopedJuceInitialiser_GUI();
    (void)init;
}

// Replaces the file's content with the input.
inline void writeInput(const juce::File& file, const uint8_t* data, size_t size)
{
    (void)file.getParentDirectory().createDirectory();
    (void)file.replaceWithData(data, size);
}

// Stops the process the way the fuzzer reports a finding.
inline void require(bool condition)
{
    if (!condition) __builtin_trap();
}

} // namespace zarnik_fuzz
