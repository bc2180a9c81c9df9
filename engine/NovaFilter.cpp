/*
 * Sets the filter's rate-dependent constants and clears its state and caches. setRate picks the
 * internal rate, the cutoff ceiling and the output low-pass coefficients; reset zeroes the filter,
 * biquad and band-pass history; clearMemos empties every memo so each value is computed again.
 */
#include "engine/NovaFilter.h"

namespace zarnik
{

void NovaFilter::setRate(double sampleRate, int oversampling)
{
    // Any oversampling value other than 1 runs at twice the host rate.
    overs = oversampling == 1 ? 1 : 2;
    innerRateHz = sampleRate * overs;
    perInnerRateHz = 1.0 / innerRateHz;
    // Example: a 48 kHz host at 2x gives min(16750, 43200) = 16750 Hz.
    fcMaxHz = std::min(16750.0 * std::pow(sampleRate / 48000.0, 0.16), 0.45 * innerRateHz);
    log2FcMax = std::log2(fcMaxHz);

    // Butterworth low-pass with its corner at 0.390625 of the host rate whatever the oversampling.
    const double w = 2.454369260617026 * sampleRate / innerRateHz;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / 1.41421356;
    const double a0 = 1.0 + alpha;
    bq.b0 = (1.0 - cw) / 2.0 / a0;
    bq.b1 = (1.0 - cw) / a0;
    bq.b2 = bq.b0;
    bq.a1 = -2.0 * cw / a0;
    bq.a2 = (1.0 - alpha) / a0;

    // The memoised tangents were taken at the old internal rate; keeping them would give wrong
    // integrator gains.
    tanMemo.clear();
}

void NovaFilter::reset() noexcept
{
    s1 = s2 = 0.0;
    bqX1 = bqX2 = bqY1 = bqY2 = 0.0;
    bpHist1 = bpHist2 = 0.0;
}

void NovaFilter::clearMemos() noexcept
{
    depthMemo.clear();
    env4Memo.clear();
    noteMemo.clear();
    baseMemo.clear();
    trackMemo.clear();
    velMemo.clear();
    atMemo.clear();
    shiftMemo.clear();
    resMemo.clear();
    resPowMemo.clear();
    tanMemo.clear();
    velModeMemo.clear();
}

} // namespace zarnik
