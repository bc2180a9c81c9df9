#pragma once

// The user's settings folder, shared by every instance ("Settings.xml", "Quality.txt", "Theme.txt"),
// the user preset folder, and the one way this program writes and reads those small files: a write
// goes to a hidden temporary file beside the target and is renamed over it only when complete, so a
// failure (full disk, read-only folder) never leaves a half-written file; a read refuses files too
// large to be ours.

#include <juce_core/juce_core.h>

#include <functional>

namespace zarnik_settings
{

// userApplicationDataDirectory / "Application Support" / "ORMEL AUDIO" / "Zarnik"
juce::File folder();

// userApplicationDataDirectory / "Audio/Presets" / "ORMEL AUDIO" / "Zarnik"
juce::File presetFolder();

// The largest settings, theme, quality or preset file read (a real one is a few kilobytes).
constexpr juce::int64 kMaxFileBytes = 1 << 20;

// Creates the target's folder if needed, lets `write` fill a temporary file beside the target and
// renames it over the target when `write` returned true and the stream reported no error. Returns
// false (and leaves the target as it was) on any failure.
bool replaceAtomically(const juce::File& target, const std::function<bool(juce::OutputStream&)>& write);

// The text as 8-bit characters, without a byte-order mark or line break of its own.
bool replaceWithText(const juce::File& target, const juce::String& text);

// The element in the framework's default XML text form (declaration, indented, CR LF line ends).
bool replaceWithXml(const juce::File& target, const juce::XmlElement& xml);

// True when the bytes are UTF-8 in its shortest form, with no surrogate, nothing beyond U+10FFFF and
// no NUL: what the framework's strings can hold and copy safely.
bool isStrictUtf8(const char* text, size_t size) noexcept;

// The bytes as text, or an empty string when they are not strict UTF-8 (see isStrictUtf8) or larger
// than kMaxFileBytes.
juce::String textOf(const void* data, size_t size);

// The file's text, or an empty string when it is missing, unreadable, not valid UTF-8 or larger
// than kMaxFileBytes.
juce::String readText(const juce::File& file);

// The text parsed as XML, or nullptr when it is not one whole, well-formed document (a cut-off
// root, a parse error, or a processing instruction other than the leading declaration).
std::unique_ptr<juce::XmlElement> parseXml(const juce::String& text);

// The file parsed as XML, or nullptr when it is missing, unreadable, too large or not well formed.
std::unique_ptr<juce::XmlElement> readXml(const juce::File& file);

// The framework's number readers (a string's or an attribute's double, a var read as a number)
// overflow a signed int on an exponent of ten digits or more, which damaged text can hold. This
// returns such text with the exponent's digits cut to nine nines, which the framework reads as the
// same infinity or zero; any other text is returned unchanged.
juce::String withTameExponent(const juce::String& text);

// The text read as the framework reads a double (leading spaces, a sign, "inf" and "nan", the
// longest number at the start, 0 when there is none), without its overflow.
double numberOf(const juce::String& text);

// The attribute read by numberOf, or `fallback` when the element does not have it.
double numberAttribute(const juce::XmlElement& element, juce::StringRef name, double fallback);

// The attribute as a whole number: leading spaces, an optional minus and the digits that follow,
// held at the limits of int rather than wrapped around as the framework's reader does (0 when
// there are no digits), or `fallback` when the element does not have it.
int integerAttribute(const juce::XmlElement& element, juce::StringRef name, int fallback);

} // namespace zarnik_settings
