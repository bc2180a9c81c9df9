#include "model/MacroMapping.h"

#include "engine/Engine.h"
#include "engine/EngineParams.h"
#include "model/Macros.h"

#include <algorithm>
#include <cmath>

namespace zarnik
{

namespace
{
class Mapper
{
public:
    Mapper(Engine& e, const std::vector<float>& v) : engine(e), values(v) {}

    // A macro's value clamped to [0, 1]; a missing entry reads as 0. Values stay in single
    // precision so a knob set to a threshold's decimal (0.45, 0.7) lands on the side the table names.
    float m(int macroIndex) const
    {
        if (static_cast<std::size_t>(macroIndex) >= values.size()) return 0.0f;
        const float x = values[static_cast<std::size_t>(macroIndex)];
        return x > 0.0f ? std::min(x, 1.0f) : 0.0f; // NaN reads as 0 too
    }

    void set(int engineIndex, double value) const { engine.set(engineIndex, value); }

private:
    Engine& engine;
    const std::vector<float>& values;
};
} // namespace

void applyMacros(Engine& engine, const std::vector<float>& values)
{
    const Mapper map(engine, values);
    auto m = [&map](int macroIndex) { return map.m(macroIndex); };
    auto md = [&map](int macroIndex) { return static_cast<double>(map.m(macroIndex)); };
    auto set = [&map](int engineIndex, double v) { map.set(engineIndex, v); };

    // Wave: saw turns into an ever narrower pulse.
    const double w = md(macro::wave);
    set(index::vco1_mix, 0.5 * w);
    set(index::vco2_mix, 0.5 + 0.5 * std::max(0.35, w));
    set(index::vco2_pw, 0.5 - 0.42 * w * w);
    set(index::vco1_pw, 0.5 - 0.3 * w);

    // Detune: the second oscillator up to 30 cents sharp; frequency rows read 1/4800 per cent.
    const double d = md(macro::detune);
    const double q = 30.0 * d * d;
    set(index::vco2_freq, 0.5 + q / 4800.0);
    set(index::uni_detune, d);

    set(index::sub_level, md(macro::sub));
    const float o = m(macro::sub_oct);
    set(index::sub_mode, o <= 0.25f ? 1.0 : (o <= 0.75f ? 0.5 : 0.0));

    set(index::vcf_cutoff, md(macro::cutoff));
    set(index::vcf_res, md(macro::reso));
    set(index::vcf_modsrc, 0.0);
    set(index::vcf_moddepth, 0.5 + 0.5 * md(macro::env));
    set(index::character, md(macro::character));
    set(index::fold, md(macro::fold));
    const double g = md(macro::growl);
    set(index::growl, g);
    set(index::growl_type, m(macro::gtype) >= 0.5f ? 1.0 : 0.0);
    set(index::dist, 0.85 * g);
    set(index::tight, md(macro::tight));

    // Envelopes: the Mini pair takes the knobs as they are; the Nova pair has one decay/release.
    const double a = md(macro::attack), dec = md(macro::decay), s = md(macro::sustain),
                 r = md(macro::release);
    const double aHalf = a / 2.0;
    set(index::minienv_a, a);
    set(index::minienv_d, dec);
    set(index::minienv_s, s);
    set(index::minienv_r, r);
    set(index::env1_a, aHalf);
    set(index::env1_d, 0.5 * std::max(r, dec));
    set(index::env1_s, s);

    const double f = md(macro::fdecay);
    const double filterDecay = f < 0.5 ? 2.0 * dec * f : dec + 2.0 * (f - 0.5) * (1.0 - dec);
    set(index::fdecay, f);
    set(index::env2_a, aHalf);
    set(index::env2_d, 0.5 * filterDecay);
    set(index::env2_s, s);

    set(index::env_mode, m(macro::punch) >= 0.5f ? 1.0 : 0.0);
    set(index::mini_vca, m(macro::vca) >= 0.5f ? 1.0 : 0.0);
    set(index::porta, 0.4 * md(macro::glide));

    // Space: chorus I, then chorus II, then deeper and deeper echo.
    const float sp = m(macro::space);
    const bool echo = sp > 0.7f;
    set(index::chorus, sp < 0.15f ? 0.0 : (sp < 0.45f ? 1.0 / 3.0 : 2.0 / 3.0));
    set(index::dly_on, echo ? 1.0 : 0.0);
    const double e = (static_cast<double>(sp) - 0.7) / 0.3;
    set(index::dly_mix, echo ? 0.45 * e : 0.0);
    set(index::dly_fb, 0.25 + 0.30000000000000004 * std::max(e, 0.0));
    set(index::dly_stereo, 0.6);

    // Motion: LFO on both pulse widths, light vibrato, unison width.
    const double mo = md(macro::motion);
    set(index::lfo_shape, 0.0);
    set(index::lfo_sync, 0.0);
    set(index::lfo_rate, 0.03 + 0.3 * mo);
    set(index::vco2_modsrc, 1.0);
    const double pwmDepth = 0.5 + 0.45 * mo;
    set(index::vco2_mod, pwmDepth);
    set(index::vib_rate, 0.35);
    set(index::vib_amount, 0.1 * mo * mo);
    set(index::uni_spread, 0.4 + 0.6 * mo);

    // FM: the third oscillator a fifth up (700 cents) modulates the first.
    const float fm = m(macro::fm);
    set(index::vco3_lfomode, 0.0);
    set(index::vco3_shape, 0.5);
    set(index::vco3_freq, 0.64583333333333337);
    set(index::vco3_envsrc, fm > 0.0f ? 1.0 : 0.5);
    if (fm > 0.001f)
    {
        set(index::vco1_modsrc, 0.5);
        set(index::vco1_mod, 0.5 - 0.5 * std::sqrt(static_cast<double>(fm)));
    }
    else
    {
        set(index::vco1_modsrc, 1.0);
        set(index::vco1_mod, pwmDepth);
    }

    // Sync: the second oscillator follows the first, pitched up and swept by the envelope.
    const double y = md(macro::sync);
    const bool synced = m(macro::sync) > 0.001f;
    set(index::vco2_sync, synced ? 1.0 : 0.0);
    if (synced)
    {
        set(index::vco2_freq, 0.5 + (q + 1800.0 * y) / 4800.0);
        set(index::vco2_mix, 0.0);
        set(index::vco2_modsrc, 0.0);
        set(index::vco2_mod, 0.5 - 0.3 * y);
    }

    set(index::vco3_mix, 0.5 + 0.5 * md(macro::noise));
    set(index::key_mode, m(macro::legato) > 0.5f ? 1.0 : 0.0);

    const long k = std::lround(3.0 * md(macro::ftype));
    set(index::vcf_bp, k == 2 ? 1.0 : 0.0);
    set(index::vcf_mode, k == 3 ? 1.0 : (k == 1 ? 0.5 : 0.0));

    set(index::vol_core, 1.0);
    set(index::vol_master, md(macro::volume));

    const float mode = m(macro::mode);
    set(index::poly_mode, mode > 0.75f ? 1.0 : 0.0);
    set(index::uni_voices, mode > 0.25f && mode <= 0.75f ? 1.0 : 0.0);
    set(index::poly_voices, 1.0);
}

} // namespace zarnik
