#include "model/MacroMapping.h"

#include "engine/Engine.h"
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

    // A macro's value clamped to [0, 1]; a missing macro or entry reads as 0. Values stay in single
    // precision so a knob set to a threshold's decimal (0.45, 0.7) lands on the side the table names.
    float m(const char* id) const
    {
        const int i = macroIndex(id);
        if (i < 0 || static_cast<std::size_t>(i) >= values.size()) return 0.0f;
        const float x = values[static_cast<std::size_t>(i)];
        return x > 0.0f ? std::min(x, 1.0f) : 0.0f; // NaN reads as 0 too
    }

    void set(const char* id, double value) const { engine.set(Engine::indexOf(id), value); }

private:
    Engine& engine;
    const std::vector<float>& values;
};
} // namespace

void applyMacros(Engine& engine, const std::vector<float>& values)
{
    const Mapper map(engine, values);
    auto m = [&map](const char* id) { return map.m(id); };
    auto md = [&map](const char* id) { return static_cast<double>(map.m(id)); };
    auto set = [&map](const char* id, double v) { map.set(id, v); };

    // Wave: saw turns into an ever narrower pulse.
    const double w = md("wave");
    set("vco1_mix", 0.5 * w);
    set("vco2_mix", 0.5 + 0.5 * std::max(0.35, w));
    set("vco2_pw", 0.5 - 0.42 * w * w);
    set("vco1_pw", 0.5 - 0.3 * w);

    // Detune: the second oscillator up to 30 cents sharp; frequency rows read 1/4800 per cent.
    const double d = md("detune");
    const double q = 30.0 * d * d;
    set("vco2_freq", 0.5 + q / 4800.0);
    set("uni_detune", d);

    set("sub_level", md("sub"));
    const float o = m("sub_oct");
    set("sub_mode", o <= 0.25f ? 1.0 : (o <= 0.75f ? 0.5 : 0.0));

    set("vcf_cutoff", md("cutoff"));
    set("vcf_res", md("reso"));
    set("vcf_modsrc", 0.0);
    set("vcf_moddepth", 0.5 + 0.5 * md("env"));
    set("character", md("character"));
    set("fold", md("fold"));
    const double g = md("growl");
    set("growl", g);
    set("growl_type", m("gtype") >= 0.5f ? 1.0 : 0.0);
    set("dist", 0.85 * g);
    set("tight", md("tight"));

    // Envelopes: the Mini pair takes the knobs as they are; the Nova pair has one decay/release.
    const double a = md("attack"), dec = md("decay"), s = md("sustain"), r = md("release");
    const double aHalf = a / 2.0;
    set("minienv_a", a);
    set("minienv_d", dec);
    set("minienv_s", s);
    set("minienv_r", r);
    set("env1_a", aHalf);
    set("env1_d", 0.5 * std::max(r, dec));
    set("env1_s", s);

    const double f = md("fdecay");
    const double filterDecay = f < 0.5 ? 2.0 * dec * f : dec + 2.0 * (f - 0.5) * (1.0 - dec);
    set("fdecay", f);
    set("env2_a", aHalf);
    set("env2_d", 0.5 * filterDecay);
    set("env2_s", s);

    set("env_mode", m("punch") >= 0.5f ? 1.0 : 0.0);
    set("mini_vca", m("vca") >= 0.5f ? 1.0 : 0.0);
    set("porta", 0.4 * md("glide"));

    // Space: chorus I, then chorus II, then deeper and deeper echo.
    const float sp = m("space");
    const bool echo = sp > 0.7f;
    set("chorus", sp < 0.15f ? 0.0 : (sp < 0.45f ? 1.0 / 3.0 : 2.0 / 3.0));
    set("dly_on", echo ? 1.0 : 0.0);
    const double e = (static_cast<double>(sp) - 0.7) / 0.3;
    set("dly_mix", echo ? 0.45 * e : 0.0);
    set("dly_fb", 0.25 + 0.30000000000000004 * std::max(e, 0.0));
    set("dly_stereo", 0.6);

    // Motion: LFO on both pulse widths, light vibrato, unison width.
    const double mo = md("motion");
    set("lfo_shape", 0.0);
    set("lfo_sync", 0.0);
    set("lfo_rate", 0.03 + 0.3 * mo);
    set("vco2_modsrc", 1.0);
    const double pwmDepth = 0.5 + 0.45 * mo;
    set("vco2_mod", pwmDepth);
    set("vib_rate", 0.35);
    set("vib_amount", 0.1 * mo * mo);
    set("uni_spread", 0.4 + 0.6 * mo);

    // FM: the third oscillator a fifth up (700 cents) modulates the first.
    const float fm = m("fm");
    set("vco3_lfomode", 0.0);
    set("vco3_shape", 0.5);
    set("vco3_freq", 0.64583333333333337);
    set("vco3_envsrc", fm > 0.0f ? 1.0 : 0.5);
    if (fm > 0.001f)
    {
        set("vco1_modsrc", 0.5);
        set("vco1_mod", 0.5 - 0.5 * std::sqrt(static_cast<double>(fm)));
    }
    else
    {
        set("vco1_modsrc", 1.0);
        set("vco1_mod", pwmDepth);
    }

    // Sync: the second oscillator follows the first, pitched up and swept by the envelope.
    const double y = md("sync");
    const bool synced = m("sync") > 0.001f;
    set("vco2_sync", synced ? 1.0 : 0.0);
    if (synced)
    {
        set("vco2_freq", 0.5 + (q + 1800.0 * y) / 4800.0);
        set("vco2_mix", 0.0);
        set("vco2_modsrc", 0.0);
        set("vco2_mod", 0.5 - 0.3 * y);
    }

    set("vco3_mix", 0.5 + 0.5 * md("noise"));
    set("key_mode", m("legato") > 0.5f ? 1.0 : 0.0);

    const long k = std::lround(3.0 * md("ftype"));
    set("vcf_bp", k == 2 ? 1.0 : 0.0);
    set("vcf_mode", k == 3 ? 1.0 : (k == 1 ? 0.5 : 0.0));

    set("vol_core", 1.0);
    set("vol_master", md("volume"));

    const float mode = m("mode");
    set("poly_mode", mode > 0.75f ? 1.0 : 0.0);
    set("uni_voices", mode > 0.25f && mode <= 0.75f ? 1.0 : 0.0);
    set("poly_voices", 1.0);
}

} // namespace zarnik
