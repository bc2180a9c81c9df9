// VCO 1 and VCO 2 for V::N voices side by side, one voice per lane: the pitches with their tuning
// deviation, the frequencies (440 Hz times 2^x), the quarter-rate cap, the phase advance with VCO 1's wrap
// and hard sync, the BLEP widths, the smoothed saws and pulses and the mix of each. Each lane performs the
// scalar bank's operations in the same order, so a lane's result is the scalar result bit for bit.
//
// No #pragma once and no includes: each instruction-set file includes this inside its own
// anonymous namespace, after "engine/OscLaneTypes.h" and "engine/LaneMathKernel.h".
//
// The pitches stay far inside 2^x's main range (a few octaves of audio in cents), and where one is
// not a number the scalar and lane forms both give not a number.

// The polynomial step at a phase in [0, 1) with width w: below w, above 1 - w, else 0.
template <class V> typename V::D laneBlep(typename V::D phase, typename V::D w)
{
    using D = typename V::D;
    const D one = V::set1(1.0), two = V::set1(2.0);
    const D perW = V::div(one, w);
    const D t1 = V::mul(phase, perW);
    const D low = V::sub(V::sub(V::mul(two, t1), V::mul(t1, t1)), one);
    const D t2 = V::mul(V::sub(phase, one), perW);
    const D high = V::add(V::add(V::mul(t2, t2), V::mul(two, t2)), one);
    return V::select(V::lt(phase, w), low, V::select(V::gt(phase, V::sub(one, w)), high, V::set1(0.0)));
}

// Saw and pulse of one oscillator, mixed: level * (saw level * saw + pulse level * pulse). Inline:
// as a call it ran once per oscillator and sample, with the kernel's registers saved around it.
template <class V>
[[gnu::always_inline]] inline typename V::D laneSawPulse(typename V::D phase, typename V::D w,
                                                         typename V::D pw, typename V::D level,
                                                         typename V::D sawLevel, typename V::D pulseLevel)
{
    using D = typename V::D;
    const D one = V::set1(1.0);
    const D y = laneBlep<V>(phase, w);
    const D saw = V::add(V::sub(one, V::mul(V::set1(2.0), phase)), y);
    D p = V::add(V::sub(phase, pw), one);
    p = V::select(V::ge(p, one), V::sub(p, one), p);
    const D square = V::select(V::lt(phase, pw), one, V::set1(-1.0));
    const D pulse = V::sub(V::add(square, y), laneBlep<V>(p, w));
    return V::mul(level, V::add(V::mul(sawLevel, saw), V::mul(pulseLevel, pulse)));
}

template <class V> void oscLanes(OscLanes& L, int first, const OscLaneConsts& c)
{
    using D = typename V::D;
    const auto at = static_cast<decltype(sizeof 0)>(first);
    auto in = [&](const double* f) { return V::load(f + at); };
    auto out = [&](double* f, D v) { V::store(f + at, v); };

    // Pitch: base + the tuning table at (arg - 6900) / 1200 + log2 440 + drift term.
    auto pitch = [&](const double* base, const double* arg, const double* drift, const double* xs,
                     const double* ys, const double* perDx, int n, unsigned long long* seg)
    {
        const D x =
            V::add(V::mul(V::sub(in(arg), V::set1(6900.0)), V::set1(1.0 / 1200.0)), V::set1(c.log2A4));
        return V::add(V::add(in(base), laneLookup<V>(x, xs, ys, perDx, n, seg + at)), in(drift));
    };

    // 440 * 2^((cents - 6900) / 1200), capped at a quarter of the internal rate, times dt.
    auto step = [&](D cents)
    {
        const D x = V::mul(V::sub(cents, V::set1(6900.0)), V::set1(1.0 / 1200.0));
        const D f = V::mul(V::set1(440.0), laneExp2<V>(x, c.exp2Table));
        const D quarter = V::set1(c.quarterHz);
        return V::mul(V::select(V::lt(quarter, f), quarter, f), V::set1(c.dt));
    };
    const D inc1 =
        step(pitch(L.base1, L.tuneArg1, L.drift1Term, c.tune1X, c.tune1Y, c.tune1PerDx, c.tune1N, L.seg1));
    const D inc2 =
        step(pitch(L.base2, L.tuneArg2, L.drift2Term, c.tune2X, c.tune2Y, c.tune2PerDx, c.tune2N, L.seg2));

    // Phase advance; VCO 2 restarts where inside the sample VCO 1 wrapped when synced.
    const D one = V::set1(1.0);
    D p1 = V::add(in(L.phase1), inc1);
    const typename V::M wrapped = V::ge(p1, one);
    p1 = V::select(wrapped, V::sub(p1, one), p1);
    D p2 = V::add(in(L.phase2), inc2);
    p2 = V::select(V::ge(p2, one), V::sub(p2, one), p2);
    const typename V::M synced = V::andM(wrapped, V::gt(in(L.sync), V::set1(0.5)));
    if (V::anyOf(synced))
        p2 = V::select(synced, V::div(V::mul(inc2, p1), inc1), p2); // a division only where used
    out(L.phase1, p1);
    out(L.phase2, p2);
    out(L.wrapped, V::select(wrapped, one, V::set1(0.0)));

    const D overs = V::set1(c.oversampling);
    const D bw1 = V::mul(inc1, overs), bw2 = V::mul(inc2, overs);
    out(L.bw1, bw1);
    out(L.vco1, laneSawPulse<V>(p1, bw1, in(L.pw1), in(L.level1), in(L.saw1), in(L.pulse1)));
    out(L.vco2, laneSawPulse<V>(p2, bw2, in(L.pw2), in(L.level2), in(L.saw2), in(L.pulse2)));
}

