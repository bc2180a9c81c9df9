// The fast forms' arithmetic for V::N values side by side: 2^x, the sine and cosine series, tan on
// [0, pi/2) and the Pade tanh. Each lane performs the scalar form's operations in the same order, so
// a lane's result is the scalar result bit for bit. Only the main ranges are covered (2^x for
// |x| <= 1000); callers keep their inputs there.
//
// No #pragma once and no includes: each instruction-set file includes this inside its own
// anonymous namespace, before the kernels that use it.

template <class V> typename V::D laneExp2(typename V::D x, const double* table)
{
    using D = typename V::D;
    constexpr double kLn2 = 0.6931471805599453;
    constexpr double kShift = 211106232532992.0;
    constexpr double c1 = kLn2, c2 = c1 * kLn2 / 2.0, c3 = c2 * kLn2 / 3.0, c4 = c3 * kLn2 / 4.0,
                     c5 = c4 * kLn2 / 5.0, c6 = c5 * kLn2 / 6.0;
    const D shift = V::set1(kShift);
    const D kd = V::add(x, shift);
    const D r = V::sub(x, V::sub(kd, shift));
    const typename V::I k = V::isub(V::bits(kd), V::bits(shift));
    const typename V::I hi = V::shl52(V::shr5(k));
    const D frac = V::lookup(table, V::and31(k));
    const D scale = V::fromBits(V::iadd(V::bits(frac), hi));
    const D r2 = V::mul(r, r);
    const D p = V::add(
        V::add(V::mul(r, V::set1(c1)), V::mul(r2, V::add(V::set1(c2), V::mul(r, V::set1(c3))))),
        V::mul(V::mul(r2, r2), V::add(V::add(V::set1(c4), V::mul(r, V::set1(c5))), V::mul(r2, V::set1(c6)))));
    return V::add(scale, V::mul(scale, p));
}

template <class V> typename V::D laneSinSeries(typename V::D x)
{
    using D = typename V::D;
    const D z = V::mul(x, x), z2 = V::mul(z, z), z4 = V::mul(z2, z2), z8 = V::mul(z4, z4);
    const D a0 = V::add(V::set1(-1.0 / 6.0), V::mul(z, V::set1(1.0 / 120.0)));
    const D a1 = V::add(V::set1(-1.0 / 5040.0), V::mul(z, V::set1(1.0 / 362880.0)));
    const D a2 = V::add(V::set1(-1.0 / 39916800.0), V::mul(z, V::set1(1.0 / 6227020800.0)));
    const D a3 = V::add(V::set1(-1.0 / 1307674368000.0), V::mul(z, V::set1(1.0 / 355687428096000.0)));
    const D p = V::add(V::add(V::add(a0, V::mul(z2, a1)), V::mul(z4, V::add(a2, V::mul(z2, a3)))),
                       V::mul(z8, V::set1(-1.0 / 121645100408832000.0)));
    return V::add(x, V::mul(V::mul(x, z), p));
}

// sin(2 pi p) for a phase in [0, 1): the exact turn and fold in the phase, then the series.
template <class V> typename V::D laneSinOfPhase(typename V::D p)
{
    using D = typename V::D;
    D q = V::select(V::lt(p, V::set1(0.5)), p, V::sub(p, V::set1(1.0)));
    q = V::select(V::gt(q, V::set1(0.25)), V::sub(V::set1(0.5), q), q);
    q = V::select(V::lt(q, V::set1(-0.25)), V::sub(V::set1(-0.5), q), q);
    return laneSinSeries<V>(V::mul(V::set1(6.283185307179586), q));
}

