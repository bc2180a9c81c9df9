// The Nova filter's per-sample arithmetic in V::N lanes, one voice per lane: the cutoff's 2^x and
// limits, the low-cutoff resonance power, the tangent, the state-variable filter, the output
// biquad, the band-pass history, the mode mix and the saturation. Each lane performs the scalar
// fast forms' operations in the same order, so a lane's result is the scalar result bit for bit.
//
// No #pragma once and no includes: each instruction-set file includes this inside its own
// anonymous namespace, after "engine/NovaLaneTypes.h", so nothing here is shared between files
// compiled for different processors.
//
// The inputs stay inside the fast forms' main ranges by construction (the cutoff is limited to
// [20 Hz, 0.45 of the internal rate], its log2 comes from a table of audio frequencies), so the
// library fallbacks of the scalar forms are never taken there and have no lane form.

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

// log2 of positive normal x: the exponent from the bits, the atanh series of the mantissa.
template <class V> typename V::D laneLog2(typename V::D x)
{
    using D = typename V::D;
    const typename V::I bits = V::bits(x);
    // The biased exponent (0..2047) as a double, through the bits of 2^52 + e.
    const D two52 = V::set1(4503599627370496.0);
    const D biased = V::sub(V::fromBits(V::ior(V::expField(bits), V::bits(two52))), two52);
    D e = V::sub(biased, V::set1(1023.0));
    D m = V::fromBits(V::ior(V::mantissa(bits), V::bits(V::set1(1.0))));
    const typename V::M big = V::gt(m, V::set1(1.4142135623730951));
    m = V::select(big, V::mul(m, V::set1(0.5)), m);
    e = V::select(big, V::add(e, V::set1(1.0)), e);
    const D one = V::set1(1.0);
    const D s = V::div(V::sub(m, one), V::add(m, one));
    const D z = V::mul(s, s), z2 = V::mul(z, z), z4 = V::mul(z2, z2), z8 = V::mul(z4, z4);
    const D a0 = V::add(one, V::mul(z, V::set1(1.0 / 3.0)));
    const D a1 = V::add(V::set1(1.0 / 5.0), V::mul(z, V::set1(1.0 / 7.0)));
    const D a2 = V::add(V::set1(1.0 / 9.0), V::mul(z, V::set1(1.0 / 11.0)));
    const D a3 = V::add(V::set1(1.0 / 13.0), V::mul(z, V::set1(1.0 / 15.0)));
    const D a4 = V::add(V::set1(1.0 / 17.0), V::mul(z, V::set1(1.0 / 19.0)));
    const D p =
        V::add(V::add(V::add(a0, V::mul(z2, a1)), V::mul(z4, V::add(a2, V::mul(z2, a3)))), V::mul(z8, a4));
    return V::add(e, V::mul(V::mul(s, p), V::set1(2.8853900817779268)));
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

template <class V> void novaLanes(NovaLane* const* lanes, const NovaLaneConsts& c)
{
    using D = typename V::D;
    constexpr int N = V::N;
    NovaLaneState* st[static_cast<decltype(sizeof 0)>(N)];
    for (int j = 0; j < N; ++j) st[j] = lanes[j]->st;
    auto in = [&](double NovaLane::*f) { return V::gather(lanes, f); };
    auto state = [&](double NovaLaneState::*f) { return V::gather(st, f); };
    auto setState = [&](double NovaLaneState::*f, D v) { V::scatter(st, f, v); };
    auto out = [&](double NovaLane::*f, D v) { V::scatter(lanes, f, v); };

    // The coefficients depend only on (logF, gain, q0, gq): while no lane's inputs change (held
    // notes, static settings) they are taken from the last sample instead of computed again.
    bool same = true;
    for (int j = 0; j < N; ++j)
    {
        const NovaLane& l = *lanes[j];
        same = same && l.logF == l.keyLogF && l.gain == l.keyGain && l.q0 == l.keyQ0 && l.gq == l.keyGq;
    }
    D fc, g, k;
    if (same)
    {
        fc = in(&NovaLane::fc);
        g = in(&NovaLane::g);
        k = in(&NovaLane::k);
    }
    else
    {
        // Cutoff: f0 * 1.0273 * gain within [20, fcMax].
        const D f0 = laneExp2<V>(in(&NovaLane::logF), c.exp2Table);
        fc = V::mul(V::mul(f0, V::set1(1.0273)), in(&NovaLane::gain));
        const D fcMax = V::set1(c.fcMax), twenty = V::set1(20.0);
        fc = V::select(V::lt(fcMax, fc), fcMax, fc);
        fc = V::select(V::lt(twenty, fc), fc, twenty);

        // Resonance: Q1 lowered at low cutoffs, at most 16, then growl's factor.
        const D y = V::div(fc, V::set1(1347.0));
        const D pw = V::select(V::lt(y, V::set1(1.0)), V::set1(0.156), V::set1(0.276));
        const D w = laneExp2<V>(V::mul(pw, laneLog2<V>(y)), c.exp2Table);
        const D q0 = in(&NovaLane::q0);
        D q1 = V::add(V::set1(0.46), V::mul(w, V::sub(q0, V::set1(0.46))));
        const D sixteen = V::set1(16.0);
        q1 = V::select(V::lt(sixteen, q1), sixteen, q1);
        const D q = V::add(V::set1(0.46), V::mul(in(&NovaLane::gq), V::sub(q1, V::set1(0.46))));

        g = laneTan<V>(V::div(V::mul(V::set1(3.141592653589793), fc), V::set1(c.innerRate)));
        k = V::div(V::set1(1.0), q);
        out(&NovaLane::fc, fc);
        out(&NovaLane::g, g);
        out(&NovaLane::k, k);
        for (int j = 0; j < N; ++j)
        {
            NovaLane& l = *lanes[j];
            l.keyLogF = l.logF;
            l.keyGain = l.gain;
            l.keyQ0 = l.q0;
            l.keyGq = l.gq;
        }
    }

    // State-variable filter.
    const D s1 = state(&NovaLaneState::s1), s2 = state(&NovaLaneState::s2);
    const D kg = V::add(k, g);
    const D hp =
        V::div(V::sub(V::sub(in(&NovaLane::x), V::mul(kg, s1)), s2), V::add(V::set1(1.0), V::mul(g, kg)));
    const D bp = V::add(V::mul(g, hp), s1);
    const D lp = V::add(V::mul(g, bp), s2);
    setState(&NovaLaneState::s1, V::add(bp, V::mul(g, hp)));
    setState(&NovaLaneState::s2, V::add(lp, V::mul(g, bp)));

    // Output biquad.
    const D x1 = state(&NovaLaneState::bqX1), x2 = state(&NovaLaneState::bqX2);
    const D y1 = state(&NovaLaneState::bqY1), y2 = state(&NovaLaneState::bqY2);
    const D yb = V::sub(V::sub(V::add(V::add(V::mul(V::set1(c.b0), lp), V::mul(V::set1(c.b1), x1)),
                                      V::mul(V::set1(c.b2), x2)),
                               V::mul(V::set1(c.a1), y1)),
                        V::mul(V::set1(c.a2), y2));
    setState(&NovaLaneState::bqX2, x1);
    setState(&NovaLaneState::bqX1, lp);
    setState(&NovaLaneState::bqY2, y1);
    setState(&NovaLaneState::bqY1, yb);

    // Band-pass history, mode mix and saturation.
    const D h1 = state(&NovaLaneState::bpHist1);
    const D prev = c.twoX ? state(&NovaLaneState::bpHist2) : h1;
    setState(&NovaLaneState::bpHist2, h1);
    setState(&NovaLaneState::bpHist1, bp);
    const D md = in(&NovaLane::mode);
    const D mixed = V::add(V::mul(V::sub(V::set1(1.0), md), yb), V::mul(md, hp));
    const D band = V::add(V::mul(V::set1(0.75), bp), V::mul(V::set1(0.25), prev));
    const D o = V::select(V::gt(in(&NovaLane::bandPass), V::set1(0.5)), band, mixed);
    out(&NovaLane::out, V::div(laneTanh<V>(V::mul(V::set1(0.53), o)), V::set1(0.53)));
}
