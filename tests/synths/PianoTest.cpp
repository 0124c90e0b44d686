/*
 * Plays a piano instrument and checks its pitch, level, decay, release, comb, voice stealing,
 * texts, saved state and glides. The sound tests build a SynthRig, choose a program, let PlayKey
 * hold a key for a number of blocks and then measure a stretch of the output. The comb and voice
 * tests drive a PianoEngine directly, with no rig between. State goes in as a 76-byte record or as
 * parsed text through LoadData, and the tests run one block before they look for it in the engine.
 */
#include "modules/synths/ported/PianoSynth.h"
#include "modules/synths/ported/SampleTables.h"

#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{
    constexpr const char* pianoName = "MDA Piano";
    constexpr int pianoRate = 48000;
    constexpr int32_t plain = 1;

    // Rounds up to whole blocks, so a rig runs for at least the time asked.
    int32_t PianoBlocks (double seconds) { return (int32_t) std::ceil (seconds * pianoRate / SynthRig::blockSize); }

    PianoSynth& Piano (SynthRig& rig) { return rig.GetNode<PianoSynth>(); }

    // Key held for held seconds at a velocity, then the rig runs on to seconds in all.
    void PlayKey (SynthRig& rig, int32_t key, float velocity, double held, double seconds)
    {
        // The last argument is the note's final block, hence the minus one. Both times are rounded
        // to blocks before they are subtracted, so the run lasts PianoBlocks (seconds) in all.
        // When held equals seconds, Idle gets zero blocks and the output holds no release.
        const auto note = SynthRig::HeldNote (3001, key, (float) key, velocity, 0, PianoBlocks (held) - 1);
        rig.Play (note, 0, PianoBlocks (held));
        rig.Idle (PianoBlocks (seconds) - PianoBlocks (held));
    }

    // An octave is 1200 cents. A positive result means hertz lies above the reference; both must
    // be above zero.
    double Cents (double hertz, double reference) { return 1200.0 * std::log2 (hertz / reference); }

    // Lays out a record: the program index in bytes 0 to 3, twelve floats in 4 to 51 and the name
    // in 52 to 75. nameBytes may be 24 at most, or the copy runs past the vector. It counts the
    // closing zero only if the caller includes it, as "Stored" with 7 does.
    std::vector<uint8_t> StateRecord (int32_t program, const float (&values)[12], const char* name, size_t nameBytes)
    {
        std::vector<uint8_t> bytes (76, 0);
        std::memcpy (bytes.data(), &program, 4);
        std::memcpy (bytes.data() + 4, values, 48);
        std::memcpy (bytes.data() + 52, name, nameBytes);
        return bytes;
    }

    // A parsed state block that lives as long as the holder.
    struct PianoSavedState
    {
        // Wraps the given lines in a node header and braces, so a test can pass a bare list of
        // values or the text of a whole save. text and pool are built before the body runs, and
        // the parser gets pointers to both.
        explicit PianoSavedState (const std::string& lines) : text ("host 5 : Piano\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };
}

TEST (Piano, TheFactoryBuildsAnInstrumentWithNoInputsUnderBothNames)
{
    // Both spellings must build the same instrument, and it reports the upper-case name whichever
    // one was asked for.
    for (const char* kind : { "MDA Piano", "mda Piano" })
    {
        SynthRig rig (kind, {}, pianoRate);
        auto& piano = Piano (rig);
        EXPECT_EQ (piano.GetName(), "MDA Piano");
        EXPECT_EQ (piano.GetManufacturer(), "Piano");
        EXPECT_EQ (piano.GetNumInputs(), 0);
        EXPECT_EQ (piano.GetNumOutputs(), 2);
        EXPECT_EQ (piano.GetCurrentProgramName(), "Bright");
    }

    SynthRig rig (pianoName, {}, pianoRate);
    juce::PluginDescription description;
    Piano (rig).FillPluginDescription (description);
    EXPECT_EQ (description.pluginFormatName, "Built-in");
    EXPECT_EQ (description.category, "Synths");
    EXPECT_EQ (description.descriptiveName, "Piano");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 0);
    EXPECT_EQ (description.numOutputChannels, 2);
    // std::tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime works out
    // daylight saving itself, and it reads the fields as local time, so the expected value follows
    // the time zone of the machine. Its seconds become milliseconds for the comparison.
    std::tm date {};
    date.tm_year = 116;
    date.tm_mon = 1;
    date.tm_mday = 1;
    date.tm_hour = 1;
    date.tm_min = 1;
    date.tm_isdst = -1;
    EXPECT_EQ (description.lastFileModTime.toMilliseconds(), (juce::int64) std::mktime (&date) * 1000);
}

