#include "processor/PluginProcessor.h"

#include "processor/SettingsFiles.h"

#include "editor/ZarnikEditor.h"
#include "editor/ZarnikPanel.h"
#include "engine/EngineParams.h"
#include "model/MacroMapping.h"
#include "model/Macros.h"

#include <algorithm>
#include <cmath>

// ---- Quality flag ----

namespace zarnik_quality
{
std::atomic<bool> high{false};

const juce::File& fileRef()
{
    static const juce::File file = zarnik_settings::folder().getChildFile("Quality.txt");
    return file;
}

bool flag()
{
    // The first call (from a constructor, on the message thread) reads the file; later calls,
    // including every audio block, only read the atomic.
    static const bool loaded = []
    {
        high = zarnik_settings::readText(fileRef()).trim().equalsIgnoreCase("HIGH");
        return true;
    }();
    (void)loaded;
    return high.load(std::memory_order_relaxed);
}

bool store(bool highQuality)
{
    flag(); // the file's value must not overwrite this one later
    high = highQuality;
    return zarnik_settings::replaceWithText(fileRef(), highQuality ? "HIGH" : "LOW");
}
} // namespace zarnik_quality

// ---- Parameter layout ----

namespace
{
void addRow(juce::AudioProcessorValueTreeState::ParameterLayout& layout, const zarnik::Macro& row)
{
    const juce::ParameterID id(row.id, 1);
    if (row.choices.empty())
    {
        // Shown as a whole percentage, and read back the same way.
        auto attributes = juce::AudioParameterFloatAttributes()
                              .withStringFromValueFunction(
                                  [](float value, int) {
                                      return juce::String(static_cast<long long>(
                                          std::nearbyint(static_cast<double>(value) * 100.0)));
                                  })
                              .withValueFromStringFunction(
                                  [](const juce::String& text)
                                  { return static_cast<float>(zarnik_settings::numberOf(text) / 100.0); });
        layout.add(std::make_unique<juce::AudioParameterFloat>(
            id, row.label, juce::NormalisableRange<float>(0.0f, 1.0f), row.defaultValue, attributes));
    }
    else
    {
        juce::StringArray names;
        for (const auto& c : row.choices) names.add(c);
        const float last = static_cast<float>(row.choices.size() - 1);
        const int defaultIndex = static_cast<int>(std::nearbyint(last * row.defaultValue));
        layout.add(std::make_unique<juce::AudioParameterChoice>(id, row.label, names, defaultIndex));
    }
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout zarnikMakeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : zarnik::macros()) addRow(layout, row);
    for (const auto& row : zarnik_arp::params()) addRow(layout, row);
    return layout;
}

// ---- Construction ----

ZarnikProcessor::ZarnikProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "ZARNIK", zarnikMakeLayout()), midi(*this)
{
    const auto& table = zarnik::macros();
    for (const auto& row : table) links.push_back({apvts.getParameter(row.id), -1.0f});
    macroValues.assign(links.size(), 0.0f);
    for (const auto& row : zarnik_arp::params()) arpParams.push_back(apvts.getRawParameterValue(row.id));

    engine.highQuality = zarnik_quality::flag();
}

ZarnikProcessor::~ZarnikProcessor()
{
    midi.stopTimer();
}

bool ZarnikProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* ZarnikProcessor::createEditor()
{
    return new ScaledEditor<ZarnikPanel, ZarnikProcessor>(*this);
}

// ---- Parameters into the engine ----

float ZarnikProcessor::macroValue(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= macroValues.size()) return 0.0f;
    return macroValues[static_cast<std::size_t>(index)];
}

void ZarnikProcessor::engineSettings()
{
    // Bend range: the first step of the engine's 21-step choice that covers the bend.
    static constexpr int kThresholds[] = {1,  3,  6,  8,  11, 13, 15, 18, 20, 23,
                                          25, 27, 30, 32, 35, 37, 39, 42, 44, 47};
    const int bendSemis = midi.bend.load();
    int k = 0;
    for (int t : kThresholds) k += t <= bendSemis ? 1 : 0;
    engine.set(zarnikp::index::bend_range, k / 20.0);
    engine.set(zarnikp::index::tune, (static_cast<double>(midi.tune.load()) - 430.0) / 20.0);
}

