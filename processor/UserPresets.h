#pragma once

// User presets as files: one small XML file per preset in the user's preset folder, holding the value
// of every host parameter. Listing, naming, saving, loading and deleting, without a screen; the
// preset bar is the component on top of it.

#include <juce_audio_processors/juce_audio_processors.h>

class UserPresets
{
public:
    // rootTag: the files' root element ("ZARNIK_PRESET"); folder: where the files live.
    UserPresets(juce::AudioProcessorValueTreeState& state, juce::String rootTag, juce::File folder);

    // The regular, visible ".xml" files of the folder (not recursive), by full path ignoring case.
    juce::Array<juce::File> list() const;

    // The name as typed, trimmed, then made legal as a file name.
    static juce::String fileNameOf(const juce::String& typed);

    // A preset file of that (trimmed, file-legal) name exists.
    bool exists(const juce::String& typed) const;

    // The name proposed when naming starts: the current preset, or "My sound N" with the smallest N
    // whose file does not exist.
    juce::String proposeName(const juce::String& current) const;

    // Saves every parameter under the typed name (replacing a preset of the same file name) through
    // a temporary file; `extra` is stored when not empty. Returns the file-legal name, or an empty
    // string when the name is blank or the file could not be written (nothing is left behind).
    juce::String save(const juce::String& typed, const juce::String& extra = {});

    // Sets every parameter from the file (its default when the file does not list it), one change
    // gesture for each parameter that moves. Returns false, changing nothing, when the file is not
    // a readable preset. `extra` receives the stored text.
    bool load(const juce::File& file, juce::String* extra = nullptr);

    // Moves the named preset to the user's trash. True when it is gone from the folder.
    bool remove(const juce::String& name);

    const juce::File& folder() const noexcept { return presetFolder; }
    const juce::String& rootTag() const noexcept { return tag; }

private:
    juce::AudioProcessorValueTreeState& state;
    juce::String tag;
    juce::File presetFolder;
};
