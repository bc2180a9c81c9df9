// The lanes in AVX2 registers: four voices per register. This file alone is compiled
// for AVX2 (without fused multiply-adds) and is called only where the processor has AVX2. It
// includes nothing that other files share as inline code, so no AVX instruction can leak into them.

#include "engine/NovaLaneTypes.h"
#include "engine/OscLaneTypes.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace zarnik
{

namespace
{

struct Avx2Ops
{
    using D = __m256d;
    using M = __m256d;
    using I = __m256i;
    static constexpr int N = 4;
    static D set1(double v) { return _mm256_set1_pd(v); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    static D div(D a, D b) { return _mm256_div_pd(a, b); }
    static M lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static M le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static M eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static M gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static M andM(M a, M b) { return _mm256_and_pd(a, b); }
    static bool allOf(M m) { return _mm256_movemask_pd(m) == 0xf; }
    static bool anyOf(M m) { return _mm256_movemask_pd(m) != 0; }
    static D select(M m, D a, D b) { return _mm256_blendv_pd(b, a, m); }
    static I bits(D v) { return _mm256_castpd_si256(v); }
    static D fromBits(I v) { return _mm256_castsi256_pd(v); }
    static I iadd(I a, I b) { return _mm256_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm256_sub_epi64(a, b); }
    static I ior(I a, I b) { return _mm256_or_si256(a, b); }
    static I shr5(I k) { return _mm256_srli_epi64(k, 5); }
    static I shl52(I k) { return _mm256_slli_epi64(k, 52); }
    static I and31(I k) { return _mm256_and_si256(k, _mm256_set1_epi64x(31)); }
    static D lookup(const double* table, I idx) { return _mm256_i64gather_pd(table, idx, 8); }
    static I set1i(unsigned long long v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
    static I mul32(I a, I b) { return _mm256_mul_epu32(a, b); }
    static I iand(I a, I b) { return _mm256_and_si256(a, b); }
    static I shr8(I k) { return _mm256_srli_epi64(k, 8); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static I loadi(const unsigned long long* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void storei(unsigned long long* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};

#include "engine/LaneMathKernel.h"
#include "engine/NovaLanesKernel.h"
#include "engine/OscLanesKernel.h"

} // namespace

void novaLanesAvx2(NovaLanes& lanes, const NovaLaneConsts& c) noexcept
{
    novaLanes<Avx2Ops>(lanes, 0, c);
}

void oscLanesAvx2(OscLanes& lanes, const OscLaneConsts& c) noexcept
{
    oscLanes<Avx2Ops>(lanes, 0, c);
}

void sourceLanesAvx2(SourceLanes& n, double dt) noexcept
{
    sourceLanes<Avx2Ops>(n, 0, dt);
}

// Eight lanes as two groups of four, one after the other: their chains are independent, so the
// processor runs them side by side.
void novaLanesAvx2x2(NovaLanes& lanes, const NovaLaneConsts& c) noexcept
{
    novaLanes<Avx2Ops>(lanes, 0, c);
    novaLanes<Avx2Ops>(lanes, 4, c);
}

void oscLanesAvx2x2(OscLanes& lanes, const OscLaneConsts& c) noexcept
{
    oscLanes<Avx2Ops>(lanes, 0, c);
    oscLanes<Avx2Ops>(lanes, 4, c);
}

void sourceLanesAvx2x2(SourceLanes& n, double dt) noexcept
{
    sourceLanes<Avx2Ops>(n, 0, dt);
    sourceLanes<Avx2Ops>(n, 4, dt);
}

// The decimator's four chains are the four lanes; the pairs' later halves are read backwards.
double decimateAvx2(const double* b, const double* h) noexcept
{
    __m256d acc = _mm256_set_pd(0.0, 0.0, 0.0, h[23] * b[23]);
    for (int j = 0; j < 20; j += 4)
    {
        const __m256d late = _mm256_permute4x64_pd(_mm256_loadu_pd(b + 43 - j), 0x1B);
        acc = _mm256_add_pd(
            acc, _mm256_mul_pd(_mm256_loadu_pd(h + j), _mm256_add_pd(_mm256_loadu_pd(b + j), late)));
    }
    // Pairs 20 to 22 join chains 0 to 2; chain 3 is complete.
    const __m256d late = _mm256_permute4x64_pd(_mm256_loadu_pd(b + 23), 0x1B);
    const __m256d tail = _mm256_add_pd(
        acc, _mm256_mul_pd(_mm256_loadu_pd(h + 20), _mm256_add_pd(_mm256_loadu_pd(b + 20), late)));
    acc = _mm256_blend_pd(tail, acc, 0x8);
    const __m128d lo = _mm256_castpd256_pd128(acc), hi = _mm256_extractf128_pd(acc, 1);
    const __m128d a01 = _mm_add_sd(lo, _mm_unpackhi_pd(lo, lo));
    const __m128d a23 = _mm_add_sd(hi, _mm_unpackhi_pd(hi, hi));
    return _mm_cvtsd_f64(_mm_add_sd(a01, a23));
}

} // namespace zarnik

#endif
