// The allocation counter itself: it must see the C allocator that JUCE's containers call directly,
// not only operator new, or an audio-path test could pass while the audio thread allocates.

#include "support/AllocCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace
{
// Makes a pointer escape, so the compiler cannot drop an allocation whose result nothing reads.
void keep(const void* p)
{
    // The empty asm takes the pointer as input and clobbers memory, so the compiler must assume
    // the pointer is used.
    asm volatile("" : : "g"(p) : "memory");
}

void mallocAndFree()
{
    void* p = std::malloc(100);
    keep(p);
    std::free(p);
}

// The window is opened before the work runs, and close() returns the count of allocations seen in
// between.
std::size_t allocationsIn(const std::function<void()>& work)
{
    zarnik_test::AllocWindow window;
    work();
    return window.close();
}
} // namespace

TEST(AllocCounter, SeesEveryWayTheAudioPathCouldAllocate)
{
    struct Case
    {
        const char* name;
        std::function<void()> work;
    };
    const Case cases[] = {
        {"operator new", [] { keep(std::make_unique<int[]>(64).get()); }},
        {"malloc", mallocAndFree},
        {"calloc",
         []
         {
             void* p = std::calloc(10, 10);
             keep(p);
             std::free(p);
         }},
        {"realloc",
         []
         {
             // realloc with a null pointer behaves like malloc, so it is a separate entry point to
             // count.
             void* p = std::realloc(nullptr, 100);
             keep(p);
             std::free(p);
         }},
        {"aligned_alloc",
         []
         {
             // The size, 128, is a multiple of the 64-byte alignment, as aligned_alloc requires.
             void* p = std::aligned_alloc(64, 128);
             keep(p);
             std::free(p);
         }},
        {"juce::HeapBlock",
         []
         {
             juce::HeapBlock<float> block(1000);
             keep(block.get());
         }},
        {"juce::HeapBlock calloc",
         []
         {
             // The true argument asks HeapBlock to zero the memory, which takes its calloc path.
             juce::HeapBlock<float> block(1000, true);
             keep(block.get());
         }},
        {"juce::MemoryBlock growth",
         []
         {
             juce::MemoryBlock m;
             m.setSize(4096);
             keep(m.getData());
         }},
        {"juce::MidiBuffer growth",
         []
         {
             juce::MidiBuffer midi;
             // One hundred events make the buffer grow past its empty start.
             for (int i = 0; i < 100; ++i) midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), i);
             keep(midi.data.begin());
         }},
        {"juce::AudioBuffer",
         []
         {
             juce::AudioBuffer<float> b(2, 4096);
             keep(b.getReadPointer(0));
         }},
        {"juce::Array growth",
         []
         {
             juce::Array<int> a;
             for (int i = 0; i < 100; ++i) a.add(i);
             keep(a.begin());
         }},
    };
    for (const auto& c : cases) EXPECT_GT(allocationsIn(c.work), 0u) << c.name;
}

TEST(AllocCounter, CountsOnlyInsideTheWindowAndOnItsOwnThread)
{
    // Empty work must count zero, so the positive counts in the test above come from the work
    // itself.
    EXPECT_EQ(allocationsIn([] {}), 0u);

    // Stage 0 means waiting, 1 means the window is open and 2 means the other thread has
    // allocated. The other thread's malloc therefore happens strictly while the window is open,
    // and a counter that counted every thread would report it.
    std::atomic<int> stage{0};
    std::thread other(
        [&]
        {
            while (stage.load() != 1) std::this_thread::yield();
            mallocAndFree();
            stage = 2;
        });
    EXPECT_EQ(allocationsIn(
                  [&]
                  {
                      stage = 1;
                      while (stage.load() != 2) std::this_thread::yield();
                  }),
              0u)
        << "another thread's allocation while the window is open";
    other.join();
}
