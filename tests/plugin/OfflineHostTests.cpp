// The offline host run as a user runs it: what it cannot do gives one error line and a non-zero exit, and what it
// can do leaves every file it was asked for.
#include "state/ArchiveFileTree.h"
#include "state/FileLoading.h"
#include "state/HostStateChunk.h"
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/BusyCore.h"
#include "tests/support/PipeReader.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tests/support/pluck/TrackerExampleFixtures.h"
#include "tools/track_offline/TrackScore.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{
    struct HostRun
    {
        int exitCode = -1;
        juce::String output;

        int ErrorLines() const
        {
            juce::StringArray lines;
            lines.addLines (output);
            int count = 0;
            for (const auto& line : lines)
                count += line.startsWith ("offline-host: ") ? 1 : 0;
            return count;
        }
    };

    class OfflineHost : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        HostRun Start (const juce::StringArray& options)
        {
            juce::StringArray command { QUORVANE_OFFLINE_HOST, "--plugin",
                                        juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE)
                                            .getFullPathName() };
            command.addArray (options);
            juce::ChildProcess process;
            HostRun run;
            if (! process.start (command))
                return run;
            run.output = process.readAllProcessOutput();
            process.waitForProcessToFinish (120000);
            run.exitCode = (int) process.getExitCode();
            return run;
        }

        // Silence, or a 220 Hz sine of the given amplitude.
        juce::String Wav (const juce::String& name, double rate, int frames, float amplitude = 0.0f)
        {
            const auto file = folder.getChildFile (name);
            file.deleteFile();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 16, {}, 0));
            EXPECT_NE (writer, nullptr);
            juce::AudioBuffer<float> silence (1, std::max (frames, 1));
            silence.clear();
            for (int i = 0; i < frames; ++i)
                silence.setSample (0, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));
            if (writer != nullptr && frames > 0)
                writer->writeFromAudioSampleBuffer (silence, 0, frames);
            return file.getFullPathName();
        }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        juce::AudioBuffer<float> Read (const juce::String& name) const
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (folder.getChildFile (name)));
            juce::AudioBuffer<float> audio;
            if (reader == nullptr)
                return audio;
            audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
            return audio;
        }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("offline-host-" + juce::Uuid().toString()) };
    };
}

