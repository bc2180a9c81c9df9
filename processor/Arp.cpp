#include "processor/Arp.h"

#include <algorithm>
#include <cmath>

namespace zarnik_arp
{

const std::vector<zarnik::Macro>& params()
{
#define ZARNIK_UNPAREN(...) __VA_ARGS__
#define ZARNIK_ARP_ROW(id, label, value, positions, help)                                                    \
    {#id, label, value, {ZARNIK_UNPAREN positions}, help},
    static const std::vector<zarnik::Macro> table{ZARNIK_ARP_PARAMS(ZARNIK_ARP_ROW)};
#undef ZARNIK_ARP_ROW
#undef ZARNIK_UNPAREN
    return table;
}

namespace
{
int wrapNote(int note)
{
    return ((note % 128) + 128) % 128;
}

int mod(int a, int n)
{
    return ((a % n) + n) % n;
}

bool contains(const int* list, int count, int note)
{
    for (int j = 0; j < count; ++j)
        if (list[j] == note) return true;
    return false;
}

// Removes the first occurrence; later entries move up. Returns whether the note was there.
bool removeNote(int* list, int& count, int note)
{
    for (int j = 0; j < count; ++j)
        if (list[j] == note)
        {
            std::copy(list + j + 1, list + count, list + j);
            --count;
            return true;
        }
    return false;
}

// xorshift32, and the unit number it yields: the top 24 bits as a float in [0, 1).
float nextUnit(std::uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
}

// An index below n from a unit number, the product taken in single precision like the number.
int scaleIndex(int n, float r)
{
    return static_cast<int>(static_cast<float>(n) * r);
}
} // namespace

double Arp::rateBeats(int rate)
{
    static constexpr double B[6] = {1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};
    return B[std::clamp(rate, 0, 5)];
}

void Arp::prepare(double newSampleRate)
{
    sampleRate = (std::isfinite(newSampleRate) && newSampleRate > 0.0) ? newSampleRate : 44100.0;
    reset();
}

void Arp::reset()
{
    heldCount = keysCount = 0;
    latchReleased = pedalDown = running = tie = false;
    pendingCount = 0;
    nextDue = std::numeric_limits<long long>::max();
    dirty = true;
}

void Arp::configure(int patternIndex, int rateIndex, int octaveCount, double gateAmount, double swingSetting,
                    bool latchOn, bool polyMode)
{
    patternIndex = std::clamp(patternIndex, 0, 7);
    octaveCount = std::clamp(octaveCount, 1, 3);
    if (patternIndex != pattern || octaveCount != octaves) dirty = true;
    pattern = patternIndex;
    rate = rateIndex;
    octaves = octaveCount;
    gate = std::isfinite(gateAmount) ? gateAmount : 0.0;
    swing = std::isfinite(swingSetting) ? swingSetting : 0.0;
    poly = polyMode;
    const bool wasLatched = latch;
    latch = latchOn;
    if (wasLatched && !latch)
    {
        latchReleased = false;
        if (!pedalDown) keepHeldKeys(); // released keys leave the pattern
    }
}

void Arp::restart()
{
    pendingCount = 0;
    tie = false;
    latchReleased = false;
    std::copy(keys, keys + keysCount, held);
    heldCount = keysCount;
    dirty = true;
}

void Arp::keyDown(int note)
{
    note = wrapNote(note);
    if (latchReleased)
    {
        heldCount = 0; // a new chord replaces the latched one
        latchReleased = false;
    }
    if (keysCount < kMaxKeys && !contains(keys, keysCount, note)) keys[keysCount++] = note;
    if (heldCount < kMaxKeys && !contains(held, heldCount, note)) held[heldCount++] = note;
    dirty = true;
}

void Arp::keyUp(int note)
{
    note = wrapNote(note);
    const bool wasDown = removeNote(keys, keysCount, note);
    if (latch)
    {
        if (wasDown && keysCount == 0) latchReleased = true; // the chord keeps playing
    }
    else if (!pedalDown)
        removeNote(held, heldCount, note);
    dirty = true;
}

void Arp::pedal(bool down)
{
    pedalDown = down;
    if (!down && !latch) keepHeldKeys();
}

void Arp::clearKeys()
{
    heldCount = keysCount = 0;
    latchReleased = false;
    dirty = true;
}

void Arp::keepHeldKeys()
{
    int kept = 0;
    for (int j = 0; j < heldCount; ++j)
        if (contains(keys, keysCount, held[j])) held[kept++] = held[j];
    heldCount = kept;
    dirty = true;
}

void Arp::buildSequence()
{
    dirty = false;
    int list[kMaxKeys];
    std::copy(held, held + heldCount, list);
    const int count = heldCount;
    if (pattern != 3) std::sort(list, list + count); // Played keeps the press order
    seqLen = 0;
    for (int j = 0; j < count; ++j) seq[seqLen++] = list[j];
    // Octave copies that would leave the MIDI range are left out rather than folded.
    if (octaves >= 2)
        for (int j = 0; j < count; ++j)
            if (list[j] <= 115) seq[seqLen++] = list[j] + 12;
    if (octaves == 3)
        for (int j = 0; j < count; ++j)
            if (list[j] <= 103) seq[seqLen++] = list[j] + 24;
}

void Arp::beginPass(int numSamples, double tempo, bool hostSync, double hostPpq, int channel)
{
    queueCount = 0;
    const double bpm = (tempo > 1.0 && std::isfinite(tempo)) ? std::clamp(tempo, 20.0, 999.0) : 120.0;
    passSamples = std::max(numSamples, 0);
    passCursor = 0;
    passChannel = channel;
    passSync = hostSync;
    // Keeps the step index well inside 64 bits whatever the host reports.
    passPpq = std::isfinite(hostPpq) ? std::clamp(hostPpq, -1.0e12, 1.0e12) : 0.0;
    beatsPerSample = bpm / 60.0 / sampleRate;
    stepBeats = rateBeats(rate);
    samplesPerStep = stepBeats / beatsPerSample;
    swingThreshold = swing < 0.0 ? 1.0 : swing > 1.0 ? 1.5 : 1.0 + 0.5 * swing;
    swingAmount = swing < 0.0 ? 0.0 : swing > 1.0 ? 0.5 : 0.5 * swing;
}

void Arp::advanceTo(int sample)
{
    const int end = std::min(sample, passSamples);
    for (; passCursor < end; ++passCursor) tick(passCursor);
}

void Arp::endPass()
{
    advanceTo(passSamples);
    freeBeat += passSamples * beatsPerSample;
    samplePos += passSamples;
}

void Arp::message(int status, int data1, int data2)
{
    if (status < 0x80) return;
    if (status < 0xF0 && passChannel != 0 && (status & 0x0F) + 1 != passChannel) return;
    switch (status & 0xF0)
    {
    case 0x90:
        if (data2 > 0)
            keyDown(data1);
        else
            keyUp(data1);
        break;
    case 0x80:
        keyUp(data1);
        break;
    case 0xB0:
        if (data1 == 64)
        {
            if (data2 >= 64)
                pedalDown = true;
            else
                pedal(false);
        }
        else if (data1 == 123 || data1 == 120)
            clearKeys();
        break;
    default:
        break;
    }
}

void Arp::tick(int i)
{
    if (dirty) buildSequence();

    const long long now = samplePos + i;
    if (now >= nextDue) endDueNotes(i, now);

    if (heldCount == 0)
    {
        if (running)
        {
            endAllPending(i);
            tie = false;
            running = false;
        }
        return;
    }

    if (!running)
    {
        running = true;
        stepCounter = 0;
        tie = false;
        lastStep = std::numeric_limits<long long>::min();
        if (!passSync) freeBeat = -i * beatsPerSample; // the free clock reads beat 0 here
    }

    // The step index comes from the beat position at every sample, so tempo changes and host jumps
    // move the pattern at once. Swing splits each pair of steps at the threshold instead of at 1.
    const double beat = i * beatsPerSample + (passSync ? passPpq : freeBeat);
    const double position = beat / stepBeats;
    const double pair = std::floor(position / 2.0);
    const double frac = position - 2.0 * pair;
    const bool second = frac >= swingThreshold;
    const long long clockStep = 2 * static_cast<long long>(pair) + (second ? 1 : 0);
    if (clockStep == lastStep) return;
    lastStep = clockStep;
    if (seqLen == 0) return;

    step(i, clockStep, samplesPerStep * (second ? 1.0 - swingAmount : 1.0 + swingAmount));
}

void Arp::step(int offset, long long clockStep, double stepLength)
{
    // Acid line: {octave shift, accent, slide, rest}.
    static constexpr std::int8_t T[16][4] = {
        {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 0, 0},
        {1, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 0},
        {0, 1, 0, 0}, {0, 0, 0, 1}, {1, 0, 1, 0}, {0, 0, 0, 0},
    };
    // Stabs rhythm: 1 = the chord plays.
    static constexpr std::uint8_t R[16] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0};

    const int n = seqLen;
    const int t = stepCounter;
    const int s = static_cast<int>(clockStep & 15);
    int notes[kMaxSeq];
    int count = 1;
    bool accent = (clockStep & 3) == 0;
    bool slide = false;
    bool rest = false;

    switch (pattern)
    {
    default:
    case 0: // Up
    case 3: // Played: Up over the unsorted sequence
        notes[0] = seq[mod(t, n)];
        break;
    case 1: // Down
        notes[0] = seq[mod(n - 1 - (t % n), n)];
        break;
    case 2: // Up-Dn, without repeating the turning notes
    {
        const int period = n < 2 ? 1 : 2 * n - 2;
        const int r = t % period;
        const int v = r < n ? r : period - r;
        notes[0] = seq[mod(v, n)];
        break;
    }
    case 4: // Random, never the same index twice in a row
    {
        int k = scaleIndex(n, nextUnit(rng));
        if (n >= 2 && k == lastRandom) k = (k + scaleIndex(n - 1, nextUnit(rng)) + 1) % n;
        lastRandom = k;
        notes[0] = seq[mod(k, n)];
        accent = nextUnit(rng) < 0.3f;
        break;
    }
    case 5: // Octave: bass pulse, every second step an octave up
        notes[0] = std::min(seq[mod(t / 2, n)] + ((t & 1) != 0 ? 12 : 0), 127);
        accent = (t & 1) != 0;
        break;
    case 6: // Acid
        rest = T[s][3] != 0;
        notes[0] = std::min(seq[mod(t, n)] + 12 * T[s][0], 127);
        accent = T[s][1] != 0;
        slide = T[s][2] != 0;
        break;
    case 7: // Stabs: the whole chord, the highest note doubled above with more octaves
    {
        rest = R[s] == 0;
        accent = s == 0 || s == 12;
        count = heldCount;
        int top = 0;
        for (int j = 0; j < heldCount; ++j)
        {
            notes[j] = held[j];
            top = std::max(top, notes[j]);
        }
        if (octaves >= 2 && top <= 115) notes[count++] = top + 12;
        if (octaves == 3 && top <= 103) notes[count++] = top + 24;
        break;
    }
    }

    const bool stabs = pattern == 7;
    double gateFactor = std::clamp(gate, 0.0, 1.0) * 0.93 + 0.05;
    if (stabs) gateFactor = std::min(gateFactor, 0.85);
    const bool tieNow = gate >= 0.98 && !stabs;

    if (rest)
    {
        // A rest ends the line; the note index and the slide flag stay as they are.
        endAllPending(offset);
        tie = false;
        return;
    }

    emit(offset, notes, count, accent, slide, tieNow, stepLength * gateFactor);
    tie = tieNow || slide;
    lastSlide = slide;
    ++stepCounter;
}

void Arp::emit(int offset, const int* notes, int count, bool accent, bool slide, bool tieNow, double length)
{
    const long long now = samplePos + offset;
    const bool legato = tieNow || tie;
    const bool takeOver = legato && pendingCount > 0 && !poly;

    // Start only notes that can be tracked and ended: the queue keeps room for the note-off of every
    // note still pending after this step. A legato note that takes over a pending one costs no slot.
    int overlap = 0;
    int start = 0;
    for (; start < count && start < kMaxPending; ++start)
    {
        const int ov = overlap + (takeOver && isPending(notes[start]) ? 1 : 0);
        if (queueCount + pendingCount - ov + 2 * (start + 1) > kMaxEvents) break;
        overlap = ov;
    }
    count = start;

    std::uint8_t kind = 1;
    if (legato)
    {
        if (pendingCount > 0)
        {
            kind = lastSlide ? 3 : 2;
            if (poly)
            {
                // Poly: a repeated note ends before it starts again, so the engine gets a fresh voice.
                int kept = 0;
                for (int j = 0; j < pendingCount; ++j)
                {
                    const Pending p = pending[j];
                    if (contains(notes, count, p.note))
                        push(offset, p.note, 0, 0);
                    else
                        pending[kept++] = p;
                }
                pendingCount = kept;
            }
        }
    }
    else
    {
        endAllPending(offset);
        tie = false;
    }

    const int velocity = accent ? 127 : 1;
    for (int j = 0; j < count; ++j) push(offset, notes[j], velocity, kind);

    // The old notes end after the new ones start, so mono legato can glide; a repeated note is taken
    // over by its new note-on.
    if (legato)
        for (int j = pendingCount - 1; j >= 0; --j)
        {
            const int note = pending[j].note;
            if (!contains(notes, count, note)) push(offset, note, 0, 0);
            removePending(j);
        }

    const bool hold = tieNow || slide;
    const long long len = std::max(static_cast<long long>(length), 1LL);
    const long long offAt = hold ? -1 : now + len;
    for (int j = 0; j < count && pendingCount < kMaxPending; ++j)
    {
        pending[pendingCount++] = {notes[j], offAt};
        if (offAt >= 0) nextDue = std::min(nextDue, offAt);
    }
}

void Arp::push(int offset, int note, int velocity, std::uint8_t kind)
{
    if (queueCount < kMaxEvents) queue[queueCount++] = {offset, note, velocity, kind};
}

void Arp::endDueNotes(int offset, long long now)
{
    long long earliest = std::numeric_limits<long long>::max();
    for (int j = pendingCount - 1; j >= 0; --j)
    {
        const Pending p = pending[j];
        if (p.offAt >= 0 && p.offAt <= now)
        {
            push(offset, p.note, 0, 0);
            removePending(j);
        }
        else if (p.offAt >= 0)
            earliest = std::min(earliest, p.offAt);
    }
    nextDue = earliest;
}

void Arp::endAllPending(int offset)
{
    for (int j = 0; j < pendingCount; ++j) push(offset, pending[j].note, 0, 0);
    pendingCount = 0;
}

void Arp::removePending(int index)
{
    std::copy(pending + index + 1, pending + pendingCount, pending + index);
    --pendingCount;
}

bool Arp::isPending(int note) const
{
    for (int j = 0; j < pendingCount; ++j)
        if (pending[j].note == note) return true;
    return false;
}

} // namespace zarnik_arp
