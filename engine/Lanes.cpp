#include "engine/Lanes.h"

#include <atomic>
#include <bit>
#include <cstdint>

namespace zarnik
{

#if defined(__x86_64__)
void novaLanesSse2(NovaLane* const* lanes, const NovaLaneConsts& c) noexcept;
void novaLanesAvx2(NovaLane* const* lanes, const NovaLaneConsts& c) noexcept;
#endif

namespace
{

// One lane in plain scalar code, for a lone voice and where no vector unit is used.
struct ScalarOps
{
    using D = double;
    using M = bool;
    using I = std::uint64_t;
    static constexpr int N = 1;
    template <class S> static D gather(S* const* s, double S::*f) { return s[0]->*f; }
    template <class S> static void scatter(S* const* s, double S::*f, D v) { s[0]->*f = v; }
    static D set1(double v) { return v; }
    static D add(D a, D b) { return a + b; }
    static D sub(D a, D b) { return a - b; }
    static D mul(D a, D b) { return a * b; }
    static D div(D a, D b) { return a / b; }
    static M lt(D a, D b) { return a < b; }
    static M le(D a, D b) { return a <= b; }
    static M gt(D a, D b) { return a > b; }
    static D select(M m, D a, D b) { return m ? a : b; }
    static I bits(D v) { return std::bit_cast<I>(v); }
    static D fromBits(I v) { return std::bit_cast<D>(v); }
    static I iadd(I a, I b) { return a + b; }
    static I isub(I a, I b) { return a - b; }
    static I ior(I a, I b) { return a | b; }
    static I shr5(I k) { return k >> 5; }
    static I shl52(I k) { return k << 52; }
    static I and31(I k) { return k & 31u; }
    static I expField(I b) { return (b >> 52) & 0x7ffu; }
    static I mantissa(I b) { return b & 0x000fffffffffffffULL; }
    static D lookup(const double* table, I idx) { return table[idx]; }
};

#include "engine/NovaLanesKernel.h"

int detect() noexcept
{
#if defined(__x86_64__)
    __builtin_cpu_init(); // this may run before the runtime's own constructors
    return __builtin_cpu_supports("avx2") ? 4 : 2;
#else
    return 1;
#endif
}

const int kWidest = detect();
std::atomic<int> current{kWidest}; // read on the audio thread; changed only by tests and benchmarks

void scalarLanes(NovaLane* const* lanes, int count, const NovaLaneConsts& c) noexcept
{
    for (int j = 0; j < count; ++j) novaLanes<ScalarOps>(lanes + j, c);
}

} // namespace

namespace lanes
{
int widest() noexcept
{
    return kWidest;
}

int width() noexcept
{
    return current.load(std::memory_order_relaxed);
}

void limit(int w) noexcept
{
    const int allowed = w >= 4 ? 4 : (w >= 2 ? 2 : 1);
    current.store(allowed < kWidest ? allowed : kWidest, std::memory_order_relaxed);
}
} // namespace lanes

void runNovaLanes(NovaLane* const* lanes, int count, const NovaLaneConsts& c) noexcept
{
    const int w = lanes::width();
    if (count <= 1 || w == 1)
    {
        scalarLanes(lanes, count, c);
        return;
    }
#if defined(__x86_64__)
    if (w == 4 && count >= 3)
    {
        if (count == 4)
        {
            novaLanesAvx2(lanes, c);
            return;
        }
        // Three voices: the fourth lane computes a copy of the first, and its result is dropped.
        NovaLaneState spareState = *lanes[0]->st;
        NovaLane spare = *lanes[0];
        spare.st = &spareState;
        NovaLane* const four[4] = {lanes[0], lanes[1], lanes[2], &spare};
        novaLanesAvx2(four, c);
        return;
    }
    int j = 0;
    for (; j + 1 < count; j += 2) novaLanesSse2(lanes + j, c);
    if (j < count) scalarLanes(lanes + j, 1, c);
#else
    scalarLanes(lanes, count, c);
#endif
}

} // namespace zarnik
