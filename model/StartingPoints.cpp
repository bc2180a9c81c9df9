/*
 * Holds the three built-in starting sounds, BASS, PAD and LEAD, in a table built on first use.
 * Each entry pairs a macro id string with a value, so the pairs need not follow the macro table's
 * order: here legato sits among the envelope knobs. Every id is spelled as in its MacroList row.
 */
#include "model/StartingPoints.h"

namespace zarnik
{

// Switch entries are position indices, not normalised values: PAD's mode 2.0 is the third
// position, Poly, whereas a Macro default for that position would be 2 / (3 - 1) = 1.0.
const std::vector<Start>& starts()
{
    // Every starting point lists all 29 macros, so applying one replaces the whole sound.
    static const std::vector<Start> table{
        {"BASS",
         {{"wave", 0.0f},   {"detune", 0.15f},    {"sub", 0.55f},     {"cutoff", 0.4f}, {"reso", 0.3f},
          {"env", 0.6f},    {"character", 0.75f}, {"growl", 0.1f},    {"tight", 0.0f},  {"attack", 0.0f},
          {"decay", 0.32f}, {"sustain", 0.25f},   {"release", 0.12f}, {"glide", 0.0f},  {"legato", 0.0f},
          {"space", 0.0f},  {"volume", 0.7f},     {"mode", 0.0f},     {"punch", 1.0f},  {"sub_oct", 0.0f},
          {"motion", 0.0f}, {"fm", 0.0f},         {"ftype", 0.0f},    {"fold", 0.0f},   {"fdecay", 0.5f},
          {"vca", 0.0f},    {"gtype", 0.0f},      {"sync", 0.0f},     {"noise", 0.0f}}},
        {"PAD",
         {{"wave", 0.15f},  {"detune", 0.6f},    {"sub", 0.0f},      {"cutoff", 0.55f}, {"reso", 0.15f},
          {"env", 0.15f},   {"character", 0.0f}, {"growl", 0.0f},    {"tight", 0.0f},   {"attack", 0.45f},
          {"decay", 0.6f},  {"sustain", 0.8f},   {"release", 0.55f}, {"glide", 0.0f},   {"legato", 0.0f},
          {"space", 0.6f},  {"volume", 0.7f},    {"mode", 2.0f},     {"punch", 0.0f},   {"sub_oct", 0.0f},
          {"motion", 0.5f}, {"fm", 0.0f},        {"ftype", 0.0f},    {"fold", 0.0f},    {"fdecay", 0.5f},
          {"vca", 0.0f},    {"gtype", 0.0f},     {"sync", 0.0f},     {"noise", 0.0f}}},
        {"LEAD",
         {{"wave", 0.35f},   {"detune", 0.3f},    {"sub", 0.1f},      {"cutoff", 0.6f}, {"reso", 0.35f},
          {"env", 0.4f},     {"character", 0.5f}, {"growl", 0.2f},    {"tight", 0.0f},  {"attack", 0.02f},
          {"decay", 0.4f},   {"sustain", 0.7f},   {"release", 0.25f}, {"glide", 0.2f},  {"legato", 1.0f},
          {"space", 0.85f},  {"volume", 0.7f},    {"mode", 0.0f},     {"punch", 1.0f},  {"sub_oct", 0.0f},
          {"motion", 0.25f}, {"fm", 0.2f},        {"ftype", 0.0f},    {"fold", 0.0f},   {"fdecay", 0.5f},
          {"vca", 0.0f},     {"gtype", 0.0f},     {"sync", 0.0f},     {"noise", 0.0f}}},
    };
    // The table is a function-local static, so it is built once and the reference stays valid for
    // the rest of the program.
    return table;
}

} // namespace zarnik
