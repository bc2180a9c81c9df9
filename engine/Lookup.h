#pragma once

// Breakpoint-table lookups used by the calibration tables: linear and geometric lookups clamped at
// the ends, and the Catmull-Rom lookup `cr`. Tables are ascending x arrays with matching y arrays.

#include <array>
#include <cmath>
#include <cstddef>

namespace zarnik
{

// Segment i with xs[i] <= x < xs[i + 1], for x strictly inside the table.
inline int lookupSegment(double x, const double* xs, int n) noexcept
{
    int i = 0;
    while (i < n - 2 && x >= xs[i + 1]) ++i;
    return i;
}

inline double lookupLinear(double x, const double* xs, const double* ys, int n) noexcept
{
    if (!(x > xs[0])) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    const int i = lookupSegment(x, xs, n);
    const double t = (x - xs[i]) / (xs[i + 1] - xs[i]);
    return ys[i] + (ys[i + 1] - ys[i]) * t;
}

// Interpolates log y where both neighbouring y are positive, else linearly.
inline double lookupGeometric(double x, const double* xs, const double* ys, int n) noexcept
{
    if (!(x > xs[0])) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    const int i = lookupSegment(x, xs, n);
    const double t = (x - xs[i]) / (xs[i + 1] - xs[i]);
    const double y0 = ys[i], y1 = ys[i + 1];
    if (y0 > 0.0 && y1 > 0.0)
    {
        const double l0 = std::log(y0);
        return std::exp(l0 + (std::log(y1) - l0) * t);
    }
    return y0 + (y1 - y0) * t;
}

// A breakpoint table with each segment's width and rise taken once, for the lookups that run every
// sample: they read the differences instead of subtracting neighbours (the same differences, so the
// same bits). The fast arithmetic multiplies by the width's reciprocal instead of dividing by it.
template <std::size_t N> struct LinearTable
{
    std::array<double, N> x, y;
    std::array<double, N - 1> dx, dy, perDx;
};

template <std::size_t N>
constexpr LinearTable<N> linearTable(const std::array<double, N>& x, const std::array<double, N>& y)
{
    LinearTable<N> t{x, y, {}, {}, {}};
    for (std::size_t i = 0; i + 1 < N; ++i)
    {
        t.dx[i] = x[i + 1] - x[i];
        t.dy[i] = y[i + 1] - y[i];
        t.perDx[i] = t.dx[i] != 0.0 ? 1.0 / t.dx[i] : 0.0; // an empty segment is never read
    }
    return t;
}

// lookupLinear on such a table with the segment search starting from `seg`, the segment of the
// previous call, which is updated: for a slowly moving input the search ends at once. Same result as
// lookupLinear; Fast takes the segment's fraction with the width's reciprocal (within a rounding).
template <bool Fast = false, std::size_t N>
[[gnu::always_inline]] inline double lookupLinearFrom(double x, const LinearTable<N>& tab, int& seg) noexcept
{
    constexpr int n = static_cast<int>(N);
    const double* xs = tab.x.data();
    // Most calls stay in the last segment, which lies inside the table: one test for them. At
    // x = xs[0] segment 0 gives y[0], as the clamp does.
    int i = seg;
    if (!(x >= xs[i] && x < xs[i + 1]))
    {
        if (!(x > xs[0])) return tab.y[0];
        if (x >= xs[n - 1]) return tab.y[n - 1];
        while (i < n - 2 && x >= xs[i + 1]) ++i;
        while (i > 0 && x < xs[i]) --i;
        seg = i;
    }
    const auto k = static_cast<std::size_t>(i);
    const double t = Fast ? (x - xs[k]) * tab.perDx[k] : (x - xs[k]) / tab.dx[k];
    return tab.y[k] + tab.dy[k] * t;
}

template <std::size_t N>
inline double lookupLinear(double x, const std::array<double, N>& xs,
                           const std::array<double, N>& ys) noexcept
{
    return lookupLinear(x, xs.data(), ys.data(), static_cast<int>(N));
}

template <std::size_t N>
inline double lookupGeometric(double x, const std::array<double, N>& xs,
                              const std::array<double, N>& ys) noexcept
{
    return lookupGeometric(x, xs.data(), ys.data(), static_cast<int>(N));
}

// Catmull-Rom lookup; the end segments extrapolate their missing neighbour linearly.
inline double cr(double x, const double* xs, const double* ys, int n) noexcept
{
    if (!(x > xs[0])) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    int i = 0;
    while (i < n - 2 && x > xs[i + 1]) ++i; // xs[i] < x <= xs[i + 1]
    const double t = (x - xs[i]) / (xs[i + 1] - xs[i]);
    const double p1 = ys[i], p2 = ys[i + 1];
    const double p0 = i > 0 ? ys[i - 1] : 2.0 * p1 - p2;
    const double p3 = i + 2 < n ? ys[i + 2] : 2.0 * p2 - p1;
    return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t * t +
                  (3.0 * p1 - p0 - 3.0 * p2 + p3) * t * t * t);
}

} // namespace zarnik
