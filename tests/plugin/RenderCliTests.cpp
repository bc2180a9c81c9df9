// zarnik-render as a user runs it: options, listings, bad input, and the arpeggiator's onsets in
// a rendered file.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>

namespace
{
// Holds one CLI run's exit status and its captured stdout and stderr. A status of -1 means the
// process did not exit normally.
struct CliResult
{
    int status = -1;
    juce::String out, err;
};

// Each test gets its own directory under the temp folder, and TearDown deletes it with everything
// in it.
class RenderCli : public ::testing::Test
{
protected:
    juce::File dir;

    void SetUp() override
    {
        dir = juce::File::createTempFile("zarnik-cli");
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File file(const char* name) const { return dir.getChildFile(name); }

    CliResult run(const juce::String& args) const
    {
        const auto outFile = file("stdout.txt"), errFile = file("stderr.txt");
        // The command runs through the shell with stdout and stderr redirected into the test
        // directory. args is pasted in as given, so callers quote their own paths and can use
        // shell substitutions such as $(printf ...).
        const auto command = juce::String(ZARNIK_RENDER_EXE) + " " + args + " > " +
                             outFile.getFullPathName().quoted() + " 2> " + errFile.getFullPathName().quoted();
        const int raw = std::system(command.toRawUTF8());
        CliResult r;
        // WIFEXITED and WEXITSTATUS decode the std::system result on POSIX; a run ended by a
        // signal becomes -1.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = outFile.loadFileAsString();
        r.err = errFile.loadFileAsString();
        return r;
    }

    // A standard MIDI file of one track (120 BPM, 960 ticks per quarter: 1920 ticks a second).
    juce::File midiFile(const char* name, const juce::MidiMessageSequence& secondsTrack) const
    {
        juce::MidiMessageSequence track;
        for (const auto* e : secondsTrack)
        {
            auto m = e->message;
            // Seconds become ticks at 1920 per second, so 0.5 s becomes tick 960.
            m.setTimeStamp(m.getTimeStamp() * 1920.0);
            track.addEvent(m);
        }
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote(960);
        midi.addTrack(track);
        const auto f = file(name);
        // The old file is deleted first, because juce::FileOutputStream writes after any existing
        // content rather than replacing it.
        f.deleteFile();
        juce::FileOutputStream stream(f);
        midi.writeTo(stream);
        return f;
    }

    // A held chord from 0 to `seconds`.
    juce::File chordFile(double seconds) const
    {
        juce::MidiMessageSequence track;
        // Notes 60, 64 and 67 start together at time 0 on channel 1 with velocity 100 and end
        // together at `seconds`.
        for (int note : {60, 64, 67})
        {
            track.addEvent(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)), 0.0);
            track.addEvent(juce::MidiMessage::noteOff(1, note), seconds);
        }
        return midiFile("chord.mid", track);
    }

    static juce::File settingsFolder()
    {
        // This is the per-user settings folder that --user-settings reads Quality.txt and
        // Settings.xml from. It lies outside the test directory, so tests must delete what they
        // write there.
        return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
            .getChildFile("Application Support/ORMEL AUDIO/Zarnik");
    }

    static juce::AudioBuffer<float> readWav(const juce::File& f, double& sampleRate)
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader(
            format.createReaderFor(new juce::FileInputStream(f), true));
        if (reader == nullptr) return {};
        sampleRate = reader->sampleRate;
        juce::AudioBuffer<float> b(static_cast<int>(reader->numChannels),
                                   static_cast<int>(reader->lengthInSamples));
        // The whole file is read in one call; the two true flags fill both the left and right
        // channels.
        reader->read(&b, 0, b.getNumSamples(), 0, true, true);
        return b;
    }
};
} // namespace

TEST_F(RenderCli, RendersAFloatStereoWavAndSummarises)
{
    const auto wav = file("demo.wav");
    const auto r =
        run("--start BASS --seconds 1.5 --rate 44100 --block 300 -o " + wav.getFullPathName().quoted());
    ASSERT_EQ(r.status, 0) << r.err;
    // 1.5 s at 44100 Hz is 66150 frames. That count holds with blocks of 300, even though 66150 /
    // 300 = 220.5 leaves a final partial block.
    EXPECT_TRUE(r.out.contains("frames=66150")) << r.out;
    EXPECT_TRUE(r.out.contains("dBFS") && r.out.contains("realtime=")) << r.out;
    double rate = 0;
    const auto audio = readWav(wav, rate);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(audio.getNumChannels(), 2);
    EXPECT_EQ(audio.getNumSamples(), 66150);
    EXPECT_GT(audio.getMagnitude(0, 0, audio.getNumSamples()), 0.01f);

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(new juce::FileInputStream(wav), true));
    ASSERT_NE(reader, nullptr);
    // The output must be 32-bit floating-point WAV.
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_TRUE(reader->usesFloatingPointData);
}