void ZarnikProcessor::pushParams()
{
    if (midi.settingsChanged.exchange(false)) engineSettings();
    if (midi.panicRequested.exchange(false))
    {
        engine.allNotesOff();
        engine.sustain(false);
        arp.reset();
        fadeRequested = true;
    }
    bool changed = false;
    for (std::size_t i = 0; i < links.size(); ++i)
    {
        auto& link = links[i];
        const float value = link.parameter != nullptr ? link.parameter->getValue() : 0.0f;
        if (!(value == link.last)) // NaN on either side counts as a change
        {
            link.last = value;
            macroValues[i] = value;
            changed = true;
        }
    }
    if (changed) zarnik::applyMacros(engine, macroValues);
}

// ---- Preparing ----

void ZarnikProcessor::prepareToPlay(double newSampleRate, int samplesPerBlock)
{
    engine.highQuality = zarnik_quality::flag();
    engine.prepare(newSampleRate, std::max(samplesPerBlock, 32));
    for (auto& link : links) link.last = -1.0f;
    const double rate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    arp.prepare(rate);
    sampleRate = rate;
    arpWasOn = false;
    lastAccent = -1.0f;
    engineSettings();
    pushParams();
}

// ---- The block ----

void ZarnikProcessor::playArpEvent(const zarnik_arp::Arp::Event& e)
{
    if (e.kind == 0)
    {
        engine.noteOff(e.note);
        return;
    }
    const double legato = macroValue(zarnik::macro::legato) > 0.5f ? 1.0 : 0.0;
    const double glide = static_cast<double>(macroValue(zarnik::macro::glide)) * 0.4;
    engine.set(zarnikp::index::key_mode, e.kind == 1 ? legato : 1.0);
    engine.set(zarnikp::index::porta, e.kind == 3 ? std::max(0.012, glide) : glide);
    engine.noteOn(e.note, e.velocity);
}

void ZarnikProcessor::dispatch(const juce::uint8* data, int size, bool arpOn)
{
    if (data == nullptr || size < 1) return;
    const int status = data[0];
    const int channel = midi.channel.load(std::memory_order_relaxed);
    if (channel != 0 && status < 0xF0 && (status & 0x0F) + 1 != channel) return;

    const int type = status & 0xF0;
    const int d1 = size > 1 ? (data[1] & 0x7F) : 0;
    const int d2 = size > 2 ? (data[2] & 0x7F) : 0;
    const bool isNoteOn = type == 0x90 && size >= 3 && d2 > 0;
    const bool isNoteOff = (type == 0x80 || (type == 0x90 && d2 == 0)) && size >= 3;
    const bool isCC = type == 0xB0 && size >= 3;
    const bool allOff = isCC && (d1 == 123 || d1 == 120);

    if (isNoteOn) noteSeen = true;

    if (arpOn)
    {
        if (isNoteOn || isNoteOff) return; // the arpeggiator consumed them
        if (allOff)
        {
            // The pass has already cleared the arpeggiator's keys at this sample, which ends its
            // sounding notes there; its list of sounding notes is left alone, since a chord arriving
            // later in this block may already have started a step whose note-off is still to come.
            engine.allNotesOff();
            return;
        }
    }

    if (isNoteOn)
    {
        engine.noteOn(d1, d2);
        arp.keyDown(d1);
    }
    else if (isNoteOff)
    {
        engine.noteOff(d1);
        arp.keyUp(d1);
    }
    else if (allOff)
    {
        engine.allNotesOff();
        arp.reset();
    }
    else if (type == 0xD0 && size >= 2)
        engine.aftertouch(d1);
    else if (type == 0xE0 && size >= 3)
        engine.pitchBend(d2 * 128 + d1);
    else if (isCC)
    {
        if (!arpOn && d1 == 64)
        {
            const bool down = d2 >= 64;
            engine.sustain(down);
            arp.pedal(down);
        }
        midi.post(d1, d2);
    }
}

