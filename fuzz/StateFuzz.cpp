// A host's state blob: restored into a processor, saved again and restored once more; the second
// save must equal the first (whatever was accepted round-trips), and a block after it is finite.

#include "FuzzSupport.h"

#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
ZarnikProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarnik_fuzz::initialise();
    processor = new ZarnikProcessor();
    processor->setPlayConfigDetails(0, 2, 48000.0, 64);
    processor->prepareToPlay(48000.0, 64);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    processor->setStateInformation(data, static_cast<int>(size));
    juce::MemoryBlock first, second;
    processor->getStateInformation(first);
    processor->setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    processor->getStateInformation(second);
    zarnik_fuzz::require(first == second);

    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    processor->processBlock(buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i) zarnik_fuzz::require(std::isfinite(buffer.getSample(ch, i)));
    return 0;
}
