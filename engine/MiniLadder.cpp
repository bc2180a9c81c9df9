#include "engine/MiniLadder.h"

#include "engine/FastMath.h"
#include "engine/Lookup.h"

#include <algorithm>
#include <cstddef>

namespace zarnik
{

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kCentsScale = 1.0006933874625807;     // 2^(1.2/1200): +1.2 cents
constexpr double kLog2CentsScale = 0.001;              // its log2
constexpr double kLog2TenOver20 = 0.16609640474436813; // 10^(-y/20) = 2^(-y * this)
constexpr double kHfGainTop = 0.8649679187756932;      // 10^(-1.26/20), the drop above 20569 Hz

// The cutoff map's last breakpoint of its zero stretch: below it the map gives exactly 0.
constexpr double kFcMapZeroEnd = []
{
    const auto& y = mini_ladder::fcMap::Y;
    std::size_t i = 0;
    while (i + 1 < y.size() && y[i + 1] == 0.0) ++i;
    return mini_ladder::fcMap::X[i];
}();

// A cutoff correction table (column-major, 20 rows) read at one resonance: each column's value
// between its rows `row` and `row + 1`. The cutoff then interpolates between two columns.
void atRow(const std::array<double, 200>& t, int row, double rowFrac, std::array<double, 10>& out) noexcept
{
    for (std::size_t col = 0; col < out.size(); ++col)
    {
        const std::size_t i0 =
            col * static_cast<std::size_t>(mini_ladder::kFc16Rows) + static_cast<std::size_t>(row);
        out[col] = t[i0] + (t[i0 + 1] - t[i0]) * rowFrac;
    }
}

double acrossColumns(const std::array<double, 10>& atRes, int col, double colFrac) noexcept
{
    const double a = atRes[static_cast<std::size_t>(col)];
    const double b = atRes[static_cast<std::size_t>(col) + 1];
    return a + (b - a) * colFrac;
}
} // namespace

double MiniLadder::kOfRes(double r) noexcept
{
    return lookupLinear(r, mini_ladder::kOfRes::X, mini_ladder::kOfRes::Y);
}

double MiniLadder::fcResC(double r) noexcept
{
    return lookupLinear(r, mini_ladder::fcResC::X, mini_ladder::fcResC::Y);
}

double MiniLadder::seedGainDb(double log2Fc) noexcept
{
    return lookupLinear(log2Fc, mini_ladder::seedGainDb::X, mini_ladder::seedGainDb::Y);
}

double MiniLadder::startImpulse(double fcHz) noexcept
{
    return 5e-8 * std::pow(10.0, seedGainDb(std::log2(fcHz > 1.0 ? fcHz : 1.0)) / 20.0);
}

void MiniLadder::reset() noexcept
{
    s1 = s2 = s3 = s4 = 0.0;
    q1 = q2 = q3 = q4 = qFb = 1.0;
    seedPending = true;
    countdown = 0;
    running = false;
}

