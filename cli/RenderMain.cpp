// zarnik-render: hosts the real processor headless and renders MIDI to a 32-bit float stereo WAV.

#include "cli/OfflineRender.h"
#include "cli/RenderOptions.h"
#include "engine/EngineParams.h"
#include "model/StartingPoints.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>

namespace
{
// Exit codes: 2 for bad arguments or input, 1 when an output cannot be written; main returns 0 on
// success.
constexpr int kBadInput = 2;
constexpr int kWriteFailed = 1;

int fail(const juce::String& message, int code = kBadInput)
{
    // Returns the code so that callers can write `return fail(...)`.
    std::fprintf(stderr, "zarnik-render: error: %s\n", message.toRawUTF8());
    return code;
}

bool sameFile(const juce::String& a, const juce::String& b)
{
    // An empty name never matches, so an option that was not given never collides with another
    // path.
    if (a.isEmpty() || b.isEmpty()) return false;
    const juce::File fa(juce::File::getCurrentWorkingDirectory().getChildFile(a));
    const juce::File fb(juce::File::getCurrentWorkingDirectory().getChildFile(b));
    // Both names are resolved against the working directory; equal paths match, and so do two
    // existing files whose link targets are equal.
    return fa == fb || (fa.exists() && fb.exists() && fa.getLinkedTarget() == fb.getLinkedTarget());
}

juce::File resolve(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Writes to a temporary file beside the target and moves it into place, so a failure never leaves a
// half-written or damaged file behind.
template <typename Writer> bool writeAtomically(const juce::File& target, Writer&& write)
{
    // The target's folder is created if needed; if that fails, nothing is written.
    if (!target.getParentDirectory().createDirectory()) return false;
    juce::TemporaryFile temp(target);
    // On a failed write the function returns before the move, leaving the target as it was.
    if (!write(temp.getFile())) return false;
    return temp.overwriteTargetFileWithTemporary();
}

// Streams the render into a 32-bit float stereo WAV (RF64 beyond 4 GiB), measuring its level on the way.
struct Level
{
    // peak is the largest absolute sample; sumSquares and samples together give the RMS over both
    // channels.
    double peak = 0.0;
    double sumSquares = 0.0;
    juce::int64 samples = 0;
};

bool renderToWav(const juce::File& file, ZarnikProcessor& processor, const juce::MidiMessageSequence& events,
                 juce::int64 frames, const zarnik_render::Settings& settings, Level& level,
                 double& cpuSeconds)
{
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk()) return false;
    stream->setPosition(0);
    // The stream is rewound and truncated so that no earlier bytes in the file survive behind the
    // new WAV.
    stream->truncate();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.get(), settings.sampleRate, 2u, 32, {}, 0));
    if (writer == nullptr) return false;
    // The release comes only after the writer exists; if createWriterFor fails, the unique_ptr
    // still deletes the stream.
    stream.release(); // the writer owns it now

    const auto result = zarnik_render::renderBlocks(
        processor, events, 0, frames, settings,
        [&](const juce::AudioBuffer<float>& block, juce::int64)
        {
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
            {
                const float* x = block.getReadPointer(ch);
                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    level.peak = std::max(level.peak, static_cast<double>(std::abs(x[i])));
                    level.sumSquares += static_cast<double>(x[i]) * x[i];
                }
            }
            // samples counts channel samples, not frames: a 512-frame stereo block adds 1024.
            level.samples += static_cast<juce::int64>(block.getNumSamples()) * block.getNumChannels();
            // A failed write returns false, which stops renderBlocks, and renderToWav then reports
            // failure.
            return writer->writeFromAudioSampleBuffer(block, 0, block.getNumSamples());
        });
    cpuSeconds = result.cpuSeconds;
    // Destroying the writer finalises the header, so the size check below sees the finished file.
    writer.reset(); // writes the final header; flushes and closes the file
    return !result.stopped && file.getSize() > 0;
}

juce::String describeDefault(const juce::RangedAudioParameter& p)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&p))
        return choice->choices[static_cast<int>(std::lround(choice->convertFrom0to1(p.getDefaultValue())))];
    // Other parameters print their normalised default to four decimals.
    return juce::String(p.getDefaultValue(), 4);
}

void listParams(ZarnikProcessor& processor)
{
    std::printf("id\tname\tdefault\tchoices\n");
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            juce::String choices;
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(ranged))
                choices = choice->choices.joinIntoString("|");
            std::printf("%s\t%s\t%s\t%s\n", ranged->getParameterID().toRawUTF8(),
                        ranged->getName(64).toRawUTF8(), describeDefault(*ranged).toRawUTF8(),
                        choices.toRawUTF8());
        }
}

