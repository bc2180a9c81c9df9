// Reference renders: a fixed phrase through each starting point at 44.1 and 96 kHz, in the exact
// arithmetic (high quality) and the fast one (normal quality). The exact renders must keep every
// output bit. A fast render's hash changes only with a deliberate change to it, and its distance
// from the exact render (largest difference and error energy) must not grow beyond the stored
// ceilings, so a faster form of the same accuracy passes and a less accurate one does not.
//
// A deliberate change updates the table below in the same commit: a failing case prints its row as
// it now renders.

#include "engine/Engine.h"
#include "model/MacroMapping.h"
#include "model/Macros.h"
#include "model/StartingPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace
{

using zarnik::Engine;

constexpr double kLengthSec = 2.0;
constexpr int kBlock = 256;

// Note events in seconds; velocity 0 releases. The mono sounds play overlapping notes (glide and
// legato), a chord, a gap long enough for their releases to end in silence, and a last note struck
// out of that silence; the poly sound holds a chord long enough for its slow attack, adds a note
// and releases them all.
struct Event
{
    double time;
    int note;
    int velocity;
};
constexpr Event kLine[] = {
    {0.0, 48, 100}, {0.25, 55, 80}, {0.5, 48, 0}, {0.6, 60, 120}, {0.6, 64, 90},
    {0.9, 55, 0},   {0.9, 60, 0},   {0.9, 64, 0}, {1.6, 52, 110}, {1.85, 52, 0},
};
constexpr Event kChords[] = {
    {0.0, 48, 90}, {0.0, 55, 90}, {0.0, 60, 90}, {0.0, 64, 90}, {0.7, 67, 110},
    {1.2, 48, 0},  {1.2, 55, 0},  {1.2, 60, 0},  {1.2, 64, 0},  {1.2, 67, 0},
};

// Stored before any optimisation: FNV-1a 64 of the left and right output floats interleaved, and
// the fast render's distance from the exact one over both channels. At 44.1 kHz the two renders are
// the same floats today. At 96 kHz the fast quality also runs the voices without oversampling, so
// that distance is mostly the decimator's delay and response, not the arithmetic's.
struct Reference
{
    const char* start;
    std::span<const Event> phrase;
    double rate;
    std::uint64_t exactHash;
    std::uint64_t fastHash;
    double maxDiff;     // largest |fast - exact|
    double errorEnergy; // sum of (fast - exact)^2
};
const Reference kReferences[] = {
    {"BASS", kLine, 44100.0, 0x803e49ec153f40e9, 0x803e49ec153f40e9, 0.0, 0.0},
    {"BASS", kLine, 96000.0, 0xf6e18ea20915096d, 0x61bc35ceb90107d5, 0.367474, 231.695},
    {"PAD", kChords, 44100.0, 0x5217256a9a15fb37, 0x5217256a9a15fb37, 0.0, 0.0},
    {"PAD", kChords, 96000.0, 0x47bc4d1732577e7e, 0x1129de4e18badc88, 0.100166, 29.9903},
    {"LEAD", kLine, 44100.0, 0xc9b7301cc9cedbe8, 0xc9b7301cc9cedbe8, 0.0, 0.0},
    {"LEAD", kLine, 96000.0, 0x8ced3d2767dacbbd, 0xfb5a5a24d33a9db1, 0.218782, 190.396},
};
// The error ceilings' margin: 1 % for a different rounding, and a few last-bit steps of the float
// output (2^-23 at full scale) where today's fast render equals the exact one.
constexpr double kHeadroom = 1.01;
constexpr double kMaxDiffFloor = 1.0 / 8388608.0;
constexpr double kEnergyFloor = 16.0 * kMaxDiffFloor * kMaxDiffFloor;

// The starting point's macro values as the host parameters carry them: a switch position
// normalised by its number of choices.
std::vector<float> macroValues(const char* name)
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
        return values;
    }
    ADD_FAILURE() << "no starting point " << name;
    return values;
}

struct Stereo
{
    std::vector<float> l, r;
};

