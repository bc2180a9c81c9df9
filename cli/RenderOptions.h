#pragma once

// Command-line options of zarnik-render. Parsing checks syntax and numbers only; ids and choice
// names are checked against the processor once it exists.

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace zarnik_render
{

// The longest render, in seconds of audio (an hour).
constexpr double kMaxSeconds = 3600.0;

struct Options
{
    juce::String output;                                       // -o
    juce::String midiFile;                                     // --midi
    juce::String start;                                        // --start BASS|PAD|LEAD
    std::vector<std::pair<juce::String, juce::String>> sets;   // --set ID=VALUE, in order
    std::vector<std::pair<juce::String, double>> engineWrites; // --engine ID=VALUE, in order
    juce::String stateIn;                                      // --state
    juce::String stateOut;                                     // --save-state
    double sampleRate = 48000.0;                               // --rate
    int blockSize = 512;                                       // --block
    double tailSeconds = 2.0;                                  // --tail
    std::optional<double> seconds;                             // --seconds
    std::optional<bool> highQuality;                           // --quality high|low
    double tempo = 120.0;                                      // --tempo
    bool playing = false;                                      // --playing
    bool userSettings = false;                                 // --user-settings
    bool listParams = false;                                   // --list-params
    bool printEngine = false;                                  // --print-engine
    bool help = false;                                         // -h, --help
};

// The command line's arguments as text. Returns an error message naming the first argument that is
// not valid UTF-8 (the framework's strings assume it), or an empty string on success.
juce::String argumentsOf(int count, const char* const* values, juce::StringArray& out);

// Returns an error message, or an empty string on success.
juce::String parseOptions(const juce::StringArray& args, Options& options);

juce::String usage();

} // namespace zarnik_render
