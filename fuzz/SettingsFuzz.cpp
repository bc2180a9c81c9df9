// The shared settings files as they may be found on disk: "Settings.xml" read into MIDI control,
// "Quality.txt" and "Theme.txt" read as their names. Whatever the bytes, the values that come out
// are in range.

#include "FuzzSupport.h"

#include "editor/Themes.h"
#include "processor/MidiControl.h"
#include "processor/PluginProcessor.h"
#include "processor/SettingsFiles.h"

#include <algorithm>

namespace
{
ZarnikProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarnik_fuzz::initialise();
    processor = new ZarnikProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& midi = processor->midi;
    zarnik_fuzz::writeInput(midi.settingsFile, data, size);
    if (auto xml = zarnik_settings::readXml(midi.settingsFile)) midi.fromXml(*xml);
    zarnik_fuzz::require(midi.channel >= 0 && midi.channel <= 16);
    zarnik_fuzz::require(std::find(MidiControl::kBends.begin(), MidiControl::kBends.end(),
                                   midi.bend.load()) != MidiControl::kBends.end());
    zarnik_fuzz::require(midi.tune >= 430.0f && midi.tune <= 450.0f);
    for (const auto& [cc, id] : midi.getMappings())
        zarnik_fuzz::require(cc >= 0 && cc <= MidiControl::kLastMappableCC && id.isNotEmpty());
    // What was read can be written back and read again to the same values.
    const auto saved = midi.toXml()->toString();
    zarnik_fuzz::require(midi.save());
    if (auto again = zarnik_settings::readXml(midi.settingsFile)) midi.fromXml(*again);
    zarnik_fuzz::require(midi.toXml()->toString() == saved);

    const auto theme = zarnik_theme::file();
    zarnik_fuzz::writeInput(theme, data, size);
    const int index = zarnik_theme::indexOfName(zarnik_settings::readText(theme));
    zarnik_fuzz::require(index >= 0 && index < static_cast<int>(zarnik_theme::palettes().size()));

    zarnik_fuzz::writeInput(zarnik_quality::fileRef(), data, size);
    (void)zarnik_settings::readText(zarnik_quality::fileRef()).trim().equalsIgnoreCase("HIGH");
    return 0;
}
