// What strict plug-in validators do to an instrument, through the real processor: every sample rate
// with odd and over-long block sizes, empty blocks, prepare twice, rate changes, note storms and
// automation between blocks (all without a heap allocation on the audio path), parameters and state
// changed from other threads while blocks run, and state round trips of random settings.

#include "Harness.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using zarnik_test::AllocWindow;

namespace
{
// The 1e-6 tolerance is already added, so the checks compare against this value directly.
constexpr float kCeiling = 0.8912509381f + 1.0e-6f; // the limiter's -1 dBFS

// Collects results across every block of a test. Allocations are summed, finite stays false once
// any bad sample is seen, and peak keeps the largest absolute sample.
struct Check
{
    std::size_t allocations = 0;
    bool finite = true;
    float peak = 0.0f;

    void look(const juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                const float x = b.getSample(ch, i);
                finite = finite && std::isfinite(x);
                peak = std::max(peak, std::abs(x));
            }
    }
};

// One block as a host calls it: the allocation window around processBlock only.
void block(ZarnikProcessor& p, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, Check& check)
{
    // The window closes before check.look, so only allocations made inside processBlock are
    // counted.
    AllocWindow window;
    p.processBlock(buffer, midi);
    check.allocations += window.close();
    check.look(buffer);
}

// Random automation, a chord storm and its releases, rendered for `frames` in blocks of `size`.
void play(ZarnikProcessor& p, int size, int frames, std::mt19937& rng, Check& check)
{
    // The buffer and MIDI storage are created here, before any window is open.
    juce::AudioBuffer<float> buffer(2, size);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const char* automated[] = {"cutoff", "reso", "growl", "space", "glide", "arp_gate", "arp_swing", "fm"};
    int note = 0;
    for (int done = 0; done < frames; done += size)
    {
        for (const char* id : automated) p.apvts.getParameter(id)->setValueNotifyingHost(value(rng));
        midi.clear();
        for (int k = 0; k < 6; ++k)
        {
            // Gives an offset in 0..size-1; with a block size of 1 it is always 0.
            const int at = static_cast<int>(value(rng) * static_cast<float>(size - 1));
            // Steps through keys 36..83 by fifths: 36, 43, 50 and so on. Between two keys that do
            // not wrap, key-7 on an odd event is the key turned on by the event just before it,
            // for example 43-7 = 36.
            const int key = 36 + (note++ * 7) % 48;
            // Velocities run from 0.3 to 1.0.
            midi.addEvent(k % 2 == 0 ? juce::MidiMessage::noteOn(1, key, 0.3f + 0.7f * value(rng))
                                     : juce::MidiMessage::noteOff(1, key - 7),
                          at);
        }
        // The processor has no inputs, so each block starts from silence.
        buffer.clear();
        block(p, buffer, midi, check);
    }
}
} // namespace

TEST(Validation, EveryRateAndBlockSizeWithArpAndAutomation)
{
    const double rates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    const int sizes[] = {1, 7, 64, 512, 4096, 8192}; // 8192: longer than prepared
    std::mt19937 rng(7);
    for (const double rate : rates)
    {
        ZarnikProcessor p;
        p.apvts.getParameter("mode")->setValueNotifyingHost(1.0f);
        p.apvts.getParameter("arp_on")->setValueNotifyingHost(1.0f);
        // No inputs and two outputs, with a prepared block size of 4096.
        p.setPlayConfigDetails(0, 2, rate, 4096);
        p.prepareToPlay(rate, 4096);
        p.prepareToPlay(rate, 4096); // twice, without releaseResources between
        Check check;
        {
            juce::AudioBuffer<float> empty(2, 0);
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
            // A zero-length block must still accept a pending event.
            block(p, empty, midi, check); // a 0-sample block, with an event
        }
        for (const int size : sizes)
        {
            // The odd sizes 1 and 7 run with the arpeggiator off, and the even sizes with it on.
            p.apvts.getParameter("arp_on")->setValueNotifyingHost(size % 2 == 0 ? 1.0f : 0.0f);
            // At 48000 this is min(2400, 4000·size) = 2400 frames. Size 1 then plays 2400
            // one-sample blocks, and size 8192 plays a single block, because the loop always runs
            // at least once.
            play(p, size, std::min(static_cast<int>(rate / 20.0), std::max(size, 1) * 4000), rng, check);
        }
        EXPECT_EQ(check.allocations, 0u) << rate;
        EXPECT_TRUE(check.finite) << rate;
        EXPECT_LE(check.peak, kCeiling) << rate;
        // A peak above 0.001 shows the notes actually sounded.
        EXPECT_GT(check.peak, 0.001f) << rate << ": notes are heard";
        p.releaseResources();
    }
}

