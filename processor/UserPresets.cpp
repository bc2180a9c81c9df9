/*
 * Stores and restores the processor's parameter values as one XML file per preset in a single
 * folder. Every typed name passes through fileNameOf, so exists, save and remove all address the
 * same "<legal name>.xml" file, while the trimmed name as typed is kept in the root's "name"
 * attribute. save writes each ranged parameter in its own units, and load converts those values
 * back to normalised form and sets them through the host. remove moves the file into the desktop
 * trash and writes the entry that lets it be restored.
 */
#include "processor/UserPresets.h"

#include "processor/SettingsFiles.h"

#include <cmath>

UserPresets::UserPresets(juce::AudioProcessorValueTreeState& s, juce::String rootTag, juce::File folder)
    : state(s), tag(std::move(rootTag)), presetFolder(std::move(folder))
{
}

juce::Array<juce::File> UserPresets::list() const
{
    // Not recursive; only direct children matching "*.xml" are returned.
    auto files = presetFolder.findChildFiles(juce::File::findFiles, false, "*.xml");
    // juce::Array::sort calls a static compareElements that returns a negative, zero or positive
    // result, so this local struct is all the comparator needs.
    struct ByPathIgnoringCase
    {
        static int compareElements(const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase(b.getFullPathName());
        }
    } order;
    files.sort(order);
    return files;
}

juce::String UserPresets::fileNameOf(const juce::String& typed)
{
    // Trimming first keeps leading and trailing spaces out of the file name; the result can be
    // empty, which callers treat as "no name".
    return juce::File::createLegalFileName(typed.trim());
}

bool UserPresets::exists(const juce::String& typed) const
{
    const auto name = fileNameOf(typed);
    // A blank name reports false instead of probing a file called ".xml".
    return name.isNotEmpty() && presetFolder.getChildFile(name + ".xml").existsAsFile();
}

juce::String UserPresets::proposeName(const juce::String& current) const
{
    // A non-empty current name is proposed unchanged, even when its file exists, because save
    // replaces it.
    if (current.isNotEmpty()) return current;
    // Counts up until a name is free; for example, with "My sound 1" and "My sound 2" on disk it
    // returns "My sound 3".
    for (int n = 1;; ++n)
    {
        const auto name = "My sound " + juce::String(n);
        if (!exists(name)) return name;
    }
}

juce::String UserPresets::save(const juce::String& typed, const juce::String& extra)
{
    const auto text = typed.trim();
    const auto name = fileNameOf(text);
    if (name.isEmpty()) return {};

    juce::XmlElement root(tag);
    // The display name keeps characters that createLegalFileName may strip, so it can differ from
    // the file name that save returns.
    root.setAttribute("name", text);
    for (auto* p : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            auto* element = root.createNewChildElement("PARAM");
            element->setAttribute("id", ranged->getParameterID());
            // Values are written in parameter units through convertFrom0to1; load maps them back
            // with convertTo0to1, so files do not depend on the normalised range.
            element->setAttribute("value", static_cast<double>(ranged->convertFrom0to1(ranged->getValue())));
        }
    // The EXTRA child is left out when the text is empty; load then hands back an empty string.
    if (extra.isNotEmpty()) root.createNewChildElement("EXTRA")->addTextElement(extra);

    // Success is whatever replaceWithXml reports, and the returned name is the file-legal one, not
    // the typed text.
    return zarnik_settings::replaceWithXml(presetFolder.getChildFile(name + ".xml"), root) ? name
                                                                                           : juce::String();
}

bool UserPresets::load(const juce::File& file, juce::String* extra)
{
    const auto xml = zarnik_settings::readXml(file);
    // The root tag is compared ignoring case; any other XML is rejected before a single parameter
    // changes.
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(tag)) return false;

    for (auto* p : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr) continue;
        // getDefaultValue is normalised, like target, so a parameter the file does not list goes
        // back to its default.
        float target = ranged->getDefaultValue();
        // Only the first PARAM child with a matching id is used.
        for (auto* child : xml->getChildIterator())
            if (child->getTagName().equalsIgnoreCase("PARAM") &&
                child->getStringAttribute("id") == ranged->getParameterID())
            {
                // A value that is not a finite number leaves the default.
                const double value = zarnik_settings::numberAttribute(*child, "value", 0.0);
                if (std::isfinite(value)) target = ranged->convertTo0to1(static_cast<float>(value));
                break;
            }
        // The comparison is in normalised units; a parameter that does not move gets no gesture,
        // so the host records no empty automation.
        if (std::abs(target - ranged->getValue()) > 1.0e-7f)
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost(target);
            ranged->endChangeGesture();
        }
    }
    if (extra != nullptr)
    {
        // Cleared first so that a file without EXTRA leaves an empty string rather than the
        // caller's old text.
        extra->clear();
        for (auto* child : xml->getChildIterator())
            if (child->getTagName().equalsIgnoreCase("EXTRA"))
            {
                *extra = child->getAllSubText();
                break;
            }
    }
    return true;
}

bool UserPresets::remove(const juce::String& name)
{
    const auto file = presetFolder.getChildFile(fileNameOf(name) + ".xml");
    // A preset that is already missing counts as removed.
    if (!file.existsAsFile()) return true;

    // The desktop's trash (freedesktop.org layout): the file goes to "files", and a ".trashinfo"
    // beside it in "info" tells the file browser where to restore it to.
    const juce::File trash("~/.local/share/Trash");
    const auto files = trash.getChildFile("files");
    const auto info = trash.getChildFile("info");
    // If either trash folder cannot be created, JUCE's own moveToTrash is used, and success means
    // the file is really gone.
    if (!files.createDirectory().wasOk() || !info.createDirectory().wasOk())
        return file.moveToTrash() && !file.exists();

    // A numbered name is chosen when an earlier preset of the same name already lies in the trash,
    // so it is not overwritten.
    const auto destination = files.getNonexistentChildFile(file.getFileNameWithoutExtension(), ".xml", false);
    // The info entry is named after the destination file, including any added number, so the two
    // stay paired.
    const auto infoFile = info.getChildFile(destination.getFileName() + ".trashinfo");
    const auto when = juce::Time::getCurrentTime().formatted("%Y-%m-%dT%H:%M:%S");
    // The path is percent-escaped, but slashes are put back so it stays a readable path.
    const auto path = juce::URL::addEscapeChars(file.getFullPathName(), false).replace("%2F", "/");
    (void)infoFile.replaceWithText("[Trash Info]\nPath=" + path + "\nDeletionDate=" + when + "\n");
    if (file.moveFileTo(destination)) return true;
    (void)infoFile.deleteFile();
    return false;
}