TEST_F(RenderCli, ListsParametersAndEngineValues)
{
    const auto list = run("--list-params");
    ASSERT_EQ(list.status, 0);
    juce::StringArray lines;
    lines.addLines(list.out.trim());
    // The listing must be a header line plus one line per parameter.
    EXPECT_EQ(lines.size(), 38); // header and 37 parameters
    // Each line is tab-separated: id, label, default as text, and the choices joined with '|'.
    EXPECT_TRUE(list.out.contains("mode\tMode\tMono\tMono|Uni|Poly"));

    // --set takes either a number or a choice name, and --engine writes an engine value directly.
    // --print-engine prints name=value lines, 88 of them here.
    const auto engine = run("--set cutoff=0.25 --set mode=Poly --engine porta=0.3 --print-engine");
    ASSERT_EQ(engine.status, 0) << engine.err;
    lines.clear();
    lines.addLines(engine.out.trim());
    EXPECT_EQ(lines.size(), 88);
    EXPECT_TRUE(lines.contains("vcf_cutoff=0.25"));
    EXPECT_TRUE(lines.contains("poly_mode=1"));
    EXPECT_TRUE(lines.contains("porta=0.3"));
    // This run has no -o, and no stray output file may appear.
    EXPECT_FALSE(file("x.wav").exists());
}

TEST_F(RenderCli, BadInputFailsCleanlyWithoutTouchingOutput)
{
    const auto midi = chordFile(1.0);
    const auto garbage = file("garbage.mid");
    garbage.replaceWithText("this is not a MIDI file");
    // SMPTE timing at 25 frames per second with 0 ticks per frame: every event at an infinite time.
    const auto smpte = file("smpte0.mid");
    const unsigned char smpteBytes[] = {'M',  'T',  'h',  'd',  0,   0,   0,    6,    0,    0,   0,    1,
                                        0xE7, 0x00, 'M',  'T',  'r', 'k', 0,    0,    0,    12,  0x00, 0x90,
                                        60,   100,  0x10, 0x80, 60,  0,   0x00, 0xFF, 0x2F, 0x00};
    // The bytes are written raw, so the tool's MIDI reader sees them exactly as listed.
    smpte.replaceWithData(smpteBytes, sizeof(smpteBytes));
    const auto state = file("state.bin");
    state.replaceWithText("not a state either");
    const auto wav = file("out.wav");
    const juce::String o = " -o " + wav.getFullPathName().quoted();
    struct Case
    {
        juce::String args;
        const char* mentions;
    };
    // Every case must exit with status 2, print one stderr line starting with "zarnik-render:
    // error:" that names the bad value or option, and leave out.wav uncreated.
    const Case cases[] = {
        {"--set nope=0.5" + o, "nope"},
        {"--set cutoff=1.5" + o, "cutoff"},
        {"--set cutoff=abc" + o, "cutoff"},
        {"--set mode=Quad" + o, "Quad"},
        {"--engine vcf_cutof=0.5" + o, "vcf_cutof"},
        {"--engine porta=2" + o, "porta"},
        {"--midi " + file("missing.mid").getFullPathName().quoted() + o, "missing.mid"},
        {"--midi " + garbage.getFullPathName().quoted() + o, "garbage.mid"},
        {"--midi " + smpte.getFullPathName().quoted() + o, "smpte0.mid"},
        {"--start \"$(printf 'PA\\344')\"" + o, "UTF-8"},      // a byte that starts no valid character
        {"--start \"$(printf 'PA\\300\\255')\"" + o, "UTF-8"}, // '-' in an overlong two-byte form
        {"--state " + state.getFullPathName().quoted() + o, "state.bin"},
        {"--start ORGAN" + o, "ORGAN"},
        {"--rate 0" + o, "--rate"},
        {"--block -5" + o, "--block"},
        {"--quality medium" + o, "--quality"},
        {"--frobnicate" + o, "--frobnicate"},
        {"--set", "--set"},
        {"", "-o"},
        {"--midi " + midi.getFullPathName().quoted() + " -o " + midi.getFullPathName().quoted(), "overwrite"},
    };
    for (const auto& c : cases)
    {
        const auto r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(r.err.startsWith("zarnik-render: error:")) << r.err;
        EXPECT_TRUE(r.err.contains(c.mentions)) << r.err;
        // The output is trimmed first, so a trailing newline is allowed but any earlier line break
        // fails.
        EXPECT_EQ(r.err.trim().indexOfChar('\n'), -1) << "one line: " << r.err;
        EXPECT_FALSE(wav.exists()) << c.args;
    }
    // An existing output survives a failed run, and the MIDI input is never overwritten.
    wav.replaceWithText("precious");
    // A failed run must not truncate or replace an existing output file.
    EXPECT_EQ(run("--set nope=1" + o).status, 2);
    EXPECT_EQ(wav.loadFileAsString(), "precious");
    // The last case passed the chord file as both --midi and -o; its size still being over 20
    // bytes shows it was refused before any write.
    EXPECT_GT(midi.getSize(), 20);
}