// The voice's uniform generator in lanes: a 32-bit linear congruential step (each state a 32-bit
// value in a 64-bit lane), whose top 24 bits become a value in [-1, 1). The integer converts to a
// double exactly through the 2^52 exponent.
template <class V> typename V::D laneRandom(typename V::I& state)
{
    using I = typename V::I;
    const I product = V::mul32(state, V::set1i(1664525u));
    state = V::iand(V::iadd(product, V::set1i(1013904223u)), V::set1i(0xffffffffu));
    const typename V::D top = V::sub(V::fromBits(V::ior(V::shr8(state), V::set1i(0x4330000000000000ULL))),
                                     V::set1(4503599627370496.0)); // 2^52
    return V::sub(V::mul(top, V::set1(1.0 / 8388608.0)), V::set1(1.0));
}

// The two drift walks (1 Hz low-passed unit noise), the pink noise (Paul Kellet's refined filter)
// and the vibrato for V::N voices from lane `first` on, in the scalar forms' order of operations.
template <class V> void sourceLanes(SourceLanes& n, int first, double dt)
{
    using D = typename V::D;
    const auto at = static_cast<decltype(sizeof 0)>(first);
    auto walk = [&](unsigned long long* seed, double* drift)
    {
        typename V::I s = V::loadi(seed + at);
        const D r = laneRandom<V>(s);
        V::storei(seed + at, s);
        const D d = V::load(drift + at);
        const D move =
            V::mul(V::mul(V::sub(V::mul(V::set1(1.732), r), d), V::set1(6.283185307179586)), V::set1(dt));
        V::store(drift + at, V::add(d, move));
    };
    walk(n.driftSeed1, n.drift1);
    walk(n.driftSeed2, n.drift2);

    typename V::I s = V::loadi(n.noiseSeed + at);
    const D u = laneRandom<V>(s);
    V::storei(n.noiseSeed + at, s);
    auto pole = [&](int k, double a, double b)
    {
        double* p = n.pink[k] + at;
        const D y = V::add(V::mul(V::set1(a), V::load(p)), V::mul(V::set1(b), u));
        V::store(p, y);
        return y;
    };
    const D b0 = pole(0, 0.99886, 0.0555179);
    const D b1 = pole(1, 0.99332, 0.0750759);
    const D b2 = pole(2, 0.969, 0.153852);
    const D b3 = pole(3, 0.8665, 0.3104856);
    const D b4 = pole(4, 0.55, 0.5329522);
    double* p5 = n.pink[5] + at;
    const D b5 = V::sub(V::mul(V::set1(-0.7616), V::load(p5)), V::mul(V::set1(0.016898), u));
    V::store(p5, b5);
    double* p6 = n.pink[6] + at;
    const D sum = V::add(V::add(V::add(V::add(V::add(V::add(b0, b1), b2), b3), b4), b5), V::load(p6));
    V::store(n.pinkOut + at, V::add(sum, V::mul(V::set1(0.5362), u)));
    V::store(p6, V::mul(V::set1(0.115926), u));

    D phase = V::add(V::load(n.vibPhase + at), V::load(n.vibInc + at));
    const D one = V::set1(1.0);
    phase = V::select(V::ge(phase, one), V::sub(phase, one), phase);
    V::store(n.vibPhase + at, phase);
    const D depth = V::load(n.vibDepth + at);
    const D vib = V::mul(depth, laneSinOfPhase<V>(phase));
    V::store(n.vib + at, V::select(V::eq(depth, V::set1(0.0)), V::set1(0.0), vib));
}
