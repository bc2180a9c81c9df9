// The lanes in SSE2 registers: two voices per register, on every x86-64 processor.

#include "engine/NovaLaneTypes.h"
#include "engine/OscLaneTypes.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstdint>

namespace zarnik
{

namespace
{

// Two doubles per register; comparisons give lanes of all ones or all zeros, and select relies on
// that.
struct Sse2Ops
{
    using D = __m128d;
    using M = __m128d;
    using I = __m128i;
    static constexpr int N = 2;
    static D set1(double v) { return _mm_set1_pd(v); }
    static D load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, D v) { _mm_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    static D div(D a, D b) { return _mm_div_pd(a, b); }
    static M lt(D a, D b) { return _mm_cmplt_pd(a, b); }
    static M le(D a, D b) { return _mm_cmple_pd(a, b); }
    static M eq(D a, D b) { return _mm_cmpeq_pd(a, b); }
    static M gt(D a, D b) { return _mm_cmpgt_pd(a, b); }
    static M ge(D a, D b) { return _mm_cmpge_pd(a, b); }
    static M andM(M a, M b) { return _mm_and_pd(a, b); }
    static bool allOf(M m) { return _mm_movemask_pd(m) == 0x3; }
    static bool anyOf(M m) { return _mm_movemask_pd(m) != 0; }
    static I loadi(const unsigned long long* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    // SSE2 has no blend instruction, so this masks a, masks b with the inverted mask and ORs the
    // two; it works only because each mask lane is all ones or all zeros.
    static D select(M m, D a, D b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
    static I bits(D v) { return _mm_castpd_si128(v); }
    static D fromBits(I v) { return _mm_castsi128_pd(v); }
    static I iadd(I a, I b) { return _mm_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm_sub_epi64(a, b); }
    static I ior(I a, I b) { return _mm_or_si128(a, b); }
    static I shr5(I k) { return _mm_srli_epi64(k, 5); }
    static I shl52(I k) { return _mm_slli_epi64(k, 52); }
    static I and31(I k) { return _mm_and_si128(k, _mm_set1_epi64x(31)); }
    // SSE2 has no gather, so the two indices go through an aligned stack array and are loaded one
    // by one. _mm_set_pd takes the high lane first, so i[1] fills lane 1.
    static D lookup(const double* table, I idx)
    {
        alignas(16) std::int64_t i[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
        return _mm_set_pd(table[i[1]], table[i[0]]);
    }
};

#include "engine/LaneMathKernel.h"
#include "engine/NovaLanesKernel.h"
#include "engine/OscLanesKernel.h"

} // namespace

// Covers lanes first and first + 1.
void novaLanesSse2(NovaLanes& lanes, int first, const NovaLaneConsts& c) noexcept
{
    novaLanes<Sse2Ops>(lanes, first, c);
}

void oscLanesSse2(OscLanes& lanes, int first, const OscLaneConsts& c) noexcept
{
    oscLanes<Sse2Ops>(lanes, first, c);
}

// The decimator's four chains as two pairs of lanes; the pairs' later halves are read backwards.
double decimateSse2(const double* b, const double* h) noexcept
{
    // Loads p[0] and p[1] and swaps them, so lane 0 gets p[1].
    auto backwards = [](const double* p) { return _mm_shuffle_pd(_mm_loadu_pd(p), _mm_loadu_pd(p), 1); };
    // The centre tap starts chain 0 in lane 0 of a01, as it starts the scalar a0.
    __m128d a01 = _mm_set_pd(0.0, h[23] * b[23]), a23 = _mm_setzero_pd();
    for (int j = 0; j < 20; j += 4)
    {
        // Chains 0 and 1: at j = 0, backwards(b + 45) gives b[46] and b[45], which pair with b[0]
        // and b[1].
        a01 = _mm_add_pd(
            a01, _mm_mul_pd(_mm_loadu_pd(h + j), _mm_add_pd(_mm_loadu_pd(b + j), backwards(b + 45 - j))));
        // Chains 2 and 3: at j = 0, backwards(b + 43) gives b[44] and b[43] for b[2] and b[3].
        a23 = _mm_add_pd(a23, _mm_mul_pd(_mm_loadu_pd(h + j + 2),
                                         _mm_add_pd(_mm_loadu_pd(b + j + 2), backwards(b + 43 - j))));
    }
    // Pairs 20 and 21: backwards(b + 25) gives b[26] and b[25].
    a01 = _mm_add_pd(a01,
                     _mm_mul_pd(_mm_loadu_pd(h + 20), _mm_add_pd(_mm_loadu_pd(b + 20), backwards(b + 25))));
    // Pair 22 joins chain 2 only.
    a23 = _mm_move_sd(a23, _mm_add_sd(a23, _mm_mul_sd(_mm_load_sd(h + 22),
                                                      _mm_add_sd(_mm_load_sd(b + 22), _mm_load_sd(b + 24)))));
    // Lanes are summed and then combined as (a0 + a1) + (a2 + a3), the scalar grouping, so the
    // bits match.
    const __m128d s01 = _mm_add_sd(a01, _mm_unpackhi_pd(a01, a01));
    const __m128d s23 = _mm_add_sd(a23, _mm_unpackhi_pd(a23, a23));
    return _mm_cvtsd_f64(_mm_add_sd(s01, s23));
}

} // namespace zarnik

#endif
