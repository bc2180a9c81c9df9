// The lanes in AVX-512 registers: eight voices per register. This file alone is compiled for
// AVX-512 (without fused multiply-adds) and is called only where the processor has it. It includes
// nothing that other files share as inline code, so no AVX-512 instruction can leak into them.

#include "engine/NovaLaneTypes.h"
#include "engine/OscLaneTypes.h"

#if defined(__x86_64__)

// GCC 12's AVX-512 header starts some intrinsics from a deliberately undefined register, which its
// own -Wuninitialized then reports at every use.
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

namespace zarnik
{

namespace
{

// Comparisons give a bit per lane; selects blend by it.
struct Avx512Ops
{
    using D = __m512d;
    using M = __mmask8;
    using I = __m512i;
    static constexpr int N = 8;
    static D set1(double v) { return _mm512_set1_pd(v); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    static D div(D a, D b) { return _mm512_div_pd(a, b); }
    static M lt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static M le(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static M eq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static M gt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M ge(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static M andM(M a, M b) { return static_cast<M>(a & b); }
    static bool allOf(M m) { return m == 0xff; }
    static bool anyOf(M m) { return m != 0; }
    static D select(M m, D a, D b) { return _mm512_mask_blend_pd(m, b, a); }
    static I bits(D v) { return _mm512_castpd_si512(v); }
    static D fromBits(I v) { return _mm512_castsi512_pd(v); }
    static I iadd(I a, I b) { return _mm512_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm512_sub_epi64(a, b); }
    static I ior(I a, I b) { return _mm512_or_si512(a, b); }
    static I shr5(I k) { return _mm512_srli_epi64(k, 5); }
    static I shl52(I k) { return _mm512_slli_epi64(k, 52); }
    static I and31(I k) { return _mm512_and_si512(k, _mm512_set1_epi64(31)); }
    static D lookup(const double* table, I idx) { return _mm512_i64gather_pd(idx, table, 8); }
    static I set1i(unsigned long long v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
    static I mul32(I a, I b) { return _mm512_mul_epu32(a, b); }
    static I iand(I a, I b) { return _mm512_and_si512(a, b); }
    static I shr8(I k) { return _mm512_srli_epi64(k, 8); }
    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D v) { _mm512_storeu_pd(p, v); }
    static I loadi(const unsigned long long* p) { return _mm512_loadu_si512(p); }
    static void storei(unsigned long long* p, I v) { _mm512_storeu_si512(p, v); }
};

#include "engine/LaneMathKernel.h"
#include "engine/NovaLanesKernel.h"
#include "engine/OscLanesKernel.h"

} // namespace

void novaLanesAvx512(NovaLanes& lanes, const NovaLaneConsts& c) noexcept
{
    novaLanes<Avx512Ops>(lanes, 0, c);
}

void oscLanesAvx512(OscLanes& lanes, const OscLaneConsts& c) noexcept
{
    oscLanes<Avx512Ops>(lanes, 0, c);
}

void sourceLanesAvx512(SourceLanes& n, double dt) noexcept
{
    sourceLanes<Avx512Ops>(n, 0, dt);
}

} // namespace zarnik

#endif
