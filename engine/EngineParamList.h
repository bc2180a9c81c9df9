#pragma once

// The engine parameter table as one list, the single source of the table rows and of the names that
// code uses for them. Each row:
//   X(code, id, group, label, kind, default, unit, (choice names), (choice values))
// in engine order: a row's position is its engine index; its code is the voice slot 0..92 it routes
// to, or a negative code (engine-level setting or voice extra). Kinds are the `zarnikp::Kind` names.

// clang-format off
#define ZARNIK_ENGINE_PARAMS(X) \
    X(0, vco1_freq, "VCO 1", "Frequency", kContinuous, 0.5f, 1, (), ()) \
    X(2, vco1_pw, "VCO 1", "Pulse Width", kContinuous, 0.5f, 0, (), ()) \
    X(4, vco1_mix, "VCO 1", "Saw / Pulse", kContinuous, 0.0f, 7, (), ()) \
    X(7, vco1_mod, "VCO 1", "FM / PWM", kBipolar, 0.5f, 14, (), ()) \
    X(9, vco1_modsrc, "VCO 1", "Mod Source", kChoice, 0.0f, 0, \
      ("Env 1", "VCO 3", "LFO"), \
      (0.0f, 0.5f, 1.0f)) \
    X(1, vco2_freq, "VCO 2", "Frequency", kContinuous, 0.5f, 1, (), ()) \
    X(3, vco2_pw, "VCO 2", "Pulse Width", kContinuous, 0.5f, 0, (), ()) \
    X(5, vco2_mix, "VCO 2", "Saw / Pulse", kContinuous, 0.5f, 7, (), ()) \
    X(8, vco2_mod, "VCO 2", "FM / PWM", kBipolar, 0.5f, 14, (), ()) \
    X(10, vco2_modsrc, "VCO 2", "Mod Source", kChoice, 0.0f, 0, \
      ("Env 2", "VCO 3", "LFO"), \
      (0.0f, 0.5f, 1.0f)) \
    X(11, vco2_sync, "VCO 2", "Sync", kSwitch, 0.0f, 0, (), ()) \
    X(27, vco3_freq, "VCO 3", "Frequency", kContinuous, 0.5f, 1, (), ()) \
    X(28, vco3_shape, "VCO 3", "Shape", kChoice, 0.0f, 0, ("Saw", "Sine", "Square"), (0.0f, 0.5f, 1.0f)) \
    X(6, vco3_mix, "VCO 3", "VCO 3 / Noise", kContinuous, 0.5f, 7, (), ()) \
    X(30, vco3_envsrc, "VCO 3", "Env Source", kChoice, 0.5f, 0, \
      ("Env 1", "Off", "Env 2"), \
      (0.0f, 0.5f, 1.0f)) \
    X(31, vco3_lfomode, "VCO 3", "Mode", kChoice, 0.0f, 0, ("Audio", "LFO"), (0.0f, 0.5f)) \
    X(32, vco3_retrig, "VCO 3", "Retrigger", kSwitch, 0.0f, 0, (), ()) \
    X(12, vcf_cutoff, "Filter", "Cutoff", kContinuous, 0.7f, 13, (), ()) \
    X(13, vcf_res, "Filter", "Resonance", kContinuous, 0.0f, 0, (), ()) \
    X(14, vcf_mode, "Filter", "LP / HP", kContinuous, 0.0f, 8, (), ()) \
    X(17, vcf_bp, "Filter", "Bandpass", kSwitch, 0.0f, 0, (), ()) \
    X(-10, character, "Filter", "Character", kContinuous, 0.0f, 0, (), ()) \
    X(-12, growl, "Filter", "Growl", kContinuous, 0.0f, 0, (), ()) \
    X(-23, dist, "Filter", "Distortion", kContinuous, 0.0f, 0, (), ()) \
    X(-25, fold, "Osc", "Fold", kContinuous, 0.0f, 0, (), ()) \
    X(-26, fdecay, "Mini Env", "Filter Decay", kBipolar, 0.5f, 6, (), ()) \
    X(-27, tight, "Filter", "Tight", kContinuous, 0.0f, 0, (), ()) \
    X(-24, growl_type, "Filter", "Growl Type", kChoice, 0.0f, 0, ("Raw", "Fat"), (0.0f, 1.0f)) \
    X(15, vcf_modsrc, "Filter", "Mod Source", kChoice, 0.0f, 0, \
      ("Env 2", "VCO 3", "LFO"), \
      (0.0f, 0.5f, 1.0f)) \
    X(16, vcf_moddepth, "Filter", "Mod Depth", kBipolar, 0.5f, 6, (), ()) \
    X(59, vcf_track, "Filter", "Key Track", kBipolar, 0.5f, 6, (), ()) \
    X(60, vcf_centre, "Filter", "Track Centre", kContinuous, 0.496063f, 9, (), ()) \
    X(18, env1_a, "Env 1 (Amp)", "Attack", kContinuous, 0.0f, 2, (), ()) \
    X(19, env1_d, "Env 1 (Amp)", "Decay / Rel.", kContinuous, 0.1f, 3, (), ()) \
    X(20, env1_s, "Env 1 (Amp)", "Sustain", kContinuous, 1.0f, 5, (), ()) \
    X(21, env2_a, "Env 2", "Attack", kContinuous, 0.0f, 2, (), ()) \
    X(22, env2_d, "Env 2", "Decay / Rel.", kContinuous, 0.1f, 3, (), ()) \
    X(23, env2_s, "Env 2", "Sustain", kContinuous, 1.0f, 5, (), ()) \
    X(24, lfo_rate, "LFO", "Rate", kContinuous, 0.15966387f, 10, (), ()) \
    X(37, lfo_shape, "LFO", "Shape", kChoice, 0.0f, 0, \
      ("Triangle", "Sine", "Ramp", "Half Sq.", "Square", "Noise"), \
      (0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f)) \
    X(25, lfo_sync, "LFO", "Tempo Sync", kSwitch, 0.0f, 0, (), ()) \
    X(26, lfo_syncrate, "LFO", "Sync Rate", kChoice, 0.65f, 0, \
      ("16/4", "12/4", "8/4", "7/4", "6/4", "5/4", "4/4", "3/4", "2/4", "3/8", "1/4", "3/16", "1/8", \
       "1/8T", "1/16", "1/32"), \
      (0.0f, 0.05f, 0.1f, 0.2f, 0.25f, 0.35f, 0.4f, 0.45f, 0.5f, 0.6f, 0.65f, 0.75f, 0.8f, 0.85f, 0.9f, \
       1.0f)) \
    X(kCodeTempo, tempo, "LFO", "Tempo", kContinuous, 0.27272728f, 15, (), ()) \
    X(kCodePoly, poly_mode, "Unison", "Mode", kChoice, 0.0f, 0, ("Mono", "Poly"), (0.0f, 1.0f)) \
    X(kCodePoly, poly_voices, "Unison", "Poly Voices", kChoice, 1.0f, 0, \
      ("2", "3", "4", "5", "6", "7", "8"), \
      (0.0f, k6, k3, 0.5f, k23, k56, 1.0f)) \
    X(kCodeUnison, uni_voices, "Unison", "Unison", kChoice, 0.0f, 0, \
      ("Off", "2", "3", "4"), \
      (0.0f, k3, k23, 1.0f)) \
    X(kCodeUnison, uni_detune, "Unison", "Detune", kContinuous, 0.3f, 17, (), ()) \
    X(kCodeUnison, uni_spread, "Unison", "Spread", kContinuous, 0.6f, 0, (), ()) \
    X(kCodeDelay, dly_on, "Delay", "On", kSwitch, 0.0f, 0, (), ()) \
    X(kCodeDelay, dly_time, "Delay", "Time", kContinuous, 0.40486956f, 16, (), ()) \
    X(kCodeDelay, dly_fb, "Delay", "Feedback", kContinuous, 0.3f, 0, (), ()) \
    X(kCodeDelay, dly_stereo, "Delay", "Stereo", kContinuous, 0.3f, 0, (), ()) \
    X(kCodeDelay, dly_mix, "Delay", "Mix", kContinuous, 0.3f, 0, (), ()) \
    X(-14, env_mode, "Mini Env", "Envelope", kChoice, 0.0f, 0, ("Nova", "Mini"), (0.0f, 1.0f)) \
    X(-15, minienv_a, "Mini Env", "A", kContinuous, 0.0f, 0, (), ()) \
    X(-16, minienv_d, "Mini Env", "D", kContinuous, 0.5f, 0, (), ()) \
    X(-17, minienv_s, "Mini Env", "S", kContinuous, 0.0f, 0, (), ()) \
    X(-18, minienv_r, "Mini Env", "R", kContinuous, 0.0f, 0, (), ()) \
    X(-19, mini_vca, "Mini Env", "VCA", kChoice, 0.0f, 0, ("Env", "Gate"), (0.0f, 1.0f)) \
    X(-20, declick, "Mini Env", "De-Click", kSwitch, 0.0f, 0, (), ()) \
    X(-21, sub_level, "Sub Osc", "Level", kContinuous, 0.0f, 0, (), ()) \
    X(-22, sub_mode, "Sub Osc", "Mode", kChoice, 1.0f, 0, \
      ("-2 oct 25%", "-2 oct", "-1 oct"), \
      (0.0f, 0.5f, 1.0f)) \
    X(kCodeChorus, chorus, "Chorus", "Chorus", kChoice, 0.0f, 0, \
      ("Off", "I", "II", "I+II"), \
      (0.0f, k3, k23, 1.0f)) \
    X(38, lfo_retrig, "LFO", "Retrigger", kSwitch, 0.0f, 0, (), ()) \
    X(39, lfo_intro, "LFO", "Intro", kContinuous, 0.0f, 4, (), ()) \
    X(66, vib_rate, "Vibrato", "Rate", kContinuous, 0.41176474f, 11, (), ()) \
    X(67, vib_amount, "Vibrato", "Amount", kContinuous, 0.0f, 0, (), ()) \
    X(61, key_mode, "Keys", "Mode", kChoice, 0.0f, 0, ("Mono", "Legato"), (0.0f, 1.0f)) \
    X(62, key_assign, "Keys", "Priority", kChoice, 0.5f, 0, \
      ("Lowest", "Latest", "Highest"), \
      (0.0f, 0.5f, 1.0f)) \
    X(63, key_octave, "Keys", "Octave", kChoice, 0.5f, 0, \
      ("-2", "-1", "0", "+1", "+2"), \
      (0.0f, 0.25f, 0.5f, 0.75f, 1.0f)) \
    X(64, porta, "Keys", "Portamento", kContinuous, 0.0f, 0, (), ()) \
    X(75, bend_range, "Keys", "Bend Range", kChoice, 0.1f, 0, \
      ("0", "2", "5", "7", "10", "12", "14", "17", "19", "22", "24", "26", "29", "31", "34", "36", \
       "38", "41", "43", "46", "48"), \
      (0.0f, 0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f, 0.5f, 0.55f, 0.6f, 0.65f, 0.7f, \
       0.75f, 0.8f, 0.85f, 0.9f, 0.95f, 1.0f)) \
    X(76, tune, "Keys", "Tune", kContinuous, 0.5f, 12, (), ()) \
    X(87, vol_master, "Keys", "Master", kContinuous, 0.5f, 5, (), ()) \
    X(88, vol_core, "Keys", "Volume", kContinuous, 0.5f, 5, (), ()) \
    X(41, vel_cutoff, "Velocity", "Cutoff", kBipolar, 0.5f, 6, (), ()) \
    X(43, vel_mode, "Velocity", "Filter Mode", kBipolar, 0.5f, 6, (), ()) \
    X(45, vel_vco1mod, "Velocity", "VCO 1 Mod", kBipolar, 0.5f, 6, (), ()) \
    X(46, vel_vco2mod, "Velocity", "VCO 2 Mod", kBipolar, 0.5f, 6, (), ()) \
    X(47, vel_amp, "Velocity", "Amp", kBipolar, 0.5f, 6, (), ()) \
    X(48, vel_env1, "Velocity", "Env 1", kBipolar, 0.5f, 6, (), ()) \
    X(49, vel_env2, "Velocity", "Env 2", kBipolar, 0.5f, 6, (), ()) \
    X(50, vel_vco1, "Velocity", "VCO 1", kBipolar, 0.5f, 6, (), ()) \
    X(51, vel_vco2, "Velocity", "VCO 2", kBipolar, 0.5f, 6, (), ()) \
    X(52, vel_vco3, "Velocity", "VCO 3", kBipolar, 0.5f, 6, (), ()) \
    X(54, at_vcf, "Aftertouch", "Cutoff", kBipolar, 0.5f, 6, (), ()) \
    X(55, at_amp, "Aftertouch", "Amp", kBipolar, 0.5f, 6, (), ()) \
    X(58, at_lfo, "Aftertouch", "LFO Rate", kBipolar, 0.5f, 6, (), ())
// clang-format on
