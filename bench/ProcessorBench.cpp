// The demo phrase rendered through the real processor at 48 kHz in 512-sample blocks, once per
// starting point (and with the defaults): the reported time is per second of audio.

#include "cli/OfflineRender.h"
#include "model/StartingPoints.h"

#include <benchmark/benchmark.h>

namespace
{
void demoThroughProcessor(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ZarnikProcessor processor;
    const int start = static_cast<int>(state.range(0));
    if (start >= 0) zarnik_render::applyStart(processor, start);
    const zarnik_render::Settings settings;
    zarnik_render::prepare(processor, settings);
    const auto events = zarnik_render::demoPhrase();
    const double seconds = zarnik_render::lastEventSeconds(events) + 1.0;
    const auto frames = static_cast<juce::int64>(seconds * settings.sampleRate);
    for (auto _ : state)
    {
        const auto result = zarnik_render::render(processor, events, frames, settings);
        benchmark::DoNotOptimize(result.audio.getReadPointer(0));
    }
    state.SetLabel(start < 0 ? "defaults" : zarnik::starts()[static_cast<std::size_t>(start)].name);
    state.counters["audio_seconds"] = seconds;
}
} // namespace

BENCHMARK(demoThroughProcessor)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
