// User presets against the tests' temporary HOME: names, list order, saving and replacing, loading
// partial and foreign files, delete to trash, and files that cannot be read or written.

#include "EditorSupport.h"

#include "editor/UserPresetBar.h"

using zarnik_test::EditorTest;
using zarnik_test::HostLog;

namespace
{
// Exercises user presets through the editor's preset bar, the UserPresets class and the
// zarnik_settings file helpers, all against the preset folder under the tests' temporary home. The
// helpers at the top write raw files and turn the menu and the folder listing into single strings
// that are easy to compare. PresetTest makes a fresh processor and adds saveAs, which saves
// through the bar the way a player does: open naming, type, deliver messages, commit. The tests
// check both what the bar shows and what ends up on disk. They also check that refused or failed
// saves leave the folder exactly as it was.
juce::File presetFile(const juce::String& name)
{
    return zarnik_settings::presetFolder().getChildFile(name + ".xml");
}

void writePreset(const juce::String& name, const juce::String& body)
{
    // A failed ASSERT inside a void helper returns only from the helper, so the calling test
    // carries on afterwards.
    ASSERT_TRUE(presetFile(name).getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(presetFile(name).replaceWithText(body));
}

// The menu's items as one line, for readable failures.
juce::String menuItems(juce::ComboBox& box)
{
    juce::StringArray items;
    // Flattens the menu items into one string joined with " | ".
    for (int i = 0; i < box.getNumItems(); ++i) items.add(box.getItemText(i));
    return items.joinIntoString(" | ");
}

// Every file of the preset folder, hidden ones too (a temporary file left behind would show here).
juce::String folderContents()
{
    juce::StringArray names;
    for (const auto& f :
         zarnik_settings::presetFolder().findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
        names.add(f.getFileName());
    // Sorted, so the result does not depend on the order the file system lists entries in.
    names.sort(true);
    return names.joinIntoString(" | ");
}
} // namespace

// Adds to EditorTest a processor made per test and a save path that goes through the bar's own
// controls.
class PresetTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Made after the base setup has run; open() and param() then work on this processor.
        processor = std::make_unique<ZarnikProcessor>();
    }

    // The bar of the one open editor (opened on first use).
    UserPresetBar& bar() { return (editor != nullptr ? editor->getPanel() : open()).presets(); }

    // Names the sound in the bar and presses the button, as a player would.
    void saveAs(const juce::String& typed)
    {
        auto& b = bar();
        // Opens naming only if it is not already open. A second saveAs after a refused name
        // therefore types into the same field.
        if (!b.isNaming()) zarnik_test::click(b.button());
        // The true argument sends a change notification, which lets the bar update its button
        // text, for example from OK to REPLACE.
        b.nameField().setText(typed, true);
        // Delivers the pending text-change message so the bar has seen the typed name before
        // commit runs.
        zarnik_test::deliverMessages();
        b.commit();
    }
};

TEST_F(PresetTest, ProposalsAreTheCurrentPresetOrTheFirstFreeMySound)
{
    struct Case
    {
        std::vector<const char*> present;
        const char* proposed;
    };
    // The lowest free number is proposed, so gaps are filled first: with 1 and 3 present, 2 is
    // proposed.
    const Case cases[] = {{{}, "My sound 1"},
                          {{"My sound 1", "My sound 2"}, "My sound 3"},
                          {{"My sound 2"}, "My sound 1"},
                          {{"My sound 1", "My sound 3"}, "My sound 2"}};
    for (const auto& c : cases)
    {
        // Each case starts from an empty folder.
        zarnik_settings::presetFolder().deleteRecursively();
        for (const auto* name : c.present) writePreset(name, "<ZARNIK_PRESET/>");
        UserPresets presets(processor->apvts, "ZARNIK_PRESET", zarnik_settings::presetFolder());
        EXPECT_EQ(presets.proposeName({}), c.proposed);
        // A name that is passed in is proposed unchanged.
        EXPECT_EQ(presets.proposeName("Acid"), "Acid");
    }

    // The bar opens on the folder left by the last case (1 and 3), so it proposes "My sound 2".
    auto& b = bar();
    zarnik_test::click(b.button());
    ASSERT_TRUE(b.isNaming());
    EXPECT_FALSE(b.menu().isVisible());
    EXPECT_EQ(b.nameField().getText(), "My sound 2");
    EXPECT_EQ(b.button().getButtonText(), "OK");
    // Typing the name of an existing file turns OK into REPLACE.
    b.nameField().setText("My sound 3", true);
    zarnik_test::deliverMessages();
    EXPECT_EQ(b.button().getButtonText(), "REPLACE");
    b.cancelNaming();
    EXPECT_EQ(b.button().getButtonText(), "SAVE");
    EXPECT_TRUE(b.menu().isVisible());
    EXPECT_EQ(folderContents(), "My sound 1.xml | My sound 3.xml") << "Esc writes nothing";
}

