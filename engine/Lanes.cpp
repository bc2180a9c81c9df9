/*
 * Chooses the lane width once at start-up and sends each per-sample kernel (Nova filter,
 * oscillators, sources, decimator) to the vector entry point for that width or to the scalar form
 * built here. The kernel templates take an operations type, so including their headers after
 * ScalarOps builds for one lane the same arithmetic that the vector files build for two, four or
 * eight. Every run function reads `current` on each call, and limit() can only lower it below what
 * detect() found.
 */
#include "engine/Lanes.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zarnik
{

#if defined(__x86_64__)
// The SSE2 entry points take the first of the two lanes they cover; the wider ones take no index
// and start at lane 0.
void novaLanesSse2(NovaLanes& lanes, int first, const NovaLaneConsts& c) noexcept;
void novaLanesAvx2(NovaLanes& lanes, const NovaLaneConsts& c) noexcept;
void oscLanesSse2(OscLanes& lanes, int first, const OscLaneConsts& c) noexcept;
void oscLanesAvx2(OscLanes& lanes, const OscLaneConsts& c) noexcept;
double decimateSse2(const double* window, const double* fold) noexcept;
double decimateAvx2(const double* window, const double* fold) noexcept;
void sourceLanesAvx2(SourceLanes& n, double dt) noexcept;
void novaLanesAvx2x2(NovaLanes& lanes, const NovaLaneConsts& c) noexcept;
void oscLanesAvx2x2(OscLanes& lanes, const OscLaneConsts& c) noexcept;
void sourceLanesAvx2x2(SourceLanes& n, double dt) noexcept;
void novaLanesAvx512(NovaLanes& lanes, const NovaLaneConsts& c) noexcept;
void oscLanesAvx512(OscLanes& lanes, const OscLaneConsts& c) noexcept;
void sourceLanesAvx512(SourceLanes& n, double dt) noexcept;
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
    static D set1(double v) { return v; }
    static D add(D a, D b) { return a + b; }
    static D sub(D a, D b) { return a - b; }
    static D mul(D a, D b) { return a * b; }
    static D div(D a, D b) { return a / b; }
    static M lt(D a, D b) { return a < b; }
    static M le(D a, D b) { return a <= b; }
    static M eq(D a, D b) { return a == b; }
    static M gt(D a, D b) { return a > b; }
    static M ge(D a, D b) { return a >= b; }
    static M andM(M a, M b) { return a && b; }
    static bool allOf(M m) { return m; }
    static bool anyOf(M m) { return m; }
    static D select(M m, D a, D b) { return m ? a : b; }
    static I bits(D v) { return std::bit_cast<I>(v); }
    static D fromBits(I v) { return std::bit_cast<D>(v); }
    static I iadd(I a, I b) { return a + b; }
    static I isub(I a, I b) { return a - b; }
    static I ior(I a, I b) { return a | b; }
    static I shr5(I k) { return k >> 5; }
    static I shl52(I k) { return k << 52; }
    static I and31(I k) { return k & 31u; }
    static D lookup(const double* table, I idx) { return table[idx]; }
    static I set1i(std::uint64_t v) { return v; }
    // Masks both operands to their low 32 bits, so the product matches the vector forms' unsigned
    // 32-by-32 multiply per 64-bit lane: a = 0x100000003 and b = 2 give 6, not 0x200000006.
    static I mul32(I a, I b) { return (a & 0xffffffffu) * (b & 0xffffffffu); }
    static I iand(I a, I b) { return a & b; }
    static I shr8(I k) { return k >> 8; }
    static D load(const double* p) { return *p; }
    static void store(double* p, D v) { *p = v; }
    static I loadi(const unsigned long long* p) { return *p; }
    static void storei(unsigned long long* p, I v) { *p = v; }
};

#include "engine/LaneMathKernel.h"
#include "engine/NovaLanesKernel.h"
#include "engine/OscLanesKernel.h"

