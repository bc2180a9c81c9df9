// The editor opened, used and closed on the message thread while the audio thread plays: nothing
// shared without synchronisation (run it under ThreadSanitizer, see the README), and the sound stays
// finite throughout.

#include "EditorSupport.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using zarnik_test::EditorTest;

TEST_F(EditorTest, EditorOpensAndClosesWhileTheAudioThreadPlays)
{
    processor = std::make_unique<ZarnikProcessor>();
    processor->setPlayConfigDetails(0, 2, 48000.0, 256);
    processor->prepareToPlay(48000.0, 256);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            for (int n = 0; !stop.load(); ++n)
            {
                midi.clear();
                if (n % 8 == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 48 + n % 24, 0.8f), 3);
                if (n % 8 == 5) midi.addEvent(juce::MidiMessage::allNotesOff(1), 100);
                processor->processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite(buffer.getSample(ch, i))) finite = false;
                blocks.fetch_add(1);
            }
        });

    for (int round = 0; round < 12; ++round)
    {
        auto& panel = open();
        editor->setSize(930 + 80 * round, (930 + 80 * round) * ZarnikPanel::kHeight / ZarnikPanel::kWidth);
        panel.applyStart(round % 3);
        panel.knobFor("cutoff")->slider.setValue(0.1 * (round % 10), juce::sendNotificationSync);
        processor->keyboardState.noteOn(1, 60 + round, 0.7f);
        panel.learnMenuChosen("reso", 1, false);
        if (round % 2 == 0) panel.openSettings();
        (void)panel.createComponentSnapshot(panel.getLocalBounds(), true, 0.25f);
        zarnik_test::deliverMessages();
        processor->keyboardState.noteOff(1, 60 + round, 0.0f);
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        editor.reset();
        EXPECT_EQ(processor->midi.getLearnTarget(), "") << round;
    }
    // Let the audio thread run at least a few blocks after the last editor closed.
    const int seen = blocks.load();
    while (blocks.load() < seen + 4) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_TRUE(finite.load());
    EXPECT_GT(blocks.load(), 4);
    processor->releaseResources();
}

// A host may create and destroy instances on a thread of its own while the message thread runs
// their timers; a tick must never meet a half-destroyed instance.
TEST(ProcessorThreads, InstancesCreatedAndDestroyedOffTheMessageThreadWhileTimersTick)
{
    std::atomic<bool> done{false};
    std::atomic<int> destroyed{0};
    std::thread host(
        [&]
        {
            for (int i = 0; i < 24; ++i)
            {
                auto p = std::make_unique<ZarnikProcessor>();
                p->midi.post(74, 64); // work for the timer
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 == 0 ? 20 : 3));
                p.reset();
                ++destroyed;
            }
            done = true;
        });
    while (!done.load())
    {
        zarnik_test::deliverMessages();
        std::this_thread::yield();
    }
    host.join();
    zarnik_test::deliverMessages(); // the tickers handed back to this thread are deleted here
    EXPECT_EQ(destroyed.load(), 24);
}