TEST_F(PresetTest, ListedInCaseInsensitivePathOrderWithTheMenuItems)
{
    // By full path ignoring case: "alpha 2.xml" sorts before "alpha.xml" (a space before the dot).
    for (const auto* name : {"bravo", "Alpha", "charlie", "ALPHA 2"}) writePreset(name, "<ZARNIK_PRESET/>");
    // A folder ending in .xml and a file that is not XML are both left out of the list.
    ASSERT_TRUE(zarnik_settings::presetFolder().getChildFile("folder.xml").createDirectory().wasOk());
    ASSERT_TRUE(zarnik_settings::presetFolder().getChildFile("notes.txt").replaceWithText("x"));

    auto& b = bar();
    // The order ignores case, so "ALPHA 2" comes before "Alpha". Show folder always comes last.
    EXPECT_EQ(menuItems(b.menu()), "ALPHA 2 | Alpha | bravo | charlie | Show folder");
    // getItemId takes a zero-based index, so index 4 is the fifth item, Show folder, with its
    // fixed ID.
    EXPECT_EQ(b.menu().getItemId(4), UserPresetBar::kShowFolder);
    EXPECT_EQ(b.menu().getText(), "");
    EXPECT_EQ(b.menu().getTextWhenNothingSelected(), "User presets");

    // Preset IDs follow list position starting at 1, so ID 3 is bravo.
    b.pick(3); // bravo
    EXPECT_EQ(b.currentName(), "bravo");
    // The Delete item appears only while a preset is current, and it names that preset.
    EXPECT_EQ(menuItems(b.menu()), "ALPHA 2 | Alpha | bravo | charlie | Delete \"bravo\" | Show folder");
    EXPECT_EQ(b.menu().getSelectedId(), 3);
}

TEST_F(PresetTest, SavingKeepsTheTypedNameReplacesAndRefusesBlankNames)
{
    param("cutoff").setValueNotifyingHost(0.8f);
    // Sets arp_pattern to the plain value 6, which is written to the file as "6.0". cutoff is
    // written as the 0.8 it was given.
    param("arp_pattern").setValueNotifyingHost(param("arp_pattern").convertTo0to1(6.0f));
    // Padding and characters that are not allowed in file names: the file name is trimmed and made
    // legal, while the name attribute keeps the trimmed text as it was typed.
    saveAs("  Bass: <lead>?  ");
    auto& b = bar();
    EXPECT_FALSE(b.isNaming());
    const auto legal = juce::File::createLegalFileName("Bass: <lead>?");
    EXPECT_EQ(b.currentName(), legal);
    EXPECT_EQ(b.menu().getText(), legal);
    EXPECT_EQ(folderContents(), legal + ".xml");

    const auto xml = juce::XmlDocument::parse(presetFile(legal));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "ZARNIK_PRESET");
    EXPECT_EQ(xml->getStringAttribute("name"), "Bass: <lead>?");
    // One child element per host parameter, in parameter order, which starts at wave.
    ASSERT_EQ(xml->getNumChildElements(), processor->getParameters().size());
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("id"), "wave");
    EXPECT_EQ(xml->getChildByAttribute("id", "arp_pattern")->getStringAttribute("value"), "6.0");
    EXPECT_NEAR(xml->getChildByAttribute("id", "cutoff")->getDoubleAttribute("value"), 0.8, 1e-7);
    // The file starts with the XML declaration followed by a CRLF line end.
    EXPECT_TRUE(
        presetFile(legal).loadFileAsString().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    // The same file name again: REPLACE overwrites it.
    param("cutoff").setValueNotifyingHost(0.2f);
    // With a current preset, opening naming proposes that preset's name and the button reads
    // REPLACE.
    zarnik_test::click(b.button());
    EXPECT_EQ(b.nameField().getText(), legal) << "the current preset is proposed";
    EXPECT_EQ(b.button().getButtonText(), "REPLACE");
    b.commit();
    // Replacing leaves a single file, so no temporary file or second copy stays behind.
    EXPECT_EQ(folderContents(), legal + ".xml");
    EXPECT_NEAR(juce::XmlDocument::parse(presetFile(legal))
                    ->getChildByAttribute("id", "cutoff")
                    ->getDoubleAttribute("value"),
                0.2, 1e-7);

    // Blank, or blank once made legal: nothing written, still naming.
    for (const char* blank : {"   ", "\t", "<>?*"})
    {
        saveAs(blank);
        EXPECT_TRUE(b.isNaming()) << blank;
        EXPECT_EQ(folderContents(), legal + ".xml") << blank;
    }
}

