#include "engine/StereoDelay.h"

#include <algorithm>
#include <type_traits>

namespace zarnikp
{

void StereoDelay::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    slowCoef = 1.0 - std::exp(-1.0 / (0.06 * sampleRate));
    fastCoef = 1.0 - std::exp(-1.0 / (0.01 * sampleRate));
    lpCoef = 1.0 - std::exp(-2.0 * 3.141592653589793 * 6000.0 / sampleRate);
    hpCoef = 1.0 - std::exp(-2.0 * 3.141592653589793 * 60.0 / sampleRate);
    // A little over two seconds, the longest time plus the interpolator's reach.
    const auto len = static_cast<std::size_t>(2.0 * sampleRate) + 8;
    lineL.assign(len, 0.0);
    lineR.assign(len, 0.0);
    lpL = lpR = hpL = hpR = 0.0;
    writeIndex = 0;
    silentCount = 0;
    active = false;
    // The smoothed values are set when the delay next becomes active.
}

void StereoDelay::reset() noexcept
{
    writeIndex = 0;
    silentCount = 0;
    active = false;
    lpL = lpR = hpL = hpR = 0.0;
}

void StereoDelay::clear() noexcept
{
    std::fill(lineL.begin(), lineL.end(), 0.0);
    std::fill(lineR.begin(), lineR.end(), 0.0);
    writeIndex = 0;
    active = false;
    lpL = lpR = hpL = hpR = 0.0;
}

void StereoDelay::process(float* left, float* right, int n, const Settings& settings)
{
    if (zarnik::lanes::avxEncoded())
        processAvx2(left, right, n, settings);
    else
        processIn(left, right, n, settings);
}

// The same in the AVX encoding, for processors with AVX2.
ZARNIK_AVX_ENCODED void StereoDelay::processAvx2(float* left, float* right, int n, const Settings& settings)
{
    processIn(left, right, n, settings);
}

inline void StereoDelay::processIn(float* left, float* right, int n, const Settings& settings)
{
    if (!active && !settings.on) return;
    // Unprepared: no line to run on, pass the signal through.
    if (lineL.empty()) return;

    const std::size_t len = lineL.size();
    const double lenD = static_cast<double>(len);
    const double timeSamples = settings.time * sampleRate;
    // Below one sample, or not a number: one sample.
    const double delayTarget = !(timeSamples >= 1.0) ? 1.0 : std::min(timeSamples, lenD - 4.0);
    const double inTarget = settings.on ? 1.0 : 0.0;
    const double dryTarget = settings.on ? std::min(2.0 * (1.0 - settings.mix), 1.0) : 1.0;
    const double wetTarget = std::min(2.0 * settings.mix, 1.0);
    const double g = settings.feedback < 0.0 ? 0.0 : std::min(settings.feedback, 1.0) * 1.02;
    const double q = std::clamp(settings.stereo, 0.0, 1.0);

    if (!active)
    {
        // Start at the target time with no glide, fading the input in.
        active = true;
        delaySmooth = delayTarget;
        inGain = 0.0;
        dryGain = 1.0;
        wetGain = wetTarget;
        silentCount = 0;
    }

    // The loop in the arithmetic of the block's quality, chosen once.
    auto run = [&](auto fastTag)
    {
        constexpr bool Fast = decltype(fastTag)::value;
        for (int i = 0; i < n; ++i)
        {
            const float xL = left[i], xR = right[i];
            delaySmooth += (delayTarget - delaySmooth) * slowCoef;
            inGain += (inTarget - inGain) * slowCoef;
            dryGain += (dryTarget - dryGain) * fastCoef;
            wetGain += (wetTarget - wetGain) * fastCoef;

            double p = static_cast<double>(writeIndex) - delaySmooth;
            while (p < 0.0) p += lenD;
            const auto k = static_cast<std::size_t>(p); // at most len: p may round up to lenD
            const double t = p - static_cast<double>(k);
            const double dL = readCubic(lineL, k, t);
            const double dR = readCubic(lineR, k, t);

            lpL += (dL - lpL) * lpCoef;
            lpR += (dR - lpR) * lpCoef;
            hpL += (lpL - hpL) * hpCoef;
            hpR += (lpR - hpR) * hpCoef;
            if (std::abs(lpL) + std::abs(lpR) + std::abs(hpL) + std::abs(hpR) < 1e-20)
                lpL = lpR = hpL = hpR = 0.0;
            const double fL = lpL - hpL;
            const double fR = lpR - hpR;

            const double s = static_cast<double>(xL + xR) * 0.5 * inGain;
            lineL[writeIndex] = softLimit<Fast>(g * ((1.0 - q) * fL + q * fR) + s);
            lineR[writeIndex] = softLimit<Fast>(g * ((1.0 - q) * fR + q * fL) + (1.0 - q) * s);
            writeIndex = wrapOnce(writeIndex + 1, len);

            left[i] = static_cast<float>(xL * dryGain + dL * wetGain);
            right[i] = static_cast<float>(xR * dryGain + dR * wetGain);

            // Off and faded: once the tail has stayed silent for a line length, clear and idle.
            if (!settings.on && inGain < 1e-9 && std::abs(dryGain - 1.0) < 1e-9)
            {
                silentCount = std::abs(dL) + std::abs(dR) < 1e-7 ? silentCount + 1 : 0;
                if (silentCount > len)
                {
                    clear();
                    return;
                }
            }
        }
    };
    if (settings.fast)
        run(std::true_type{});
    else
        run(std::false_type{});
}

} // namespace zarnikp
