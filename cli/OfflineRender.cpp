/*
 * Drives the processor offline. renderBlocks walks the timeline in fixed-size blocks. For each
 * block it moves every MIDI event whose stamp (in seconds, turned into a frame by frameOf) falls
 * inside the block into a MidiBuffer at its offset, sets the OfflinePlayHead's samplePosition, and
 * hands the processed block to a sink. render wraps that with a sink that copies into one buffer.
 * demoPhrase and readMidiFile produce the event sequences, and applyStart sets a starting point
 * through the host parameters. prepare must run before any render so the processor has the rate
 * and block size.
 */
#include "cli/OfflineRender.h"

#include "model/Macros.h"
#include "model/StartingPoints.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace zarnik_render
{

namespace
{
// The per-thread clock leaves out time spent in other threads or while this one waits, so
// cpuSeconds reflects only processBlock's own work.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> OfflinePlayHead::getPosition() const
{
    // Every field derives from samplePosition and the fixed settings; ppq is seconds times bpm/60,
    // so sample 48000 at 48 kHz and 120 BPM gives 1 s and ppq 2.0.
    PositionInfo info;
    info.setBpm(settings.bpm);
    info.setTimeInSamples(samplePosition);
    info.setTimeInSeconds(static_cast<double>(samplePosition) / settings.sampleRate);
    info.setPpqPosition(static_cast<double>(samplePosition) / settings.sampleRate * settings.bpm / 60.0);
    info.setIsPlaying(settings.playing);
    info.setTimeSignature(TimeSignature{});
    return info;
}

void prepare(ZarnikProcessor& processor, const Settings& settings)
{
    // The rate and block size are set on the AudioProcessor base as well as passed to
    // prepareToPlay.
    processor.setRateAndBufferSizeDetails(settings.sampleRate, settings.blockSize);
    processor.prepareToPlay(settings.sampleRate, settings.blockSize);
}

juce::int64 frameOf(double seconds, double sampleRate)
{
    // Negative stamps play at once; absurdly late ones saturate instead of overflowing.
    const double frame = std::round(seconds * sampleRate);
    // The negated test also sends NaN to frame 0, the same as negative or zero stamps.
    if (!(frame > 0.0)) return 0;
    // 9.0e18 lies below the int64 maximum (about 9.22e18), so the cast cannot overflow; anything
    // larger saturates.
    return frame < 9.0e18 ? static_cast<juce::int64>(frame) : std::numeric_limits<juce::int64>::max();
}

StreamResult renderBlocks(ZarnikProcessor& processor, const juce::MidiMessageSequence& events,
                          juce::int64 firstFrame, juce::int64 count, const Settings& settings,
                          const BlockSink& sink)
{
    StreamResult result;
    const int channels = 2;
    OfflinePlayHead playHead(settings);
    processor.setPlayHead(&playHead);

    juce::AudioBuffer<float> block(channels, settings.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    int nextEvent = 0;
    const int numEvents = events.getNumEvents();
    // A negative count is treated as zero, so no block is rendered.
    const juce::int64 end = firstFrame + std::max<juce::int64>(count, 0);

    for (juce::int64 start = firstFrame; start < end; start += settings.blockSize)
    {
        // Only the last block can be short: 1000 frames at block size 512 gives 512, then 488.
        const int n = static_cast<int>(std::min<juce::int64>(settings.blockSize, end - start));
        midi.clear();
        // Events are taken in sequence order and the loop stops at the first one due after this
        // block, so the sequence must be sorted by time.
        while (nextEvent < numEvents)
        {
            const auto& message = events.getEventPointer(nextEvent)->message;
            const auto at = frameOf(message.getTimeStamp(), settings.sampleRate);
            if (at >= start + n) break;
            // An event due before this block's start plays at offset 0.
            midi.addEvent(message, static_cast<int>(std::max<juce::int64>(at - start, 0)));
            ++nextEvent;
        }
        // avoidReallocating keeps the storage when the final short block shrinks the buffer; the
        // clear gives the processor silence as input.
        block.setSize(channels, n, false, false, true);
        block.clear();
        // Set before processBlock so the processor's getPosition reports this block's first frame.
        playHead.samplePosition = start;
        const double t0 = threadCpuSeconds();
        processor.processBlock(block, midi);
        result.cpuSeconds += threadCpuSeconds() - t0;
        result.frames += n;
        // On a false return the loop stops after this block, which is already counted in frames.
        if (!sink(block, start))
        {
            result.stopped = true;
            break;
        }
    }
    // The play head is a local object, so the processor must not keep the pointer after return.
    processor.setPlayHead(nullptr);
    return result;
}

Result render(ZarnikProcessor& processor, const juce::MidiMessageSequence& events, juce::int64 totalSamples,
              const Settings& settings)
{
    Result result;
    // AudioBuffer sizes are int, so longer requests are cut to INT_MAX frames.
    const auto frames = std::clamp<juce::int64>(totalSamples, 0, std::numeric_limits<int>::max());
    result.audio.setSize(2, static_cast<int>(frames));
    result.audio.clear();
    const auto stream = renderBlocks(processor, events, 0, frames, settings,
                                     [&result](const juce::AudioBuffer<float>& block, juce::int64 first)
                                     {
                                         for (int ch = 0; ch < 2; ++ch)
                                             result.audio.copyFrom(ch, static_cast<int>(first), block, ch, 0,
                                                                   block.getNumSamples());
                                         return true;
                                     });
    // The sink always returns true, so stream.stopped and stream.frames are not needed here.
    result.cpuSeconds = stream.cpuSeconds;
    return result;
}

juce::MidiMessageSequence demoPhrase()
{
    juce::MidiMessageSequence seq;
    auto note = [&seq](int key, double on, double off, int velocity)
    {
        seq.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(velocity)), on);
        seq.addEvent(juce::MidiMessage::noteOff(1, key), off);
    };
    // Bass line, eighth notes at 120 BPM (0.25 s each), two bars.
    const int bass[] = {36, 36, 48, 36, 39, 36, 43, 41, 36, 36, 48, 36, 46, 43, 41, 39};
    // Note i starts at i × 0.25 s and lasts 0.2 s, so note 5 plays from 1.25 to 1.45 s; every
    // fourth note is struck at 110 instead of 90.
    for (int i = 0; i < 16; ++i) note(bass[i], i * 0.25, i * 0.25 + 0.2, i % 4 == 0 ? 110 : 90);
    // Chords, one bar each.
    const int chords[][3] = {{60, 63, 67}, {58, 62, 65}, {56, 60, 63}};
    // The chords start at 4.0, 4.9 and 5.8 s and last 0.8 s each, leaving 0.1 s gaps.
    for (int c = 0; c < 3; ++c)
        for (int k : chords[c]) note(k, 4.0 + c * 0.9, 4.0 + c * 0.9 + 0.8, 96);
    // A held lead note.
    note(72, 6.8, 8.0, 100);
    // Note-ons are linked to their note-offs, then the events are ordered by time, as renderBlocks
    // expects.
    seq.updateMatchedPairs();
    seq.sort();
    return seq;
}

bool readMidiFile(const juce::File& file, juce::MidiMessageSequence& out, juce::String& error)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        error = "cannot read MIDI file " + file.getFullPathName();
        return false;
    }
    juce::MidiFile midiFile;
    if (!midiFile.readFrom(in, true) || midiFile.getTimeFormat() == 0)
    {
        error = "not a standard MIDI file: " + file.getFullPathName();
        return false;
    }
    // SMPTE timing names frames per second (24, 25, 29 or 30) and ticks per frame (at least one);
    // anything else would put the events at infinite or meaningless times.
    const int format = midiFile.getTimeFormat();
    if (format < 0)
    {
        // A negative format keeps the negated frame rate in its high byte and the ticks per frame
        // in its low byte.
        const int fps = -(format >> 8);
        if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (format & 0xff) == 0)
        {
            error = "not a standard MIDI file (its SMPTE timing is invalid): " + file.getFullPathName();
            return false;
        }
    }
    midiFile.convertTimestampTicksToSeconds();
    out.clear();
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
    {
        const auto* track = midiFile.getTrack(t);
        for (const auto* e : *track)
        {
            // Meta events, tempo changes included, are dropped; the tempo map has already been
            // applied by the tick conversion.
            if (e->message.isMetaEvent()) continue;
            const double when = e->message.getTimeStamp();
            // One bad stamp rejects the whole file, and out is emptied so no partial sequence is
            // left.
            if (!std::isfinite(when) || when < 0.0)
            {
                error = "not a standard MIDI file (an event has no valid time): " + file.getFullPathName();
                out.clear();
                return false;
            }
            out.addEvent(e->message);
        }
    }
    // Merging tracks one after another leaves out unordered until this sort.
    out.sort();
    return true;
}

double lastEventSeconds(const juce::MidiMessageSequence& events)
{
    // An empty sequence gives 0.0.
    return events.getNumEvents() > 0 ? events.getEndTime() : 0.0;
}

void applyStart(ZarnikProcessor& processor, int index)
{
    const auto& table = zarnik::starts();
    // An out-of-range index, -1 included, changes nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return;
    for (const auto& [id, value] : table[static_cast<std::size_t>(index)].values)
    {
        auto* parameter = processor.apvts.getParameter(id);
        const int macro = zarnik::macroIndex(id);
        // Ids missing from either the parameter tree or the macro table are skipped.
        if (parameter == nullptr || macro < 0) continue;
        const bool isSwitch = zarnik::macros()[static_cast<std::size_t>(macro)].isSwitch();
        // Switch values are choice indices, mapped to 0..1 through the parameter's own range;
        // continuous values are already normalised.
        const float normalised = isSwitch ? parameter->convertTo0to1(value) : value;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(normalised);
        parameter->endChangeGesture();
    }
}

} // namespace zarnik_render