// The phrase, each event at its own sample, in host blocks of at most kBlock samples.
Stereo renderPhrase(const char* start, std::span<const Event> phrase, double rate, bool exact)
{
    Engine engine;
    engine.highQuality = exact;
    engine.prepare(rate, kBlock);
    zarnik::applyMacros(engine, macroValues(start));

    const auto n = static_cast<int>(std::lround(kLengthSec * rate));
    Stereo out{std::vector<float>(static_cast<std::size_t>(n)),
               std::vector<float>(static_cast<std::size_t>(n))};
    int pos = 0;
    auto renderTo = [&](int end)
    {
        while (pos < end)
        {
            const int len = std::min(kBlock, end - pos);
            engine.render(out.l.data() + pos, out.r.data() + pos, len);
            pos += len;
        }
    };
    for (const Event& e : phrase)
    {
        renderTo(static_cast<int>(std::lround(e.time * rate)));
        if (e.velocity > 0)
            engine.noteOn(e.note, e.velocity);
        else
            engine.noteOff(e.note);
    }
    renderTo(n);
    return out;
}

std::uint64_t fnv1a(const Stereo& s)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto add = [&h](float x)
    {
        const auto bits = std::bit_cast<std::uint32_t>(x);
        for (int b = 0; b < 32; b += 8)
        {
            h ^= (bits >> b) & 0xffU;
            h *= 0x100000001b3ULL;
        }
    };
    for (std::size_t i = 0; i < s.l.size(); ++i)
    {
        add(s.l[i]);
        add(s.r[i]);
    }
    return h;
}

float peak(const Stereo& s)
{
    float p = 0.0f;
    for (std::size_t i = 0; i < s.l.size(); ++i) p = std::max({p, std::abs(s.l[i]), std::abs(s.r[i])});
    return p;
}

TEST(ReferenceRenders, ExactKeepsEveryBitAndFastStaysAsClose)
{
    ASSERT_EQ(std::size(kReferences), 2 * zarnik::starts().size());
    for (const Reference& ref : kReferences)
    {
        SCOPED_TRACE(std::string(ref.start) + " at " + std::to_string(ref.rate) + " Hz");
        const Stereo exact = renderPhrase(ref.start, ref.phrase, ref.rate, true);
        const Stereo fast = renderPhrase(ref.start, ref.phrase, ref.rate, false);
        ASSERT_GT(peak(exact), 0.01f);
        ASSERT_GT(peak(fast), 0.01f);

        double maxDiff = 0.0, energy = 0.0;
        for (const auto& [a, b] : {std::pair{&fast.l, &exact.l}, std::pair{&fast.r, &exact.r}})
            for (std::size_t i = 0; i < a->size(); ++i)
            {
                const double d = static_cast<double>((*a)[i]) - static_cast<double>((*b)[i]);
                maxDiff = std::max(maxDiff, std::abs(d));
                energy += d * d;
            }

        const std::uint64_t exactHash = fnv1a(exact), fastHash = fnv1a(fast);
        EXPECT_EQ(exactHash, ref.exactHash);
        EXPECT_EQ(fastHash, ref.fastHash);
        const double maxDiffCeiling = std::max(ref.maxDiff * kHeadroom, kMaxDiffFloor);
        const double energyCeiling = std::max(ref.errorEnergy * kHeadroom, kEnergyFloor);
        EXPECT_LE(maxDiff, maxDiffCeiling);
        EXPECT_LE(energy, energyCeiling);
        if (exactHash != ref.exactHash || fastHash != ref.fastHash || maxDiff > maxDiffCeiling ||
            energy > energyCeiling)
            std::printf("    {\"%s\", %s, %.1f, 0x%016llx, 0x%016llx, %.6g, %.6g},\n", ref.start,
                        ref.phrase.data() == kLine ? "kLine" : "kChords", ref.rate,
                        static_cast<unsigned long long>(exactHash), static_cast<unsigned long long>(fastHash),
                        maxDiff, energy);
    }
}

} // namespace
