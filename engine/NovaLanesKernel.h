// The Nova filter's per-sample arithmetic in V::N lanes, one voice per lane: the cutoff's 2^x and
// limits, the low-cutoff resonance power, the tangent, the state-variable filter, the output
// biquad, the band-pass history, the mode mix and the saturation. Each lane performs the scalar
// fast forms' operations in the same order, so a lane's result is the scalar result bit for bit.
//
// No #pragma once and no includes: each instruction-set file includes this inside its own
// anonymous namespace, after "engine/NovaLaneTypes.h", so nothing here is shared between files
// compiled for different processors. It uses the lane forms of "engine/LaneMathKernel.h".
//
// The inputs stay inside the fast forms' main ranges by construction (the cutoff is limited to
// [20 Hz, 0.45 of the internal rate], its log2 comes from a table of audio frequencies), so the
// library fallbacks of the scalar forms are never taken there and have no lane form.

template <class V> void novaLanes(NovaLanes& L, int first, const NovaLaneConsts& c)
{
    using D = typename V::D;
    constexpr auto N = static_cast<decltype(sizeof 0)>(V::N);
    const auto at = static_cast<decltype(sizeof 0)>(first);
    auto in = [&](const double* f) { return V::load(f + at); };
    auto out = [&](double* f, D v) { V::store(f + at, v); };

    // The coefficients depend only on (logF, gain, q0, gq): while no lane's inputs change (held
    // notes, static settings) they are taken from the last sample instead of computed again.
    bool same = true;
    for (auto j = at; j < at + N; ++j)
        same = same && L.logF[j] == L.keyLogF[j] && L.gain[j] == L.keyGain[j] && L.q0[j] == L.keyQ0[j] &&
               L.gq[j] == L.keyGq[j];
    D fc, g, k;
    if (same)
    {
        fc = in(L.fc);
        g = in(L.g);
        k = in(L.k);
    }
    else
    {
        // Cutoff: f0 * 1.0273 * gain within [20, fcMax], and its log2 as the sum of the logarithms.
        const D logF = in(L.logF);
        const D f0 = laneExp2<V>(logF, c.exp2Table);
        fc = V::mul(V::mul(f0, V::set1(1.0273)), in(L.gain));
        D lf = V::add(logF, in(L.logGain));
        const D fcMax = V::set1(c.fcMax), twenty = V::set1(20.0);
        const typename V::M high = V::lt(fcMax, fc);
        fc = V::select(high, fcMax, fc);
        lf = V::select(high, V::set1(c.log2FcMax), lf);
        const typename V::M inside = V::lt(twenty, fc);
        fc = V::select(inside, fc, twenty);
        lf = V::select(inside, lf, V::set1(kNovaLog2Of20));

        // Resonance: Q1 lowered at low cutoffs, at most 16, then growl's factor.
        const D pw = V::select(V::lt(fc, V::set1(1347.0)), V::set1(0.156), V::set1(0.276));
        const D w = laneExp2<V>(V::mul(pw, V::sub(lf, V::set1(kNovaLog2Of1347))), c.exp2Table);
        const D q0 = in(L.q0);
        D q1 = V::add(V::set1(0.46), V::mul(w, V::sub(q0, V::set1(0.46))));
        const D sixteen = V::set1(16.0);
        q1 = V::select(V::lt(sixteen, q1), sixteen, q1);
        const D q = V::add(V::set1(0.46), V::mul(in(L.gq), V::sub(q1, V::set1(0.46))));

        g = laneTan<V>(V::mul(V::mul(V::set1(3.141592653589793), fc), V::set1(c.perInnerRate)));
        k = V::div(V::set1(1.0), q);
        out(L.fc, fc);
        out(L.logFc, lf);
        out(L.g, g);
        out(L.k, k);
        out(L.keyLogF, in(L.logF));
        out(L.keyGain, in(L.gain));
        out(L.keyQ0, q0);
        out(L.keyGq, in(L.gq));
    }

    // State-variable filter.
    const D s1 = in(L.s1), s2 = in(L.s2);
    const D kg = V::add(k, g);
    const D hp = V::div(V::sub(V::sub(in(L.x), V::mul(kg, s1)), s2), V::add(V::set1(1.0), V::mul(g, kg)));
    const D bp = V::add(V::mul(g, hp), s1);
    const D lp = V::add(V::mul(g, bp), s2);
    out(L.s1, V::add(bp, V::mul(g, hp)));
    out(L.s2, V::add(lp, V::mul(g, bp)));

    // Output biquad.
    const D x1 = in(L.bqX1), x2 = in(L.bqX2);
    const D y1 = in(L.bqY1), y2 = in(L.bqY2);
    const D yb = V::sub(V::sub(V::add(V::add(V::mul(V::set1(c.b0), lp), V::mul(V::set1(c.b1), x1)),
                                      V::mul(V::set1(c.b2), x2)),
                               V::mul(V::set1(c.a1), y1)),
                        V::mul(V::set1(c.a2), y2));
    out(L.bqX2, x1);
    out(L.bqX1, lp);
    out(L.bqY2, y1);
    out(L.bqY1, yb);

    // Band-pass history, mode mix and saturation.
    const D h1 = in(L.bpHist1);
    const D prev = c.twoX ? in(L.bpHist2) : h1;
    out(L.bpHist2, h1);
    out(L.bpHist1, bp);
    const D md = in(L.mode);
    const D mixed = V::add(V::mul(V::sub(V::set1(1.0), md), yb), V::mul(md, hp));
    const D band = V::add(V::mul(V::set1(0.75), bp), V::mul(V::set1(0.25), prev));
    const D o = V::select(V::gt(in(L.bandPass), V::set1(0.5)), band, mixed);
    out(L.out, V::mul(laneTanh<V>(V::mul(V::set1(0.53), o)), V::set1(1.0 / 0.53)));
}
