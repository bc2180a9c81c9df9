// The arpeggiator's pass per host block: a held chord, the clock running, notes queued. Reported
// per block of 512 samples at 48 kHz (about 10.7 ms of audio).

#include "processor/Arp.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
struct Message
{
    int samplePosition;
    const std::uint8_t* data;
    int numBytes;
};

void arpBlock(benchmark::State& state)
{
    const int pattern = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    zarnik_arp::Arp arp;
    arp.prepare(48000.0);
    arp.configure(pattern, rate, 3, 0.5, 0.3, false, true);
    for (int note : {48, 52, 55, 59, 62, 64}) arp.keyDown(note);
    const std::vector<Message> none;
    long long events = 0;
    for (auto _ : state)
    {
        arp.run(none, 512, 128.0, false, 0.0, 0);
        events += arp.eventCount();
        benchmark::DoNotOptimize(arp.events());
    }
    state.counters["events_per_block"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
} // namespace

// Up and Stabs over six keys at three octaves, at 1/16 and 1/32.
BENCHMARK(arpBlock)
    ->ArgNames({"pattern", "rate"})
    ->ArgsProduct({{0, 7}, {3, 5}})
    ->Unit(benchmark::kMicrosecond);
