#pragma once

// Stereo chorus of the output chain: modes I and II delay the two channels in opposite directions
// with a slow triangle LFO, mode I+II is a fast sine vibrato with the same delay on both sides.
// Mode changes crossfade over 20 ms.

#include <cmath>
#include <utility>
#include <vector>

namespace zarnik
{

class JunoChorus
{
public:
    enum Mode : int
    {
        Off = 0,
        I = 1,
        II = 2,
        I_II = 3
    };

    void prepare(double newSampleRate);

    // Starts the modulation, the filters, the mode fade and the line from silence again, keeping the
    // coefficients (a restart after a fault; prepare does the same and recomputes them).
    void reset() noexcept;

    // In place; the mode is clamped to 0..3.
    void process(float* left, float* right, int n, int requestedMode);

    // True when a block of silence in `requestedMode` would leave the output at zero: the mode is
    // settled, the wet filters are at rest and the line has held nothing but zeros for its length
    // (`zeroSamples`, counted by the caller).
    bool restsOnSilence(int requestedMode, long zeroSamples) const noexcept
    {
        return started && mode == requestedMode && fade >= 1.0 && curL == 0.0 && curR == 0.0 &&
               zeroSamples >= static_cast<long>(lineL.size()) && !lineL.empty();
    }

    // A block of silence when restsOnSilence holds: the output stays zero, the line stays clear, and
    // only the modulation phase and the write position move, as they would in process.
    void skipSilence(int n) noexcept;

    // One output pair of `wetMode` (1..3) from the line contents at the current phase; advances the
    // caller's pair of low-pass states.
    std::pair<double, double> wet(int wetMode, double dryL, double dryR, double& stateL,
                                  double& stateR) const noexcept
    {
        const auto [sL, sR] = readLines(wetMode);
        stateL = stateL + (sL - stateL) * lpCoef;
        stateR = stateR + (sR - stateR) * lpCoef;
        return {0.707 * dryL + 0.707 * stateL, 0.707 * stateR + 0.707 * dryR};
    }

    // LFO rate in Hz of a mode (1..3).
    static double rateHz(int m) noexcept { return m == I ? 0.409 : (m == II ? 0.745 : 8.02); }

    double getPhase() const noexcept { return phase; }
    double getFade() const noexcept { return fade; }
    double getFadeStep() const noexcept { return fadeStep; }
    double getLpCoef() const noexcept { return lpCoef; }
    int getMode() const noexcept { return mode; }
    int getPrevMode() const noexcept { return prevMode; }
    int lineLength() const noexcept { return static_cast<int>(lineL.size()); }

private:
    // Left and right delays in ms of a mode at the current phase.
    std::pair<double, double> delaysMs(int m) const noexcept
    {
        if (m == I_II)
        {
            const double d = 3.44 + 0.2285 * std::sin(2.0 * 3.141592653589793 * phase);
            return {d, d};
        }
        const double t = 4.0 * std::abs(phase - 0.5) - 1.0; // triangle: 1 at 0, -1 at 0.5
        if (m == I) return {3.29 + 2.16 * t, 3.56 - 2.16 * t};
        return {3.38 + 2.16 * t, 3.5 - 2.16 * t};
    }

    static double readLine(const std::vector<double>& line, int writePos, double delaySamples) noexcept
    {
        const int len = static_cast<int>(line.size());
        double position = writePos - delaySamples;
        while (position < 0.0) position += len;
        const int i = static_cast<int>(position);
        const double f = position - i;
        return line[static_cast<std::size_t>(i % len)] * (1.0 - f) +
               f * line[static_cast<std::size_t>((i + 1) % len)];
    }

    // Linear-interpolated line outputs at the mode's delays, before the low-pass.
    std::pair<double, double> readLines(int m) const noexcept
    {
        const auto [dL, dR] = delaysMs(m);
        return {readLine(lineL, writeIndex, 0.001 * dL * sampleRate),
                readLine(lineR, writeIndex, 0.001 * dR * sampleRate)};
    }

    double sampleRate = 48000.0;
    double phase = 0.0;
    double curL = 0.0, curR = 0.0;
    double lpCoef = 0.0;
    double oldL = 0.0, oldR = 0.0;
    double fade = 1.0;
    double fadeStep = 0.0;
    int mode = Off, prevMode = Off;
    bool started = false;
    std::vector<double> lineL, lineR;
    int writeIndex = 0;
};

} // namespace zarnik
