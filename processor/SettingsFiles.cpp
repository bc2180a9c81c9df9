#include "processor/SettingsFiles.h"

namespace zarnik_settings
{

juce::File folder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support")
        .getChildFile("ORMEL AUDIO")
        .getChildFile("Zarnik");
}

juce::File presetFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Audio/Presets")
        .getChildFile("ORMEL AUDIO")
        .getChildFile("Zarnik");
}

bool replaceAtomically(const juce::File& target, const std::function<bool(juce::OutputStream&)>& write)
{
    if (target == juce::File() || target.isDirectory()) return false;
    if (!target.getParentDirectory().createDirectory().wasOk()) return false;
    // The temporary file is deleted by its destructor unless it was renamed into place.
    const juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile());
        if (!out.openedOk()) return false;
        if (!write(out)) return false;
        out.flush();
        if (out.getStatus().failed()) return false;
    }
    // One rename within the folder: the target is either the old file or the whole new one.
    return temp.getFile().moveFileTo(target);
}

bool replaceWithText(const juce::File& target, const juce::String& text)
{
    return replaceAtomically(target, [&text](juce::OutputStream& out)
                             { return out.writeText(text, false, false, nullptr); });
}

bool replaceWithXml(const juce::File& target, const juce::XmlElement& xml)
{
    return replaceAtomically(target,
                             [&xml](juce::OutputStream& out)
                             {
                                 xml.writeTo(out);
                                 return true;
                             });
}

juce::String readText(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > kMaxFileBytes) return {};
    return file.loadFileAsString();
}

std::unique_ptr<juce::XmlElement> readXml(const juce::File& file)
{
    const auto text = readText(file);
    // The framework's parser keeps what it read of a root cut off inside its tag and reports no
    // error; a whole document ends with '>'. A damaged file reads as missing.
    if (!text.trimEnd().endsWithChar('>')) return nullptr;
    juce::XmlDocument document(text);
    auto xml = document.getDocumentElement();
    if (document.getLastParseError().isNotEmpty()) return nullptr;
    return xml;
}

} // namespace zarnik_settings
