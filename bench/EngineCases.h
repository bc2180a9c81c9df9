#pragma once

// The engine-only cases of the performance table, shared by the benchmark and the instruction
// counter: a starting point and a note pattern played through the engine in 256-sample host blocks,
// each event at its own sample. The patterns are lv2synth-bench's, so the engine's figures sit beside
// the plug-in's:
// - PAD: 8-note chords (a stacked major-seventh shape on roots C4, F4, A3, D4) struck every second
//   and released after 0.75 s;
// - BASS and LEAD: one note every 0.5 s, released 10 ms after the next note starts (legato);
// - IDLE: BASS after one short note, once its tails have ended and the voice sleeps. The voice sleeps
//   only when every envelope is closed, and BASS's Nova envelopes (not heard under its Mini
//   envelope) release for about 25 s, so the setup renders until then.

#include "engine/Engine.h"
#include "model/MacroMapping.h"
#include "model/Macros.h"
#include "model/StartingPoints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zarnik_bench
{

enum Case
{
    kPad = 0,
    kBass = 1,
    kLead = 2,
    kIdle = 3
};

inline const char* caseName(int c)
{
    constexpr const char* names[] = {"PAD", "BASS", "LEAD", "IDLE"};
    return c >= 0 && c < 4 ? names[c] : "?";
}

// A starting point's macro values as the host parameters carry them: a switch position normalised by
// its number of choices.
inline std::vector<float> startValues(const char* name)
{
    std::vector<float> values(zarnik::macros().size(), 0.0f);
    for (const auto& start : zarnik::starts())
    {
        if (std::strcmp(start.name, name) != 0) continue;
        for (const auto& [id, value] : start.values)
        {
            const auto i = static_cast<std::size_t>(zarnik::macroIndex(id));
            const auto& macro = zarnik::macros()[i];
            values[i] = macro.isSwitch() ? value / static_cast<float>(macro.choices.size() - 1) : value;
        }
    }
    return values;
}

class CaseRun
{
public:
    static constexpr int kBlock = 256;

    // highQuality selects the exact arithmetic; at host rates from 88.2 kHz the fast quality runs the
    // voices without oversampling.
    CaseRun(int which, double rate, bool highQuality)
        : kind(which), sampleRate(rate), left(kBlock), right(kBlock)
    {
        engine.highQuality = highQuality;
        engine.prepare(rate, kBlock);
        zarnik::applyMacros(engine, startValues(kind == kPad ? "PAD" : (kind == kLead ? "LEAD" : "BASS")));
        engine.setTempo(120.0);
        chords = kind == kPad;
        period = frames(chords ? 1.0 : 0.5);
        second = frames(chords ? 0.75 : 0.01);
        if (kind == kIdle)
        {
            // One note, then its tails and the quarter second of silence after which the voice sleeps.
            engine.noteOn(36, 100);
            renderPlain(frames(0.2));
            engine.noteOff(36);
            for (int s = 0; s < 120 && !engine.voice(0)->idle(); ++s) renderPlain(frames(0.5));
            renderPlain(frames(0.5));
        }
    }

    // Renders `n` more frames of the pattern.
    void render(long n)
    {
        const long end = pos + n;
        while (pos < end)
        {
            const long at = pos % period;
            const long k = pos / period;
            if (kind != kIdle && at == 0) strike(k);
            if (kind != kIdle && at == second) lift(k);
            const long next = at < second ? second - at : period - at;
            const int len = static_cast<int>(std::min({next, end - pos, static_cast<long>(kBlock)}));
            engine.render(left.data(), right.data(), len);
            pos += len;
        }
    }

    long frames(double seconds) const { return std::lround(seconds * sampleRate); }
    const float* output() const { return left.data(); }
    zarnik::Engine engine;

private:
    int kind;
    double sampleRate;
    std::vector<float> left, right;
    bool chords = false;
    long period = 1, second = 0, pos = 0;

    static int chordNote(long k, int i)
    {
        constexpr int roots[] = {60, 65, 57, 62};
        constexpr int shape[] = {0, 4, 7, 11};
        return roots[k % 4] - 12 + 12 * (i / 4) + shape[i % 4];
    }
    static int monoNote(long k)
    {
        constexpr int line[] = {60, 63, 67, 70, 72, 70, 67, 63};
        return line[k % 8];
    }

    void strike(long k)
    {
        if (chords)
            for (int i = 0; i < 8; ++i) engine.noteOn(chordNote(k, i), 100);
        else
            engine.noteOn(monoNote(k), 100);
    }
    void lift(long k)
    {
        if (chords)
            for (int i = 0; i < 8; ++i) engine.noteOff(chordNote(k, i));
        else if (k > 0)
            engine.noteOff(monoNote(k - 1));
    }
    void renderPlain(long n)
    {
        for (long done = 0; done < n;)
        {
            const int len = static_cast<int>(std::min(n - done, static_cast<long>(kBlock)));
            engine.render(left.data(), right.data(), len);
            done += len;
        }
    }
};

} // namespace zarnik_bench
