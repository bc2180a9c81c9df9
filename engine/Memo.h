#pragma once

// One-entry caches: a costly function is recomputed only when its input changes. NaN never equals
// the key, so a NaN input is always recomputed and an empty cache (key NaN) always misses.

#include <limits>

namespace zarnik
{

struct Memo
{
    double key = std::numeric_limits<double>::quiet_NaN();
    double value = 0.0;

    template <typename F> double operator()(double x, F&& f)
    {
        if (x == key) return value;
        key = x;
        value = f(x);
        return value;
    }
    void clear() noexcept { key = std::numeric_limits<double>::quiet_NaN(); }
};

// Two-input cache for quantities keyed on a pair (a knob and a note, say).
struct Memo2
{
    double keyA = std::numeric_limits<double>::quiet_NaN();
    double keyB = std::numeric_limits<double>::quiet_NaN();
    double value = 0.0;

    template <typename F> double operator()(double a, double b, F&& f)
    {
        if (a == keyA && b == keyB) return value;
        keyA = a;
        keyB = b;
        value = f(a, b);
        return value;
    }
    void clear() noexcept { keyA = keyB = std::numeric_limits<double>::quiet_NaN(); }
};

} // namespace zarnik