int detect() noexcept
{
#if defined(__x86_64__)
    __builtin_cpu_init(); // this may run before the runtime's own constructors
    // Eight lanes only on processors whose clock drops little or not at all under 512-bit
    // arithmetic: those with AVX-512 IFMA (Ice Lake and later, Zen 4 and later). The first AVX-512
    // generations (Skylake-SP to Cooper Lake) lower the core's clock for it, which would slow the
    // host's other work on that core.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma")) return 8;
    // SSE2 belongs to every x86-64 processor, so two lanes is the floor here.
    return __builtin_cpu_supports("avx2") ? 4 : 2;
#else
    return 1;
#endif
}

// Set during static initialisation; it is declared ahead of `current`, which is initialised from
// it, and the language initialises them in that order within this file.
const int kWidest = detect();
std::atomic<int> current{kWidest}; // read on the audio thread; changed only by tests and benchmarks

// Folded symmetric sum: tap j weights buf[j] + buf[46 - j], and tap 23 weights the centre alone.
// The four accumulators are the vector forms' lanes: at j = 0, a0 takes pair (0, 46), a1 (1, 45),
// a2 (2, 44) and a3 (3, 43).
double decimateScalar(const double* buf, const double* h) noexcept
{
    double a0 = h[23] * buf[23], a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (int j = 0; j < 20; j += 4)
    {
        a0 += h[j] * (buf[j] + buf[46 - j]);
        a1 += h[j + 1] * (buf[j + 1] + buf[45 - j]);
        a2 += h[j + 2] * (buf[j + 2] + buf[44 - j]);
        a3 += h[j + 3] * (buf[j + 3] + buf[43 - j]);
    }
    a0 += h[20] * (buf[20] + buf[26]);
    a1 += h[21] * (buf[21] + buf[25]);
    a2 += h[22] * (buf[22] + buf[24]);
    // This grouping is the one every vector form uses; floating-point addition is not associative,
    // so another order would change the bits.
    return (a0 + a1) + (a2 + a3);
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

bool avxEncoded() noexcept
{
    return width() >= 4;
}

void limit(int w) noexcept
{
    // Rounds down to a supported width: 6 gives 4, 3 gives 2, and 0 or a negative gives 1.
    const int allowed = w >= 8 ? 8 : (w >= 4 ? 4 : (w >= 2 ? 2 : 1));
    // Capped at the detected width: limit(8) on an AVX2 processor stores 4.
    current.store(allowed < kWidest ? allowed : kWidest, std::memory_order_relaxed);
}
} // namespace lanes

// Lanes in lane order: AVX2 for three or four where the processor has it (the fourth lane of three
// holds no voice), SSE2 pairs, and the kernel in scalar code for a lone lane.
template <class Lanes, class Consts, class Scalar, class Pair, class Quad>
void runInOrder(Lanes& lanes, int count, const Consts& c, Scalar scalar, Pair pair, Quad quad) noexcept
{
#if defined(__x86_64__)
    const int w = lanes::width();
    // Three lanes also take the four-wide call; lane 3 is computed, but its result belongs to no
    // voice.
    if (w >= 4 && count >= 3)
    {
        quad(lanes, c);
        return;
    }
    if (w >= 2 && count >= 2)
    {
        int j = 0;
        // With count = 3 at width 2, the pair covers lanes 0 and 1 and the scalar kernel covers
        // lane 2.
        for (; j + 1 < count; j += 2) pair(lanes, j, c);
        if (j < count) scalar(lanes, j, c);
        return;
    }
#else
    (void)pair;
    (void)quad;
#endif
    for (int j = 0; j < count; ++j) scalar(lanes, j, c);
}

void runNovaLanes(NovaLanes& lanes, int count, const NovaLaneConsts& c) noexcept
{
#if defined(__x86_64__)
    runInOrder(lanes, count, c, novaLanes<ScalarOps>, novaLanesSse2, novaLanesAvx2);
#else
    // The null pair and quad are never called, because runInOrder uses them only on x86-64.
    runInOrder(lanes, count, c, novaLanes<ScalarOps>, nullptr, nullptr);
#endif
}

