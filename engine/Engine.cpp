/*
 * Keeps the engine's parameter values, hands them to the voices and turns notes into voice calls.
 * Each value is snapped to its row's kind when set and, once prepare has built the voices, pushed
 * to every voice by its routing code. The poly, unison, delay and chorus rows are not pushed; they
 * stay in the table and are read while rendering. Notes go to every voice in mono and unison, or
 * to one slot each in poly, where slots are reused, taken free or stolen by stamp. modeCheck runs
 * on notes and on each rendered sub-block, so a mode or voice-count change releases what is
 * sounding before it takes effect.
 */
#include "engine/Engine.h"

#include "engine/EngineParams.h"

#include <cmath>
#include <unordered_map>

namespace zarnik
{

namespace
{
// Id -> table position, shared by every engine. Inserted from the last row to the first, so with
// duplicate ids the first row would win.
const std::unordered_map<std::string, int>& idMap()
{
    // A function-local static, so the map is built once, on the first call, and the language runs
    // that first build only once even if two threads race; the constructor makes that first call.
    static const std::unordered_map<std::string, int> map = []
    {
        std::unordered_map<std::string, int> m;
        m.max_load_factor(1.0f);
        const auto& table = zarnikp::params();
        for (int i = static_cast<int>(table.size()) - 1; i >= 0; --i)
            m[table[static_cast<std::size_t>(i)].id] = i;
        return m;
    }();
    return map;
}

// Brings any value to what its row can hold: NaN or infinity becomes 0, the rest is clamped to
// 0..1, a choice snaps to the nearest listed value and a switch to 0 or 1 at 0.5. For the choices
// 0, 0.5 and 1, an input of 0.3 is 0.2 from 0.5 and 0.3 from 0, so it becomes 0.5; 0.25 is equally
// far from 0 and 0.5, so it stays 0.
double sanitise(const zarnikp::Param& row, double value)
{
    if (!std::isfinite(value)) value = 0.0;
    value = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    if (row.kind == zarnikp::kChoice && !row.choiceValues.empty())
    {
        double best = row.choiceValues[0];
        double bestDist = std::abs(value - best);
        for (float c : row.choiceValues)
        {
            const double d = std::abs(value - static_cast<double>(c));
            if (d < bestDist) // ties keep the earlier choice
            {
                best = c;
                bestDist = d;
            }
        }
        return best;
    }
    if (row.kind == zarnikp::kSwitch) return value >= 0.5 ? 1.0 : 0.0;
    return value;
}
} // namespace

// Values start at the table defaults, but no voices exist until prepare, so prepared() stays false
// and note and parameter calls only store state until then.
Engine::Engine()
{
    const auto& table = zarnikp::params();
    values.resize(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) values[i] = static_cast<double>(table[i].defaultValue);

    idMap(); // build the shared map now, never on the audio thread
}

// An unknown id gives -1, which value and v read as 0.
int Engine::indexOf(const std::string& id)
{
    const auto& map = idMap();
    const auto it = map.find(id);
    return it == map.end() ? -1 : it->second;
}

double Engine::value(int index) const
{
    if (index < 0 || index >= static_cast<int>(values.size())) return 0.0;
    return values[static_cast<std::size_t>(index)];
}

double Engine::v(int index) const
{
    return value(index);
}

// poly_voices maps 0..1 onto 2..8 voices: 6 times the value, rounded, clamped to 0..6, plus 2. The
// choice 1/3 gives 2 + 2 = 4 voices; the default 1.0 gives 8.
int Engine::polyCount() const
{
    const long r = std::lround(6.0 * v(index::poly_voices));
    return static_cast<int>(std::min(std::max(r, 0L), 6L)) + 2;
}

// uni_voices maps onto 1..4 voices: 0 gives 1 (unison off), 2/3 gives 2 + 1 = 3 and 1 gives 4; a
// negative rounding also gives 1.
int Engine::unisonCount() const
{
    const long r = std::lround(3.0 * v(index::uni_voices));
    return r < 0 ? 1 : static_cast<int>(std::min(r, 3L)) + 1;
}

// Rebuilds every voice, so all voice state and any sounding note is dropped; note, slot, mode and
// output-chain state start over to match.
void Engine::prepare(double rate, int blockSize)
{
    // A host that reports no usable rate gets 44.1 kHz rather than voices running at infinite dt.
    sampleRate = (rate > 0.0 && std::isfinite(rate)) ? rate : 44100.0;
    // Oversampling is 2 below 88.2 kHz or in high quality, else 1; renderSubBlock applies the same
    // rule later when highQuality changes.
    const int factor = (sampleRate < 88200.0 || highQuality) ? 2 : 1;
    for (auto& voice : voices)
    {
        voice = std::make_unique<Voice>(sampleRate, factor);
        voice->tempo = tempo;
        voice->setFast(!highQuality);
    }
    osSilentSamples = 0;
    monoSilentSamples = 0;
    // The scratch buffers get the host block size, at least 1; render cuts longer calls into
    // pieces of this length.
    const auto len = static_cast<std::size_t>(std::max(blockSize, 1));
    for (int j = 0; j < Voice::kMaxGroup; ++j)
    {
        scratchL[static_cast<std::size_t>(j)].assign(len, 0.0f);
        scratchR[static_cast<std::size_t>(j)].assign(len, 0.0f);
    }

    held.fill(false);
    sustained.fill(false);
    pedal = false;
    for (auto& s : slots) s = VoiceSlot{};
    stamp = 0;
    // With lastPoly false, the next modeCheck sees a poly setting as a mode change; gainsPrimed is
    // still false then, so no slots are marked as ringing out.
    lastPoly = false;
    lastPolyCount = 0;
    lastUnison = 1;

    constexpr double kTwoPi = 6.283185307179586;
    // One-pole DC blocker coefficient for a 5 Hz corner: at 48 kHz, exp(-2π·5/48000) ≈ 0.99935.
    dcA = std::exp(-kTwoPi * 5.0 / sampleRate);
    dcX1L = dcY1L = dcX1R = dcY1R = 0.0;
    limEnv = 0.0;
    chainZeroSamples = 0;
    // The limiter's release is one-pole with a 150 ms time constant.
    limRelease = std::exp(-1.0 / (0.15 * sampleRate));
    gainL.fill(0.0);
    gainR.fill(0.0);
    // Gain smoothing is one-pole with a 10 ms time constant; at 48 kHz each sample moves the gain
    // about 0.0021 of the way to its target.
    gainCoef = 1.0 - std::exp(-1.0 / (0.01 * sampleRate));
    // Unprimed, the first rendered block jumps straight to its target gains.
    gainsPrimed = false;
    chorus.prepare(sampleRate);
    delay.prepare(sampleRate);

    // The new voices know nothing of the stored values, so every row is pushed again; the tempo
    // row sets each voice's tempo from its knob, replacing the host tempo copied above.
    for (int i = 0; i < static_cast<int>(values.size()); ++i) applyToVoices(i);
}

// Out-of-range indices are ignored. The sanitised value is stored even before prepare;
// applyToVoices then does nothing, and prepare pushes the value later.
void Engine::set(int index, double value)
{
    if (index < 0 || index >= static_cast<int>(values.size())) return;
    values[static_cast<std::size_t>(index)] =
        sanitise(zarnikp::params()[static_cast<std::size_t>(index)], value);
    applyToVoices(index);
}

// Routes by the row's code: 0 and up is a voice slot, -10 and below (other than the chorus) is a
// voice extra, and the tempo code sets each voice's bpm. The delay, unison, poly and chorus codes
// are pushed nowhere; renderSubBlock and modeCheck read those values directly.
void Engine::applyToVoices(int index)
{
    if (index < 0 || index >= static_cast<int>(values.size()) || !prepared()) return;
    const int code = zarnikp::params()[static_cast<std::size_t>(index)].code;
    const double val = values[static_cast<std::size_t>(index)];
    if (code >= 0)
    {
        for (auto& voice : voices) voice->setParam(code, val);
    }
    else if (code <= -10 && code != zarnikp::kCodeChorus)
    {
        for (auto& voice : voices) voice->setExtra(code, val);
    }
    else if (code == zarnikp::kCodeTempo)
    {
        // The tempo knob spans 30..360 bpm, rounded to a whole bpm: the default 0.27272728 gives
        // 30 + 90.0 = 120.
        const double bpm =
            static_cast<double>(std::lround(30.0 + 330.0 * static_cast<double>(static_cast<float>(val))));
        for (auto& voice : voices) voice->tempo = bpm;
    }
}

// Mode state is left alone; the next modeCheck notices if the default mode or voice count differs.
void Engine::resetToDefaults()
{
    const auto& table = zarnikp::params();
    for (std::size_t i = 0; i < values.size() && i < table.size(); ++i)
    {
        values[i] = sanitise(table[i], static_cast<double>(table[i].defaultValue));
        applyToVoices(static_cast<int>(i));
    }
}

// ---- Voice modes and notes ----

void Engine::modeCheck()
{
    // Compares the poly switch and voice count with what it saw last. An unchanged mono mode does
    // nothing, and an unchanged poly mode does nothing unless the voice count changed, which
    // releases everything. A mode switch releases everything too; a switch to mono just records
    // the new state.
    const bool poly = v(index::poly_mode) >= 0.5;
    const int count = polyCount();
    if (poly == lastPoly)
    {
        if (!poly || count == lastPolyCount) return;
        allVoicesOff();
    }
    else
    {
        allVoicesOff();
        if (!poly)
        {
            lastPoly = false;
            lastPolyCount = count;
            return;
        }
    }
    // Marking them active keeps them in the render list until 0.25 s of silence. Their fresh
    // off-stamps are newer than any other free slot's, and that is what puts them last in polyOn's
    // choice.
    if (!lastPoly && gainsPrimed && lastUnison >= 1)
    {
        // Voices that sounded in mono or unison ring out as released poly voices, reused last.
        for (int k = 0; k < lastUnison && k < kNumVoices; ++k)
        {
            auto& s = slots[static_cast<std::size_t>(k)];
            s.active = true;
            s.note = -1;
            s.silentSamples = 0;
            s.offStamp = nextStamp();
        }
    }
    lastPoly = poly;
    lastPolyCount = count;
}

void Engine::noteOn(int note, int velocity)
{
    if (!prepared()) return;
    // note & 127 folds any number into 0..127 (130 becomes 2). Velocity 0 or less is a note-off,
    // as in MIDI.
    const int n = note & 127;
    if (velocity <= 0)
    {
        noteOff(n);
        return;
    }
    // modeCheck comes first, so a changed mode applies to this note.
    modeCheck();
    if (lastPoly)
        polyOn(n, velocity);
    else
        for (auto& voice : voices) voice->noteOn(n, velocity);
    held[static_cast<std::size_t>(n)] = true;
    // A key struck again under the pedal is no longer waiting for its deferred release.
    sustained[static_cast<std::size_t>(n)] = false;
}

void Engine::polyOn(int n, int velocity)
{
    // Chooses among the first polyCount slots in three passes: a slot already on this note, else
    // the free slot released longest ago (smallest off-stamp; never-used slots have 0), else the
    // slot whose note started first. With 4 slots holding 60, free (off-stamp 5), free (off-stamp
    // 9) and 64, a new 67 takes slot 1.
    const int count = polyCount();
    int chosen = -1;
    for (int k = 0; k < count; ++k)
        if (slots[static_cast<std::size_t>(k)].note == n) chosen = k; // highest index wins
    if (chosen < 0)
        for (int k = 0; k < count; ++k)
        {
            const auto& s = slots[static_cast<std::size_t>(k)];
            if (s.note == -1 && (chosen < 0 || s.offStamp < slots[static_cast<std::size_t>(chosen)].offStamp))
                chosen = k;
        }
    if (chosen < 0)
    {
        chosen = 0;
        for (int k = 1; k < count; ++k)
            if (slots[static_cast<std::size_t>(k)].onStamp < slots[static_cast<std::size_t>(chosen)].onStamp)
                chosen = k;
    }
    auto& s = slots[static_cast<std::size_t>(chosen)];
    Voice& voice = *voices[static_cast<std::size_t>(chosen)];
    // A reused or stolen slot's old note is released on that voice before the new note starts.
    if (s.note != -1) voice.noteOff(s.note);
    voice.noteOn(n, velocity);
    s.note = n;
    s.onStamp = nextStamp();
    s.active = true;
    s.silentSamples = 0;
    // The gains go straight to the poly target of 1, so render mixes the note without a fade-in.
    gainL[static_cast<std::size_t>(chosen)] = 1.0;
    gainR[static_cast<std::size_t>(chosen)] = 1.0;
}

void Engine::noteOff(int note)
{
    if (!prepared()) return;
    const int n = note & 127;
    // With the pedal down, a held key is only marked sustained, and sustain sends the real
    // note-off when the pedal lifts. A key not marked held passes straight through.
    if (pedal && held[static_cast<std::size_t>(n)])
    {
        sustained[static_cast<std::size_t>(n)] = true;
        return;
    }
    modeCheck();
    if (lastPoly)
        polyOff(n);
    else
        for (auto& voice : voices) voice->noteOff(n);
    held[static_cast<std::size_t>(n)] = false;
}

void Engine::polyOff(int n)
{
    // Releases every slot in range that holds this note. The slot stays active so its tail keeps
    // rendering until renderSubBlock retires it after 0.25 s of silence; the off-stamp orders it
    // for reuse.
    const int count = polyCount();
    for (int k = 0; k < count; ++k)
    {
        auto& s = slots[static_cast<std::size_t>(k)];
        if (s.note != n) continue;
        voices[static_cast<std::size_t>(k)]->noteOff(n);
        s.note = -1;
        s.offStamp = nextStamp();
    }
}

void Engine::sustain(bool down)
{
    // Only edges count. On release the pedal is cleared first, so each deferred noteOff goes
    // through instead of being deferred again.
    if (down == pedal) return;
    pedal = down;
    if (down || !prepared()) return;
    for (int n = 0; n < 128; ++n)
    {
        if (!sustained[static_cast<std::size_t>(n)]) continue;
        sustained[static_cast<std::size_t>(n)] = false;
        noteOff(n);
    }
}

void Engine::allNotesOff()
{
    if (prepared()) allVoicesOff();
}

void Engine::allVoicesOff()
{
    // Covers both routings: every voice gets a note-off for each held key, as mono routing sent
    // them, then every slot, not only the first polyCount, is released and stamped. Slots keep
    // their active flag, so tails still ring out.
    for (int n = 0; n < 128; ++n)
        if (held[static_cast<std::size_t>(n)])
            for (auto& voice : voices) voice->noteOff(n);
    for (int k = 0; k < kNumVoices; ++k)
    {
        auto& s = slots[static_cast<std::size_t>(k)];
        if (s.note == -1) continue;
        voices[static_cast<std::size_t>(k)]->noteOff(s.note);
        s.note = -1;
        s.offStamp = nextStamp();
    }
    held.fill(false);
    sustained.fill(false);
}

void Engine::pitchBend(int value)
{
    if (!prepared()) return;
    for (auto& voice : voices) voice->pitchBend(value);
}

void Engine::aftertouch(int value)
{
    if (!prepared()) return;
    for (auto& voice : voices) voice->aftertouch(value);
}

void Engine::setTempo(double bpm)
{
    if (!(bpm > 0.0 && bpm < 1e6)) return; // not a tempo (NaN, infinite, zero or negative)
    // Stored even before prepare, which copies it into the new voices.
    tempo = bpm;
    if (!prepared()) return;
    for (auto& voice : voices) voice->tempo = bpm;
}

} // namespace zarnik
