// The Mini ladder's stage saturation for V::N values side by side: sigma z mapped through
// (1 + |sigma z|^2.5)^-0.4, a short series below a quarter, else a table seed and three Newton steps.
// Each lane performs the scalar form's operations in the same order. Lanes whose 1 + |sigma z|^2.5
// reaches 2^64 (or is not a number) need the scalar form's library power: they are returned as bits
// for the caller to recompute.
//
// No #pragma once and no includes: each instruction-set file includes this inside its own
// anonymous namespace.

template <class V> int ladderSaturate(const double* z, double sigma, double* q, const double* pow2m04)
{
    using D = typename V::D;
    using M = typename V::M;
    const D zz = V::loadu(z);
    const D sz = V::mul(V::set1(sigma), zz);
    const D a = V::abs(sz);
    const D y = V::mul(V::sqrt(a), V::mul(sz, sz)); // a^2.5
    const D poly = V::add(
        V::set1(1.0),
        V::mul(y, V::add(V::set1(-0.4),
                         V::mul(y, V::add(V::set1(0.28),
                                          V::mul(y, V::add(V::set1(-0.224), V::mul(y, V::set1(0.1904)))))))));
    const M tiny = V::le(V::abs(zz), V::set1(1e-15));
    const M small = V::lt(a, V::set1(0.25));
    const M near = V::orM(tiny, small);
    if (V::laneBits(near) == (1 << V::N) - 1) // every lane below the knee: no Newton steps
    {
        V::storeu(q, V::select(tiny, V::set1(1.0), poly));
        return 0;
    }
    const D b = V::add(V::set1(1.0), y);
    const typename V::I bits = V::bits(b);
    // The exponent of b (0..63 where the seed applies; other lanes are recomputed by the caller).
    const typename V::I e = V::iand(V::isub(V::shr52(bits), V::iset1(1023)), V::iset1(63));
    const D m = V::fromBits(V::ior(V::mantissa(bits), V::bits(V::set1(1.0))));
    const D t = V::sub(m, V::set1(1.5));
    D x = V::mul(V::lookup(pow2m04, e),
                 V::add(V::set1(0.8500092057430209),
                        V::mul(t, V::add(V::set1(-0.22658093314364924),
                                         V::mul(t, V::sub(V::set1(0.11447744814212055),
                                                          V::mul(V::set1(0.06153277612297284), t)))))));
    const D b2 = V::mul(b, b);
    for (int i = 0; i < 3; ++i)
    {
        const D x2 = V::mul(x, x);
        x = V::mul(V::mul(x, V::sub(V::set1(6.0), V::mul(V::mul(V::mul(b2, x2), x2), x))), V::set1(0.2));
    }
    const M seeded = V::lt(b, V::set1(18446744073709551616.0));
    V::storeu(q, V::select(tiny, V::set1(1.0), V::select(small, poly, x)));
    return ~V::laneBits(V::orM(near, seeded)) & ((1 << V::N) - 1);
}