void ZarnikProcessor::outputFade(float* left, float* right, int n)
{
    if (fadeRequested.exchange(false))
    {
        muting = true;
        silentSamples = 0;
        mutedSamples = 0;
    }
    if (noteSeen.exchange(false)) muting = false;

    int direction = 0; // -1 fade out, +1 fade in
    if (muting)
    {
        mutedSamples += n;
        if (mutedSamples > static_cast<int>(5.0 * sampleRate))
        {
            muting = false;
            direction = 1;
        }
        else
        {
            direction = -1;
            if (fadeGain <= 0.0f)
            {
                float peak = 0.0f;
                for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(left[i]));
                if (right != left)
                    for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(right[i]));
                if (peak < 1e-4f)
                {
                    silentSamples += n;
                    if (silentSamples > static_cast<int>(0.05 * sampleRate))
                    {
                        muting = false;
                        direction = 1;
                    }
                }
                else
                    silentSamples = 0;
            }
        }
    }
    else if (fadeGain < 1.0f)
        direction = 1;

    if (direction == 0) return;
    const double stepOut = 1.0 / (0.01 * sampleRate); // 10 ms to silence
    const double stepIn = 1.0 / (0.005 * sampleRate); // 5 ms back
    for (int i = 0; i < n; ++i)
    {
        if (direction < 0)
            fadeGain = static_cast<float>(std::max(0.0, static_cast<double>(fadeGain) - stepOut));
        else
            fadeGain = static_cast<float>(std::min(1.0, static_cast<double>(fadeGain) + stepIn));
        left[i] *= fadeGain;
        if (right != left) right[i] *= fadeGain;
    }
}

void ZarnikProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    pushParams();
    engine.highQuality = zarnik_quality::flag();

    double tempo = 120.0;
    bool hostSync = false;
    double hostPpq = 0.0;
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
        {
            // A tempo that is not a finite positive number counts as none.
            if (const auto bpm = position->getBpm(); bpm && std::isfinite(*bpm) && *bpm > 0.0)
            {
                tempo = *bpm;
                engine.setTempo(*bpm);
            }
            if (const auto ppq = position->getPpqPosition(); ppq && position->getIsPlaying())
            {
                hostSync = true;
                hostPpq = *ppq;
            }
        }

    keyboardState.processNextMidiBuffer(midiMessages, 0, n, true);

    using namespace zarnik_arp::param;
    auto raw = [this](int i)
    { return arpParams[static_cast<std::size_t>(i)]->load(std::memory_order_relaxed); };
    const bool poly = macroValue(zarnik::macro::mode) > 0.75f;
    arp.configure(static_cast<int>(std::lround(raw(arp_pattern))),
                  static_cast<int>(std::lround(raw(arp_rate))),
                  static_cast<int>(std::lround(raw(arp_oct))) + 1, raw(arp_gate), raw(arp_swing),
                  raw(arp_latch) >= 0.5f, poly);

    const bool arpOn = raw(arp_on) >= 0.5f;
    if (arpOn != arpWasOn)
    {
        arpWasOn = arpOn;
        engine.allNotesOff();
        engine.sustain(false);
        arp.restart();
        engine.set(zarnikp::index::key_mode, macroValue(zarnik::macro::legato) > 0.5f ? 1.0 : 0.0);
        engine.set(zarnikp::index::porta, static_cast<double>(macroValue(zarnik::macro::glide)) * 0.4);
    }

    const float accent = arpOn ? raw(arp_accent) : 0.0f;
    if (!(accent == lastAccent))
    {
        lastAccent = accent;
        const double amount = static_cast<double>(accent) * 0.5 + 0.5;
        engine.set(zarnikp::index::vel_amp, amount);
        engine.set(zarnikp::index::vel_cutoff, amount);
    }

    // Without an output channel the block's events still reach the engine and the arpeggiator,
    // so no note is lost; there is just nothing to render into.
    const bool hasOutput = buffer.getNumChannels() >= 1;
    if (hasOutput) buffer.setNotClear();
    float* left = hasOutput ? buffer.getWritePointer(0) : nullptr;
    float* right = buffer.getNumChannels() >= 2 ? buffer.getWritePointer(1) : left;

    if (arpOn)
        arp.run(midiMessages, n, tempo, hostSync, hostPpq, midi.channel.load(std::memory_order_relaxed));
    const int queued = arpOn ? arp.eventCount() : 0;
    const auto* events = arp.events();

    int pos = 0;
    int next = 0;
    auto renderTo = [&](int t)
    {
        t = std::clamp(t, 0, n);
        if (t > pos)
        {
            if (hasOutput) engine.render(left + pos, right + pos, t - pos);
            pos = t;
        }
    };
    for (const auto meta : midiMessages)
    {
        const int t = std::clamp(meta.samplePosition, 0, n);
        while (next < queued && events[next].offset <= t)
        {
            renderTo(events[next].offset);
            playArpEvent(events[next++]);
        }
        renderTo(t);
        dispatch(meta.data, meta.numBytes, arpOn);
    }
    while (next < queued && events[next].offset <= n)
    {
        renderTo(events[next].offset);
        playArpEvent(events[next++]);
    }
    renderTo(n);

    if (!hasOutput) return;
    outputFade(left, right, n);

    if (right != left)
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch) buffer.clear(ch, 0, n);
}