void runNovaLanes8(NovaLanes& lanes, const NovaLaneConsts& c) noexcept
{
#if defined(__x86_64__)
    // Any width below 8 takes the two AVX2 fours, so callers use this only at widths 4 and 8.
    if (lanes::width() >= 8)
        novaLanesAvx512(lanes, c);
    else
        novaLanesAvx2x2(lanes, c);
#else
    for (int j = 0; j < 8; ++j) novaLanes<ScalarOps>(lanes, j, c);
#endif
}

// Copies one voice's eight state fields into column j of the lane arrays; j is not checked. A
// field added to the state must be added here and in novaStateFromLane to survive the round trip.
void novaStateToLane(const NovaLaneState& s, NovaLanes& lanes, int j) noexcept
{
    const auto i = static_cast<std::size_t>(j);
    lanes.s1[i] = s.s1;
    lanes.s2[i] = s.s2;
    lanes.bqX1[i] = s.bqX1;
    lanes.bqX2[i] = s.bqX2;
    lanes.bqY1[i] = s.bqY1;
    lanes.bqY2[i] = s.bqY2;
    lanes.bpHist1[i] = s.bpHist1;
    lanes.bpHist2[i] = s.bpHist2;
}

void novaStateFromLane(const NovaLanes& lanes, int j, NovaLaneState& s) noexcept
{
    const auto i = static_cast<std::size_t>(j);
    s.s1 = lanes.s1[i];
    s.s2 = lanes.s2[i];
    s.bqX1 = lanes.bqX1[i];
    s.bqX2 = lanes.bqX2[i];
    s.bqY1 = lanes.bqY1[i];
    s.bqY2 = lanes.bqY2[i];
    s.bpHist1 = lanes.bpHist1[i];
    s.bpHist2 = lanes.bpHist2[i];
}

void runOscLanes(OscLanes& lanes, int count, const OscLaneConsts& c) noexcept
{
#if defined(__x86_64__)
    runInOrder(lanes, count, c, oscLanes<ScalarOps>, oscLanesSse2, oscLanesAvx2);
#else
    runInOrder(lanes, count, c, oscLanes<ScalarOps>, nullptr, nullptr);
#endif
}

void runOscLanes8(OscLanes& lanes, const OscLaneConsts& c) noexcept
{
#if defined(__x86_64__)
    if (lanes::width() >= 8)
        oscLanesAvx512(lanes, c);
    else
        oscLanesAvx2x2(lanes, c);
#else
    for (int j = 0; j < 8; ++j) oscLanes<ScalarOps>(lanes, j, c);
#endif
}

void runSourceLanes(SourceLanes& n, double dt) noexcept
{
#if defined(__x86_64__)
    // There is no SSE2 path here: widths 2 and 1 run the scalar kernel on each of the four lanes.
    if (lanes::width() >= 4)
    {
        sourceLanesAvx2(n, dt);
        return;
    }
#endif
    for (int j = 0; j < 4; ++j) sourceLanes<ScalarOps>(n, j, dt);
}

void runSourceLanes8(SourceLanes& n, double dt) noexcept
{
#if defined(__x86_64__)
    if (lanes::width() >= 8)
        sourceLanesAvx512(n, dt);
    else
        sourceLanesAvx2x2(n, dt);
#else
    for (int j = 0; j < 8; ++j) sourceLanes<ScalarOps>(n, j, dt);
#endif
}

// The three forms share chains and final grouping, so the width changes only the speed, not the
// result.
double decimateFolded(const double* window, const double* fold) noexcept
{
#if defined(__x86_64__)
    const int w = lanes::width();
    if (w >= 4) return decimateAvx2(window, fold);
    if (w >= 2) return decimateSse2(window, fold);
#endif
    return decimateScalar(window, fold);
}

} // namespace zarnik
