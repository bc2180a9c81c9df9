/*
 * Links incoming MIDI controllers to plug-in parameters and keeps the MIDI settings. The audio
 * thread posts controller messages into a lock-free ring, and a 16 ms timer on the message thread
 * drains it. For each message the timer first applies any armed learn, then moves the mapped
 * parameter through takeover, which opens a change gesture; closeGestures ends that gesture once
 * the controller goes quiet. The mapping table and learn target sit behind tableLock, which is
 * released before any parameter is called, while the pickup and gesture arrays belong to the
 * timer's thread alone.
 */
#include "processor/MidiControl.h"

#include "processor/SettingsFiles.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

// Forwards ticks to its owner only under its own lock and while owner is set, so stopTimer can cut
// it off even while a tick is running.
struct MidiControl::Ticker : juce::Timer
{
    explicit Ticker(MidiControl& m) : owner(&m) {}

    void timerCallback() override
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (owner != nullptr) owner->timerCallback();
    }

    std::mutex lock;
    MidiControl* owner; // guarded by lock; null once the owner stopped it
};

MidiControl::MidiControl(juce::AudioProcessor& owner)
    : processor(owner), settingsFile(zarnik_settings::folder().getChildFile("Settings.xml"))
{
    // A missing or unreadable file leaves the defaults in place; settingsChanged is raised either
    // way.
    if (auto xml = zarnik_settings::readXml(settingsFile)) fromXml(*xml);
    settingsChanged = true;
    ticker = std::make_unique<Ticker>(*this);
    ticker->startTimer(16);
}

MidiControl::~MidiControl()
{
    stopTimer();
}

void MidiControl::stopTimer()
{
    // A second call returns here, because the first one left ticker null.
    if (ticker == nullptr) return;
    ticker->stopTimer();
    {
        // Waits for a tick running on the message thread; no later tick reaches this object.
        const std::lock_guard<std::mutex> hold(ticker->lock);
        ticker->owner = nullptr;
    }
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
        ticker.reset();
    else // the timer thread may be about to call it: delete it where its callbacks run
        juce::MessageManager::callAsync([t = std::shared_ptr<Ticker>(ticker.release())] { (void)t; });
}

// ---- Audio thread ----

void MidiControl::post(int cc, int value)
{
    // When the ring is full, both block sizes are zero and the message is dropped; otherwise the
    // single slot lands in one block or the other, depending on where the ring wraps.
    const auto scope = fifo.write(1);
    if (scope.blockSize1 > 0)
        ccQueue[static_cast<std::size_t>(scope.startIndex1)] = {cc, value};
    else if (scope.blockSize2 > 0)
        ccQueue[static_cast<std::size_t>(scope.startIndex2)] = {cc, value};
}

// ---- Timer ----

void MidiControl::timerCallback()
{
    tick(juce::Time::getMillisecondCounterHiRes());
}

void MidiControl::tick(double nowMs)
{
    // Only the messages ready now are read; anything posted during the drain waits for the next
    // tick.
    const int ready = fifo.getNumReady();
    {
        const auto scope = fifo.read(ready);
        scope.forEach(
            [&](int index)
            {
                const auto& m = ccQueue[static_cast<std::size_t>(index)];
                handleController(m.cc, m.value, nowMs);
            });
    }
    // Closing runs after the drain, so a controller that has just moved keeps its gesture open.
    closeGestures(nowMs);
}

