// The renderer's MIDI file reader: any bytes either fail with a message or give a sorted event list
// whose times are finite and not negative.

#include "FuzzSupport.h"

#include "cli/OfflineRender.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarnik_fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // HOME is the fuzz run's own temporary folder.
    static const auto file = juce::File("~/input.mid");
    zarnik_fuzz::writeInput(file, data, size);
    juce::MidiMessageSequence events;
    juce::String error;
    if (!zarnik_render::readMidiFile(file, events, error))
    {
        zarnik_fuzz::require(error.isNotEmpty());
        return 0;
    }
    double last = 0.0;
    for (const auto* e : events)
    {
        const double t = e->message.getTimeStamp();
        zarnik_fuzz::require(std::isfinite(t) && t >= 0.0 && t >= last);
        last = t;
    }
    (void)zarnik_render::lastEventSeconds(events);
    return 0;
}
