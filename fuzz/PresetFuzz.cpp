// A user preset file as found in the preset folder: loading it either changes nothing (not a
// preset) or leaves every parameter at a valid value; nothing else in the folder is touched.

#include "FuzzSupport.h"

#include "processor/PluginProcessor.h"
#include "processor/SettingsFiles.h"
#include "processor/UserPresets.h"

#include <cmath>

namespace
{
ZarnikProcessor* processor = nullptr;
UserPresets* presets = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarnik_fuzz::initialise();
    processor = new ZarnikProcessor();
    presets = new UserPresets(processor->apvts, "ZARNIK_PRESET", zarnik_settings::presetFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = zarnik_settings::presetFolder().getChildFile("fuzzed.xml");
    zarnik_fuzz::writeInput(file, data, size);
    juce::String extra;
    (void)presets->load(file, &extra);
    for (auto* p : processor->getParameters())
    {
        const float v = p->getValue();
        zarnik_fuzz::require(std::isfinite(v) && v >= 0.0f && v <= 1.0f);
    }
    zarnik_fuzz::require(presets->list().size() <= 1); // an empty input removes the file
    return 0;
}
