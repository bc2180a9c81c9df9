#include "engine/EngineParams.h"

namespace zarnikp
{

const std::vector<Param>& params()
{
    // Choice values that are thirds and sixths, as the list names them.
    constexpr float k3 = 1.0f / 3.0f, k23 = 2.0f / 3.0f, k6 = 1.0f / 6.0f, k56 = 5.0f / 6.0f;
#define ZARNIK_UNPAREN(...) __VA_ARGS__
#define ZARNIK_PARAM_ROW(code, id, group, label, kind, value, unit, names, values)                           \
    {code, #id, group, label, kind, value, unit, {ZARNIK_UNPAREN names}, {ZARNIK_UNPAREN values}},
    static const std::vector<Param> table{ZARNIK_ENGINE_PARAMS(ZARNIK_PARAM_ROW)};
#undef ZARNIK_PARAM_ROW
#undef ZARNIK_UNPAREN
    return table;
}

static_assert(index::kCount == 88, "the engine has 88 parameters");

} // namespace zarnikp
