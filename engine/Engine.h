#pragma once

// The synthesizer as the processor sees it: eight voices, the 88 engine parameters, the voice
// modes (mono, unison, poly), note routing with poly allocation and stealing, the sustain pedal,
// and the block renderer with its output chain (DC blocker, chorus, echo, limiter).

#include "engine/Chorus.h"
#include "engine/StereoDelay.h"
#include "engine/Voice.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zarnik
{

class Engine
{
public:
    static constexpr int kNumVoices = 8;

    struct VoiceSlot
    {
        int note = -1;
        std::uint64_t onStamp = 0;
        std::uint64_t offStamp = 0;
        bool active = false;
        int silentSamples = 0;
    };

    Engine();

    void prepare(double sampleRate, int blockSize);
    void set(int index, double value);
    static int indexOf(const std::string& id);
    void applyToVoices(int index);
    void resetToDefaults();
    int polyCount() const;
    int unisonCount() const;

    void noteOn(int note, int velocity);
    void noteOff(int note);
    void sustain(bool down);
    void pitchBend(int value);
    void aftertouch(int value);
    void allNotesOff();
    void allVoicesOff();
    void setTempo(double bpm);
    void render(float* left, float* right, int numSamples);

    void modeCheck();
    void polyOn(int note, int velocity);
    void polyOff(int note);
    void dcBlock(float* left, float* right, int n);
    void limit(float* left, float* right, int n);

    // Read access for the processor, the renderer and tests.
    double value(int index) const;
    double valueOf(const std::string& id) const { return value(indexOf(id)); }
    bool prepared() const noexcept { return voices[0] != nullptr; }
    Voice* voice(int k) noexcept { return voices[static_cast<std::size_t>(k)].get(); }
    const VoiceSlot& slot(int k) const noexcept { return slots[static_cast<std::size_t>(k)]; }
    int scratchLength() const noexcept { return static_cast<int>(scratchL[0].size()); }
    double tempoBpm() const noexcept { return tempo; }
    double gainLeft(int k) const noexcept { return gainL[static_cast<std::size_t>(k)]; }
    double gainRight(int k) const noexcept { return gainR[static_cast<std::size_t>(k)]; }

    bool highQuality = false;
    // Zeros into an output chain at rest skip its stages (the output is the same; false runs every
    // stage anyway, for comparison).
    bool chainRests = true;
    bool chainRested() const noexcept { return lastChainRested; }

private:
    std::vector<double> values;
    std::array<std::unique_ptr<Voice>, kNumVoices> voices;
    std::array<VoiceSlot, kNumVoices> slots;
    std::array<bool, 128> held{};
    std::array<bool, 128> sustained{};
    bool pedal = false;
    // One buffer pair per voice of a render group.
    std::array<std::vector<float>, Voice::kMaxGroup> scratchL, scratchR;

    // Output chain.
    double dcA = 0.0;
    double dcX1L = 0.0, dcY1L = 0.0, dcX1R = 0.0, dcY1R = 0.0;
    double limEnv = 0.0;
    double limRelease = 0.0;
    JunoChorus chorus;
    zarnikp::StereoDelay delay;

    std::uint64_t stamp = 0;
    bool lastPoly = false;
    int lastPolyCount = 0;
    int lastUnison = 1;
    std::array<double, kNumVoices> gainL{};
    std::array<double, kNumVoices> gainR{};
    double gainCoef = 0.0;
    bool gainsPrimed = false;
    double sampleRate = 48000.0;
    double tempo = 120.0;
    int osSilentSamples = 0;
    int monoSilentSamples = 0; // how long the idle mono or unison voices have been silent
    long chainZeroSamples = 0; // how long the output chain has been fed exact zeros
    bool lastChainRested = false;

    std::uint64_t nextStamp() { return ++stamp; }
    double v(int index) const; // value at a looked-up position; -1 or out of range reads 0
    void renderSubBlock(float* left, float* right, int len);
    static float clip(float x, bool& nonFinite);
    void resetOutputChain();
};

// The final clip to [-4, 4]. A sample that is not finite never reaches the host: it becomes silence
// and the chain's recursive states start again. Inline: it runs for every sample of both channels.
inline float Engine::clip(float x, bool& nonFinite)
{
    if (std::abs(x) <= 4.0f) return x;
    if (x > 4.0f) return 4.0f;
    if (x < -4.0f) return -4.0f;
    nonFinite = true;
    return 0.0f;
}

} // namespace zarnik
