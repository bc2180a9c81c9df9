// Block rendering: voices in sub-blocks, unison tuning and panning, smoothed voice gains, the quiet
// switch of the oversampling factor, and the output chain (DC blocker, chorus, echo, limiter, clip).

#include "engine/Engine.h"
#include "engine/EngineParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zarnik
{

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kCeiling = 0.8912509381337456; // -1 dBFS
// Recursive states below this are flushed to exact zero, so a stage fed zeros reaches rest in
// finite time and the rest checks can hold.
constexpr double kDenormal = 1e-30;
// A peak under 1e-6, that is -120 dBFS, counts as silence.
constexpr double kVoiceSilence = 1e-6;

// The largest absolute sample; 0 when n is 0 or less.
float peakOf(const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i) p = std::max(p, std::abs(x[i]));
    return p;
}
} // namespace

void Engine::render(float* left, float* right, int numSamples)
{
    // Before prepare there are no voices, so the output is zeroed.
    if (!prepared())
    {
        if (numSamples > 0)
        {
            std::fill(left, left + numSamples, 0.0f);
            std::fill(right, right + numSamples, 0.0f);
        }
        return;
    }
    // Host blocks longer than the scratch buffers are cut into pieces: with 512-sample buffers, a
    // 1200-sample call renders 512, 512 and 176.
    for (int pos = 0; pos < numSamples;)
    {
        const int len = std::min(numSamples - pos, scratchLength());
        renderSubBlock(left + pos, right + pos, len);
        pos += len;
    }
}

