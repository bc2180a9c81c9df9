/*
 * Turns the process's raw argument bytes into checked text, then into an Options value, and
 * supplies the help text. argumentsOf runs first and rejects anything that is not strict UTF-8.
 * parseOptions then walks the resulting list once, left to right, filling Options and stopping at
 * the first error. Both report failure as a non-empty message and success as an empty string, so
 * callers test isEmpty() rather than a flag. Only syntax and numeric ranges are checked here;
 * parameter ids and choice names pass through untouched.
 */
#include "cli/RenderOptions.h"

#include "processor/SettingsFiles.h"

#include <cstring>

#include <cmath>

namespace zarnik_render
{

namespace
{
// Accepts only text that strtod consumes completely after trimming, and only finite results. "0.5"
// and " 2 " pass; "5x", "", "nan" and "1e400" (which overflows to infinity) fail. On failure out
// may already have been overwritten.
bool parseNumber(const juce::String& text, double& out)
{
    const auto t = text.trim();
    if (t.isEmpty()) return false;
    char* end = nullptr;
    const auto utf8 = t.toStdString();
    out = std::strtod(utf8.c_str(), &end);
    // end must point at the terminator, so any character left after the number makes the whole
    // value invalid.
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

// Splits at the first '=', so "cutoff=a=b" gives id "cutoff" and value "a=b". Both halves are
// trimmed and must be non-empty after trimming.
bool splitAssignment(const juce::String& text, juce::String& id, juce::String& value)
{
    const int eq = text.indexOfChar('=');
    // indexOfChar gives -1 when there is no '=' and 0 when the text starts with one; neither
    // leaves room for an id.
    if (eq <= 0) return false;
    id = text.substring(0, eq).trim();
    value = text.substring(eq + 1).trim();
    return id.isNotEmpty() && value.isNotEmpty();
}
} // namespace

juce::String usage()
{
    // The defaults named here (48000 Hz, 512 samples, 2 seconds, 120 BPM) must stay in step with
    // the initial values in Options and the ranges parseOptions enforces.
    return "usage: zarnik-render [options] -o OUT.wav\n"
           "  --midi FILE          play a standard MIDI file (default: the built-in demo phrase)\n"
           "  --start BASS|PAD|LEAD  apply a starting point\n"
           "  --set ID=VALUE       set a host parameter (0..1, or a switch's choice name); repeatable\n"
           "  --engine ID=VALUE    write an engine parameter after the macros are pushed; repeatable\n"
           "  --state FILE         restore a saved plug-in state first\n"
           "  --save-state FILE    write the plug-in state after rendering\n"
           "  --rate HZ            sample rate (default 48000)\n"
           "  --block N            block size (default 512)\n"
           "  --tail SECONDS       time after the last MIDI event (default 2)\n"
           "  --seconds S          total length (overrides the tail)\n"
           "  --quality high|low   oversampling quality for this run (default: low, or with\n"
           "                       --user-settings the user's Quality.txt)\n"
           "  --tempo BPM          host tempo (default 120)\n"
           "  --playing            host transport playing from position 0\n"
           "  --list-params        print the host parameters and exit\n"
           "  --print-engine       print every engine parameter as id=value before rendering\n"
           "  --user-settings      use this user's Settings.xml (MIDI channel, bend range, tune,\n"
           "                       controller mappings) and Quality.txt\n"
           "\n"
           "By default the render uses the factory settings, so the same command gives the same file on\n"
           "every machine: all MIDI channels, bend range 5 semitones, A4 = 440 Hz, no controller\n"
           "mappings, low quality. The plug-in itself always uses the user's settings.\n";
}

juce::String argumentsOf(int count, const char* const* values, juce::StringArray& out)
{
    // out is rebuilt from scratch, so after a failure it holds only the arguments before the bad
    // one. Error numbering is 1-based: values[0] failing is reported as "argument 1".
    out.clear();
    for (int i = 0; i < count; ++i)
    {
        const auto length = std::strlen(values[i]);
        // Arguments over 1 MiB (1 << 20 bytes) are refused before the UTF-8 check. This also keeps
        // the length within int for the conversion below.
        if (length > 1 << 20 || !zarnik_settings::isStrictUtf8(values[i], length))
            return "argument " + juce::String(i + 1) + " is not valid UTF-8 text";
        out.add(juce::String::fromUTF8(values[i], static_cast<int>(length)));
    }
    return {};
}

juce::String parseOptions(const juce::StringArray& args, Options& o)
{
    // A later occurrence of a single-valued option overwrites an earlier one, while --set and
    // --engine append in command-line order. Flags such as --help do not end the scan, so "-h
    // --bogus" still returns the unknown-option error.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances the shared loop index past the value it consumes. The next argument is taken as
        // the value whatever it looks like, so "-o --midi" sets output to "--midi".
        auto needValue = [&](juce::String& value) -> bool
        {
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        juce::String value;
        if (arg == "-h" || arg == "--help")
            o.help = true;
        else if (arg == "--list-params")
            o.listParams = true;
        else if (arg == "--print-engine")
            o.printEngine = true;
        else if (arg == "--playing")
            o.playing = true;
        else if (arg == "--user-settings")
            o.userSettings = true;
        else if (arg == "-o" || arg == "--midi" || arg == "--start" || arg == "--set" || arg == "--engine" ||
                 arg == "--state" || arg == "--save-state" || arg == "--rate" || arg == "--block" ||
                 arg == "--tail" || arg == "--seconds" || arg == "--quality" || arg == "--tempo")
        {
            // A missing trailing value and an empty argument both end parsing with the same
            // message.
            if (!needValue(value) || value.isEmpty()) return "option " + arg + " needs a value";
            double number = 0.0;
            if (arg == "-o")
                o.output = value;
            else if (arg == "--midi")
                o.midiFile = value;
            else if (arg == "--start")
            {
                // Stored upper-cased, so "bass" is accepted and kept as "BASS".
                o.start = value.toUpperCase();
                if (o.start != "BASS" && o.start != "PAD" && o.start != "LEAD")
                    return "unknown starting point '" + value + "' (use BASS, PAD or LEAD)";
            }
            else if (arg == "--set")
            {
                juce::String id, v;
                // --set values stay text, because a switch may be set by its choice name; only
                // --engine values are turned into numbers here.
                if (!splitAssignment(value, id, v)) return "--set needs ID=VALUE, got '" + value + "'";
                o.sets.emplace_back(id, v);
            }
            else if (arg == "--engine")
            {
                juce::String id, v;
                if (!splitAssignment(value, id, v)) return "--engine needs ID=VALUE, got '" + value + "'";
                // Engine writes must already be normalised: "filter=0.25" is stored as 0.25, while
                // "filter=1.5" or "filter=high" is refused.
                if (!parseNumber(v, number) || number < 0.0 || number > 1.0)
                    return "--engine value for " + id + " must be a number in 0..1, got '" + v + "'";
                o.engineWrites.emplace_back(id, number);
            }
            else if (arg == "--state")
                o.stateIn = value;
            else if (arg == "--save-state")
                o.stateOut = value;
            else if (arg == "--rate")
            {
                if (!parseNumber(value, number) || number < 8000.0 || number > 768000.0)
                    return "--rate must be a sample rate between 8000 and 768000 Hz, got '" + value + "'";
                o.sampleRate = number;
            }
            else if (arg == "--block")
            {
                // The floor test refuses fractions, so "256" passes and "256.5" fails. The range
                // keeps the cast to int exact.
                if (!parseNumber(value, number) || number < 1.0 || number > 65536.0 ||
                    number != std::floor(number))
                    return "--block must be a whole number of samples between 1 and 65536, got '" + value +
                           "'";
                o.blockSize = static_cast<int>(number);
            }
            else if (arg == "--tail")
            {
                if (!parseNumber(value, number) || number < 0.0 || number > 600.0)
                    return "--tail must be between 0 and 600 seconds, got '" + value + "'";
                o.tailSeconds = number;
            }
            else if (arg == "--seconds")
            {
                // Zero is refused here although --tail accepts it. The upper bound is kMaxSeconds,
                // which the message spells out as 3600.
                if (!parseNumber(value, number) || number <= 0.0 || number > kMaxSeconds)
                    return "--seconds must be more than 0 and at most 3600, got '" + value + "'";
                o.seconds = number;
            }
            else if (arg == "--quality")
            {
                const auto q = value.toLowerCase();
                if (q != "high" && q != "low") return "--quality must be high or low, got '" + value + "'";
                // highQuality stays empty unless this option appears, so the render can tell "not
                // given" apart from "low".
                o.highQuality = q == "high";
            }
            else if (arg == "--tempo")
            {
                if (!parseNumber(value, number) || number < 20.0 || number > 999.0)
                    return "--tempo must be between 20 and 999 BPM, got '" + value + "'";
                o.tempo = number;
            }
        }
        else
            return "unknown option '" + arg + "' (see --help)";
    }
    // Empty means every argument was understood.
    return {};
}

} // namespace zarnik_render