// A host parameter value from --set: a number in 0..1, or a switch's choice name.
bool parseSetValue(juce::RangedAudioParameter& p, const juce::String& text, float& out, juce::String& error)
{
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    // The text counts as a number only if strtod consumes all of it: "0.5x" goes on to the choice
    // lookup.
    const double number = std::strtod(utf8.c_str(), &end);
    if (end != utf8.c_str() && *end == '\0')
    {
        // isfinite also rejects text such as "nan" or "inf", which strtod accepts.
        if (!std::isfinite(number) || number < 0.0 || number > 1.0)
        {
            error = "value for " + p.getParameterID() + " must be in 0..1, got '" + text + "'";
            return false;
        }
        out = static_cast<float>(number);
        return true;
    }
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&p))
    {
        // Choice names match case-insensitively, and the index is converted to the parameter's
        // 0..1 value.
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase(text))
            {
                out = choice->convertTo0to1(static_cast<float>(i));
                return true;
            }
        error = "unknown choice '" + text + "' for " + p.getParameterID() +
                " (choices: " + choice->choices.joinIntoString(", ") + ")";
        return false;
    }
    error = "value for " + p.getParameterID() + " must be a number in 0..1, got '" + text + "'";
    return false;
}

double toDb(double x)
{
    // Silence gives -inf, which prints as -inf dBFS.
    return x > 0.0 ? 20.0 * std::log10(x) : -std::numeric_limits<double>::infinity();
}
} // namespace