TEST (Piano, Key69OnPlainPlaysGroup8At440Hertz)
{
    SynthRig rig (pianoName, {}, pianoRate);
    Piano (rig).SetCurrentProgram (plain);
    PlayKey (rig, 69, 40.0f, 3.0, 3.0);
    const auto& voice = Piano (rig).GetEngine().voices[0];
    // After three seconds the position has passed the loop point, so it is still inside the group
    // only if playback steps back at the loop end.
    EXPECT_GE (voice.pos, pianoKeyGroups[8].start);
    EXPECT_LE (voice.pos, pianoKeyGroups[8].end);

    // Past the loop point (about 0.93 s at this speed) the sound repeats exactly but for the decay.
    const double expected = 440.0;
    // 65536 frames last about 1.37 s, so the segment ends near 2.57 s, while the key is still
    // held.
    const auto segment = rig.Segment (1.2, 65536.0 / pianoRate);
    const double measured = AudioMeasurement::PeakFrequency (segment.data(), (int) segment.size(), pianoRate,
                                                             0.95 * expected, 1.05 * expected);
    // The search window reaches about 85 cents either side of 440 Hz, far wider than the one cent
    // allowed here, so a mistuned key is found and fails. One cent at 440 Hz is about 0.25 Hz.
    EXPECT_NEAR (Cents (measured, expected), 0.0, 1.0);
}

TEST (Piano, VelocitySetsTheLevelByItsPowerLaw)
{
    // Plain: sensitivity 1 + 2 * 0.452; no velocity on the muffling or the hardness at or below 40.
    const double sensitivity = 1.0 + 2.0 * 0.452;
    double level[2] {};
    const float velocities[2] = { 20.0f, 40.0f };
    for (int i = 0; i < 2; ++i)
    {
        // A fresh rig for each velocity keeps the ringing of the first note out of the second
        // measurement.
        SynthRig rig (pianoName, {}, pianoRate);
        Piano (rig).SetCurrentProgram (plain);
        PlayKey (rig, 60, velocities[i], 2.8, 2.8);
        const auto segment = rig.Segment (1.7, 1.0);
        level[i] = AudioMeasurement::Rms (segment.data(), (int) segment.size());
    }
    // The factor 0.0078 cancels, which leaves 2 to the power 1.904, a level ratio of about 3.74 or
    // 11.5 dB.
    const double law = std::pow (0.0078 * 40.0, sensitivity) / std::pow (0.0078 * 20.0, sensitivity);
    EXPECT_NEAR (AudioMeasurement::Db (level[1] / level[0]), AudioMeasurement::Db (law), 0.3);
}