void Engine::renderSubBlock(float* left, float* right, int len)
{
    // The fast flag and the desired oversampling follow highQuality each sub-block; the
    // oversampling itself changes only later, in silence.
    for (auto& voice : voices) voice->setFast(!highQuality);
    const int desired = (highQuality || sampleRate < 88200.0) ? 2 : 1;
    const int current = voices[0]->oversampling;
    // modeCheck runs here so that a mode or voice-count change made through a parameter takes
    // effect without waiting for a note.
    modeCheck();

    // Target gains.
    std::array<double, kNumVoices> tL{}, tR{};
    int unison = 1;
    if (lastPoly)
    {
        for (int k = 0; k < kNumVoices; ++k)
            if (slots[static_cast<std::size_t>(k)].active)
                tL[static_cast<std::size_t>(k)] = tR[static_cast<std::size_t>(k)] = 1.0;
    }
    else
    {
        unison = unisonCount();
        if (unison >= 2)
        {
            // Unison detune works through each voice's tune slot: tune spans a 430..450 Hz
            // reference, each voice's reference shifts by up to ±width/2 cents and is converted
            // back to a tune value, clamped to 0..1. With 3 voices and detune 0.3, width is 15
            // cents and the offsets are -7.5, 0 and +7.5 cents.
            const double base = 430.0 + 20.0 * v(index::tune);
            const double spread = v(index::uni_spread);
            const double width = 50.0 * static_cast<double>(static_cast<float>(v(index::uni_detune)));
            const double norm = std::sqrt(2.0 / unison);
            for (int i = 0; i < unison; ++i)
            {
                const double f = static_cast<double>(i) / (unison - 1) - 0.5;
                const double t = (std::exp2(width * f / 1200.0) * base - 430.0) / 20.0;
                voices[static_cast<std::size_t>(i)]->setParam(slot::tune, std::clamp(t, 0.0, 1.0));
                // Equal-power pan: theta runs from (1-spread)π/4 to (1+spread)π/4 across the
                // voices, scaled by norm = sqrt(2/N). With 2 voices and spread 0.6, theta is 0.1π
                // and 0.4π, giving left/right gains 0.95/0.31 and 0.31/0.95.
                const double theta = (2.0 * f * spread + 1.0) * kPi / 4.0;
                tL[static_cast<std::size_t>(i)] = std::cos(theta) * norm;
                tR[static_cast<std::size_t>(i)] = std::sin(theta) * norm;
            }
        }
        else
            tL[0] = tR[0] = 1.0;
    }
    if (unison == 1 && lastUnison >= 2)
        for (auto& voice : voices) voice->setParam(slot::tune, v(index::tune)); // undo the unison detune
    lastUnison = unison;

    // On the first block after prepare, gains start at their targets instead of fading in from
    // zero.
    if (!gainsPrimed)
    {
        gainsPrimed = true;
        gainL = tL;
        gainR = tR;
    }

    // In mono, a voice that gets a target while its gain is zero (unison grew) is given joinFrom
    // with voice 0 before it is first mixed.
    if (!lastPoly)
        for (int k = 1; k < kNumVoices; ++k)
        {
            const auto i = static_cast<std::size_t>(k);
            if ((tL[i] != 0.0 || tR[i] != 0.0) && gainL[i] == 0.0 && gainR[i] == 0.0)
                voices[i]->joinFrom(*voices[0]);
        }

    // A single mono voice at unit gain, with every other gain at zero, renders straight into the
    // output, skipping the scratch buffers and the mix.
    bool monoShortcut = !lastPoly && unison == 1 && gainL[0] == 1.0 && gainR[0] == 1.0;
    for (std::size_t k = 1; monoShortcut && k < kNumVoices; ++k)
        if (gainL[k] != 0.0 || gainR[k] != 0.0) monoShortcut = false;

    // The voices this block renders: those with a gain or a gain target.
    std::array<int, kNumVoices> list{};
    int count = 0;
    // A voice fading out stays listed until its gain snaps to exactly zero.
    for (int k = 0; k < kNumVoices; ++k)
    {
        const auto i = static_cast<std::size_t>(k);
        if (tL[i] != 0.0 || tR[i] != 0.0 || gainL[i] != 0.0 || gainR[i] != 0.0)
            list[static_cast<std::size_t>(count++)] = k;
    }

    // Mono and unison voices sleep as released poly voices stop: with no key down, every envelope
    // closed and a quarter second of silence. Their state waits as it stood for their next note.
    bool idle = !lastPoly;
    // Poly is never idle; in mono, every listed voice must report idle.
    for (int li = 0; idle && li < count; ++li)
        idle = voices[static_cast<std::size_t>(list[static_cast<std::size_t>(li)])]->idle();
    if (!idle) monoSilentSamples = 0;
    // Asleep means more than 0.25 s of counted silence, 12000 samples at 48 kHz; nothing is
    // rendered and the output is zeroed.
    const bool asleep = idle && monoSilentSamples > static_cast<int>(0.25 * sampleRate);
    bool silent = idle;
    // zeroInput marks the blocks where the chain surely receives exact zeros: asleep, or poly with
    // nothing listed.
    const bool zeroInput = asleep || (lastPoly && count == 0);

    if (asleep)
    {
        std::fill(left, left + len, 0.0f);
        std::fill(right, right + len, 0.0f);
    }
    else if (monoShortcut)
    {
        voices[0]->process(left, right, len);
        silent = silent && peakOf(left, len) < kVoiceSilence;
    }
    else
    {
        std::fill(left, left + len, 0.0f);
        std::fill(right, right + len, 0.0f);
        // Voices render in groups of up to eight with the same arithmetic and oversampling, then
        // mix one by one in list order.
        int groupStart = 0, groupSize = 0;
        for (int li = 0; li < count; ++li)
        {
            const auto k = static_cast<std::size_t>(list[static_cast<std::size_t>(li)]);
            // A new group starts at the first list entry the previous group did not cover, with
            // member j rendering into scratch pair j. With list 0, 1, 2 and voice 2 at another
            // oversampling, entries 0 and 1 render together at the first entry and entry 2 renders
            // alone at the third.
            if (li == groupStart + groupSize)
            {
                groupStart = li;
                std::array<Voice*, Voice::kMaxGroup> group{};
                std::array<float*, Voice::kMaxGroup> groupL{}, groupR{};
                group[0] = voices[k].get();
                groupSize = 1;
                while (groupSize < Voice::kMaxGroup && li + groupSize < count)
                {
                    Voice* next =
                        voices[static_cast<std::size_t>(list[static_cast<std::size_t>(li + groupSize)])]
                            .get();
                    if (next->fast != group[0]->fast || next->oversampling != group[0]->oversampling) break;
                    group[static_cast<std::size_t>(groupSize++)] = next;
                }
                for (int j = 0; j < groupSize; ++j)
                {
                    groupL[static_cast<std::size_t>(j)] = scratchL[static_cast<std::size_t>(j)].data();
                    groupR[static_cast<std::size_t>(j)] = scratchR[static_cast<std::size_t>(j)].data();
                }
                Voice::processGroup(group.data(), groupSize, groupL.data(), groupR.data(), len);
            }
            // Each entry reads the scratch pair of its place within its group.
            const auto inGroup = static_cast<std::size_t>(li - groupStart);
            const float* oL = scratchL[inGroup].data();
            const float* oR = scratchR[inGroup].data();

            // Mixing.
            double gl = gainL[k], gr = gainR[k];
            const double tl = tL[k], tr = tR[k];
            // At target, poly voices (gain 1) add unscaled, and mono voices are scaled by the
            // fixed gain.
            if (gl == tl && gr == tr)
            {
                if (lastPoly)
                    for (int j = 0; j < len; ++j)
                    {
                        left[j] += oL[j];
                        right[j] += oR[j];
                    }
                else
                    for (int j = 0; j < len; ++j)
                    {
                        left[j] += static_cast<float>(oL[j] * tl);
                        right[j] += static_cast<float>(oR[j] * tr);
                    }
            }
            else
            {
                // Otherwise each gain moves a gainCoef fraction toward its target every sample,
                // about 63% of the way in 10 ms.
                for (int j = 0; j < len; ++j)
                {
                    gl += (tl - gl) * gainCoef;
                    gr += (tr - gr) * gainCoef;
                    left[j] += static_cast<float>(oL[j] * gl);
                    right[j] += static_cast<float>(oR[j] * gr);
                }
                // The snap within 0.0001 lets a gain reach its target exactly, which puts it on
                // the fixed path and lets a zero target drop the voice from the list.
                if (std::abs(tl - gl) < 0.0001 && std::abs(tr - gr) < 0.0001)
                {
                    gl = tl;
                    gr = tr;
                }
                gainL[k] = gl;
                gainR[k] = gr;
            }

            // Silence is judged on the left channel of each rendered voice.
            if (silent) silent = peakOf(oL, len) < kVoiceSilence;

            // A released poly voice stops being rendered after a quarter second of silence.
            auto& s = slots[k];
            if (lastPoly && s.note == -1)
            {
                if (peakOf(oL, len) < kVoiceSilence)
                    s.silentSamples += len;
                else
                    s.silentSamples = 0;
                if (s.silentSamples > static_cast<int>(0.25 * sampleRate)) s.active = false;
            }
        }
    }

    // The idle-silence count grows only while every rendered voice stayed below -120 dBFS, and it
    // is left as it stands while asleep.
    if (!asleep) monoSilentSamples = silent ? monoSilentSamples + len : 0;

    // The oversampling factor changes only after 20 ms of silence with no key down.
    if (current == desired)
        osSilentSamples = 0;
    else
    {
        // Busy means the pedal is down, a key is held or sustained, or the output is above
        // silence. After 20 ms without being busy, 960 samples at 48 kHz, every voice switches to
        // the desired factor.
        bool busy = pedal || std::max(peakOf(left, len), peakOf(right, len)) >= kVoiceSilence;
        for (int n = 0; n < 128 && !busy; ++n)
            busy = held[static_cast<std::size_t>(n)] || sustained[static_cast<std::size_t>(n)];
        osSilentSamples = busy ? 0 : osSilentSamples + len;
        if (osSilentSamples >= static_cast<int>(0.02 * sampleRate))
        {
            for (auto& voice : voices) voice->setOversampling(desired);
            osSilentSamples = 0;
        }
    }

    // Chorus choice to mode: 1/3 gives 1 (I), 2/3 gives 2 (II) and 1 gives 3 (I+II).
    const int chorusMode = static_cast<int>(std::clamp(std::lround(3.0 * v(index::chorus)), 0L, 3L));
    zarnikp::StereoDelay::Settings settings;
    settings.on = v(index::dly_on) >= 0.5;

    // Zeros into a chain at rest come out as zeros: the blocker, the chorus filters and the echo hold
    // nothing, the chorus line has been clear for its whole length, and the limiter's envelope is
    // at or below the ceiling, where its value is never heard again (a louder peak replaces it).
    // Only the chorus's phase and write position move.
    // The count is of zeros out of the blocker, which is what the chorus line holds.
    const bool blockerRests = dcX1L == 0.0 && dcY1L == 0.0 && dcX1R == 0.0 && dcY1R == 0.0;
    // The chorus checks the zeros fed before this block. The count is capped at 2^30, so it cannot
    // overflow a 32-bit long.
    const long zerosBefore = chainZeroSamples;
    chainZeroSamples = zeroInput && blockerRests ? std::min(chainZeroSamples + len, 1L << 30) : 0;
    lastChainRested = chainRests && zeroInput && blockerRests && !settings.on && !delay.isActive() &&
                      limEnv <= kCeiling && chorus.restsOnSilence(chorusMode, zerosBefore);
    // The buffers already hold zeros from the branches above; the flushes make the rest state
    // exact for the next block's check.
    if (lastChainRested)
    {
        chorus.skipSilence(len);
        dcX1L = dcY1L = dcX1R = dcY1R = 0.0;
        limEnv = 0.0;
        return;
    }

    dcBlock(left, right, len);
    chorus.process(left, right, len, chorusMode);

    const double timeKnob = static_cast<double>(static_cast<float>(v(index::dly_time)));
    // The delay time knob is exponential: 19.085536923187668 equals e^3 − 1, so 0 gives 2 ms, 1
    // gives 2000 ms and the default 0.40486956 gives about 250 ms. The result is in seconds.
    settings.time = (2.0 + 1998.0 * (std::exp(3.0 * timeKnob) - 1.0) / 19.085536923187668) * 0.001;
    settings.feedback = v(index::dly_fb);
    settings.stereo = v(index::dly_stereo);
    settings.mix = v(index::dly_mix);
    settings.fast = !highQuality;
    delay.process(left, right, len, settings);

    limit(left, right, len);
    // After the limiter, the clip mainly catches non-finite samples; any it finds restart the
    // chain's recursive states, so a NaN does not keep circulating in the blocker, the chorus line
    // or the echo.
    bool nonFinite = false;
    for (int j = 0; j < len; ++j)
    {
        left[j] = clip(left[j], nonFinite);
        right[j] = clip(right[j], nonFinite);
    }
    if (nonFinite) resetOutputChain();
}