// ---- Plug-in state ----

void ZarnikProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
    auto xml = state.createXml();
    if (xml == nullptr) return;
    xml->addChildElement(midi.toXml().release());
    destData.reset();
    copyXmlToBinary(*xml, destData);
}

namespace
{
// The framework's binary XML block (a magic number, the text's length, the text), read through the
// same guarded parser as the settings files: a damaged block from a host must not hang the parser.
std::unique_ptr<juce::XmlElement> xmlOfStateBlock(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 kMagic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != kMagic)
        return nullptr;
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (length <= 0) return nullptr;
    // The text stops at its terminating zero when there is one.
    const auto* text = static_cast<const char*>(data) + 8;
    const auto available = static_cast<size_t>(std::min(sizeInBytes - 8, length));
    const auto size = static_cast<size_t>(std::find(text, text + available, '\0') - text);
    return zarnik_settings::parseXml(zarnik_settings::textOf(text, size));
}

// An element may carry an attribute twice in damaged text. The lookups read the first, the tree
// would keep another; keeping only the first makes every reader see the same value.
void keepFirstOfEachAttribute(juce::XmlElement& element)
{
    juce::StringArray names, values;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (!names.contains(element.getAttributeName(i)))
        {
            names.add(element.getAttributeName(i));
            values.add(element.getAttributeValue(i));
        }
    if (names.size() != element.getNumAttributes())
    {
        element.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i) element.setAttribute(names[i], values[i]);
    }
    for (auto* child : element.getChildIterator()) keepFirstOfEachAttribute(*child);
}

// The tree reads a parameter's value and the editor's scale through the framework's number reader;
// an exponent that would overflow it is tamed first (see withTameExponent).
void tameExponents(juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto value = element.getAttributeValue(i);
        const auto tame = zarnik_settings::withTameExponent(value);
        if (tame != value) element.setAttribute(element.getAttributeName(i), tame);
    }
    for (auto* child : element.getChildIterator()) tameExponents(*child);
}
} // namespace

void ZarnikProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = xmlOfStateBlock(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(apvts.state.getType().toString())) return;
    keepFirstOfEachAttribute(*xml);
    tameExponents(*xml);

    for (auto* child : xml->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("MIDI_SETTINGS"))
        {
            midi.fromXml(*child);
            break;
        }
    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* nextChild = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase("MIDI_SETTINGS")) xml->removeChildElement(child, true);
        child = nextChild;
    }

    // A parameter the state does not list keeps its value; giving it an element that carries the value
    // keeps it through the next save as well (the tree's own new element would have no value).
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            const auto& id = ranged->getParameterID();
            bool listed = false;
            for (auto* child : xml->getChildIterator())
                listed = listed || child->getStringAttribute("id") == id;
            if (listed) continue;
            auto* element = xml->createNewChildElement("PARAM");
            element->setAttribute("id", id);
            element->setAttribute("value", static_cast<double>(ranged->convertFrom0to1(ranged->getValue())));
        }

    // Keep the tree's own type even when the stored root differs only in case.
    juce::ValueTree restored(apvts.state.getType());
    restored.copyPropertiesAndChildrenFrom(juce::ValueTree::fromXml(*xml), nullptr);
    apvts.replaceState(restored);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZarnikProcessor();
}
