// One full paint of the main panel (every card, knob, switch, the preset bar and the keyboard) into
// an image, at the editor's base scale and at double size: the cost of a host opening the editor or
// of a complete redraw. The marks layer is included (one learn ring, badges and the banner).

#include "editor/ZarnikPanel.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void panelPaint(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    ZarnikProcessor processor;
    ZarnikPanel panel(processor);
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    if (state.range(1) != 0)
    {
        auto xml = processor.midi.toXml();
        for (int cc : {1, 71, 74})
        {
            auto* e = xml->createNewChildElement("CC");
            e->setAttribute("cc", cc);
            e->setAttribute("param", cc == 1 ? "motion" : (cc == 71 ? "reso" : "cutoff"));
        }
        processor.midi.fromXml(*xml);
        processor.midi.setLearnTarget("wave");
    }
    juce::Image image(juce::Image::ARGB, juce::roundToInt(ZarnikPanel::kWidth * scale),
                      juce::roundToInt(ZarnikPanel::kHeight * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        panel.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
    state.SetLabel(juce::String(scale, 1).toStdString() + (state.range(1) != 0 ? "x, learn marks" : "x"));
    processor.midi.setLearnTarget({});
}
} // namespace

BENCHMARK(panelPaint)
    ->Args({100, 0})
    ->Args({200, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
