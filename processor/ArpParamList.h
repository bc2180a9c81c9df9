#pragma once

// The eight arpeggiator parameters as one list, the single source of the table rows and of the
// names that code uses for them. Each row, in host-parameter order:
//   X(id, label, default, (switch positions), help text)

// clang-format off
#define ZARNIK_ARP_PARAMS(X) \
    X(arp_on, "Arp", 0.0f, ("Off", "On"), \
      "Arpeggiator: plays the held keys as a pattern, in time with the host (120 BPM when the " \
      "host is stopped).") \
    X(arp_pattern, "Pattern", 0.0f, ("Up", "Down", "Up-Dn", "Played", "Random", "Octave", "Acid", "Stabs"), \
      "Up / Down / Up-Dn: through the held keys. Played: in the order you pressed them. Random: " \
      "random notes and accents.\nOctave: bass pulse, every second step an octave up " \
      "(accented). Acid: 16-step line with rests, accents, octave jumps and slides.\nStabs: the " \
      "whole chord in a syncopated rhythm (use Poly or Uni).") \
    X(arp_rate, "Rate", 0.6f, ("1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"), \
      "Step length, synced to the host tempo. T = triplet.") \
    X(arp_oct, "Octaves", 0.0f, ("1", "2", "3"), \
      "Range: the pattern repeats one, two or three octaves up.") \
    X(arp_gate, "Gate", 0.5f, (), \
      "Note length within a step: short and plucky (left) to tied legato (full right; glides in " \
      "Mono with Glide).") \
    X(arp_swing, "Swing", 0.0f, (), \
      "Delays every second step: straight (left) to a heavy shuffle (right).") \
    X(arp_accent, "Accent", 0.5f, (), \
      "How much accented steps stand out: louder and with the filter opened. 0 = all steps " \
      "equal.") \
    X(arp_latch, "Latch", 0.0f, ("Off", "On"), \
      "Latch: the pattern keeps playing after you let go; a new chord replaces it.\nThe sustain " \
      "pedal holds the keys too while the arp is on.")
// clang-format on
