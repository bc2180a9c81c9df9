// Renders the editor to PNG files for a person to look at (in the build folder, never in the
// repository): the panel in each theme at scale 1, at half and double size, the settings page in
// two themes, and the panel with MIDI learn marks and the learn banner.
//
//   build/tests/zarnik_editor_snapshots [output folder]     (default: build/snapshots)

#include "editor/SettingsPage.h"
#include "editor/Themes.h"
#include "editor/ZarnikEditor.h"
#include "editor/ZarnikPanel.h"
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
bool writePng(juce::Component& c, float scale, const juce::File& file)
{
    const auto image = c.createComponentSnapshot(c.getLocalBounds(), true, scale);
    juce::PNGImageFormat png;
    file.deleteFile();
    juce::FileOutputStream out(file);
    const bool ok = out.openedOk() && png.writeImageToStream(image, out);
    std::printf("%s %dx%d\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::File folder(argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[1])
                                     : juce::File(ZARNIK_SNAPSHOT_DIR));
    if (!folder.createDirectory()) return 1;
    juce::ScopedJuceInitialiser_GUI juce;
    bool ok = true;
    {
        ZarnikProcessor processor;
        const int saved = zarnik_theme::index();
        ScaledEditor<ZarnikPanel, ZarnikProcessor> editor(processor);
        auto& panel = editor.getPanel();
        const auto& themes = zarnik_theme::palettes();
        for (int t = 0; t < static_cast<int>(themes.size()); ++t)
        {
            zarnik_theme::index() = t;
            panel.applyColours();
            ok &= writePng(panel, 1.0f,
                           folder.getChildFile(juce::String("panel-") +
                                               themes[static_cast<std::size_t>(t)].name + ".png"));
        }
        zarnik_theme::index() = 0;
        panel.applyColours();
        for (const float scale : {0.5f, 2.0f})
        {
            editor.setSize(static_cast<int>(ZarnikPanel::kWidth * scale),
                           static_cast<int>(ZarnikPanel::kHeight * scale));
            ok &= writePng(editor, 1.0f,
                           folder.getChildFile("editor-scale-" + juce::String(scale, 1) + ".png"));
        }

        // MIDI learn: a few mappings, one armed target, and the banner.
        processor.midi.fromXml(*juce::parseXML("<MIDI_SETTINGS><CC cc=\"74\" param=\"cutoff\"/><CC cc=\"71\" "
                                               "param=\"reso\"/><CC cc=\"1\" param=\"mode\"/><CC cc=\"20\" "
                                               "param=\"arp_gate\"/></MIDI_SETTINGS>"));
        processor.midi.setLearnTarget("character");
        ok &= writePng(panel, 1.0f, folder.getChildFile("panel-learn.png"));
        processor.midi.setLearnTarget({});

        panel.openSettings();
        for (int t : {0, 3})
        {
            zarnik_theme::index() = t;
            panel.applyColours();
            ok &= writePng(panel, 1.0f,
                           folder.getChildFile(juce::String("settings-") +
                                               themes[static_cast<std::size_t>(t)].name + ".png"));
        }
        zarnik_theme::index() = saved;
    }
    return ok ? 0 : 1;
}