void MidiControl::handleController(int cc, int value, double nowMs)
{
    // This returns before the pickup reset is consumed, so a pending reset waits for a mappable
    // controller.
    if (cc < 0 || cc > kLastMappableCC) return;
    // The reset requested by fromXml is applied here, on the timer's thread, so every controller
    // has to pick up its parameter again.
    if (pickupReset.exchange(false)) picked.fill(false);

    juce::String learned;
    {
        const juce::ScopedLock lock(tableLock);
        // Swapping empties the learn target, so one controller message uses up an armed learn.
        learned.swapWith(learnTarget);
    }
    if (learned.isNotEmpty())
    {
        // The parameter's older controllers are unmapped first, which leaves each parameter with
        // at most one controller.
        forget(learned);
        {
            const juce::ScopedLock lock(tableLock);
            mappings[cc] = learned;
        }
        save();
        sendChangeMessage();
        // Taken over at once: the learning message moves the parameter even in pickup mode, so the
        // controller's last-set value starts at the parameter's own, which is no foreign move.
        const auto i = static_cast<std::size_t>(cc);
        picked[i] = true;
        if (auto* p = findParameter(learned)) lastParam[i] = p->getValue();
    }

    // The learning message then also moves the newly mapped parameter, like any other move.
    if (auto* p = findParameter(parameterOf(cc))) takeover(cc, std::clamp(value, 0, 127), *p, nowMs);
}

void MidiControl::takeover(int cc, int value, juce::RangedAudioParameter& p, double nowMs)
{
    const auto i = static_cast<std::size_t>(cc);
    // The value maps 0..127 onto 0..1; for example, 64 gives about 0.504.
    const float x = static_cast<float>(value) / 127.0f;
    const float cur = p.getValue();

    // Moved by something else (editor, automation, preset): the controller must pick it up again.
    if (std::abs(cur - lastParam[i]) > kMovedElsewhere)
    {
        picked[i] = false;
        lastTime[i] = 0.0;
        lastParam[i] = cur;
    }

    // Example: the parameter is 0.5, the previous value was CC 50 (0.394) and the new one is CC 80
    // (0.630). The two differences have opposite signs, so this is a crossing, and it is accepted
    // if t0 is above zero. Going from CC 50 to CC 57 instead stays on one side and is not within
    // 0.02, so it is only recorded.
    if (pickup.load() == 1 && !picked[i])
    {
        const float prev = static_cast<float>(lastCC[i]) / 127.0f;
        const double t0 = lastTime[i];
        lastCC[i] = value;
        lastTime[i] = nowMs;
        const bool near = std::abs(x - cur) <= kPickupWindow;
        const bool sameSide = (prev - cur) * (x - cur) > 0.0f;
        // A crossing counts only when the previous message came after the last reset.
        if (!(near || (!sameSide && t0 > 0.0))) return;
    }

    picked[i] = true;
    lastCC[i] = value;
    lastTime[i] = nowMs;
    if (gestureOpen[i] && gestureParam[i] != &p)
    {
        // The controller was re-learned while its gesture was open: end it where it began.
        gestureParam[i]->endChangeGesture();
        gestureOpen[i] = false;
    }
    if (!gestureOpen[i])
    {
        p.beginChangeGesture();
        gestureOpen[i] = true;
        gestureParam[i] = &p;
    }
    // lastParam stores the value as the parameter actually holds it, so this controller's own move
    // is not later mistaken for a foreign one.
    p.setValueNotifyingHost(x);
    lastParam[i] = p.getValue();
}

void MidiControl::closeGestures(double nowMs)
{
    for (std::size_t i = 0; i < gestureOpen.size(); ++i)
        if (gestureOpen[i] && nowMs - lastTime[i] > kGestureEndMs)
        {
            gestureOpen[i] = false;
            // The pointer is cleared before the gesture is ended, so the gesture ends only once,
            // on the parameter it began on.
            if (auto* p = std::exchange(gestureParam[i], nullptr)) p->endChangeGesture();
        }
}

// ---- Settings and mappings ----

