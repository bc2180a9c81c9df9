/*
 * The drive's amount-to-gain lookup and its full reset; resetting amountKey to NaN makes the next
 * process call recompute gain and wet mix.
 */
#include "engine/MiniDist.h"

#include "engine/Lookup.h"

namespace zarnik
{

double MiniDist::gain(double amount) noexcept
{
    if (amount >= 1.0) return 36.8;
    return lookupGeometric(amount, mini_dist::gain::X, mini_dist::gain::Y);
}

void MiniDist::reset() noexcept
{
    hist.fill(0.0);
    histPos = 0;
    ring.fill(0.0);
    pos = 0;
    amountKey = std::numeric_limits<double>::quiet_NaN();
    gainNow = 1.0;
    wetNow = 0.0;
    bypassed = false;
}

} // namespace zarnik