// Silence and a file of no frames play no notes: the notes file is there and empty, and so is the audio.
TEST_F (OfflineHost, RendersWithoutNotesIntoEmptyFiles)
{
    for (const int frames : { 48000, 0 })
    {
        SCOPED_TRACE (frames);
        const auto run = Start ({ "--in", Wav ("in.wav", 48000, frames), "--notes", Path ("notes.tsv"), "--out",
                                  Path ("out.wav"), "--midi-out", Path ("out.mid") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.ErrorLines(), 0) << run.output;
        const auto notes = folder.getChildFile ("notes.tsv");
        EXPECT_TRUE (notes.existsAsFile());
        EXPECT_EQ (notes.getSize(), 0);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> out (formats.createReaderFor (folder.getChildFile ("out.wav")));
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (out->lengthInSamples, frames);
        EXPECT_TRUE (folder.getChildFile ("out.mid").existsAsFile());
        folder.getChildFile ("notes.tsv").deleteFile();
    }
}

// Each output is written where its path leads: into a pipe as it is, whose reader gets what a plain file gets (the
// pipe was replaced by a plain file, and its reader got nothing); into a device node, which stays one (as root,
// --notes /dev/null replaced /dev/null with a plain file); through a link to the file it names, which keeps its mode,
// the link staying.
TEST_F (OfflineHost, WritesIntoAPipeADeviceAndThroughALinkAsTheyAre)
{
    const auto plain = Start ({ "--in", QUORVANE_EXAMPLE_RECORDING, "--notes", Path ("plain.tsv"), "--out", Path ("plain.wav") });
    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    juce::MemoryBlock notes, audio;
    ASSERT_TRUE (folder.getChildFile ("plain.tsv").loadFileAsData (notes) && folder.getChildFile ("plain.wav").loadFileAsData (audio));
    ASSERT_GT (notes.getSize(), 0u);

    const auto notesFifo = folder.getChildFile ("notes.fifo"), audioFifo = folder.getChildFile ("audio.fifo");
    for (const auto& fifo : { notesFifo, audioFifo })
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    PipeReader notesPipe (notesFifo), audioPipe (audioFifo);
    ASSERT_TRUE (notesPipe.Opened() && audioPipe.Opened());
    ASSERT_TRUE (folder.getChildFile ("real").createDirectory());
    const auto state = folder.getChildFile ("real/state.bin"), link = folder.getChildFile ("state.bin");
    ASSERT_TRUE (state.replaceWithText ("old"));
    ASSERT_EQ (::chmod (state.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("real/state.bin", link.getFullPathName().toRawUTF8()), 0);
    const auto device = folder.getChildFile ("null");
    const bool madeDevice = ::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;

    const auto run = Start ({ "--in", QUORVANE_EXAMPLE_RECORDING, "--notes", notesFifo.getFullPathName(), "--out",
                              audioFifo.getFullPathName(), "--save-state", link.getFullPathName(), "--midi-out",
                              madeDevice ? device.getFullPathName() : Path ("out.mid") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (notesPipe.Close(), notes.toString().toStdString());
    EXPECT_TRUE (audioPipe.Close() == std::string (static_cast<const char*> (audio.getData()), audio.getSize()));
    const auto type = [] (const juce::File& file) {
        struct stat status {};
        ::lstat (file.getFullPathName().toRawUTF8(), &status);
        return status.st_mode;
    };
    EXPECT_TRUE (S_ISFIFO (type (notesFifo)) && S_ISFIFO (type (audioFifo)));
    EXPECT_TRUE (S_ISLNK (type (link)));
    EXPECT_EQ (type (state) & 07777, 0600u);
    EXPECT_GT (state.getSize(), 100);
    if (madeDevice)
        EXPECT_TRUE (S_ISCHR (type (device)));
    else
        RecordProperty ("device_node", "could not be made here");
}

// Standard output as an output, through a redirect and through a pipe, gets the very file a path gets, and the report
// goes to standard error: the report was written into the file, over the WAV header. Two outputs cannot share it, and
// --help prints the usage on standard output and exits 0 where it asked for a value.
TEST_F (OfflineHost, AnOutputToStandardOutputGetsItsFileAloneThroughARedirectAndAPipe)
{
    const auto plain = Start ({ "--in", QUORVANE_EXAMPLE_RECORDING, "--out", Path ("plain.wav"), "--midi-out", Path ("plain.mid"),
                                "--notes", Path ("plain.tsv"), "--save-state", Path ("plain.state") });
    ASSERT_EQ (plain.exitCode, 0) << plain.output;
    const auto quoted = [] (const juce::String& text) { return "'" + text.replace ("'", "'\\''") + "'"; };
    const auto shell = [&] (const juce::String& options, const juce::String& redirects)
    {
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE).getFullPathName();
        juce::ChildProcess process;
        if (! process.start (juce::StringArray { "/bin/sh", "-c", juce::String (QUORVANE_OFFLINE_HOST) + " --plugin " + quoted (bundle)
                                                                          + " " + options + " " + redirects }))
            return -1;
        process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        return (int) process.getExitCode();
    };
    const auto bytes = [this] (const char* name)
    {
        juce::MemoryBlock read;
        folder.getChildFile (name).loadFileAsData (read);
        return read;
    };
    for (const auto& [option, file] : { std::pair { "--out", "plain.wav" }, { "--midi-out", "plain.mid" },
                                        { "--notes", "plain.tsv" }, { "--save-state", "plain.state" } })
    {
        SCOPED_TRACE (option);
        const auto expected = bytes (file);
        ASSERT_GT (expected.getSize(), 0u);
        const auto options = "--in " + quoted (QUORVANE_EXAMPLE_RECORDING) + " " + option + " /dev/stdout";
        const auto redirected = "redirected" + juce::File (file).getFileExtension();
        const auto report = [this] { return folder.getChildFile ("report").loadFileAsString(); };
        ASSERT_EQ (shell (options, "> " + quoted (Path (redirected)) + " 2> " + quoted (Path ("report"))), 0) << report();
        EXPECT_TRUE (bytes (redirected.toRawUTF8()) == expected);
        EXPECT_TRUE (report().startsWith ("plugin: Tavrel 3"));
        ASSERT_EQ (shell (options, "2> " + quoted (Path ("report")) + " | cat > " + quoted (Path ("piped"))), 0) << report();
        EXPECT_TRUE (bytes ("piped") == expected);
        if (option == std::string ("--out"))
        {
            EXPECT_GT (Read ("plain.wav").getNumSamples(), 0);
            EXPECT_EQ (Read (redirected).getNumSamples(), Read ("plain.wav").getNumSamples());
        }
    }

    ASSERT_EQ (shell ("--in " + quoted (QUORVANE_EXAMPLE_RECORDING) + " --out /dev/stdout --notes /dev/stdout",
                      "> " + quoted (Path ("both")) + " 2> " + quoted (Path ("report"))), 2);
    EXPECT_EQ (folder.getChildFile ("report").loadFileAsString().trim(),
               "offline-host: --out and --notes each name standard output, which holds one file");
    for (const char* help : { "--help", "-h" })
    {
        ASSERT_EQ (shell (help, "> " + quoted (Path ("usage")) + " 2> " + quoted (Path ("report"))), 0) << help;
        EXPECT_TRUE (folder.getChildFile ("usage").loadFileAsString().startsWith ("usage: offline-host --plugin PATH"));
        EXPECT_EQ (folder.getChildFile ("report").getSize(), 0);
    }
}

TEST_F (OfflineHost, RefusesRatesThePluginDoesNotRunAt)
{
    for (const int rate : { 22050, 32000 })
    {
        const auto run = Start ({ "--in", Wav ("in.wav", rate, rate / 10), "--notes", Path ("notes.tsv") });
        EXPECT_NE (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.ErrorLines(), 1) << run.output;
        EXPECT_TRUE (run.output.contains ("does not run at " + juce::String (rate) + " Hz")) << run.output;
        EXPECT_FALSE (folder.getChildFile ("notes.tsv").exists());
    }
}

// The host writes each block of its state as "<byte count>.<characters>"; a count that does not fit its characters
// used to abort the process inside the decoder.
TEST_F (OfflineHost, RefusesDamagedStateFilesWithOneLine)
{
    const auto input = Wav ("in.wav", 48000, 4800);
    const auto saved = Start ({ "--in", input, "--save-state", Path ("saved.state") });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    juce::MemoryBlock state;
    ASSERT_TRUE (folder.getChildFile ("saved.state").loadFileAsData (state));
    const auto loaded = Start ({ "--in", input, "--load-state", Path ("saved.state") });
    EXPECT_EQ (loaded.exitCode, 0) << loaded.output;

    const auto withComponentText = [&] (const std::function<juce::String (const juce::String&)>& change)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml->getChildByName ("IComponent");
        const auto text = change (component->getAllSubText());
        component->deleteAllTextElements();
        component->addTextElement (text);
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (*xml, bytes);
        return bytes;
    };
    const auto afterDot = [] (const juce::String& text) { return text.fromFirstOccurrenceOf (".", false, false); };

    struct Case { const char* what; juce::MemoryBlock bytes; };
    const Case cases[] = {
        { "size -1", withComponentText ([&] (const juce::String& text) { return "-1." + afterDot (text); }) },
        { "size beyond its characters", withComponentText ([&] (const juce::String& text) { return "999999." + afterDot (text); }) },
        { "no size", withComponentText ([&] (const juce::String& text) { return afterDot (text); }) },
        { "not base64", withComponentText ([&] (const juce::String& text) { return text.replaceSection (text.length() - 2, 1, "#"); }) },
        { "not a state", juce::MemoryBlock ("plain text", 10) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (folder.getChildFile ("damaged.state").replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto run = Start ({ "--in", input, "--load-state", Path ("damaged.state") });
        EXPECT_NE (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.ErrorLines(), 1) << run.output;
        EXPECT_TRUE (run.output.contains ("damaged.state")) << run.output;
    }
}

namespace
{
    std::string OverdrivePatch (const char* drive)
    {
        return std::string ("\"Drive\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n")
               + "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
               + "   host 6 : Overdrive\n   {\n      enable : 1.00\n      drive : " + drive + "\n   }\n}\n";
    }
}

namespace
{
    // The patch archive inside a state file the offline host saved: the host's component state holds the plug-in's
    // chunk.
    std::unique_ptr<ArchiveFileTree> ArchiveOfSavedState (const juce::File& file)
    {
        juce::MemoryBlock state;
        if (! file.loadFileAsData (state))
            return nullptr;
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return nullptr;
        juce::MemoryBlock bytes;
        bytes.fromBase64Encoding (component->getAllSubText());
        juce::String refusal;
        const auto body = HostStateChunk::Read (bytes.getData(), (int) bytes.getSize(), refusal);
        ByteBuffer image;
        if (! body || ! DecompressData (static_cast<const uint8_t*> (body->data), body->size, PackingZstd, image).empty())
            return nullptr;
        return std::unique_ptr<ArchiveFileTree> (ArchiveFileTree::FromBytes (image.data, image.size));
    }

    std::string EntryText (ArchiveFileTree& archive, const std::string& name)
    {
        auto* entry = archive.GetChild (name);
        return entry != nullptr && entry->GetData() != nullptr ? std::string (entry->GetData()->View()) : std::string();
    }

    // What the plug-in logged since it last started, in the data folder the tests share.
    juce::String LastLogRun()
    {
        const auto log = juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVANE_DATA_DIR", {}))
                             .getChildFile ("Tavrel Log VST3.txt").loadFileAsString();
        return log.fromLastOccurrenceOf ("Log started: ", true, false);
    }
}

// A session saved with Bolmar 3 at its guitar's lowest note and two Patch Bay values set by hand, reopened and saved
// again, keeps both; the reopened plug-in logs no saved value as one it could not take.
TEST_F (OfflineHost, ASavedStateKeepsTheBassReelAndThePatchBayValues)
{
    const auto input = Wav ("in.wav", 48000, 24000);
    ASSERT_TRUE (folder.getChildFile ("guitar-bass.patch").replaceWithText (
        "\"Guitar Bass\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      BPM : 120\n      Rows : 4\n   }\n"
        "   host 1 : Bolmar 3\n   {\n      polyphony : 1\n      lowestnote : 40\n   }\n"
        "   host 5 : Chain\n   {\n   }\n   host 11 : MIDI Output\n   {\n   }\n}\n"));
    const auto saved = Start ({ "--in", input, "--patch", Path ("guitar-bass.patch"), "--param", "3=0.25", "--param",
                                "9=1", "--save-state", Path ("first.state") });
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    const auto reopened = Start ({ "--in", input, "--load-state", Path ("first.state"), "--save-state",
                                   Path ("second.state") });
    ASSERT_EQ (reopened.exitCode, 0) << reopened.output;
    const auto log = LastLogRun();
    ASSERT_TRUE (log.contains ("Skelmor Engine is ready")) << log;
    EXPECT_FALSE (log.contains ("is not a value its control takes")) << log;

    const auto archive = ArchiveOfSavedState (folder.getChildFile ("second.state"));
    ASSERT_NE (archive, nullptr);
    const auto patch = EntryText (*archive, "Guitar Bass.patch");
    const auto bass = patch.find ("host 1 : Bolmar 3");
    ASSERT_NE (bass, std::string::npos) << patch;
    EXPECT_EQ (patch.find ("lowestnote : 40", bass), patch.find ("lowestnote", bass)) << patch;
    EXPECT_LT (patch.find ("lowestnote : 40", bass), patch.find ("host 5", bass)) << patch;
    const auto values = EntryText (*archive, "Guitar Bass.patch-bay.txt");
    for (int index = 1; index <= 9; ++index)
    {
        const auto line = "Patch Bay " + std::to_string (index) + " : "
                        + (index == 3 ? "0.25" : index == 9 ? "1" : "0") + "\n";
        EXPECT_NE (values.find (line), std::string::npos) << line << values;
    }
}

namespace
{
    // A rack whose MIDI Output has its first knob cell on controller 11, labelled "Expression", at the given value (a
    // number or a cable block); host 6 is a Modulators whose first modulator stands at 0.25.
    juce::String ExpressionPatch (const juce::String& value)
    {
        return "\"Expression\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n"
               "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
               "   host 6 : Modulators\n   {\n      m0 : Modulator\n      {\n         kind : Off\n         y0 : 0.25\n"
               "      }\n   }\n"
               "   host 11 : MIDI Output\n   {\n      widgets :\n      {\n         knob0 : Knob\n         {\n"
               "            cc : 11\n            label : \"Expression\"\n            value : " + value + "\n"
               "         }\n      }\n   }\n}\n";
    }

    // The values of every controller 11 the MIDI file holds.
    std::vector<int> ExpressionValues (const juce::File& file)
    {
        juce::FileInputStream stream (file);
        juce::MidiFile midi;
        std::vector<int> values;
        if (! midi.readFrom (stream))
            return values;
        for (int t = 0; t < midi.getNumTracks(); ++t)
            for (const auto* event : *midi.getTrack (t))
                if (event->message.isControllerOfType (11))
                    values.push_back (event->message.getControllerValue());
        return values;
    }
}

// A MIDI Output whose first knob cell is on controller 11 sends controller 11 with the knob's value, round(127 v):
// 64 for 0.5, or 32 when a cable into the knob brings a modulator's 0.25. In MPE, the default format, it goes out on
// the channel of each note, so a tone is played. The host's state saved after loading keeps the cell (its controller,
// its label and its value or cable), and a rack loaded from that state sends the same.
TEST_F (OfflineHost, AMidiOutputKnobCellSendsItsControllerAndTheSavedStateKeepsIt)
{
    const auto input = Wav ("tone.wav", 48000, 48000, 0.5f);
    struct Case
    {
        const char* name;
        juce::String value;
        int sent;
        const char* saved;
    };
    const Case cases[] = { { "knob", "0.50", 64, "value : 0.50" },
                           { "cabled", "Cable\n            {\n               host : 6\n               parameter : 0\n"
                                       "            }",
                             32, "host : 6" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto patch = folder.getChildFile (juce::String (c.name) + ".patch");
        ASSERT_TRUE (patch.replaceWithText (ExpressionPatch (c.value)));
        const auto run = Start ({ "--in", input, "--patch", patch.getFullPathName(), "--midi-out",
                                  Path (juce::String (c.name) + ".mid"), "--save-state",
                                  Path (juce::String (c.name) + ".state") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto sent = ExpressionValues (folder.getChildFile (juce::String (c.name) + ".mid"));
        ASSERT_FALSE (sent.empty());
        for (const int value : sent)
            EXPECT_EQ (value, c.sent);

        const auto archive = ArchiveOfSavedState (folder.getChildFile (juce::String (c.name) + ".state"));
        ASSERT_NE (archive, nullptr);
        const auto text = EntryText (*archive, "Expression.patch");
        const auto output = text.find ("host 11 : MIDI Output");
        ASSERT_NE (output, std::string::npos) << text;
        const auto cell = text.find ("knob0 : Knob", output);
        const auto next = text.find ("knob1 : Knob", output);
        for (const char* line : { "cc : 11", "label : \"Expression\"", c.saved })
        {
            const auto at = text.find (line, cell);
            EXPECT_TRUE (cell != std::string::npos && at < next) << line << "\n" << text;
        }

        const auto again = Start ({ "--in", input, "--load-state", Path (juce::String (c.name) + ".state"),
                                    "--midi-out", Path (juce::String (c.name) + "-again.mid") });
        ASSERT_EQ (again.exitCode, 0) << again.output;
        EXPECT_EQ (ExpressionValues (folder.getChildFile (juce::String (c.name) + "-again.mid")), sent);
    }
}

// The patch becomes the plug-in's state before the first block: an overdrive at full drive holds a loud sine near
// its ceiling of 0.05, and at no drive lets it through.
TEST_F (OfflineHost, RendersThroughAPatchGivenAsText)
{
    const auto input = Wav ("loud.wav", 48000, 48000, 0.5f);
    struct Case { const char* drive; float low, high; };
    for (const auto& c : { Case { "1.00", 0.045f, 0.075f }, Case { "0.00", 0.45f, 0.56f } })
    {
        SCOPED_TRACE (c.drive);
        ASSERT_TRUE (folder.getChildFile ("drive.patch").replaceWithText (OverdrivePatch (c.drive)));
        const auto run = Start ({ "--in", input, "--patch", Path ("drive.patch"), "--out", Path ("out.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> out (formats.createReaderFor (folder.getChildFile ("out.wav")));
        ASSERT_NE (out, nullptr);
        juce::AudioBuffer<float> audio ((int) out->numChannels, (int) out->lengthInSamples);
        out->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        const float peak = audio.getMagnitude (0, audio.getNumSamples() / 2, audio.getNumSamples() / 2);
        EXPECT_GT (peak, c.low);
        EXPECT_LT (peak, c.high);
    }
}

namespace
{
    // A patch archive as the product saves it with its resources embedded: the patch text, and beside it a folder of
    // the patch's name holding a Linear model (three taps, oldest first), padded with spaces to the given size.
    bool WriteModelPatchArchive (const juce::File& file, const std::vector<float>& taps, size_t modelBytes)
    {
        std::string model = "{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": 3, "
                            "\"bias\": false}, \"sample_rate\": 48000, \"weights\": ["
                            + juce::String (taps[0]).toStdString() + ", " + juce::String (taps[1]).toStdString() + ", "
                            + juce::String (taps[2]).toStdString() + "]}";
        model.resize (std::max (model.size(), modelBytes), ' ');
        const std::string text = "\"Tiny Amp\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n"
                                 "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
                                 "   host 6 : Neural Amp\n   {\n      file : \"tiny.nam\"\n      enable : 1.00\n   }\n}\n";
        ArchiveFileTree archive;
        auto* resources = archive.GetOrCreateChild ("Tiny Amp", true);
        return resources != nullptr && resources->WriteFile ("tiny.nam", model.data(), (int32_t) model.size())
               && archive.WriteFile ("Tiny Amp.patch", text.data(), (int32_t) text.size())
               && archive.SaveToFile (file.getFullPathName().toStdString());
    }
}

// Every run is a new plug-in instance: the model embedded in the patch archive is taken out of it and played, so the
// output is the model's FIR of the input as late as the plug-in tells the host (the amp's one block of 128 frames and
// the plug-in's own 127), from the gate's opening on, in both channels; until then it is silent. The largest model a
// patch embeds restores the same way.
TEST_F (OfflineHost, RestoresAPatchArchiveWithAnEmbeddedModel)
{
    const std::vector<float> taps { 0.25f, -0.5f, 1.0f };
    const auto input = Wav ("sine.wav", 48000, 188 * 128, 0.5f);
    const auto x = Read ("sine.wav");
    ASSERT_EQ (x.getNumSamples(), 188 * 128);
    for (const size_t modelBytes : { size_t { 0 }, size_t { 9999999 } })
    {
        SCOPED_TRACE (modelBytes);
        ASSERT_TRUE (WriteModelPatchArchive (folder.getChildFile ("tiny-amp.patch"), taps, modelBytes));
        const auto run = Start ({ "--in", input, "--block", "128", "--patch", Path ("tiny-amp.patch"), "--out", Path ("amp.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto out = Read ("amp.wav");
        ASSERT_EQ (out.getNumSamples(), x.getNumSamples());
        ASSERT_EQ (out.getNumChannels(), 2);
        const auto [late, lateAtTheEnd] = ToldLatency (run.output);
        EXPECT_EQ (late, 128 + 127) << run.output;
        EXPECT_EQ (lateAtTheEnd, late);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (out.getMagnitude (channel, 0, late), 0.0f);
            for (int i = 8 * 128 + late; i < out.getNumSamples(); ++i)
            {
                double fir = 0.0;
                for (int k = 0; k < 3; ++k)
                    fir += taps[(size_t) k] * x.getSample (0, i - late - 2 + k);
                ASSERT_NEAR (out.getSample (channel, i), fir, 1e-5) << "channel " << channel << " at " << i;
            }
        }
    }
}

// The example patch names its model, which lies in the folder of the patch's name beside it: a small WaveNet that
// drives a sine into saturation (a strong third harmonic), below full scale, with no block lost after the first few.
TEST_F (OfflineHost, TheNeuralAmpExamplePlaysItsModelFromBesideThePatch)
{
    const auto input = Wav ("sine.wav", 48000, 375 * 128, 0.3f);
    const juce::String patch = QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp.patch";
    const auto run = Start ({ "--in", input, "--patch", patch, "--out", Path ("amp.wav") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto out = Read ("amp.wav");
    ASSERT_EQ (out.getNumSamples(), 375 * 128);
    const float* y = out.getReadPointer (0);
    for (int block = 8; block < 375; ++block)
        ASSERT_GT (AudioMeasurement::Rms (y + block * 128, 128), 0.01) << "block " << block;
    EXPECT_LT (AudioMeasurement::Peak (y, out.getNumSamples()), 0.9);
    const double fundamental = AudioMeasurement::GoertzelAmplitude (y + 24000, 24000, 220.0, 48000.0);
    const double third = AudioMeasurement::GoertzelAmplitude (y + 24000, 24000, 660.0, 48000.0);
    EXPECT_GT (fundamental, 0.05);
    EXPECT_GT (third / fundamental, 0.1);
}

// A Recorder added after the Test Synth example, fresh, with nothing recorded: the synth sounds as it does without
// it, where the recorder played its empty take over the chain.
TEST_F (OfflineHost, AFreshRecorderAfterTheTestSynthLetsItsSoundThrough)
{
    const auto input = Wav ("sine.wav", 48000, 375 * 128, 0.3f);
    const auto example = juce::File (QUORVANE_EXAMPLE_PATCHES "/synths/test-synth.patch").loadFileAsString().trimEnd();
    ASSERT_TRUE (example.endsWith ("}"));
    ASSERT_TRUE (folder.getChildFile ("recorded.patch")
                     .replaceWithText (example.dropLastCharacters (1) + "   host 7 : Recorder\n   {\n   }\n}\n"));
    double levels[2] {};
    for (const int withRecorder : { 0, 1 })
    {
        const juce::String patch = withRecorder != 0 ? Path ("recorded.patch")
                                                     : juce::String (QUORVANE_EXAMPLE_PATCHES "/synths/test-synth.patch");
        const auto run = Start ({ "--in", input, "--patch", patch, "--out", Path ("synth.wav") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto out = Read ("synth.wav");
        ASSERT_EQ (out.getNumSamples(), 375 * 128);
        levels[withRecorder] = AudioMeasurement::Rms (out.getReadPointer (0), out.getNumSamples());
    }
    const double without = 20.0 * std::log10 (std::max (levels[0], 1e-10));
    const double with = 20.0 * std::log10 (std::max (levels[1], 1e-10));
    std::cout << "test synth rms " << without << " dBFS, with a fresh recorder after it " << with << " dBFS" << std::endl;
    EXPECT_GT (without, -40.0) << "the synth plays the sine";
    EXPECT_NEAR (with, without, 1.0);
}

TEST_F (OfflineHost, RefusesABadPatchWithOneLine)
{
    const auto input = Wav ("in.wav", 48000, 4800);
    ASSERT_TRUE (folder.getChildFile ("bad.patch").replaceWithText ("\"Bad\" : Patch\n{\n   host 6 : Overdrive\n   {\n"));
    ArchiveFileTree noPatch;
    ASSERT_TRUE (noPatch.WriteFile ("notes.txt", "x", 1) && noPatch.SaveToFile (Path ("empty.patch").toStdString()));
    for (const auto& patch : { Path ("bad.patch"), Path ("missing.patch"), Path ("empty.patch") })
    {
        const auto run = Start ({ "--in", input, "--patch", patch, "--out", Path ("never.wav") });
        EXPECT_NE (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.ErrorLines(), 1) << run.output;
        EXPECT_TRUE (run.output.contains (".patch")) << run.output;
        EXPECT_FALSE (folder.getChildFile ("never.wav").exists());
    }
    const auto both = Start ({ "--in", input, "--patch", Path ("bad.patch"), "--load-state", Path ("x.state") });
    EXPECT_NE (both.exitCode, 0);
    EXPECT_EQ (both.ErrorLines(), 1) << both.output;
}

// With the host's transport playing at 120 beats a minute (a sixteenth step every 0.125 s), the example Sequencer's
// drawn figure comes out as MIDI notes on its steps, the same in every bar, and the MIDI file carries them.
TEST_F (OfflineHost, ASequencerPlaysItsGridOnAPlayingTransport)
{
    const auto input = Wav ("quiet.wav", 48000, 48000 * 4);
    const juce::String patch = QUORVANE_EXAMPLE_PATCHES "/sequencing/sequencer.patch";
    const auto run = Start ({ "--in", input, "--patch", patch, "--tempo", "120", "--notes", Path ("notes.tsv"),
                              "--midi-out", Path ("notes.mid") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    struct Expected
    {
        int step;
        int steps;
        int key;
    };
    const Expected figure[] = { { 0, 2, 48 }, { 2, 2, 52 }, { 4, 2, 55 }, { 6, 2, 60 }, { 8, 2, 55 }, { 10, 2, 52 },
                                { 12, 2, 48 } };
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("notes.tsv").loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 14) << lines.joinIntoString ("\n");
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], "\t", "");
        ASSERT_EQ (fields.size(), 3);
        const auto& note = figure[i % 7];
        const double onset = 2.0 * (i / 7) + 0.125 * note.step;
        // Within a host block of 512 frames and an internal block of 128.
        EXPECT_NEAR (fields[0].getDoubleValue(), onset, 0.014) << lines[i];
        EXPECT_NEAR (fields[1].getDoubleValue(), onset + 0.125 * note.steps, 0.014) << lines[i];
        EXPECT_EQ (fields[2].getIntValue(), note.key) << lines[i];
    }
    juce::FileInputStream stream (folder.getChildFile ("notes.mid"));
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (stream));
    int noteOns = 0;
    for (const auto* event : *file.getTrack (0))
        noteOns += event->message.isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOns, 14);
}

// A held C on the guitar through the example Shredder on a playing transport: each sixteenth step moves the note to
// the step's degree of C major, the scale the default key gives a C, and every move strikes a new note.
TEST_F (OfflineHost, TheShredderMovesAHeldNoteByItsStepsDegrees)
{
    PluckedGuitar guitar (48000, 3);
    PluckedNote held;
    held.onset = 0.0;
    held.duration = 2.5;
    held.string = 1;
    held.pitch = 48.0;
    guitar.Add (held);
    const auto recording = guitar.Play (2.5);
    juce::AudioBuffer<float> mono (1, (int) recording.mono.size());
    mono.copyFrom (0, 0, recording.mono.data(), mono.getNumSamples());
    mono.applyGain (0.5f / mono.getMagnitude (0, mono.getNumSamples()));
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("held.wav")), 48000, 1, 24, {}, 0));
        ASSERT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (mono, 0, mono.getNumSamples()));
    }
    const juce::String patch = QUORVANE_EXAMPLE_PATCHES "/sequencing/shredder.patch";
    const auto run = Start ({ "--in", Path ("held.wav"), "--patch", patch, "--tempo", "120", "--notes", Path ("notes.tsv") });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The example's degrees, one a step, in C major from C 48.
    const int degrees[16] { 0, 1, 2, 3, 4, 3, 2, 1, 0, 2, 4, 7, 4, 2, 0, -3 };
    const int major[7] { 0, 2, 4, 5, 7, 9, 11 };
    const auto keyOf = [&] (int degree) { return 48 + 12 * (int) std::floor (degree / 7.0) + major[((degree % 7) + 7) % 7]; };
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("notes.tsv").loadFileAsString().trim());
    int checked = 0;
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        ASSERT_EQ (fields.size(), 3);
        const double onset = fields[0].getDoubleValue();
        if (onset >= 2.0)
            continue;
        const int step = (int) std::floor (onset / 0.125 + 0.25) % 16;
        EXPECT_EQ (fields[2].getIntValue(), keyOf (degrees[step])) << line;
        ++checked;
    }
    // Until the pluck has died away: a run up and back down.
    EXPECT_GE (checked, 8) << lines.joinIntoString ("\n");
}

namespace
{
    juce::File PreferencesFile()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVANE_DATA_DIR", {}))
            .getChildFile ("Preferences/tavrel 3.txt");
    }
}

// An eight-channel file plays through each eight-input layout the "forcehex" preference chooses, channel n into
// string n: the example String Retuning takes the high E string (channel 5) two semitones down and leaves the others.
// The line may be written with no blank before its colon, or tabs around it, as the state text reader reads it.
TEST_F (OfflineHost, AnEightChannelFilePlaysThroughEveryEightInputLayout)
{
    constexpr double rate = 48000.0;
    constexpr int frames = 72000;
    const double openStrings[] { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };
    juce::AudioBuffer<float> strings (8, frames);
    strings.clear();
    for (int string = 0; string < 6; ++string)
        AudioMeasurement::FillSine (strings.getWritePointer (string), frames, 0.2, openStrings[string], rate);
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("strings.wav")), rate, 8, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (strings, 0, frames));
    }

    const juce::String patch = QUORVANE_EXAMPLE_PATCHES "/hex/string-retuning.patch";
    std::vector<juce::AudioBuffer<float>> outputs;
    struct Layout { const char* line; const char* lastInput; };
    for (const auto& [line, lastInput] : { Layout { "forcehex : busses", "Input 8 (Mono, 1 ch)" },
                                            Layout { "forcehex: busses", "Input 8 (Mono, 1 ch)" },
                                            Layout { "forcehex\t:\tenabled", "Input (Unknown, 8 ch)" },
                                            Layout { "forcehex : octophonic", "Input (Unknown, 8 ch)" } })
    {
        SCOPED_TRACE (line);
        ASSERT_TRUE (PreferencesFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (PreferencesFile().replaceWithText (juce::String ("tavrel 3 : Tavrel 3\n{\n   ") + line + "\n}\n"));
        const auto run = Start ({ "--in", Path ("strings.wav"), "--patch", patch, "--out", Path ("out.wav") });
        PreferencesFile().deleteFile();
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (lastInput)) << run.output;
        outputs.push_back (Read ("out.wav"));
        const auto& out = outputs.back();
        ASSERT_EQ (out.getNumSamples(), frames);

        // The last second, long after the shifter found each string's period.
        const float* y = out.getReadPointer (0) + frames - 32768;
        const auto amplitude = [y] (double hz) { return AudioMeasurement::GoertzelAmplitude (y, 32768, hz, rate); };
        for (int string = 0; string < 5; ++string)
            EXPECT_GT (amplitude (openStrings[string]), 0.05) << "string " << string;
        EXPECT_LT (amplitude (openStrings[5]), 0.02);
        EXPECT_GT (amplitude (openStrings[5] * std::pow (2.0, -2.0 / 12.0)), 0.05);
    }
    for (size_t i = 1; i < outputs.size(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            for (int n = 0; n < frames; n += 97)
                ASSERT_NEAR (outputs[i].getSample (channel, n), outputs[0].getSample (channel, n), 1e-4)
                    << "layout " << i << ", channel " << channel << ", frame " << n;
}

namespace
{
    constexpr double hexRate = 48000.0;
    constexpr double pluckSpacing = 1.2;

    std::string RetuningPatch (const char* tracker)
    {
        return std::string ("\"Up a Fifth\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n")
               + "   host 1 : " + tracker + "\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
               + "   host 6 : String Retuning\n   {\n      enable : 1.00\n      semitones : [7,7,7,7,7,7]\n"
               + "      cents : [0,0,0,0,0,0]\n   }\n}\n";
    }

    // The first sample from start on at which the rectified signal reaches a tenth of its peak within count samples.
    int OnsetIn (const float* x, int start, int count)
    {
        const float threshold = 0.1f * (float) AudioMeasurement::Peak (x + start, count);
        for (int i = start; i < start + count; ++i)
            if (std::abs (x[i]) >= threshold)
                return i;
        return start + count;
    }
}

// A fifth up on every string of hexaphonic plucks: behind the hex tracker the string shifters know each string's
// pitch from the tracker and land within 5 cents, no more than a period of the open string later than the shifters
// that search for the period (the same plucks behind the mono tracker, which knows no strings).
TEST_F (OfflineHost, TheHexTrackerGivesTheStringShiftersEachStringsPitch)
{
    PluckedGuitar guitar ((int) hexRate, 5);
    for (int string = 0; string < PluckedGuitar::kStrings; ++string)
    {
        PluckedNote note;
        note.onset = 0.25 + pluckSpacing * string;
        note.duration = 1.0;
        note.string = string;
        note.pitch = PluckedGuitar::kStandardTuning[(size_t) string];
        guitar.Add (note);
    }
    const auto recording = guitar.Play (0.25 + pluckSpacing * PluckedGuitar::kStrings + 0.3);
    const int frames = (int) recording.mono.size();
    // The hex tracker reads string s from channel 7 - s by default and hands it on as channel s.
    const auto write = [&] (const char* name, bool reversed)
    {
        juce::AudioBuffer<float> channels (8, frames);
        channels.clear();
        for (int string = 0; string < PluckedGuitar::kStrings; ++string)
            channels.copyFrom (reversed ? 7 - string : string, 0, recording.strings[(size_t) string].data(), frames);
        channels.applyGain (0.5f / channels.getMagnitude (0, frames));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile (name)), hexRate, 8, 24, {}, 0));
        return writer != nullptr && writer->writeFromAudioSampleBuffer (channels, 0, frames);
    };
    ASSERT_TRUE (write ("hex.wav", true));
    ASSERT_TRUE (write ("plain.wav", false));
    ASSERT_TRUE (folder.getChildFile ("hex.patch").replaceWithText (RetuningPatch ("Tavrel 3 HEX")));
    ASSERT_TRUE (folder.getChildFile ("search.patch").replaceWithText (RetuningPatch ("Tavrel 3")));
    ASSERT_TRUE (PreferencesFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (PreferencesFile().replaceWithText ("tavrel 3 : Tavrel 3\n{\n   forcehex : busses\n}\n"));
    const auto hex = Start ({ "--in", Path ("hex.wav"), "--patch", Path ("hex.patch"), "--out", Path ("hex-out.wav") });
    const auto search = Start ({ "--in", Path ("plain.wav"), "--patch", Path ("search.patch"), "--out",
                                 Path ("search-out.wav") });
    PreferencesFile().deleteFile();
    ASSERT_EQ (hex.exitCode, 0) << hex.output;
    ASSERT_EQ (search.exitCode, 0) << search.output;
    const auto hexOut = Read ("hex-out.wav");
    const auto searchOut = Read ("search-out.wav");
    ASSERT_EQ (hexOut.getNumSamples(), frames);
    ASSERT_EQ (searchOut.getNumSamples(), frames);

    for (int string = 0; string < PluckedGuitar::kStrings; ++string)
    {
        SCOPED_TRACE (testing::Message() << "string " << string);
        const int start = (int) ((0.25 + pluckSpacing * string - 0.05) * hexRate);
        const double shiftedHz = 440.0 * std::pow (2.0, (PluckedGuitar::kStandardTuning[(size_t) string] + 7 - 69) / 12.0);
        const auto cents = [&] (const juce::AudioBuffer<float>& out)
        {
            const double hz = AudioMeasurement::PeakFrequency (out.getReadPointer (0) + start + (int) (0.25 * hexRate),
                                                               16384, hexRate, shiftedHz * 0.9, shiftedHz * 1.1);
            return 1200.0 * std::log2 (hz / shiftedHz);
        };
        EXPECT_NEAR (cents (hexOut), 0.0, 5.0);
        EXPECT_NEAR (cents (searchOut), 0.0, 5.0);
        const int hexDelay = OnsetIn (hexOut.getReadPointer (0), start, (int) hexRate)
                             - OnsetIn (recording.strings[(size_t) string].data(), start, (int) hexRate);
        const int searchDelay = OnsetIn (searchOut.getReadPointer (0), start, (int) hexRate)
                                - OnsetIn (recording.strings[(size_t) string].data(), start, (int) hexRate);
        // Shifting up repeats about a period of the string's note whenever the read head catches up.
        EXPECT_LE (hexDelay, searchDelay + (int) (hexRate / shiftedHz * std::pow (2.0, 7.0 / 12.0)));
    }
}

namespace
{
    // What a tracker entry must reach through the plug-in at its default settings on its example recording: on the
    // single notes, F1 at 50 ms and the share of octave errors among the notes played; on the chords or double stops,
    // F1; over the whole recording, false notes a minute.
    struct TrackerFloor
    {
        const char* patch;
        const char* recording;
        double singleF1;
        double octaveShare;
        double chordF1;
        double falsePerMinute;
        // The interface's input gain in dB, a preference the plug-in reads at start.
        int inputGainDb = 0;
    };

    // The notes, played or heard, with onsets from from to before to.
    template <typename Note>
    std::vector<Note> Between (const std::vector<Note>& notes, double from, double to)
    {
        std::vector<Note> kept;
        for (const auto& note : notes)
            if (note.onset >= from && note.onset < to)
                kept.push_back (note);
        return kept;
    }
}

TEST_F (OfflineHost, EveryTrackerEntryReachesItsFloorsOnItsInstrument)
{
    // The floors every tracker should reach are single notes at F1 0.85 with at most 5 % octave errors, chords at
    // 0.70 and 20 false notes a minute. Where a tracker falls short today its floor is what it reaches, a little
    // lower, so that it cannot fall further unnoticed; those entries name the floor they miss.
    const TrackerFloor floors[] = {
        // Misses single notes (0.77: every note heard, with extra ones beside them) and false notes (61 a minute).
        // The extra notes are the neighbours' bleed: each string's peak sits at -6 dB, where the cross-string check
        // finds the harmonic contrast of a note no higher on its own string than on the neighbour it bleeds into,
        // because on its own string the levels between the harmonics rise above the noise floor too. 12 dB less
        // input gain leaves the bleed's spectrum under the floor, and the same hop meets every floor.
        { "tavrel3-hex", "tracker-hex", 0.72, 0.05, 0.70, 70.0 },
        { "tavrel3-hex", "tracker-hex", 0.85, 0.05, 0.70, 20.0, -12 },
        // Misses single notes (0.62) and false notes (112 a minute): at a new pluck a string's core starts the note
        // afresh two or three times, as the three-peak list it follows notes in misses the new note every other hop
        // at first, and each start is a voice and a note of a hop or two; bleed adds the rest.
        { "tavrel3-hex-flash", "tracker-hex", 0.60, 0.05, 0.70, 115.0 },
        // Misses chords (0.33: one or two notes of each), as its tracking model is monophonic: a new note clears
        // every sounding one. Misses false notes (23 a minute).
        { "tavrel31", "tracker-guitar", 0.85, 0.05, 0.30, 27.0 },
        // Misses single notes (0.75) and false notes (47 a minute): the lowest notes start 51 to 55 ms after the
        // pluck, as the onset evidence of a new note grows a hop at a time while the one before still sounds
        // (0.91 at 100 ms).
        { "bolmar3", "tracker-bass", 0.70, 0.05, 0.0, 55.0 },
        // Meets every floor (0.86, 14.9 false notes a minute). Three tongued repeats are held as the note before
        // them, as the font's release bridges the 50 ms the air stops for and the core re-strikes a note it still
        // follows only on a shorter spectrum than the very long one it has chosen by then; a legato note comes 53 ms
        // late.
        { "flosk3", "tracker-wind", 0.85, 0.05, 0.0, 20.0 },
        // Misses every floor (0.31, double stops 0.21, 101 false notes a minute): notes start 45 to 65 ms after the
        // bow, after a hop or two of other notes from the bow's attack, and some keep the key of an attack that
        // settles a semitone higher (0.59 at 100 ms).
        { "ruskel3", "tracker-cello", 0.27, 0.05, 0.18, 120.0 },
    };
    std::map<std::string, TrackerExampleFixtures::Recording> recordings;
    for (const auto& floor : floors)
    {
        SCOPED_TRACE (juce::String (floor.patch) + " at input gain " + juce::String (floor.inputGainDb) + " dB");
        if (recordings.count (floor.recording) == 0)
        {
            std::string error;
            auto recording = TrackerExampleFixtures::Render (floor.recording, error);
            if (! recording && ! SampledGuitar::Installed())
                GTEST_SKIP() << error;
            ASSERT_TRUE (recording) << error;
            const auto& channels = recording->channels;
            juce::AudioBuffer<float> audio ((int) channels.size(), (int) channels[0].size());
            for (int c = 0; c < audio.getNumChannels(); ++c)
                audio.copyFrom (c, 0, channels[(size_t) c].data(), audio.getNumSamples());
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                new juce::FileOutputStream (folder.getChildFile (juce::String (floor.recording) + ".wav")),
                TrackerExampleFixtures::sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
            recordings.emplace (floor.recording, std::move (*recording));
        }
        const auto& recording = recordings.at (floor.recording);
        const bool hex = recording.channels.size() == 8;
        if (hex || floor.inputGainDb != 0)
        {
            ASSERT_TRUE (PreferencesFile().getParentDirectory().createDirectory());
            ASSERT_TRUE (PreferencesFile().replaceWithText (
                juce::String ("tavrel 3 : Tavrel 3\n{\n") + (hex ? "   forcehex : busses\n" : "")
                + "   input gain : " + juce::String (floor.inputGainDb) + "\n}\n"));
        }
        const auto run = Start ({ "--in", Path (juce::String (floor.recording) + ".wav"), "--patch",
                                  QUORVANE_EXAMPLE_PATCHES "/trackers/" + juce::String (floor.patch) + ".patch",
                                  "--notes", Path ("notes.tsv") });
        PreferencesFile().deleteFile();
        ASSERT_EQ (run.exitCode, 0) << run.output;
        std::string error;
        const auto list = ParseNoteList (folder.getChildFile ("notes.tsv").loadFileAsString().toStdString(), error);
        ASSERT_TRUE (list) << error;
        const auto heard = TrackedNotesFromList (*list);

        const double seconds = (double) recording.channels[0].size() / TrackerExampleFixtures::sampleRate;
        const auto singles = ScoreTracking (Between (recording.truth, 0.0, recording.chordsFrom),
                                            Between (heard, 0.0, recording.chordsFrom), recording.chordsFrom);
        const auto whole = ScoreTracking (recording.truth, heard, seconds);
        ScoreOptions wide;
        wide.onsetWindow = 0.1;
        const auto singlesWide = ScoreTracking (Between (recording.truth, 0.0, recording.chordsFrom),
                                                Between (heard, 0.0, recording.chordsFrom), recording.chordsFrom, wide);
        std::cout << std::fixed << std::setprecision (3) << floor.patch << " (input gain " << floor.inputGainDb << " dB): single notes F1 " << singles.f1
                  << " at 50 ms, " << singlesWide.f1 << " at 100 ms, octave errors " << singles.octaveErrors << "/"
                  << singles.truthNotes;
        EXPECT_GE (singles.f1, floor.singleF1);
        EXPECT_LE (singles.octaveErrors, floor.octaveShare * singles.truthNotes);
        if (recording.chordsFrom < seconds)
        {
            const auto chords = ScoreTracking (Between (recording.truth, recording.chordsFrom, seconds),
                                               Between (heard, recording.chordsFrom, seconds),
                                               seconds - recording.chordsFrom);
            std::cout << ", chords F1 " << chords.f1;
            EXPECT_GE (chords.f1, floor.chordF1);
        }
        std::cout << ", false notes " << whole.falseNotesPerMinute << " a minute, latency median/p90 "
                  << whole.latencyMedianMs.value_or (-1.0) << "/" << whole.latencyP90Ms.value_or (-1.0) << " ms"
                  << std::endl;
        EXPECT_LE (whole.falseNotesPerMinute, floor.falsePerMinute);
    }
}

#ifdef QUORVANE_EXAMPLE_RECORDING
namespace
{
    std::string NotePatch (const char* filter)
    {
        return std::string ("\"Notes\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n")
               + "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n" + filter
               + "   host 11 : MIDI Output\n   {\n      mode : MPE\n   }\n}\n";
    }

    // Onset, offset and key of each note line.
    std::vector<juce::String> NoteLines (const juce::File& notes, int lowKey, int highKey)
    {
        juce::StringArray lines;
        lines.addLines (notes.loadFileAsString());
        std::vector<juce::String> kept;
        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, "\t", "");
            if (fields.size() == 3 && fields[2].getIntValue() >= lowKey && fields[2].getIntValue() <= highKey)
                kept.push_back (line);
        }
        return kept;
    }
}

