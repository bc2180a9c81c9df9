#include "engine/Chorus.h"

#include <algorithm>

namespace zarnik
{

void JunoChorus::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    lpCoef = 1.0 - std::exp(-2.0 * 3.141592653589793 * 3000.0 / sampleRate);
    fadeStep = 1.0 / (0.02 * sampleRate);
    // Room for the longest delay (under 6 ms) with margin.
    const auto len = static_cast<std::size_t>(0.02 * sampleRate) + 8;
    lineL.resize(len);
    lineR.resize(len);
    reset();
}

void JunoChorus::reset() noexcept
{
    phase = 0.0;
    curL = curR = 0.0;
    fade = 1.0;
    started = false;
    std::fill(lineL.begin(), lineL.end(), 0.0); // 20 ms: cheap enough for the audio thread
    std::fill(lineR.begin(), lineR.end(), 0.0);
    writeIndex = 0;
}

void JunoChorus::process(float* left, float* right, int n, int requestedMode)
{
    if (lineL.empty()) return;
    const int req = std::clamp(requestedMode, 0, 3);

    if (!started)
    {
        // The first mode after prepare starts at once.
        started = true;
        mode = req;
        fade = 1.0;
    }
    else if (req != mode && (fade >= 1.0 || req == prevMode))
    {
        // Going back to the previous mode mid-fade reverses the fade from where it stands.
        const double newFade = (fade < 1.0 && req == prevMode) ? 1.0 - fade : 0.0;
        fade = newFade;
        prevMode = mode;
        mode = req;
        std::swap(curL, oldL);
        std::swap(curR, oldR);
        if (mode != Off && newFade == 0.0)
        {
            // Start the new mode's filter on its own signal so the fade does not sweep in from 0.
            const auto [sL, sR] = readLines(mode);
            curL = sL;
            curR = sR;
        }
    }
    // Otherwise a third mode arrived mid-fade: it is taken up by a later call.

    const int len = static_cast<int>(lineL.size());
    // The LFO's step for each mode the block can run (the fade may end within it).
    const double stepNow = rateHz(mode) / sampleRate, stepPrev = rateHz(prevMode) / sampleRate;
    for (int i = 0; i < n; ++i)
    {
        const double x = left[i], y = right[i];
        lineL[static_cast<std::size_t>(writeIndex)] = x;
        lineR[static_cast<std::size_t>(writeIndex)] = y;

        const bool fading = fade < 1.0;
        const int active = (mode == Off && fading) ? prevMode : mode;
        if (active != Off)
        {
            phase += active == mode ? stepNow : stepPrev;
            if (phase >= 1.0) phase -= 1.0;

            std::pair<double, double> out{x, y};
            if (mode != Off) out = wet(mode, x, y, curL, curR);
            if (fading)
            {
                std::pair<double, double> from{x, y};
                if (prevMode != Off) from = wet(prevMode, x, y, oldL, oldR);
                fade = std::min(fade + fadeStep, 1.0);
                out = {from.first + (out.first - from.first) * fade,
                       from.second + (out.second - from.second) * fade};
            }
            left[i] = static_cast<float>(out.first);
            right[i] = static_cast<float>(out.second);
        }
        writeIndex = (writeIndex + 1) % len;
    }
    // The wet low-passes decay towards silence; below this they are silence.
    if (std::abs(curL) < 1e-30) curL = 0.0;
    if (std::abs(curR) < 1e-30) curR = 0.0;
}

void JunoChorus::skipSilence(int n) noexcept
{
    if (mode != Off)
    {
        const double step = rateHz(mode) / sampleRate;
        for (int i = 0; i < n; ++i)
        {
            phase += step;
            if (phase >= 1.0) phase -= 1.0;
        }
    }
    writeIndex = static_cast<int>((static_cast<long>(writeIndex) + n) % static_cast<long>(lineL.size()));
}

} // namespace zarnik
