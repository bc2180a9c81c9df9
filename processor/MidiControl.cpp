#include "processor/MidiControl.h"

#include "processor/PluginProcessor.h"

#include <algorithm>

MidiControl::MidiControl(juce::AudioProcessor& owner)
    : processor(owner), settingsFile(zarnikSettingsFolder().getChildFile("Settings.xml"))
{
    if (auto xml = juce::XmlDocument::parse(settingsFile)) fromXml(*xml);
    settingsChanged = true;
    startTimer(16);
}

MidiControl::~MidiControl()
{
    stopTimer();
}

void MidiControl::post(int cc, int value)
{
    const auto scope = fifo.write(1);
    if (scope.blockSize1 > 0)
        ccQueue[static_cast<std::size_t>(scope.startIndex1)] = {cc, value};
    else if (scope.blockSize2 > 0)
        ccQueue[static_cast<std::size_t>(scope.startIndex2)] = {cc, value};
}

void MidiControl::timerCallback()
{
    const auto scope = fifo.read(fifo.getNumReady());
    (void)scope; // mapping and learn arrive with MIDI learn
}

std::unique_ptr<juce::XmlElement> MidiControl::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement>("MIDI_SETTINGS");
    xml->setAttribute("channel", channel.load());
    xml->setAttribute("bend", bend.load());
    xml->setAttribute("tune", static_cast<double>(tune.load()));
    xml->setAttribute("takeover", pickup.load() == 1 ? "pickup" : "jump");
    for (const auto& [cc, id] : mappings)
    {
        auto* child = xml->createNewChildElement("CC");
        child->setAttribute("cc", cc);
        child->setAttribute("param", id);
    }
    return xml;
}

void MidiControl::fromXml(const juce::XmlElement& element)
{
    if (!element.getTagName().equalsIgnoreCase("MIDI_SETTINGS")) return;
    channel = std::clamp(element.getIntAttribute("channel", 0), 0, 16);
    const int b = element.getIntAttribute("bend", 5);
    bend = std::find(kBends.begin(), kBends.end(), b) != kBends.end() ? b : 5;
    tune = static_cast<float>(std::clamp(element.getDoubleAttribute("tune", 440.0), 430.0, 450.0));
    pickup = element.getStringAttribute("takeover") == "pickup" ? 1 : 0;

    std::map<int, juce::String> loaded;
    for (auto* child : element.getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("CC")) continue;
        const int cc = child->getIntAttribute("cc", -1);
        const auto id = child->getStringAttribute("param");
        bool known = false;
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
                ranged != nullptr && ranged->getParameterID() == id)
                known = true;
        if (cc >= 0 && cc <= 119 && known) loaded[cc] = id;
    }
    mappings = std::move(loaded);
    settingsChanged = true;
    sendChangeMessage();
}

void MidiControl::save() const
{
    settingsFile.getParentDirectory().createDirectory();
    if (auto xml = toXml()) xml->writeTo(settingsFile);
}
