// Hard inputs and extreme settings played through the built VST3 as a host plays them, each run in a data folder of
// its own: a steady tone on the fast hexaphonic tracker, an interface's DC offset under the guitar phrase, the JX10's
// most extreme pitch settings, and a render that ends while a note sounds.
#include "tests/plugin/OfflineHostRun.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TruthNotes.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace
{
    constexpr double hardInputRate = 48000.0;

    class HardInputsOffline : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        // 32-bit float samples, so that an offset added to 16-bit samples reaches the plug-in exactly.
        void WriteWav (const juce::String& name, const juce::AudioBuffer<float>& audio) const
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                new juce::FileOutputStream (folder.getChildFile (name)), hardInputRate,
                (unsigned int) audio.getNumChannels(), 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }

        static juce::AudioBuffer<float> ReadWav (const juce::File& file, double seconds = 1.0e9)
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            juce::AudioBuffer<float> audio;
            if (reader == nullptr)
                return audio;
            const auto frames = (int) std::min<juce::int64> (reader->lengthInSamples, (juce::int64) (seconds * reader->sampleRate));
            audio.setSize ((int) reader->numChannels, frames);
            reader->read (&audio, 0, frames, 0, true, true);
            return audio;
        }

        // The offline host over the input with the options, in a fresh data folder holding the given preferences;
        // empty when it ran, else what it printed.
        juce::String Run (const juce::String& input, const juce::StringArray& options, const juce::String& preferences = {})
        {
            const auto data = folder.getChildFile ("data-" + juce::String (++runs));
            if (preferences.isNotEmpty())
            {
                EXPECT_TRUE (data.getChildFile ("Preferences").createDirectory());
                EXPECT_TRUE (data.getChildFile ("Preferences/tavrel 3.txt").replaceWithText (preferences));
            }
            OfflineHostUsage usage;
            return RunOfflineHostMeasured (input, options, data, usage);
        }

        std::vector<TruthNote> NoteList (const juce::String& name) const
        {
            std::string error;
            const auto list = ParseNoteList (folder.getChildFile (name).loadFileAsString().toStdString(), error);
            EXPECT_TRUE (list.has_value()) << error;
            return list.value_or (std::vector<TruthNote> {});
        }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("hard-inputs-" + juce::Uuid().toString()) };
        int runs = 0;
    };

    juce::String ExamplePatch (const juce::String& path)
    {
        return juce::File (QUORVANE_EXAMPLE_PATCHES).getChildFile (path).getFullPathName();
    }
}

// A steady loud B5 (a sustainer, feedback or an e-bowed string) on the sixth of eight inputs, which the fast
// hexaphonic tracker reads for a string by default, sounds as one note from its start to the end of the render.
TEST_F (HardInputsOffline, ASteadyToneOnTheFastHexaphonicTrackerIsOneNote)
{
    constexpr int frames = (int) (3.0 * hardInputRate);
    juce::AudioBuffer<float> strings (8, frames);
    strings.clear();
    const double b5 = 440.0 * std::pow (2.0, 14.0 / 12.0);
    for (int i = 0; i < frames; ++i)
        strings.setSample (5, i, (float) (0.5 * std::sin (2.0 * std::numbers::pi * b5 * i / hardInputRate)));
    WriteWav ("b5.wav", strings);

    const auto error = Run (Path ("b5.wav"),
                            { "--patch", ExamplePatch ("trackers/tavrel3-hex-flash.patch"), "--notes", Path ("b5.tsv") },
                            "tavrel 3 : Tavrel 3\n{\n   forcehex : busses\n}\n");
    ASSERT_TRUE (error.isEmpty()) << error;
    const auto notes = NoteList ("b5.tsv");
    ASSERT_EQ (notes.size(), 1u) << FormatNoteList (notes);
    EXPECT_EQ (notes[0].key, 83);
    EXPECT_LT (notes[0].onset, 0.1);
    EXPECT_GE (notes[0].offset, 2.99);
}

