#pragma once

// A voice with every engine parameter at its default, routed as the engine routes them.

#include "engine/EngineParams.h"
#include "engine/Voice.h"

namespace zarnik_test
{

inline zarnik::Voice makeVoice(double rate, int oversampling, bool fast = false)
{
    zarnik::Voice v(rate, oversampling);
    for (const auto& row : zarnikp::params())
    {
        const double value = static_cast<double>(row.defaultValue);
        if (row.code >= 0)
            v.setParam(row.code, value);
        else if (row.code <= -10 && row.code != zarnikp::kCodeChorus)
            v.setExtra(row.code, value);
    }
    v.setFast(fast);
    return v;
}

} // namespace zarnik_test
