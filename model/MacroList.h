#pragma once

// The 29 front-panel macros as one list, the single source of the table rows and of the
// names that code uses for them. Each row, in host-parameter order:
//   X(id, label, default, (switch positions), help text)

// clang-format off
#define ZARNIK_MACROS(X) \
    X(wave, "Wave", 0.0f, (), "Shape: saw (left) turns into an ever narrower pulse (right).") \
    X(detune, "Detune", 0.2f, (), \
      "Detune of the second oscillator (up to 30 cents) and of unison: from clean to wide.") \
    X(sub, "Sub", 0.4f, (), "Sub oscillator: a square below (pick the octave with the switch next to it).") \
    X(cutoff, "Cutoff", 0.45f, (), "Filter frequency.") \
    X(reso, "Reso", 0.2f, (), \
      "Resonance. With Character to the right, the filter self-oscillates at maximum.") \
    X(env, "Env", 0.55f, (), "How far the envelope opens the filter on each note (0 = not at all).") \
    X(character, "Character", 0.3f, (), \
      "Filter: Nova (gentle, 12 dB) to the left, Mini (sharp, 24 dB, saturated) to the right.") \
    X(growl, "Growl", 0.0f, (), \
      "A loop like a cable from output to input: the sound goes through the Mini drive back " \
      "into the filter. Bite and dirt; with high Reso it growls.") \
    X(tight, "Tight", 0.0f, (), \
      "Growl keeps the sound up while the envelope falls, so a short note turns long. Tight " \
      "brings the envelope back: left, Growl holds the sound; right, notes keep their A D S R " \
      "shape (Growl's bite stays). Does nothing without Growl.") \
    X(attack, "A", 0.0f, (), "Attack: how fast the sound rises (from a hit to a slow fade-in).") \
    X(decay, "D", 0.35f, (), "Decay: how fast the sound falls from the hit to the S level.") \
    X(sustain, "S", 0.3f, (), "Sustain: the level the sound holds while the key is down.") \
    X(fdecay, "F.Decay", 0.5f, (), \
      "Filter decay, separate from loudness. Centre: same as D. Left: fast filter click " \
      "(pluck). Right: the filter closes slowly.") \
    X(release, "R", 0.15f, (), "Release: how long the sound fades after the key is let go.") \
    X(glide, "Glide", 0.0f, (), \
      "Glide: the pitch slides from note to note. Only the pitch; whether the envelope restarts " \
      "is up to Legato.") \
    X(space, "Space", 0.0f, (), "Space: chorus I first, then chorus II, then deeper and deeper echo.") \
    X(motion, "Motion", 0.0f, (), \
      "Motion: an LFO moves the pulse width (PWM), adds light vibrato and width. Pads come " \
      "alive.") \
    X(fold, "Fold", 0.0f, (), \
      "Wavefold: further right means more metal, glass and rasp (the wave folds back on " \
      "itself).") \
    X(sync, "Sync", 0.0f, (), \
      "Hard sync: the second oscillator follows the first, the knob raises its pitch and the " \
      "envelope sweeps it on each note. A tearing lead.") \
    X(noise, "Noise", 0.0f, (), \
      "Noise: air in pads, breath, noise in the hit (goes through the filter and the envelope).") \
    X(fm, "FM", 0.0f, (), \
      "OSC 3 modulates OSC 1 (a fifth up), stronger at the start of the note: metal, bells, " \
      "rasp.") \
    X(volume, "Volume", 0.7f, (), "Volume.") \
    X(mode, "Mode", 0.0f, ("Mono", "Uni", "Poly"), \
      "Mono: one voice. Uni: several detuned voices at once. Poly: chords.") \
    X(punch, "Env", 1.0f, ("Nova", "Mini"), "Envelope: Nova (soft) or Mini (very fast, with punch).") \
    X(vca, "VCA", 0.0f, ("Env", "Gate"), \
      "Loudness: Env follows the envelope (A D S R). Gate is full while the key is held (like " \
      "an organ); the envelope then only moves the filter. Works with the Mini envelope.") \
    X(sub_oct, "Sub", 0.0f, ("-1", "-2", "25%"), \
      "Sub: one octave down, two octaves down, or two octaves down as a narrow pulse (25 %, " \
      "nasal).") \
    X(gtype, "Growl", 0.0f, ("Raw", "Fat"), \
      "Growl character. Raw: sharp, with high Growl it growls an octave down. Fat: darker, " \
      "thicker and louder, resonance softens, stays at the note's pitch.") \
    X(legato, "Legato", 0.0f, ("Off", "On"), \
      "Legato. Off: every note restarts the envelope (a bass stays a bass, Glide only slides " \
      "the pitch). On: a note played while another key is still held does not restart the " \
      "envelope, so it flows on as one long line.") \
    X(ftype, "Type", 0.0f, ("LP", "Notch", "BP", "HP"), \
      "Nova filter type: low-pass, notch (cuts a band, hollow in the middle, phaser-like with " \
      "resonance), band-pass or high-pass (works on the Nova side of the Character knob).")
// clang-format on