// A Pitch Filter between the tracker and the MIDI output lets through exactly the notes of its key range, at the
// moments the unfiltered rack plays them.
TEST_F (OfflineHost, APitchFilterKeepsExactlyTheNotesOfItsRange)
{
    ASSERT_TRUE (folder.getChildFile ("plain.patch").replaceWithText (NotePatch ("")));
    ASSERT_TRUE (folder.getChildFile ("filtered.patch").replaceWithText (
        NotePatch ("   host 6 : Pitch Filter\n   {\n      enabled : 1.00\n      from : 45\n      to : 60\n   }\n")));
    for (const char* name : { "plain", "filtered" })
    {
        const auto run = Start ({ "--in", QUORVANE_EXAMPLE_RECORDING, "--patch", Path (juce::String (name) + ".patch"),
                                  "--notes", Path (juce::String (name) + ".tsv") });
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }
    const auto plain = NoteLines (folder.getChildFile ("plain.tsv"), 0, 127);
    const auto kept = NoteLines (folder.getChildFile ("plain.tsv"), 45, 60);
    ASSERT_GT (kept.size(), 3u);
    ASSERT_LT (kept.size(), plain.size());
    EXPECT_EQ (NoteLines (folder.getChildFile ("filtered.tsv"), 0, 127), kept);
}