TEST_F(RenderCli, ArpeggiatedChordRendersOnsetsOnTheSteps)
{
    // 1/16 at 120 BPM and 48 kHz: a step every 6000 samples from the first key-down.
    const auto midi = chordFile(2.0);
    const auto wav = file("arp.wav");
    const auto r = run("--midi " + midi.getFullPathName().quoted() +
                       " --set arp_on=On --set release=0 --set decay=0.1 --set sustain=0 --tail 0.2 -o " +
                       wav.getFullPathName().quoted());
    ASSERT_EQ(r.status, 0) << r.err;
    double rate = 0;
    const auto audio = readWav(wav, rate);
    ASSERT_EQ(rate, 48000.0);

    // Onsets: the 64-sample RMS jumps far above its quietest value of the previous 640 samples
    // (notes are gated at half a step with no release), at most one onset per 3000 samples.
    const int frame = 64;
    // Ten leading zero levels let the first real frames be compared against silence.
    std::vector<double> level(10, 0.0); // silence before the first sample
    for (int i = 0; i + frame <= audio.getNumSamples(); i += frame)
        level.push_back(audio.getRMSLevel(0, i, frame));
    std::vector<int> onsets;
    for (std::size_t f = 10; f < level.size(); ++f)
    {
        // Because of the ten padding entries, level[f] describes the frame starting at sample (f -
        // 10) * 64.
        const int at = static_cast<int>(f - 10) * frame;
        // The floor is the minimum over the ten frames just before, which is the previous 640
        // samples.
        const double floor = *std::min_element(level.begin() + static_cast<long>(f) - 10,
                                               level.begin() + static_cast<long>(f));
        // An onset needs a level above 0.01, more than ten times the floor, and a gap of over 3000
        // samples, half a step, from the last onset, so one note cannot count twice.
        if (level[f] > 0.01 && level[f] > 10.0 * floor && (onsets.empty() || at - onsets.back() > 3000))
            onsets.push_back(at);
    }
    // Two seconds at 48 kHz is 96000 samples, and 96000 / 6000 gives 16 steps.
    ASSERT_EQ(onsets.size(), 16u) << "two seconds of sixteenth notes";
    for (std::size_t k = 0; k < onsets.size(); ++k)
        EXPECT_NEAR(onsets[k], static_cast<int>(k) * 6000, frame) << "step " << k;
}

TEST_F(RenderCli, QualityFileChoosesTheOversamplingOnlyWithUserSettings)
{
    // At 96 kHz normal quality runs the voices at the host rate and high quality at twice it, so
    // the two renders differ; with --user-settings, "Quality.txt" reading HIGH must sound like
    // --quality high, and without it the file is not read.
    const auto qualityFile = settingsFolder().getChildFile("Quality.txt");
    // The settings folder is shared across runs, so the test makes sure it exists before writing
    // into it.
    ASSERT_TRUE(settingsFolder().createDirectory());
    const juce::String common = "--rate 96000 --seconds 1 --set cutoff=0.9 --set reso=0.7 -o ";
    // The extra options come before the common ones, and the lambda returns the WAV's bytes so
    // renders are compared byte for byte.
    auto render = [&](const char* name, const juce::String& extra)
    {
        const auto wav = file(name);
        const auto r = run(extra + " " + common + wav.getFullPathName().quoted());
        EXPECT_EQ(r.status, 0) << r.err;
        juce::MemoryBlock data;
        wav.loadFileAsData(data);
        return data;
    };
    // Any existing user Quality.txt is removed so the first two renders depend only on the command
    // line.
    qualityFile.deleteFile();
    const auto low = render("low.wav", "");
    const auto high = render("high.wav", "--quality high");
    EXPECT_NE(low, high);

    // The file holds lower case with surrounding spaces; the render with --user-settings must
    // still match the high-quality render.
    qualityFile.replaceWithText("  high ");
    EXPECT_EQ(render("factory.wav", ""), low) << "the factory quality unless asked for the user's";
    EXPECT_EQ(render("file-high.wav", "--user-settings"), high);
    // An explicit --quality on the command line takes precedence over the file.
    EXPECT_EQ(render("forced-low.wav", "--user-settings --quality low"), low);
    EXPECT_EQ(qualityFile.loadFileAsString(), "  high ") << "the option does not write the file";

    qualityFile.replaceWithText("LOW");
    EXPECT_EQ(render("file-low.wav", "--user-settings"), low);
    // The file is removed because it sits in the shared per-user folder, not in the test
    // directory.
    qualityFile.deleteFile();
}

