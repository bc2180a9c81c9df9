#include "processor/SettingsFiles.h"

#include <algorithm>
#include <limits>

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

bool isStrictUtf8(const char* text, size_t size) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size)
    {
        const unsigned lead = s[i];
        if (lead == 0) return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned code = 0, lowest = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            code = lead & 0x1Fu;
            lowest = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            code = lead & 0x0Fu;
            lowest = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            code = lead & 0x07u;
            lowest = 0x10000;
        }
        else
            return false; // a continuation byte, an overlong two-byte lead or beyond U+10FFFF
        if (size - i < length) return false;
        for (size_t k = 1; k < length; ++k)
        {
            const unsigned next = s[i + k];
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

juce::String textOf(const void* data, size_t size)
{
    // The framework's strings assume valid UTF-8 in its shortest form: other text (a binary or
    // damaged file, an overlong sequence) would be measured and copied inconsistently later, so it
    // is refused here.
    const auto* bytes = static_cast<const char*>(data);
    if (size == 0 || size > static_cast<size_t>(kMaxFileBytes) || !isStrictUtf8(bytes, size)) return {};
    return juce::String::fromUTF8(bytes, static_cast<int>(size));
}

juce::String readText(const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > kMaxFileBytes) return {};
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data)) return {};
    return textOf(data.getData(), data.getSize());
}

std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text)
{
    // A whole document ends with '>': the framework's parser keeps what it read of a root cut off
    // inside its tag and reports no error.
    auto body = text.trimStart();
    if (!body.trimEnd().endsWithChar('>')) return nullptr;
    // Our documents hold no processing instruction beyond the declaration. The framework's parser
    // (JUCE 7.0.5) loops forever on one followed by text inside an element, so any other is refused
    // before it gets there.
    if (body.startsWith("<?xml"))
    {
        const int end = body.indexOf("?>");
        if (end < 0) return nullptr;
        body = body.substring(end + 2);
    }
    if (body.contains("<?")) return nullptr;
    juce::XmlDocument document(body);
    auto xml = document.getDocumentElement();
    if (document.getLastParseError().isNotEmpty()) return nullptr;
    return xml;
}

std::unique_ptr<juce::XmlElement> readXml(const juce::File& file)
{
    return parseXml(readText(file));
}

juce::String withTameExponent(const juce::String& text)
{
    // Walk the number the framework would read: spaces, a sign, digits and one point.
    auto t = text.getCharPointer().findEndOfWhitespace();
    if (*t == '-' || *t == '+') ++t;
    bool digits = false, point = false;
    for (;; ++t)
    {
        if (t.isDigit())
            digits = true;
        else if (*t == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits || (*t != 'e' && *t != 'E')) return text;
    ++t;
    if (*t == '-' || *t == '+') ++t;
    while (*t == '0') ++t;
    const auto start = t;
    int count = 0;
    while (t.isDigit())
    {
        ++t;
        ++count;
    }
    // Nine digits cannot overflow; ten can.
    if (count < 10) return text;
    const auto prefix = juce::String(text.getCharPointer(), start);
    return prefix + "999999999" + juce::String(t);
}

double numberOf(const juce::String& text)
{
    return withTameExponent(text).getDoubleValue();
}

double numberAttribute(const juce::XmlElement& element, juce::StringRef name, double fallback)
{
    return element.hasAttribute(name) ? numberOf(element.getStringAttribute(name)) : fallback;
}

int integerAttribute(const juce::XmlElement& element, juce::StringRef name, int fallback)
{
    if (!element.hasAttribute(name)) return fallback;
    const auto text = element.getStringAttribute(name);
    auto t = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *t == '-';
    if (negative) ++t;
    constexpr long long kLimit = 1LL << 32; // beyond int either way, and far from overflowing
    long long value = 0;
    for (; t.isDigit(); ++t) value = std::min(kLimit, value * 10 + (*t - '0'));
    if (negative) value = -value;
    return static_cast<int>(
        std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace zarnik_settings