int main(int argc, char** argv)
{
    juce::StringArray args;
    if (const auto error = zarnik_render::argumentsOf(argc - 1, argv + 1, args); error.isNotEmpty())
        return fail(error);

    zarnik_render::Options options;
    if (const auto error = zarnik_render::parseOptions(args, options); error.isNotEmpty()) return fail(error);
    if (options.help)
    {
        std::printf("%s", zarnik_render::usage().toRawUTF8());
        return 0;
    }
    const bool rendering = options.output.isNotEmpty();
    // Without -o there must be something else to do: list the parameters or print the engine
    // values.
    if (!rendering && !options.listParams && !options.printEngine) return fail("missing -o OUT.wav");

    // Inputs are never overwritten, and the two outputs must differ.
    for (const auto& input : {options.midiFile, options.stateIn})
        if (sameFile(options.output, input) || sameFile(options.stateOut, input))
            return fail("an output file would overwrite the input file " + input);
    // With one of the two names empty, sameFile is false, so this check only rejects two equal
    // names.
    if (sameFile(options.output, options.stateOut)) return fail("-o and --save-state name the same file");

    // JUCE is initialised before the processor is constructed.
    juce::ScopedJuceInitialiser_GUI juceInit;
    ZarnikProcessor processor;
    if (!options.userSettings)
    {
        // Factory settings: what the user's files say does not reach the render.
        processor.midi.fromXml(juce::XmlElement("MIDI_SETTINGS"));
        // The factory path also forces the normal quality unless --quality overrides it just
        // below.
        zarnik_quality::high = false;
    }
    if (options.highQuality) zarnik_quality::high = *options.highQuality; // this run only, not saved

    if (options.listParams)
    {
        // The listing runs before any input is read, so it needs no MIDI or state file.
        listParams(processor);
        return 0;
    }

    // Read and check every input before anything is rendered or written.
    juce::MidiMessageSequence events;
    if (options.midiFile.isNotEmpty())
    {
        juce::String error;
        if (!zarnik_render::readMidiFile(resolve(options.midiFile), events, error)) return fail(error);
    }
    else
        events = zarnik_render::demoPhrase();

    juce::MemoryBlock state;
    if (options.stateIn.isNotEmpty())
    {
        const auto file = resolve(options.stateIn);
        if (!file.existsAsFile() || !file.loadFileAsData(state))
            return fail("cannot read state file " + options.stateIn);
        const auto xml =
            juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
        // The state is only checked here, before anything is set up; it is applied later.
        if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("ZARNIK"))
            return fail("not a Zarnik plug-in state: " + options.stateIn);
    }

    std::vector<std::pair<juce::RangedAudioParameter*, float>> sets;
    for (const auto& [id, text] : options.sets)
    {
        auto* parameter = processor.apvts.getParameter(id);
        // Every --set is resolved and parsed now, so a bad one fails before the render starts.
        if (parameter == nullptr) return fail("unknown parameter id '" + id + "' (see --list-params)");
        float value = 0.0f;
        juce::String error;
        if (!parseSetValue(*parameter, text, value, error)) return fail(error);
        sets.emplace_back(parameter, value);
    }
    std::vector<std::pair<int, double>> engineWrites;
    for (const auto& [id, value] : options.engineWrites)
    {
        const int index = zarnik::Engine::indexOf(id.toStdString());
        if (index < 0) return fail("unknown engine parameter id '" + id + "'");
        engineWrites.emplace_back(index, value);
    }

    // The length, checked before anything is set up or written.
    const double lastEvent = zarnik_render::lastEventSeconds(events);
    // --seconds overrides the default length, the last event plus the tail: a last event at 8.0 s
    // with a 2 s tail renders 10 s.
    const double seconds = options.seconds ? *options.seconds : lastEvent + options.tailSeconds;
    // The length limit applies only when rendering; listing or printing never fails on length.
    if (rendering && seconds > zarnik_render::kMaxSeconds)
        return fail(juce::String("the render would last ") + juce::String(seconds, 1) +
                    " s (last MIDI event at " + juce::String(lastEvent, 1) + " s), more than the limit of " +
                    juce::String(zarnik_render::kMaxSeconds, 0) + " s; use --seconds to render less");
    const auto frames = zarnik_render::frameOf(seconds, options.sampleRate);
    const auto outFile = resolve(options.output);
    if (rendering)
    {
        // Each frame takes 8 bytes: 10 s at 48 kHz is 480000 frames, so 3.84 MB plus 4096 bytes of
        // headroom.
        const auto wavBytes = frames * 8 + 4096; // two 32-bit channels and the headers
        auto folder = outFile.getParentDirectory();
        // The output folder may not exist yet, so the check climbs to the nearest existing folder,
        // stopping at the root, whose parent is itself.
        while (!folder.isDirectory() && folder != folder.getParentDirectory())
            folder = folder.getParentDirectory();
        const auto free = folder.getBytesFreeOnVolume();
        // A free-space figure of 0 counts as unknown and does not block the render.
        if (free > 0 && free < wavBytes)
            return fail("not enough disk space for " + outFile.getFullPathName() + ": the render needs " +
                        juce::String(static_cast<double>(wavBytes) / 1.0e6, 1) + " MB, " +
                        juce::String(static_cast<double>(free) / 1.0e6, 1) + " MB are free");
    }

    // Set up: state, starting point, parameters, then prepare (which pushes every macro).
    if (state.getSize() > 0)
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    if (options.start.isNotEmpty())
    {
        const auto& table = zarnik::starts();
        // The name must match exactly; every matching entry is applied in table order.
        for (std::size_t i = 0; i < table.size(); ++i)
            if (options.start == table[i].name) zarnik_render::applyStart(processor, static_cast<int>(i));
    }
    // The --set values come after the state and the starting point, so they override both; they
    // are set without change gestures.
    for (const auto& [parameter, value] : sets) parameter->setValueNotifyingHost(value);

    zarnik_render::Settings settings;
    settings.sampleRate = options.sampleRate;
    settings.blockSize = options.blockSize;
    settings.bpm = options.tempo;
    settings.playing = options.playing;
    zarnik_render::prepare(processor, settings);
    // Direct engine writes come after prepare, which pushes every macro, so they are the last
    // values set.
    for (const auto& [index, value] : engineWrites) processor.engine.set(index, value);

    if (options.printEngine)
    {
        // The printout shows each engine value after prepare and the direct writes, to nine
        // significant digits.
        const auto& table = zarnikp::params();
        for (std::size_t i = 0; i < table.size(); ++i)
            std::printf("%s=%.9g\n", table[i].id, processor.engine.value(static_cast<int>(i)));
    }
    if (!rendering) return 0;

    Level level;
    double cpuSeconds = 0.0;
    // If the render or the write fails, the target file stays as it was.
    if (!writeAtomically(outFile, [&](const juce::File& f)
                         { return renderToWav(f, processor, events, frames, settings, level, cpuSeconds); }))
        return fail("cannot write " + outFile.getFullPathName(), kWriteFailed);

    // The state is saved only after the WAV has been written.
    if (options.stateOut.isNotEmpty())
    {
        juce::MemoryBlock saved;
        processor.getStateInformation(saved);
        const auto stateFile = resolve(options.stateOut);
        if (!writeAtomically(stateFile, [&](const juce::File& f)
                             { return f.replaceWithData(saved.getData(), saved.getSize()); }))
            return fail("cannot write " + stateFile.getFullPathName(), kWriteFailed);
    }

    const double rms =
        level.samples > 0 ? std::sqrt(level.sumSquares / static_cast<double>(level.samples)) : 0.0;
    const double peak = level.peak;
    const double audioSeconds = static_cast<double>(frames) / settings.sampleRate;
    // The realtime factor divides audio seconds by CPU seconds, and is 0 when no CPU time was
    // measured.
    std::printf("%s: frames=%lld seconds=%.3f peak=%.2f dBFS rms=%.2f dBFS cpu=%.3f s realtime=%.1fx\n",
                outFile.getFullPathName().toRawUTF8(), static_cast<long long>(frames), audioSeconds,
                toDb(peak), toDb(rms), cpuSeconds, cpuSeconds > 0 ? audioSeconds / cpuSeconds : 0.0);
    return 0;
}
