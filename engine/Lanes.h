#pragma once

// Arithmetic in vector lanes: SSE2 pairs on every x86-64 processor, AVX2 groups of four and AVX-512
// groups of eight where the processor has them, chosen once at run time. The Nova filter's, the
// oscillators' and the free-running sources' per-sample arithmetic runs for several voices at once,
// one voice per lane, and the decimator's four chains run as four lanes of one voice. Every lane
// computes the scalar forms' bits, so a voice sounds the same alone or in a group of any size,
// whichever instruction set renders it.

#include "engine/NovaLaneTypes.h"
#include "engine/OscLaneTypes.h"

// A function compiled once more in the AVX encoding: flattened, so what it calls inline is encoded
// the same way. Contraction is off, so no fused multiply-add: the operations and bits stay the same.
#if defined(__x86_64__)
#define ZARNIK_AVX_ENCODED [[gnu::flatten, gnu::target("avx2")]]
#else
#define ZARNIK_AVX_ENCODED [[gnu::flatten]]
#endif

namespace zarnik
{

namespace lanes
{
// The widest lane group this processor runs: 8 (AVX-512), 4 (AVX2), 2 (SSE2) or 1 (no vector unit
// used).
int widest() noexcept;
// The width in use, the widest unless a test or benchmark asked for a narrower one.
int width() noexcept;
// Asks for at most `w` lanes (1, 2, 4 or 8); more than the processor has is not granted.
void limit(int w) noexcept;
// Whether scalar code runs in its AVX encoding (three-operand instructions, the same operations and
// bits): where the processor has AVX2 and no narrower width was asked for.
bool avxEncoded() noexcept;
} // namespace lanes

// Run the first `count` (1 to 4) lanes through one internal sample: the Nova filter, and VCO 1 and
// VCO 2. Lanes from `count` on hold no voice and may be computed too.
void runNovaLanes(NovaLanes& lanes, int count, const NovaLaneConsts& c) noexcept;
void runOscLanes(OscLanes& lanes, int count, const OscLaneConsts& c) noexcept;
// The same for all eight lanes at once, only where the width in use is 4 (two fours back to back) or
// 8.
void runNovaLanes8(NovaLanes& lanes, const NovaLaneConsts& c) noexcept;
void runOscLanes8(OscLanes& lanes, const OscLaneConsts& c) noexcept;

// A voice's filter state to and from lane `j` of a group's filter lanes.
void novaStateToLane(const NovaLaneState& s, NovaLanes& lanes, int j) noexcept;
void novaStateFromLane(const NovaLanes& lanes, int j, NovaLaneState& s) noexcept;

// One internal sample of the noise, the drift walks and the vibrato of the first four lanes of `n`
// (dt in seconds); of all eight, only where the width in use is 4 or 8.
void runSourceLanes(SourceLanes& n, double dt) noexcept;
void runSourceLanes8(SourceLanes& n, double dt) noexcept;

// The fast decimator's 47-tap sum over a window of the newest samples (oldest first), with the taps
// folded into 24 (`fold[23]` is the centre): four independent chains a0..a3, where chain i takes the
// pairs i, i + 4, ..., then (a0 + a1) + (a2 + a3). The chains are the lanes, so every width gives the
// same bits.
double decimateFolded(const double* window, const double* fold) noexcept;

// The same sum inline, for the voice loops: written once with a four-lane vector, it is one
// register per operation in their AVX encoding and two pairs in their baseline one, with no call and
// no dispatch per output sample. The same chains, so the same bits.
[[gnu::always_inline]] inline double decimateFoldedInline(const double* b, const double* h) noexcept
{
    using Quad = double __attribute__((vector_size(32)));
    Quad acc{h[23] * b[23], 0.0, 0.0, 0.0};
    Quad taps, early, late;
    for (int j = 0; j < 20; j += 4)
    {
        __builtin_memcpy(&taps, h + j, sizeof taps);
        __builtin_memcpy(&early, b + j, sizeof early);
        __builtin_memcpy(&late, b + 43 - j, sizeof late);
        acc += taps * (early + __builtin_shufflevector(late, late, 3, 2, 1, 0));
    }
    // Pairs 20 to 22 join chains 0 to 2; chain 3 is complete.
    __builtin_memcpy(&taps, h + 20, sizeof taps);
    __builtin_memcpy(&early, b + 20, sizeof early);
    __builtin_memcpy(&late, b + 23, sizeof late);
    const Quad tail = acc + taps * (early + __builtin_shufflevector(late, late, 3, 2, 1, 0));
    return (tail[0] + tail[1]) + (tail[2] + acc[3]);
}

} // namespace zarnik