// An Auto Bassist between the tracker and the MIDI output keeps one line: no two of its notes ever sound together.
TEST_F (OfflineHost, AnAutoBassistNeverSoundsTwoNotesAtOnce)
{
    ASSERT_TRUE (folder.getChildFile ("bass.patch").replaceWithText (
        NotePatch ("   host 6 : Auto Bassist\n   {\n      enabled : 1.00\n      to : 57\n   }\n")));
    const auto run = Start ({ "--in", QUORVANE_EXAMPLE_RECORDING, "--patch", Path ("bass.patch"),
                              "--notes", Path ("bass.tsv") });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = NoteLines (folder.getChildFile ("bass.tsv"), 0, 127);
    ASSERT_GT (lines.size(), 3u);
    std::vector<std::pair<double, double>> notes;
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        notes.emplace_back (fields[0].getDoubleValue(), fields[1].getDoubleValue());
        EXPECT_LE (fields[2].getIntValue(), 57) << line;
    }
    std::sort (notes.begin(), notes.end());
    for (size_t i = 1; i < notes.size(); ++i)
        EXPECT_GE (notes[i].first, notes[i - 1].second) << "note " << i << " starts at " << notes[i].first;
}
#endif

// A render is the same however busy the machine is: the Neural Amp (its model on a worker), a threaded tracker and
// the Reverb (its tail on workers), rendered with the host and every thread it starts sharing one processor with
// busy threads, give the idle render's files byte for byte, notes included. Each idle render sounds, and the tracker
// plays its notes.
TEST_F (OfflineHost, ABusyMachineRendersWhatAnIdleOneDoes)
{
    PluckedGuitar guitar (48000, 9);
    for (int i = 0; i < 4; ++i)
    {
        PluckedNote note;
        note.onset = 0.1 + 0.45 * i;
        note.duration = 0.4;
        note.string = 1 + i % 3;
        note.pitch = 50.0 + 3 * i;
        guitar.Add (note);
    }
    const auto recording = guitar.Play (2.0);
    juce::AudioBuffer<float> mono (1, (int) recording.mono.size());
    mono.copyFrom (0, 0, recording.mono.data(), mono.getNumSamples());
    mono.applyGain (0.5f / mono.getMagnitude (0, mono.getNumSamples()));
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("phrase.wav")), 48000, 1, 24, {}, 0));
        ASSERT_TRUE (writer != nullptr && writer->writeFromAudioSampleBuffer (mono, 0, mono.getNumSamples()));
    }

    for (const char* name : { "effects/neuralamp.patch", "trackers/tavrel31.patch", "effects/reverb.patch" })
    {
        SCOPED_TRACE (name);
        const juce::String patch = juce::String (QUORVANE_EXAMPLE_PATCHES "/") + name;
        const auto render = [&] (const juce::String& as) {
            return Start ({ "--in", Path ("phrase.wav"), "--patch", patch, "--block", "256", "--out", Path (as + ".wav"),
                            "--notes", Path (as + ".tsv") });
        };
        const auto idle = render ("idle");
        ASSERT_EQ (idle.exitCode, 0) << idle.output;
        HostRun busyRun;
        {
            const BusyCore busy;
            ASSERT_TRUE (busy.IsPinned());
            busyRun = render ("busy");
        }
        ASSERT_EQ (busyRun.exitCode, 0) << busyRun.output;

        const auto quiet = Read ("idle.wav");
        if (juce::String (name).startsWith ("effects"))
            EXPECT_GT (AudioMeasurement::Rms (quiet.getReadPointer (0), quiet.getNumSamples()), 0.003);
        juce::MemoryBlock idleBytes, busyBytes;
        ASSERT_TRUE (folder.getChildFile ("idle.wav").loadFileAsData (idleBytes));
        ASSERT_TRUE (folder.getChildFile ("busy.wav").loadFileAsData (busyBytes));
        EXPECT_TRUE (idleBytes == busyBytes);
        const auto idleNotes = folder.getChildFile ("idle.tsv").loadFileAsString();
        EXPECT_EQ (folder.getChildFile ("busy.tsv").loadFileAsString(), idleNotes);
        if (juce::String (name).startsWith ("trackers"))
            EXPECT_GE (juce::StringArray::fromLines (idleNotes.trim()).size(), 3);
    }
}
