#pragma once

// Echo at the end of the output chain: a mono sum feeds two lines whose feedback is band-limited
// (6 kHz low-pass, 60 Hz high-pass), soft-limited and cross-coupled from dual echo to ping-pong.
// Time, input gain and levels are smoothed; once off and silent it clears itself and idles.

#include "engine/FastMath.h"
#include "engine/Lanes.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace zarnikp
{

class StereoDelay
{
public:
    struct Settings
    {
        bool on = false;
        double time = 0.375;    // seconds
        double feedback = 0.35; // 0..1
        double stereo = 0.0;    // 0 dual echo .. 1 ping-pong
        double mix = 0.25;      // 0 dry .. 1 wet
        bool fast = false;      // the limit's tanh by a series or 2^x, to the library's accuracy
    };

    void prepare(double newSampleRate);
    // Restarts the filters, the write position and the idle state after a fault, keeping the
    // coefficients and the line: the line holds only soft-limited values, and clearing two seconds
    // of it does not belong inside an audio block.
    void reset() noexcept;
    void process(float* left, float* right, int n, const Settings& settings);
    bool isActive() const noexcept { return active; }

    double getDelaySmooth() const noexcept { return delaySmooth; }
    double getInGain() const noexcept { return inGain; }
    double getDryGain() const noexcept { return dryGain; }
    double getWetGain() const noexcept { return wetGain; }
    std::uint64_t getWriteIndex() const noexcept { return writeIndex; }
    std::size_t lineLength() const noexcept { return lineL.size(); }

private:
    void processIn(float* left, float* right, int n, const Settings& settings);
    void processAvx2(float* left, float* right, int n, const Settings& settings);

    // Soft limit in the feedback path: unity slope at 0, never beyond +-1.5.
    template <bool Fast> static double softLimit(double v) noexcept
    {
        return 1.5 * zarnik::Math<Fast>::tanhPrecise(zarnik::overConstant<Fast>(v, 1.5));
    }

    // An index below twice the line's length, wrapped into it: a compare instead of a division.
    static std::size_t wrapOnce(std::size_t i, std::size_t len) noexcept { return i >= len ? i - len : i; }

    // Four-point Catmull-Rom read at fractional position k + t (k at most the line's length),
    // wrapping around the line.
    static double readCubic(const std::vector<double>& line, std::size_t k, double t) noexcept
    {
        const std::size_t len = line.size();
        double xm, x0, x1, x2;
        if (k >= 1 && k + 2 < len) // the four points in a row: most reads
        {
            const double* p = line.data() + (k - 1);
            xm = p[0];
            x0 = p[1];
            x1 = p[2];
            x2 = p[3];
        }
        else
        {
            xm = line[wrapOnce(k + len - 1, len)];
            x0 = line[wrapOnce(k, len)];
            x1 = line[wrapOnce(k + 1, len)];
            x2 = line[wrapOnce(k + 2, len)];
        }
        const double a3 = 0.5 * (x2 - xm) + 1.5 * (x0 - x1);
        const double a2 = xm - 2.5 * x0 + 2.0 * x1 - 0.5 * x2;
        const double a1 = 0.5 * (x1 - xm);
        return ((a3 * t + a2) * t + a1) * t + x0;
    }

    void clear() noexcept;

    double sampleRate = 48000.0;
    double delaySmooth = 0.0;
    double inGain = 0.0;
    double dryGain = 1.0, wetGain = 0.0;
    double slowCoef = 0.0, fastCoef = 0.0;
    double lpCoef = 0.0, hpCoef = 0.0;
    double lpL = 0.0, lpR = 0.0;
    double hpL = 0.0, hpR = 0.0;
    std::vector<double> lineL, lineR;
    std::uint64_t writeIndex = 0;
    std::uint64_t silentCount = 0;
    bool active = false;
};

} // namespace zarnikp