void Engine::resetOutputChain()
{
    dcX1L = dcY1L = dcX1R = dcY1R = 0.0;
    limEnv = 0.0;
    chorus.reset();
    delay.reset();
}

void Engine::dcBlock(float* left, float* right, int n)
{
    // A first-order DC blocker, y = x − x1 + dcA·y1, per channel, with state kept across blocks.
    // After one zero sample x1 is exactly 0, and y1 decays until the flush zeros it, which is what
    // blockerRests waits for.
    auto run = [this, n](float* x, double& x1, double& y1)
    {
        for (int i = 0; i < n; ++i)
        {
            const double in = x[i];
            const double y = dcA * y1 + (in - x1);
            x[i] = static_cast<float>(y);
            x1 = in;
            y1 = y;
        }
        if (std::abs(y1) < kDenormal) y1 = 0.0;
    };
    run(left, dcX1L, dcY1L);
    run(right, dcX1R, dcY1R);
}

void Engine::limit(float* left, float* right, int n)
{
    // A peak envelope with instant attack and 150 ms release; while it is above the ceiling, the
    // sample pair is scaled by ceiling/envelope. A 1.2 peak gives a gain of 0.743 and lands at
    // 0.891, and both channels share the one gain.
    for (int i = 0; i < n; ++i)
    {
        const double p =
            std::max(std::abs(static_cast<double>(left[i])), std::abs(static_cast<double>(right[i])));
        limEnv = std::max(limEnv * limRelease, p);
        if (limEnv > kCeiling)
        {
            const double g = kCeiling / limEnv;
            left[i] = static_cast<float>(left[i] * g);
            right[i] = static_cast<float>(right[i] * g);
        }
    }
    if (limEnv < kDenormal) limEnv = 0.0;
}

} // namespace zarnik