template <bool Fast>
[[gnu::always_inline]] inline MiniLadder::Coeffs MiniLadder::coeffsInline(double fc, double res, double rate,
                                                                          double log2Fc)
{
    using M = Math<Fast>;
    if (rate != rateFor)
    {
        rateFor = rate;
        invRate = 1.0 / rate;
        fcCap = std::min(0.47 * rate, 20600.0);
        zGuard = M::tan(kPi * 0.01 / rate);
        warpCap = 0.49 * rate;
        w96 = std::clamp(M::log2(rate * 0.5 / 48000.0), 0.0, 1.0);
    }
    if (res != resFor)
    {
        resFor = res;
        const double r = res > 0.0 ? (res < 1.0 ? res : 1.0) : 0.0; // NaN -> 0
        const double k0 = r <= 0.0 ? 0.0 : (r >= 1.0 ? 5.68 : kOfRes(r));
        // Two small feedback bumps measured on the instrument, around res 0.6 and 0.75.
        double bumpA = 0.0;
        if (r > 0.5 && r < 0.6)
            bumpA = (r - 0.5) / 0.09999999999999998;
        else if (r >= 0.6 && r < 0.7)
            bumpA = (0.7 - r) / 0.09999999999999998;
        double bumpB = 0.0;
        if (r > 0.7 && r < 0.75)
            bumpB = (r - 0.7) / 0.050000000000000044;
        else if (r >= 0.75 && r < 0.78)
            bumpB = (0.78 - r) / 0.030000000000000027;
        const double bump = 0.1 * bumpA + 0.05 * bumpB;
        kRes = k0 + bump;
        // The extra feedback would pull the cutoff up; lower it to keep the pitch.
        bumpFlag = bump != 0.0 && bump < kRes;
        bumpFactor = bumpFlag ? std::pow((kRes - bump) / kRes, 0.25) : 1.0;
        lambdaOffset = bumpFlag ? kLog2CentsScale + M::log2(bumpFactor) : kLog2CentsScale;
        cresCents = r <= 0.6 ? 0.0 : (r >= 1.0 ? 0.1 : fcResC(r));
        compRes = (1.0 + 0.26 * kRes) * (1.0 + 0.274 * kRes);
        const auto& rows = mini_ladder::kFc16R;
        int rowIndex = 0;
        double rowFrac = 0.0;
        if (r <= 0.0)
        {
            rowIndex = 0;
            rowFrac = 0.0;
        }
        else if (r >= 1.0)
        {
            rowIndex = 18;
            rowFrac = 1.0;
        }
        else
        {
            std::size_t i = 0;
            while (i < 18 && r > rows[i + 1]) ++i; // rows[i] < r <= rows[i + 1]
            rowIndex = static_cast<int>(i);
            rowFrac = (r - rows[i]) / (rows[i + 1] - rows[i]);
        }
        // The correction tables at this resonance: every refresh then reads only across columns.
        atRow(mini_ladder::kFc16d_48, rowIndex, rowFrac, corr48);
        atRow(mini_ladder::kFc16d_96, rowIndex, rowFrac, corr96);
    }

    Coeffs c;
    const double fcc = fc > 1.0 ? (fc < fcCap ? fc : fcCap) : 1.0; // NaN -> 1
    c.fc = fcc;
    c.k = kRes;

    double e = kCentsScale * fcc;
    if (bumpFlag) e *= bumpFactor;
    // In the fast arithmetic the sum of the logarithms, where the caller has the cutoff's.
    const bool haveLog = Fast && fcc == fc && e >= 1.0 && log2Fc == log2Fc;
    double lambda = haveLog ? log2Fc + lambdaOffset : M::log2(std::max(e, 1.0));
    // The map is 0 between about 10 Hz and 6 kHz (up to kFcMapZeroEnd), where e and its logarithm
    // stay as they are: no lookup there.
    if (lambda > kFcMapZeroEnd)
    {
        const double j = lambda >= 14.2877 ? -5.0 : fcMap<Fast>(lambda, fcMapSeg);
        if (j != 0.0)
        {
            const double octaves = overConstant<Fast>(j, 1200.0);
            e *= M::exp2(octaves);
            // Here e > 10: log2 of the product is the sum of the logarithms, to the last digit.
            if constexpr (Fast)
                lambda += octaves;
            else
                lambda = M::log2(std::max(e, 1.0));
        }
    }

    const auto& cols = mini_ladder::kFc16X;
    int col = 0;
    double colFrac = 0.0;
    if (lambda >= 13.68687)
    {
        col = 8;
        colFrac = 1.0;
    }
    else if (lambda > 4.95957)
    {
        // cols[i] < lambda <= cols[i + 1], searched from the last call's column.
        auto i = static_cast<std::size_t>(colSeg);
        if (!(lambda > cols[i] && lambda <= cols[i + 1]))
        {
            while (i < 8 && lambda > cols[i + 1]) ++i;
            while (i > 0 && lambda <= cols[i]) --i;
            colSeg = static_cast<int>(i);
        }
        col = static_cast<int>(i);
        colFrac = (lambda - cols[i]) / (cols[i + 1] - cols[i]);
    }
    const double t48 = acrossColumns(corr48, col, colFrac);
    double cents = cresCents + t48;
    // Up to 96 kHz the 96 kHz table has weight 0 and adds a zero, which changes no value that the
    // test below lets through.
    if (w96 != 0.0)
    {
        const double t96 = acrossColumns(corr96, col, colFrac);
        cents = cents + (t96 - t48) * w96;
    }
    if (cents != 0.0) e *= M::exp2(overConstant<Fast>(cents, 1200.0));

    // Prewarp; the guard only bends g for cutoffs near 0.
    const double tg = M::tan(kPi * std::min(warpCap, e) * invRate);
    if constexpr (Fast)
    {
        // 1 / tan(atan(v) / 4 + pi/4) = tan(pi/4 - atan(v) / 4) without atan: its series through
        // v^7 for v below 0.0125 (every cutoff above about 1 Hz; truncation below 3e-17), else two
        // half-angle steps give w = tan(atan(v) / 4) and the factor (1 - w) / (1 + w).
        const double v = zGuard / tg;
        double h;
        if (v < 0.0125)
        {
            const double v2 = v * v;
            h = ((1.0 - 0.5 * v) + v2 * (0.125 + 0.125 * v)) +
                (v2 * v2) * ((-9.0 / 128.0 - v / 16.0) + v2 * (49.0 / 1024.0 + 5.0 / 128.0 * v));
        }
        else
        {
            double w = v / (std::sqrt(v * v + 1.0) + 1.0);
            w = w / (std::sqrt(w * w + 1.0) + 1.0);
            h = (1.0 - w) / (1.0 + w);
        }
        c.g = tg * h;
    }
    else
        c.g = tg / std::tan(std::atan(zGuard / tg) / 4.0 + kPi / 4.0);

    if (fcc <= 1000.0)
        c.hfGain = 1.0;
    else if (fcc >= 20569.0)
        c.hfGain = kHfGainTop;
    else
    {
        const double y = hfDrop<Fast>(fcc, hfDropSeg);
        if (y == 0.0)
            c.hfGain = 1.0;
        else if constexpr (Fast)
            c.hfGain = M::exp2(-y * kLog2TenOver20);
        else
            c.hfGain = std::pow(10.0, -y / 20.0);
    }

    c.comp = compRes;
    if constexpr (Fast)
    {
        const double perGain = 1.0 / c.hfGain; // one division for both
        c.satStage = perGain * (1.0 / 2.84271);
        c.satFb = perGain * (1.0 / 0.23689);
    }
    else
    {
        c.satStage = 1.0 / (c.hfGain * 2.84271);
        c.satFb = 1.0 / (c.hfGain * 0.23689);
    }
    return c;
}

template <bool Fast> MiniLadder::Coeffs MiniLadder::coeffs(double fc, double res, double rate, double log2Fc)
{
    return coeffsInline<Fast>(fc, res, rate, log2Fc);
}

template <bool Fast> void MiniLadder::refresh(double fc, double res, double rate, double log2Fc)
{
    current = coeffsInline<Fast>(fc, res, rate, log2Fc);
}

template MiniLadder::Coeffs MiniLadder::coeffs<true>(double, double, double, double);
template MiniLadder::Coeffs MiniLadder::coeffs<false>(double, double, double, double);
template void MiniLadder::refresh<true>(double, double, double, double);
template void MiniLadder::refresh<false>(double, double, double, double);

} // namespace zarnik
