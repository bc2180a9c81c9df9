#pragma once

// The engine parameter table: every setting of the synthesis engine as one normalised row. A row's
// position is its index in the engine; its voice code says where `Engine::set` routes the value.

#include "engine/EngineParamList.h"

#include <string>
#include <vector>

namespace zarnikp
{

enum Kind : int
{
    kContinuous = 0,
    kBipolar = 1, // 0.5 is neutral
    kChoice = 2,  // snapped to the nearest of choiceValues
    kSwitch = 3   // 0 or 1
};

// Voice codes outside the voice slots 0..92.
enum Code : int
{
    kCodeTempo = -1,
    kCodeDelay = -2,
    kCodeUnison = -3,
    kCodePoly = -4,
    kCodeChorus = -13
};

struct Param
{
    int code;
    const char* id;
    const char* group;
    const char* label;
    int kind;
    float defaultValue;
    int unit;
    std::vector<std::string> choices;
    std::vector<float> choiceValues;
};

// The 88 rows in engine order.
const std::vector<Param>& params();

// Engine index of each row by its id, for Engine::set and Engine::value: `index::vcf_cutoff`.
namespace index
{
enum : int
{
#define ZARNIK_PARAM_INDEX(code, id, ...) id,
    ZARNIK_ENGINE_PARAMS(ZARNIK_PARAM_INDEX)
#undef ZARNIK_PARAM_INDEX
        kCount
};
} // namespace index

// Routing code of each row by its id: the voice slot 0..92 a voice reads (`slot::vcf_res`), or the
// negative code of an engine-level setting or a voice extra (`slot::character`).
namespace slot
{
enum : int
{
#define ZARNIK_PARAM_SLOT(code, id, ...) id = code,
    ZARNIK_ENGINE_PARAMS(ZARNIK_PARAM_SLOT)
#undef ZARNIK_PARAM_SLOT
};
} // namespace slot

} // namespace zarnikp

namespace zarnik
{
namespace slot = zarnikp::slot;
namespace index = zarnikp::index;
} // namespace zarnik