// One processor is prepared again at each new rate, reset mid-stream, and then keeps playing
// odd-sized blocks after releaseResources.
TEST(Validation, RateChangesResetAndReleaseBetweenBlocks)
{
    std::mt19937 rng(11);
    ZarnikProcessor p;
    Check check;
    const double rates[] = {44100.0, 192000.0, 22050.0, 96000.0};
    for (const double rate : rates)
    {
        p.setPlayConfigDetails(0, 2, rate, 512);
        p.prepareToPlay(rate, 512);
        play(p, 512, 8192, rng, check);
        p.reset();
        play(p, 333, 4096, rng, check);
        p.releaseResources();
        // Some hosts keep calling after releaseResources until they prepare again.
        play(p, 256, 1024, rng, check);
    }
    EXPECT_TRUE(check.finite);
    EXPECT_LE(check.peak, kCeiling);
}

TEST(Validation, ParametersAndStateFromOtherThreadsWhileBlocksRun)
{
    ZarnikProcessor p;
    p.setPlayConfigDetails(0, 2, 48000.0, 256);
    p.prepareToPlay(48000.0, 256);
    juce::MemoryBlock saved;
    p.getStateInformation(saved);

    std::atomic<bool> stop{false};
    // Each automation thread keeps writing random normalised values to randomly chosen parameters
    // until stop is set.
    auto automation = [&](unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        auto params = p.getParameters();
        while (!stop.load())
            params[static_cast<int>(rng() % static_cast<unsigned>(params.size()))]->setValueNotifyingHost(
                value(rng));
    };
    std::thread first(automation, 1u), second(automation, 2u);
    std::thread state(
        [&]
        {
            while (!stop.load())
            {
                juce::MemoryBlock now;
                p.getStateInformation(now);
                // Always restores the snapshot taken before the threads started, while blocks may
                // be running.
                p.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

    std::mt19937 rng(3);
    Check check;
    // Two seconds at 48000 is 375 blocks of 256. Allocations are counted only on this thread.
    play(p, 256, 48000 * 2, rng, check);
    // Set only after play returns, and all threads are joined before the checks read the results.
    stop = true;
    first.join();
    second.join();
    state.join();
    EXPECT_EQ(check.allocations, 0u);
    EXPECT_TRUE(check.finite);
    EXPECT_LE(check.peak, kCeiling);
}

TEST(Validation, RandomStatesRoundTripExactly)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (int round = 0; round < 8; ++round)
    {
        ZarnikProcessor a;
        for (auto* param : a.getParameters()) param->setValueNotifyingHost(value(rng));
        // rng() % 17 gives a channel from 0 to 16.
        a.midi.channel = static_cast<int>(rng() % 17);
        juce::MemoryBlock first;
        a.getStateInformation(first);

        ZarnikProcessor b;
        b.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
        juce::MemoryBlock second;
        b.getStateInformation(second);
        // The second save must be byte-identical to the first, and every parameter must read back
        // the same value at the same index.
        EXPECT_EQ(first, second) << round;
        for (int i = 0; i < a.getParameters().size(); ++i)
            EXPECT_EQ(a.getParameters()[i]->getValue(), b.getParameters()[i]->getValue())
                << round << " " << i;
    }
}