TEST (Piano, AHeldMiddleCDecaysAtItsRateAfterTheLoopPoint)
{
    SynthRig rig (pianoName, {}, pianoRate);
    Piano (rig).SetCurrentProgram (plain);
    PlayKey (rig, 60, 64.0f, 6.0, 6.0);
    // e^(-0.6 + 0.033 * 60 - 2 * 0.5) per second: T60 of 4.7 s.
    const double expected = std::exp (-0.6 + 0.033 * 60.0 - 1.0);
    // The stretch from 1.8 to 5.8 s lies after the loop point and before the release at 6 s, so
    // the key's own decay is all that lowers the level.
    const auto segment = rig.Segment (1.8, 4.0);
    const double rate = AudioMeasurement::DecayRate (segment.data(), (int) segment.size(), pianoRate, 4096);
    EXPECT_NEAR (rate, expected, 0.05 * expected);
    // A fall of 60 dB is a factor of 1000, so T60 is ln 1000 over the rate: 6.908 / 1.462 = 4.72
    // s. This checks the expected figure itself, not the audio.
    EXPECT_NEAR (std::log (1000.0) / expected, 4.7, 0.05);
}

TEST (Piano, KeysFrom94UpRingOnAfterTheirRelease)
{
    struct Case
    {
        int32_t key;
        bool damped;
    };
    // 93 is the last key whose release damps it and 94 the first that ignores it; 100 shows that
    // the rule goes on above the border.
    for (const Case c : { Case { 93, true }, Case { 94, false }, Case { 100, false } })
    {
        SCOPED_TRACE (c.key);
        SynthRig released (pianoName, {}, pianoRate), held (pianoName, {}, pianoRate);
        PlayKey (released, c.key, 64.0f, 0.3, 1.3);
        PlayKey (held, c.key, 64.0f, 1.3, 1.3);
        // The segment starts 0.7 s after the first rig's release, while the second rig still holds
        // its key.
        const auto a = released.Segment (1.0, 0.3), b = held.Segment (1.0, 0.3);
        const double ratio = AudioMeasurement::Rms (a.data(), (int) a.size()) / AudioMeasurement::Rms (b.data(), (int) b.size());
        // A damped key must have dropped by more than 40 dB. An undamped one must not react to the
        // release at all, so the two renders are identical and the ratio is exactly 1.
        if (c.damped)
            EXPECT_LT (ratio, 0.01);
        else
            EXPECT_EQ (ratio, 1.0);
    }
}

TEST (Piano, TheCombAddsTheDelayedSumToOneSideAndTakesItFromTheOther)
{
    // Key 60 pans to the centre, so the two sides differ by the comb alone: twice its depth times the sum of a
    // ring of 128 frames (256 from 64001 Hz) ago, less the frame the ring writes before it reads.
    for (const int rate : { 44100, 88200 })
    {
        SCOPED_TRACE (rate);
        PianoEngine engine;
        engine.SetSampleRate (rate);
        const int32_t ring = rate == 44100 ? 128 : 256;
        EXPECT_EQ (engine.combMask + 1, ring);
        const float depth = engine.combDepth;
        // With a depth near zero both sides of the comparison below would be near zero too, and a
        // wrong delay would go unnoticed.
        ASSERT_GT (depth, 0.2f);
        engine.HandleNote (60, 90);
        std::vector<float> left (2048), right (2048);
        engine.Render (left.data(), right.data(), 2048);
        // This gives 127 frames for the ring of 128 and 255 for the ring of 256.
        const int32_t delay = ring - 1;
        for (int32_t t = 0; t < 2048; ++t)
        {
            // The comb is added to one side and taken from the other, so it cancels in left +
            // right, and the output itself yields the sum that entered the ring. At 44100 Hz frame
            // 127 is the first to hear frame 0; before that the ring is empty and the sides must
            // match.
            const float sum = t >= delay ? left[(size_t) (t - delay)] + right[(size_t) (t - delay)] : 0.0f;
            ASSERT_NEAR (left[(size_t) t] - right[(size_t) t], 2.0f * depth * sum, 1e-6f) << t;
        }
    }
}