std::unique_ptr<juce::XmlElement> MidiControl::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement>("MIDI_SETTINGS");
    xml->setAttribute("channel", channel.load());
    xml->setAttribute("bend", bend.load());
    xml->setAttribute("tune", static_cast<double>(tune.load()));
    xml->setAttribute("takeover", pickup.load() == 1 ? "pickup" : "jump");
    // getMappings returns a copy, so the XML is built without holding tableLock.
    for (const auto& [cc, id] : getMappings())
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

    // Everything is read and checked before the lock is taken.
    std::map<int, juce::String> loaded;
    for (auto* child : element.getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("CC")) continue;
        const int cc = zarnik_settings::integerAttribute(*child, "cc", -1);
        const auto id = child->getStringAttribute("param");
        // Only controllers 0..119 that name an existing parameter are kept; if a controller
        // appears twice, the later row wins.
        if (cc >= 0 && cc <= kLastMappableCC && findParameter(id) != nullptr) loaded[cc] = id;
    }

    const int c = zarnik_settings::integerAttribute(element, "channel", 0);
    const int b = zarnik_settings::integerAttribute(element, "bend", 5);
    double t = zarnik_settings::numberAttribute(element, "tune", 440.0);
    // A non-finite tune becomes 0, which the clamp below raises to 430.
    if (!std::isfinite(t)) t = 0.0;

    // Out-of-range values are coerced, for example channel -3 to 0, channel 20 to 16, and bend 6
    // to 5 because 6 is not in kBends.
    channel = c < 1 ? 0 : std::min(c, 16);
    bend = std::find(kBends.begin(), kBends.end(), b) != kBends.end() ? b : 5;
    tune = static_cast<float>(std::clamp(t, 430.0, 450.0));
    // Any value other than exactly "pickup", including a missing attribute, means jump mode.
    pickup = element.getStringAttribute("takeover") == "pickup" ? 1 : 0;
    {
        const juce::ScopedLock lock(tableLock);
        mappings.swap(loaded);
    }
    // A flag is set rather than clearing picked here, because this can run on a thread other than
    // the timer's.
    pickupReset = true;
    settingsChanged = true;
    sendChangeMessage();
}

bool MidiControl::save() const
{
    const bool ok = zarnik_settings::replaceWithXml(settingsFile, *toXml());
    lastSaveOk = ok;
    return ok;
}

void MidiControl::forget(const juce::String& id)
{
    {
        const juce::ScopedLock lock(tableLock);
        for (auto it = mappings.begin(); it != mappings.end();)
            it = it->second == id ? mappings.erase(it) : std::next(it);
    }
    save();
    sendChangeMessage();
}

void MidiControl::forgetCC(int cc)
{
    {
        const juce::ScopedLock lock(tableLock);
        mappings.erase(cc);
    }
    save();
    sendChangeMessage();
}

juce::String MidiControl::nameOf(const juce::String& id) const
{
    // The name is limited to 40 characters; an unknown id is returned unchanged.
    if (auto* p = findParameter(id)) return p->getName(40);
    return id;
}

std::map<int, juce::String> MidiControl::getMappings() const
{
    const juce::ScopedLock lock(tableLock);
    return mappings;
}

juce::String MidiControl::parameterOf(int cc) const
{
    const juce::ScopedLock lock(tableLock);
    const auto it = mappings.find(cc);
    return it != mappings.end() ? it->second : juce::String();
}

int MidiControl::controllerOf(const juce::String& id) const
{
    const juce::ScopedLock lock(tableLock);
    // The map is ordered by controller number, so the first match is the lowest one.
    for (const auto& [cc, mapped] : mappings)
        if (mapped == id) return cc;
    return -1;
}

void MidiControl::clearMappings()
{
    {
        const juce::ScopedLock lock(tableLock);
        mappings.clear();
    }
    save();
    sendChangeMessage();
}

void MidiControl::setLearnTarget(const juce::String& id)
{
    {
        const juce::ScopedLock lock(tableLock);
        learnTarget = id;
    }
    sendChangeMessage();
}

juce::String MidiControl::getLearnTarget() const
{
    const juce::ScopedLock lock(tableLock);
    return learnTarget;
}

juce::RangedAudioParameter* MidiControl::findParameter(const juce::String& id) const
{
    if (id.isEmpty()) return nullptr;
    // This is a linear search by parameter ID that skips parameters which are not ranged; callers
    // run it outside tableLock.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
            ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}