template <class V> typename V::D laneCosSeries(typename V::D x)
{
    using D = typename V::D;
    const D z = V::mul(x, x), z2 = V::mul(z, z), z4 = V::mul(z2, z2), z8 = V::mul(z4, z4);
    const D a0 = V::add(V::set1(-0.5), V::mul(z, V::set1(1.0 / 24.0)));
    const D a1 = V::add(V::set1(-1.0 / 720.0), V::mul(z, V::set1(1.0 / 40320.0)));
    const D a2 = V::add(V::set1(-1.0 / 3628800.0), V::mul(z, V::set1(1.0 / 479001600.0)));
    const D a3 = V::add(V::set1(-1.0 / 87178291200.0), V::mul(z, V::set1(1.0 / 20922789888000.0)));
    const D a4 = V::add(V::set1(-1.0 / 6402373705728000.0), V::mul(z, V::set1(1.0 / 2432902008176640000.0)));
    const D p =
        V::add(V::add(V::add(a0, V::mul(z2, a1)), V::mul(z4, V::add(a2, V::mul(z2, a3)))), V::mul(z8, a4));
    return V::add(V::set1(1.0), V::mul(z, p));
}

// tan for 0 <= x < pi/2: sine over cosine below pi/4, cosine over sine of the complement above.
template <class V> typename V::D laneTan(typename V::D x)
{
    using D = typename V::D;
    const typename V::M low = V::le(x, V::set1(0.7853981633974483));
    const D y = V::add(V::sub(V::set1(1.5707963267948966), x), V::set1(6.123233995736766e-17));
    const D a = V::select(low, x, y);
    const D s = laneSinSeries<V>(a), c = laneCosSeries<V>(a);
    return V::div(V::select(low, s, c), V::select(low, c, s));
}

template <class V> typename V::D laneTanh(typename V::D y)
{
    using D = typename V::D;
    D u = V::mul(y, V::set1(0.5));
    const D lo = V::set1(-4.5), hi = V::set1(4.5);
    u = V::select(V::lt(u, lo), lo, V::select(V::gt(u, hi), hi, u));
    const D u2 = V::mul(u, u);
    const D n =
        V::mul(u, V::add(V::set1(135135.0),
                         V::mul(u2, V::add(V::set1(17325.0), V::mul(u2, V::add(V::set1(378.0), u2))))));
    const D d = V::add(
        V::set1(135135.0),
        V::mul(u2, V::add(V::set1(62370.0), V::mul(u2, V::add(V::set1(3150.0), V::mul(V::set1(28.0), u2))))));
    return V::div(V::mul(V::mul(V::set1(2.0), n), d), V::add(V::mul(d, d), V::mul(n, n)));
}

// A piecewise-linear table at x, as the scalar fast lookupLinearFrom (the fraction taken with the
// segment's reciprocal width, `perDx`): each lane starts from its segment of the last call (`seg`,
// updated), searched in scalar code only where a lane left its segment; the ends hold their values
// (and not a number reads as the low end).
template <class V>
[[gnu::always_inline]] inline typename V::D laneLookup(typename V::D x, const double* xs, const double* ys,
                                                       const double* perDx, int n, unsigned long long* seg)
{
    using D = typename V::D;
    constexpr int N = V::N;
    constexpr auto kSize = static_cast<decltype(sizeof 0)>(N);
    typename V::I idx = V::loadi(seg);
    D x0 = V::lookup(xs, idx), x1 = V::lookup(xs + 1, idx);
    if (!V::allOf(V::andM(V::ge(x, x0), V::lt(x, x1))))
    {
        double xv[kSize];
        V::store(xv, x);
        for (int j = 0; j < N; ++j)
        {
            const double v = xv[j];
            if (!(v > xs[0]) || v >= xs[n - 1]) continue; // an end: no segment is read
            auto i = static_cast<int>(seg[j]);
            if (!(v >= xs[i] && v < xs[i + 1]))
            {
                while (i < n - 2 && v >= xs[i + 1]) ++i;
                while (i > 0 && v < xs[i]) --i;
                seg[j] = static_cast<unsigned long long>(i);
            }
        }
        idx = V::loadi(seg);
        x0 = V::lookup(xs, idx);
        x1 = V::lookup(xs + 1, idx);
    }
    const D y0 = V::lookup(ys, idx), y1 = V::lookup(ys + 1, idx);
    const D t = V::mul(V::sub(x, x0), V::lookup(perDx, idx));
    const D y = V::add(y0, V::mul(V::sub(y1, y0), t));
    const D low = V::select(V::gt(x, V::set1(xs[0])), y, V::set1(ys[0]));
    return V::select(V::ge(x, V::set1(xs[n - 1])), V::set1(ys[n - 1]), low);
}