TEST_F(PresetTest, LoadingSetsStoredValuesDefaultsTheRestAndIgnoresUnknownIds)
{
    // Tag names in lower and mixed case are still read (cutoff 0.9 applies). A stored 5 for
    // arp_rate lands at 1.0. A PARAM with no value goes to 0, and an unknown id is skipped.
    writePreset("partial", "<zarnik_preset name=\"partial\">"
                           "<param id=\"cutoff\" value=\"0.9\"/>"
                           "<PARAM id=\"arp_on\" value=\"1\"/>"
                           "<PARAM id=\"arp_rate\" value=\"5\"/>"
                           "<PARAM id=\"reso\"/>"
                           "<PARAM id=\"no_such_knob\" value=\"0.7\"/>"
                           "</zarnik_preset>");
    // Parameters that the file does not mention are first moved off their defaults, so the load
    // must visibly reset them.
    for (const char* id : {"sub", "release", "arp_gate", "sustain"}) param(id).setValueNotifyingHost(0.95f);

    auto& b = bar();
    b.pick(1);
    EXPECT_EQ(b.currentName(), "partial");
    EXPECT_NEAR(param("cutoff").getValue(), 0.9f, 1e-6f);
    EXPECT_EQ(param("arp_on").getValue(), 1.0f);
    EXPECT_EQ(param("arp_rate").getValue(), 1.0f);
    EXPECT_EQ(param("reso").getValue(), 0.0f) << "a PARAM without a value is position 0";
    for (const char* id : {"sub", "release", "arp_gate", "sustain"})
        EXPECT_EQ(param(id).getValue(), param(id).getDefaultValue()) << id;

    // Loading the same values again tells the host nothing.
    HostLog log(*processor);
    // Loading identical values again sends no values and no gestures, so parameters that do not
    // change are skipped.
    b.pick(1);
    EXPECT_EQ(log.values, 0);
    EXPECT_EQ(log.begins, 0);
}

TEST_F(PresetTest, UnreadableForeignOrTruncatedFilesAreListedButInert)
{
    juce::MemoryBlock binary;
    // 4096 three-byte runs make 12288 bytes of non-text data.
    for (int i = 0; i < 4096; ++i) binary.append("\x00\xff\x7f", 3);
    writePreset("a foreign", "<OTHER_SYNTH><PARAM id=\"cutoff\" value=\"1\"/></OTHER_SYNTH>");
    writePreset("b truncated", "<ZARNIK_PRESET name=\"x\"><PARAM id=\"cutoff\" val");
    ASSERT_TRUE(presetFile("c binary").replaceWithData(binary.getData(), binary.getSize()));
    {
        // The inner scope closes the stream, so the file is complete on disk before the bar lists
        // it.
        juce::FileOutputStream out(presetFile("d enormous"));
        out.writeText("<ZARNIK_PRESET>", false, false, nullptr);
        // 40000 elements of 30 bytes each, about 1.2 MB in all.
        for (int i = 0; i < 40000; ++i)
            out.writeText("<PARAM id=\"cutoff\" value=\"1\"/>", false, false, nullptr);
        out.writeText("</ZARNIK_PRESET>", false, false, nullptr);
    }
    writePreset("e good", "<ZARNIK_PRESET><PARAM id=\"cutoff\" value=\"0.25\"/></ZARNIK_PRESET>");

    auto& b = bar();
    // All five files are listed, the unusable ones too.
    ASSERT_EQ(b.presetFiles().size(), 5);
    // The good preset is loaded first to set the state that the failed loads must keep.
    b.pick(5);
    ASSERT_EQ(b.currentName(), "e good");
    const auto before = processor->apvts.copyState().toXmlString();
    HostLog log(*processor);
    // Picking any of the four bad files changes neither the current name nor the parameter state.
    for (int id = 1; id <= 4; ++id)
    {
        b.pick(id);
        EXPECT_EQ(b.currentName(), "e good") << id;
    }
    EXPECT_EQ(log.values, 0);
    EXPECT_EQ(processor->apvts.copyState().toXmlString(), before);
    EXPECT_EQ(b.presetFiles().size(), 5) << "nothing deleted or rewritten";
    // An ID with no matching item is ignored.
    b.pick(9999); // an item the menu never has
    EXPECT_EQ(b.currentName(), "e good");
}