TEST_F(RenderCli, MidiSettingsOfThisUserOnlyWithUserSettings)
{
    // A channel set in the plug-in must not silence the demo, unless the render asks for it.
    const auto settings = settingsFolder().getChildFile("Settings.xml");
    ASSERT_TRUE(settingsFolder().createDirectory());
    // These user settings set the receive channel to 5, a 24-semitone bend, 450 Hz tuning and jump
    // takeover.
    settings.replaceWithText("<MIDI_SETTINGS channel=\"5\" bend=\"24\" tune=\"450\" takeover=\"jump\"/>");
    auto levelOf = [&](const juce::String& extra)
    {
        const auto wav = file("demo.wav");
        const auto r = run(extra + " --start BASS --seconds 1 -o " + wav.getFullPathName().quoted());
        EXPECT_EQ(r.status, 0) << r.err;
        double rate = 0;
        const auto audio = readWav(wav, rate);
        return audio.getMagnitude(0, 0, audio.getNumSamples());
    };
    EXPECT_GT(levelOf(""), 0.01f) << "factory settings: every channel";
    // The demo plays on channel 1, so with the user's channel 5 the output must be exactly silent.
    EXPECT_EQ(levelOf("--user-settings"), 0.0f) << "the user's channel 5 filters the demo's channel 1";
    settings.deleteFile();
    EXPECT_TRUE(run("--help").out.contains("--user-settings"));
}

TEST_F(RenderCli, LateEventsRenderAndOverlongRendersAreRefused)
{
    juce::MidiMessageSequence late;
    late.addEvent(juce::MidiMessage::noteOn(1, 48, static_cast<juce::uint8>(100)), 20.0);
    late.addEvent(juce::MidiMessage::noteOff(1, 48), 20.3);
    const auto wav = file("late.wav");
    const auto r = run("--midi " + midiFile("late.mid", late).getFullPathName().quoted() +
                       " --rate 8000 --tail 0.5 -o " + wav.getFullPathName().quoted());
    ASSERT_EQ(r.status, 0) << r.err;
    double rate = 0;
    const auto audio = readWav(wav, rate);
    // The last event at 20.3 s plus the 0.5 s tail makes 20.8 s, and 20.8 s at 8000 Hz is 166400
    // samples.
    ASSERT_EQ(audio.getNumSamples(), 8000 * 208 / 10);
    // The first 20 s must be exact silence; the late note is not moved earlier.
    EXPECT_EQ(audio.getMagnitude(0, 0, 8000 * 20), 0.0f);
    EXPECT_GT(audio.getMagnitude(0, 8000 * 20, 8000 * 203 / 10), 0.01f) << "the note plays at 20 s";

    // An event two hours in is past the one-hour limit: a clear error, no file, the old output kept.
    juce::MidiMessageSequence tooLate;
    tooLate.addEvent(juce::MidiMessage::noteOn(1, 48, static_cast<juce::uint8>(100)), 7200.0);
    wav.replaceWithText("precious");
    // An event at 7200 s is twice the 3600 s limit the error message names; the sample rate of
    // 768000 makes the refused length far larger still.
    const auto refused = run("--midi " + midiFile("too-late.mid", tooLate).getFullPathName().quoted() +
                             " --rate 768000 -o " + wav.getFullPathName().quoted());
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains("3600") && refused.err.contains("--seconds")) << refused.err;
    EXPECT_EQ(refused.err.trim().indexOfChar('\n'), -1) << refused.err;
    EXPECT_EQ(wav.loadFileAsString(), "precious");
    // No .tmp file may remain in the test directory after the refused render.
    EXPECT_EQ(dir.findChildFiles(juce::File::findFiles, false, "*.tmp").size(), 0) << "no file left behind";
}