TEST (Piano, TheThirtyThirdNoteTakesTheQuietestVoice)
{
    PianoEngine engine;
    engine.SetSampleRate (48000);
    // Two equally quiet voices: the lower index goes.
    for (int32_t i = 0; i < 32; ++i)
        engine.HandleNote (40 + i, i == 7 || i == 9 ? 10 : 100);
    // Nothing is rendered in this test, so the voices still have the levels their velocities gave
    // them. Voice i holds key 40 + i, which puts the two soft notes at keys 47 and 49.
    ASSERT_EQ (engine.activeVoices, 32);
    // Key 90 is not among the sounding keys 40 to 71, so finding it in voice 7 proves which voice
    // was taken.
    engine.HandleNote (90, 100);
    EXPECT_EQ (engine.activeVoices, 32);
    EXPECT_EQ (engine.voices[7].key, 90);
    EXPECT_EQ (engine.voices[9].key, 49);
}

TEST (Piano, ParameterTextsAndLayouts)
{
    SynthRig rig (pianoName, {}, pianoRate);
    auto& piano = Piano (rig);
    EXPECT_EQ (piano.GetParameterText (0), "50 %");
    EXPECT_EQ (piano.GetParameterText (2), "+0.0 %");
    EXPECT_EQ (piano.GetParameterText (4), "20 %");
    EXPECT_EQ (piano.GetParameterText (8), "32 voices");
    EXPECT_EQ (piano.GetParameterText (9), "+0.0 cents");
    EXPECT_EQ (piano.GetParameterText (10), "3.0 cents");
    piano.SetParameter (8, 1.0);
    // The text reads 32 voices at the program's own value and at the top of the range alike.
    EXPECT_EQ (piano.GetParameterText (8), "32 voices");
    EXPECT_EQ (piano.GetParameterName (0), "Envelope Decay");
    EXPECT_EQ (piano.GetParameterName (12), "Stretch Tuning");
    EXPECT_EQ (piano.GetProgramName (7), "Broken");
    // An index past the last program, 7, or below zero gives a fallback name.
    EXPECT_EQ (piano.GetProgramName (8), "Default");
    EXPECT_EQ (piano.GetProgramName (-1), "Default");

    std::vector<int> three, two;
    piano.GetParameterLayout (3, three);
    piano.GetParameterLayout (2, two);
    // Entries from zero up are parameter indices. The layout for 3 lists 0 to 11, the one for 2
    // leaves out 8, and neither lists 12.
    EXPECT_EQ (three, (std::vector<int> { 0, 1, -1, 2, 3, -2, 4, 5, -1, 6, 7, -2, 8, -1, 9, 10, 11 }));
    EXPECT_EQ (two, (std::vector<int> { 0, 1, -1, 2, 3, -1, 4, 5, -2, 6, -1, 7, -1, 9, 10, 11 }));
}

TEST (Piano, TheProgramRecordRoundTripsAndBadRecordsAreRefused)
{
    // The twelve values all differ, so a value landing in the wrong slot shows up.
    const float values[12] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.25f, 0.75f, 1.0f };
    const auto record = StateRecord (3, values, "Stored", 7);
    LoadData data;
    data.binaryBegin = record.data();
    data.binaryEnd = record.data() + record.size();
    SynthRig rig (pianoName, data, pianoRate);
    auto& piano = Piano (rig);
    EXPECT_EQ (piano.GetCurrentProgramName(), "Stored");
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (piano.GetParameter (i), values[i]) << i;
    // Name and parameters can be read back at once, but the engine is checked only after a block
    // has run.
    rig.Idle (1);
    EXPECT_EQ (piano.GetEngine().currentProgram, 3);
    EXPECT_EQ (piano.GetEngine().programs[3].values[6], 0.7f);

    juce::MemoryBlock saved;
    piano.GetState (saved);
    ASSERT_EQ (saved.getSize(), 76u);
    // The comparison covers the bytes behind the name as well, so these must be saved as zeros, as
    // StateRecord leaves them.
    EXPECT_EQ (std::memcmp (saved.getData(), record.data(), 76), 0);

    // Another size, an index outside the bank: nothing changes. A name without its end stops at 23 characters.
    const auto outside = StateRecord (8, values, "Outside", 8);
    // The bank holds programs 0 to 7, so 8 and -1 sit just outside it, and 75 bytes is one short
    // of a record.
    piano.SetState (outside.data(), 76);
    piano.SetState (record.data(), 75);
    const auto negative = StateRecord (-1, values, "Negative", 9);
    piano.SetState (negative.data(), 76);
    EXPECT_EQ (piano.GetCurrentProgramName(), "Stored");
    // Copies the letters A to X, which fill the name field and leave no room for a closing zero.
    // The name read back ends at W.
    const auto longName = StateRecord (5, values, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 24);
    piano.SetState (longName.data(), 76);
    EXPECT_EQ (piano.GetCurrentProgramName(), "ABCDEFGHIJKLMNOPQRSTUVW");
}

