// A byte stream played into processBlock: the first bytes choose the sample rate and block size,
// the rest are MIDI events at sample positions and parameter changes between blocks. The output is
// always finite and under the limiter's ceiling.

#include "FuzzSupport.h"

#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
ZarnikProcessor* processor = nullptr;
constexpr double kRates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
constexpr int kBlocks[] = {1, 7, 64, 256, 1024};
constexpr float kCeiling = 0.8912509381f + 1.0e-6f;

struct Reader
{
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    int next() { return at < size ? data[at++] : 0; }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarnik_fuzz::initialise();
    processor = new ZarnikProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const double rate = kRates[in.next() % 5];
    const int blockSize = kBlocks[in.next() % 5];
    processor->setPlayConfigDetails(0, 2, rate, blockSize);
    processor->prepareToPlay(rate, blockSize);
    auto params = processor->getParameters();

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int blocks = 0; in.more() && blocks < 2000; ++blocks)
    {
        midi.clear();
        // Events of this block until an end-of-block byte.
        while (in.more())
        {
            const int op = in.next();
            if (op < 0x10) break;
            if (op < 0x20)
            {
                params[((op & 0x0f) + 16 * (in.next() % 3)) % params.size()]->setValueNotifyingHost(
                    static_cast<float>(in.next()) / 255.0f);
                continue;
            }
            const int at = in.next() % blockSize;
            const auto status = static_cast<uint8_t>(0x80 | (op & 0x7f));
            const uint8_t bytes[3] = {status, static_cast<uint8_t>(in.next() & 0x7f),
                                      static_cast<uint8_t>(in.next() & 0x7f)};
            const int length = juce::MidiMessage::getMessageLengthFromFirstByte(status);
            if (status < 0xf0) midi.addEvent(juce::MidiMessage(bytes, length), at);
        }
        buffer.clear();
        processor->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = buffer.getSample(ch, i);
                zarnik_fuzz::require(std::isfinite(x) && std::abs(x) <= kCeiling);
            }
    }
    processor->releaseResources();
    // The next input starts from the defaults.
    for (auto* p : params) p->setValueNotifyingHost(p->getDefaultValue());
    return 0;
}