#ifdef QUORVANE_EXAMPLE_RECORDING
// The first six seconds of the guitar phrase with 0.05 (a poor interface) and 0.5 of DC added: each tracker hears
// exactly the notes it hears without the offset, no phantom low note, and at least its floor of the played notes.
TEST_F (HardInputsOffline, AnOffsetUnderThePhraseChangesNoTrackersNotes)
{
    constexpr double seconds = 6.0;
    const auto phrase = ReadWav (juce::File (QUORVANE_EXAMPLE_RECORDING), seconds);
    ASSERT_GT (phrase.getNumSamples(), 0);
    std::string error;
    const auto played = ParseNoteList (juce::File (QUORVANE_EXAMPLE_RECORDING).getSiblingFile ("guitar-phrase-notes.tsv")
                                           .loadFileAsString().toStdString(), error);
    ASSERT_TRUE (played) << error;
    std::vector<TruthNote> truth;
    for (const auto& note : *played)
        if (note.onset < seconds - 0.5)
            truth.push_back (note);

    // 1638 and 16384 steps of a 16-bit sample: the offsets are exact in the samples the plug-in reads.
    const std::pair<const char*, float> offsets[] = { { "clean", 0.0f }, { "dc05", 1638.0f / 32768.0f },
                                                      { "dc5", 16384.0f / 32768.0f } };
    for (const auto& [name, offset] : offsets)
    {
        auto shifted = phrase;
        for (int c = 0; c < shifted.getNumChannels(); ++c)
            for (int i = 0; i < shifted.getNumSamples(); ++i)
                shifted.setSample (c, i, shifted.getSample (c, i) + offset);
        WriteWav (juce::String (name) + ".wav", shifted);
    }

    struct Tracker
    {
        const char* name;
        // Empty for the rack a new plug-in starts with.
        const char* patch;
        int matchedFloor;
    };
    for (const auto& tracker : { Tracker { "start patch", "", 12 }, Tracker { "Tavrel 3.1", "trackers/tavrel31.patch", 12 },
                                 Tracker { "Tavrel 4", "trackers/tavrel4.patch", 9 },
                                 Tracker { "Ruskel 3", "trackers/ruskel3.patch", 9 } })
    {
        SCOPED_TRACE (tracker.name);
        std::map<std::string, std::vector<TruthNote>> heard;
        for (const auto& [name, offset] : offsets)
        {
            juce::StringArray options { "--notes", Path (juce::String (name) + ".tsv") };
            if (*tracker.patch != 0)
                options.addArray ({ "--patch", ExamplePatch (tracker.patch) });
            const auto failure = Run (Path (juce::String (name) + ".wav"), options);
            ASSERT_TRUE (failure.isEmpty()) << failure;
            heard[name] = NoteList (juce::String (name) + ".tsv");
        }
        const auto& clean = heard["clean"];
        const auto score = ScoreTracking (truth, TrackedNotesFromList (clean), seconds);
        std::cout << tracker.name << ": " << score.matched << " of " << score.truthNotes << " played notes heard, "
                  << score.heardNotes << " notes" << std::endl;
        EXPECT_GE (score.matched, tracker.matchedFloor) << FormatNoteList (clean);
        for (const char* name : { "dc05", "dc5" })
        {
            SCOPED_TRACE (name);
            EXPECT_EQ (FormatNoteList (heard[name]), FormatNoteList (clean));
            for (const auto& note : heard[name])
                EXPECT_GE (note.key, 40) << "below the phrase's lowest note";
        }
    }
}

// osc tune, octave and glide bend at 1 together start oscillator 2 far above its pitch: the example JX10 played by
// the phrase stays under -6 dBFS, as it does at the example's own settings (about -15 dBFS).
TEST_F (HardInputsOffline, TheJX10AtItsHighestPitchSettingsStaysUnderMinusSixDecibels)
{
    WriteWav ("phrase.wav", ReadWav (juce::File (QUORVANE_EXAMPLE_RECORDING), 4.0));
    auto patch = juce::File (ExamplePatch ("synths/jx10.patch")).loadFileAsString();
    for (const char* knob : { "osc tune : ", "octave : ", "glide bend : " })
    {
        const auto line = patch.fromFirstOccurrenceOf (knob, true, false).upToFirstOccurrenceOf ("\n", false, false);
        ASSERT_TRUE (line.isNotEmpty()) << knob;
        patch = patch.replace (line, juce::String (knob) + "1.00");
    }
    ASSERT_TRUE (folder.getChildFile ("extreme.patch").replaceWithText (patch));
    const auto error = Run (Path ("phrase.wav"), { "--patch", Path ("extreme.patch"), "--out", Path ("out.wav") });
    ASSERT_TRUE (error.isEmpty()) << error;
    const auto out = ReadWav (folder.getChildFile ("out.wav"));
    ASSERT_GT (out.getNumSamples(), 0);
    float peak = 0.0f;
    for (int c = 0; c < out.getNumChannels(); ++c)
        peak = std::max (peak, out.getMagnitude (c, 0, out.getNumSamples()));
    EXPECT_LT (peak, 0.5f);
    EXPECT_GT (out.getRMSLevel (0, 0, out.getNumSamples()), 1e-3f) << "the synth plays the phrase";
}

// A render that ends in the middle of a note closes it as a host's stop does: every note the MIDI file opens it also
// closes, the last at the end of the render.
TEST_F (HardInputsOffline, ANoteSoundingAtTheEndOfTheRenderIsClosedInTheMidiFile)
{
    constexpr double seconds = 2.0;
    WriteWav ("cut.wav", ReadWav (juce::File (QUORVANE_EXAMPLE_RECORDING), seconds));
    ASSERT_TRUE (folder.getChildFile ("midi.patch").replaceWithText (
        "\"Notes\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n   host 1 : Tavrel 3\n   {\n   }\n"
        "   host 5 : Chain\n   {\n   }\n   host 11 : MIDI Output\n   {\n   }\n}\n"));
    const auto error = Run (Path ("cut.wav"), { "--patch", Path ("midi.patch"), "--notes", Path ("cut.tsv"),
                                                "--midi-out", Path ("cut.mid") });
    ASSERT_TRUE (error.isEmpty()) << error;
    const auto notes = NoteList ("cut.tsv");
    ASSERT_FALSE (notes.empty());
    ASSERT_NEAR (notes.back().offset, seconds, 1e-6) << "a note still sounds when the render ends";

    juce::FileInputStream stream (folder.getChildFile ("cut.mid"));
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (stream));
    file.convertTimestampTicksToSeconds();
    std::map<std::pair<int, int>, int> sounding;
    int noteOns = 0;
    double lastOff = 0.0;
    for (const auto* event : *file.getTrack (0))
    {
        const auto& message = event->message;
        const std::pair<int, int> key { message.getChannel(), message.getNoteNumber() };
        if (message.isNoteOn())
        {
            ++sounding[key];
            ++noteOns;
        }
        else if (message.isNoteOff() && sounding[key] > 0)
        {
            --sounding[key];
            lastOff = std::max (lastOff, message.getTimeStamp());
        }
    }
    EXPECT_EQ (noteOns, (int) notes.size());
    for (const auto& [key, count] : sounding)
        EXPECT_EQ (count, 0) << "channel " << key.first << ", key " << key.second << " is left on";
    EXPECT_NEAR (lastOff, seconds, 0.002);
}
#endif