TEST (Piano, ProgramAndParametersSurviveAPatchSave)
{
    SynthRig rig (pianoName, {}, pianoRate);
    Piano (rig).SetCurrentProgram (4);
    Piano (rig).SetParameter (1, 0.25);
    ByteBuffer writer;
    ASSERT_TRUE (Piano (rig).SaveState (writer, nullptr, false));
    int32_t depth = 0;
    const std::string text = FormatIndentedText (writer, depth);
    EXPECT_NE (text.find ("program : \"Concert\""), std::string::npos) << text;

    // The saved text goes into a new instrument by way of the parser, so writing and reading are
    // tested together.
    PianoSavedState saved (text);
    SynthRig loaded (pianoName, saved.data, pianoRate);
    EXPECT_EQ (Piano (loaded).GetCurrentProgramName(), "Concert");
    EXPECT_FLOAT_EQ ((float) Piano (loaded).GetParameter (1), 0.25f);
    // The test never sets parameter 7, so 0.85 has to come with the Concert program.
    EXPECT_FLOAT_EQ ((float) Piano (loaded).GetParameter (7), 0.85f);
    loaded.Idle (1);
    EXPECT_EQ (Piano (loaded).GetEngine().currentProgram, 4);

    // The block has no program line, so the new instrument stays on Bright, the program it starts
    // with. The lower-case name must still find parameter 1.
    PianoSavedState lowerCase ("envelope release : 0.75\n");
    SynthRig other (pianoName, lowerCase.data, pianoRate);
    EXPECT_EQ (Piano (other).GetCurrentProgramName(), "Bright");
    EXPECT_FLOAT_EQ ((float) Piano (other).GetParameter (1), 0.75f);
}

TEST (Piano, AGlideRestrikesAtTheNextSemitoneWithoutAllocatingAndDropsTheSlotAudio)
{
    SynthRig rig (pianoName, {}, pianoRate);
    // Feeds audio to an instrument that has no inputs; with no note played, the output must be
    // exactly zero.
    rig.SetInputLevel (0.5f);
    rig.Idle (4);
    for (float sample : rig.Left())
        EXPECT_EQ (sample, 0.0f);

    std::vector<NoteRow> rows;
    // Every row carries the note id 3001, so this is one note gliding, not forty. Its pitch climbs
    // by 0.03 a block from 60 to 61.17 and reaches only one new semitone.
    for (int32_t b = 0; b < 40; ++b)
        rows.push_back ({ b, 3001, b + 1, 0, 60, 60.0f + 0.03f * (float) b, 0.5f, 80.0f });
    rig.Play (rows, 0, 40);
    const auto& engine = Piano (rig).GetEngine();
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < engine.activeVoices; ++i)
        keys.push_back (engine.voices[(size_t) i].key);
    // The restrike adds a voice for key 61 and leaves the one for 60 sounding.
    EXPECT_EQ (keys, (std::vector<int32_t> { 60, 61 }));
    EXPECT_EQ (rig.Allocations(), 0);
}