TEST_F(PresetTest, DeleteMovesTheFileToTheTrashAndClearsTheSelection)
{
    writePreset("keep", "<ZARNIK_PRESET/>");
    writePreset("doomed", "<ZARNIK_PRESET/>");
    auto& b = bar();
    // "doomed" sorts before "keep", so it is item 1.
    b.pick(1);
    ASSERT_EQ(b.currentName(), "doomed");
    b.pick(UserPresetBar::kDelete);
    EXPECT_EQ(b.currentName(), "");
    EXPECT_EQ(b.menu().getSelectedId(), 0);
    EXPECT_EQ(menuItems(b.menu()), "keep | Show folder");
    EXPECT_FALSE(presetFile("doomed").exists());
    // The file is moved to the trash folder under the tests' home rather than erased.
    EXPECT_TRUE(juce::File("~/.local/share/Trash/files/doomed.xml").existsAsFile())
        << "in the trash, not erased";

    // A preset deleted behind the bar's back: the delete item only clears the selection.
    b.pick(1);
    // The file is removed on disk while the bar still shows it as current.
    ASSERT_TRUE(presetFile("keep").deleteFile());
    // Delete finds no file to move, but it still clears the selection, and the rescan drops the
    // missing preset from the menu.
    b.pick(UserPresetBar::kDelete);
    EXPECT_EQ(b.currentName(), "");
    EXPECT_EQ(menuItems(b.menu()), "Show folder");
}

TEST_F(PresetTest, AFailedWriteLeavesNoHalfFileAndTheOldOneIntact)
{
    // The writer fails half way: the target keeps its old content, no temporary file stays.
    writePreset("old", "<ZARNIK_PRESET name=\"old\"/>");
    const auto target = presetFile("old");
    // The writer returns false after writing part of the content, so replaceAtomically reports
    // failure.
    EXPECT_FALSE(zarnik_settings::replaceAtomically(target,
                                                    [](juce::OutputStream& out)
                                                    {
                                                        out.writeText("<ZARNIK_PRE", false, false, nullptr);
                                                        return false;
                                                    }));
    EXPECT_EQ(target.loadFileAsString(), "<ZARNIK_PRESET name=\"old\"/>");
    // Only the old file is left; no temporary file remains next to it.
    EXPECT_EQ(folderContents(), "old.xml");

    // The preset folder cannot be created (a file stands in its place): saving fails, naming stays.
    zarnik_settings::presetFolder().deleteRecursively();
    // A file in place of the folder means the folder cannot be created.
    ASSERT_TRUE(zarnik_settings::presetFolder().replaceWithText("not a folder"));
    saveAs("Pad");
    EXPECT_TRUE(bar().isNaming());
    // The refused save does not make "Pad" the current preset, and the list stays empty.
    EXPECT_EQ(bar().currentName(), "");
    EXPECT_EQ(zarnik_settings::presetFolder().loadFileAsString(), "not a folder");
    EXPECT_TRUE(bar().presetFiles().isEmpty());

    // A folder named like the preset file cannot be replaced either.
    ASSERT_TRUE(zarnik_settings::presetFolder().deleteFile());
    // A folder with the preset's file name means the file cannot be written.
    ASSERT_TRUE(presetFile("Pad").createDirectory().wasOk());
    saveAs("Pad");
    EXPECT_TRUE(bar().isNaming());
    EXPECT_TRUE(presetFile("Pad").isDirectory());
}

// A plain test without the editor fixture. A temporary file name is reused as a folder of its own.
TEST(SettingsFiles, ReadsRefuseWhatCannotBeOurs)
{
    const auto dir = juce::File::createTempFile("zarnik-read");
    ASSERT_TRUE(dir.createDirectory().wasOk());
    const auto big = dir.getChildFile("big.txt");
    {
        juce::FileOutputStream out(big);
        // One byte over the size limit, which is just enough to be refused.
        juce::MemoryBlock block(static_cast<size_t>(zarnik_settings::kMaxFileBytes) + 1, true);
        block.fillWith('H');
        out.write(block.getData(), block.getSize());
    }
    // A file that is too large, a missing file and a folder all read as an empty string.
    EXPECT_EQ(zarnik_settings::readText(big), "");
    EXPECT_EQ(zarnik_settings::readText(dir.getChildFile("missing")), "");
    EXPECT_EQ(zarnik_settings::readText(dir), "") << "a folder";
    ASSERT_TRUE(dir.getChildFile("broken.xml").replaceWithText("<A><B></A>"));
    // Mismatched tags do not parse, so readXml returns null.
    EXPECT_EQ(zarnik_settings::readXml(dir.getChildFile("broken.xml")), nullptr);
    // Writing into a subfolder that does not exist yet creates the subfolder.
    ASSERT_TRUE(zarnik_settings::replaceWithText(dir.getChildFile("sub/q.txt"), "HIGH"));
    EXPECT_EQ(zarnik_settings::readText(dir.getChildFile("sub/q.txt")), "HIGH");
    EXPECT_FALSE(zarnik_settings::replaceWithText(dir.getChildFile("sub"), "x"))
        << "a folder is not replaced";
    dir.deleteRecursively();
}
