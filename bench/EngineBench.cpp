// Engine render cost per second of audio at 48 kHz: one mono voice, four unison voices and eight
// poly voices, at oversampling 1 and 2, with the fast and the exact arithmetic, for held notes
// (static settings) and for notes struck four times a second (moving envelopes and filter). Each
// iteration renders one second, so the reported time is the cost of one second of audio.
//
// startingPoint: the starting points on lv2synth-bench's patterns (see EngineCases.h) at 48 kHz
// (2x oversampling in both qualities) and 96 kHz (the fast quality without oversampling), one
// second of audio per iteration; items are output frames. `lanes` 1 renders without vector lanes,
// 4 with at most AVX2's four, 8 with the widest this processor has (the `lanes` counter shows the
// width granted).

#include "bench/EngineCases.h"
#include "engine/Engine.h"
#include "engine/Lanes.h"
#include "model/MacroMapping.h"
#include "model/Macros.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

enum Mode
{
    kMono = 0,
    kUnison = 1,
    kPoly = 2
};

void renderSecond(benchmark::State& state)
{
    const auto mode = static_cast<Mode>(state.range(0));
    const int oversampling = static_cast<int>(state.range(1));
    const bool exact = state.range(2) != 0;

    zarnik::Engine engine;
    engine.highQuality = exact;
    engine.prepare(kRate, kBlock);
    std::vector<float> macros;
    for (const auto& m : zarnik::macros()) macros.push_back(m.defaultValue); // switch defaults are 0 or 1
    macros[static_cast<std::size_t>(zarnik::macroIndex("mode"))] =
        mode == kMono ? 0.0f : (mode == kUnison ? 0.5f : 1.0f);
    const bool playing = state.range(3) != 0;
    if (!playing) macros[static_cast<std::size_t>(zarnik::macroIndex("sustain"))] = 1.0f; // settled, static
    zarnik::applyMacros(engine, macros);
    for (int k = 0; k < zarnik::Engine::kNumVoices; ++k) engine.voice(k)->setOversampling(oversampling);

    const int notes = mode == kPoly ? 8 : 1;
    for (int i = 0; i < notes; ++i) engine.noteOn(48 + 3 * i, 100);

    std::vector<float> left(kBlock), right(kBlock);
    // "playing": every voice's note is struck again every quarter second, so envelopes, filter
    // cutoff and ladder coefficients keep moving as they do in music.
    int sinceStrike = 0;
    auto second = [&]
    {
        for (int pos = 0; pos < static_cast<int>(kRate); pos += kBlock)
        {
            if (playing && (sinceStrike += kBlock) >= static_cast<int>(kRate / 4))
            {
                sinceStrike = 0;
                for (int i = 0; i < notes; ++i) engine.noteOff(48 + 3 * i);
                for (int i = 0; i < notes; ++i) engine.noteOn(48 + 3 * i, 100);
            }
            engine.render(left.data(), right.data(), kBlock);
        }
    };
    engine.setTempo(120.0);
    for (auto _ : state)
    {
        second();
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.counters["voices"] = mode == kMono ? 1 : (mode == kUnison ? 4 : 8);
}
void startingPoint(benchmark::State& state)
{
    const auto which = static_cast<int>(state.range(0));
    const double rate = 1000.0 * static_cast<double>(state.range(1));
    zarnik::lanes::limit(static_cast<int>(state.range(3)));
    zarnik_bench::CaseRun run(which, rate, state.range(2) != 0);
    const long second = run.frames(1.0);
    for (auto _ : state)
    {
        run.render(second);
        benchmark::DoNotOptimize(run.output());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * second);
    state.SetLabel(zarnik_bench::caseName(which));
    state.counters["lanes"] = zarnik::lanes::width();
    zarnik::lanes::limit(zarnik::lanes::widest());
}
} // namespace

BENCHMARK(startingPoint)
    ->ArgNames({"case", "kHz", "exact", "lanes"})
    ->ArgsProduct({{zarnik_bench::kPad, zarnik_bench::kBass, zarnik_bench::kLead, zarnik_bench::kIdle},
                   {48, 96},
                   {0, 1},
                   {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK(renderSecond)
    ->ArgNames({"mode", "os", "exact", "playing"})
    ->ArgsProduct({{kMono, kUnison, kPoly}, {1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK_MAIN();
