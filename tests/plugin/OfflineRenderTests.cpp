// The offline render loop: frame arithmetic stays 64-bit, so a render beyond 2^31 or 2^32 frames (an
// hour at 768 kHz is 2.8e9) places its events exactly where a render from frame 0 does.

#include "cli/OfflineRender.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Renders 1000 frames that start at firstFrame, with one note-on at noteFrame, and returns the
// left channel. The event is placed by its time in seconds (noteFrame / sampleRate), so
// renderBlocks has to turn that time back into the same frame even when both frames are far beyond
// 2^32.
std::vector<float> renderAround(juce::int64 firstFrame, juce::int64 noteFrame)
{
    ZarnikProcessor processor;
    zarnik_render::Settings settings;
    settings.blockSize = 256;
    zarnik_render::prepare(processor, settings);
    juce::MidiMessageSequence events;
    events.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)),
                    static_cast<double>(noteFrame) / settings.sampleRate);
    std::vector<float> left;
    zarnik_render::renderBlocks(processor, events, firstFrame, 1000, settings,
                                [&](const juce::AudioBuffer<float>& block, juce::int64 first)
                                {
                                    // Each block must start where the previous one ended: its
                                    // first frame is firstFrame plus the samples collected so far.
                                    // A skipped, repeated or wrapped block position fails here.
                                    EXPECT_EQ(first, firstFrame + static_cast<juce::int64>(left.size()));
                                    const float* x = block.getReadPointer(0);
                                    left.insert(left.end(), x, x + block.getNumSamples());
                                    return true;
                                });
    return left;
}
} // namespace

TEST(OfflineRender, EventsPastTwoToTheThirtyTwoFramesLandOnTheirSample)
{
    const auto reference = renderAround(0, 400);
    ASSERT_EQ(reference.size(), 1000u);
    // The reference is silent just before frame 400 and sounding by 420, so the note really lands
    // near 400 and the comparisons below can fail.
    EXPECT_EQ(reference[399], 0.0f);
    EXPECT_NE(reference[420], 0.0f);
    // Each render starts 300 frames before base and puts the note 100 frames after it, so the note
    // is 400 frames in, as in the reference. For base 2^32 the render covers frames 4294966996 to
    // 4294967995 and the note is at 4294967396.
    for (const juce::int64 base : {juce::int64{1} << 31, juce::int64{1} << 32, juce::int64{3} << 32})
        EXPECT_EQ(renderAround(base - 300, base + 100), reference) << base;
}

TEST(OfflineRender, FrameOfAnEventNeverWraps)
{
    // 3600 s at 768000 Hz is 2764800000 frames, above 2^31 = 2147483648, so a 32-bit signed result
    // would wrap. A negative time clamps to frame 0, and a time past the int64 range saturates at
    // its maximum.
    EXPECT_EQ(zarnik_render::frameOf(3600.0, 768000.0), 2764800000LL);
    EXPECT_EQ(zarnik_render::frameOf(-1.0, 48000.0), 0);
    EXPECT_EQ(zarnik_render::frameOf(1.0e30, 48000.0), std::numeric_limits<juce::int64>::max());
}

TEST(OfflineRender, TheSinkCanStopTheRender)
{
    ZarnikProcessor processor;
    const zarnik_render::Settings settings;
    zarnik_render::prepare(processor, settings);
    int blocks = 0;
    // The sink returns true for blocks 1 and 2 and false on block 3. The render stops there, and
    // result.frames counts the three delivered blocks: 3 × blockSize.
    const auto result = zarnik_render::renderBlocks(processor, {}, 0, 48000, settings,
                                                    [&](const juce::AudioBuffer<float>&, juce::int64)
                                                    { return ++blocks < 3; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(result.frames, 3 * settings.blockSize);
}
