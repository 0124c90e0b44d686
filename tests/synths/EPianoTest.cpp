/*
 * Tests the E-Piano at two levels. Where the choice of sample, the envelope or the texts matter, a
 * bare mdaEPiano gets its notes and parameters directly and its voices are read at once. Where the
 * sound or the saved state matters, SynthRig plays the whole module and records it, and the
 * recording is measured against the engine's formulas. Knob 4 serves two effects, autopan below
 * 0.5 and tremolo above, so those tests set it to opposite sides of the middle.
 */
#include "modules/synths/ported/EPianoModule.h"
#include "modules/synths/ported/SampleTables.h"

#include "state/ByteBuffer.h"
#include "state/TextTree.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace
{
    constexpr const char* ePianoName = "MDA E-Piano";
    constexpr int ePianoRate = 48000;

    int32_t EPianoBlocks (double seconds) { return (int32_t) std::ceil (seconds * ePianoRate / SynthRig::blockSize); }

    void SetEPianoKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }

    void HoldKey (SynthRig& rig, int32_t key, float velocity, double seconds)
    {
        rig.Play (SynthRig::HeldNote (4001, key, (float) key, velocity, 0, EPianoBlocks (seconds)), 0, EPianoBlocks (seconds));
    }

    double EPianoKeyHertz (double key) { return 440.0 * std::pow (2.0, (key - 69.0) / 12.0); }

    // Finds the key group a sample position belongs to. The search runs from the last group down
    // and takes the first start at or below pos, which relies on the starts rising with the index.
    // A position before all of them gives 0.
    size_t GroupOf (int32_t pos)
    {
        for (size_t g = ePianoKeyGroups.size(); g-- > 0;)
            if (pos >= ePianoKeyGroups[g].start)
                return g;
        return 0;
    }

    struct EPianoSavedState
    {
        // Wraps the lines in a host block and parses them into data.state. The text and the node
        // pool are members beside data, so they live as long as the state that was parsed from
        // them.
        explicit EPianoSavedState (const std::string& lines) : text ("host 5 : EP\n{\n" + lines + "}")
        {
            TextTreeParser parser (text.data(), (int32_t) text.size(), &pool);
            data.state = parser.ParseNode (nullptr);
        }
        std::string text;
        TextTreePool pool;
        LoadData data;
    };
}

TEST (EPiano, TheFactoryBuildsItUnderBothNamesWithProgramZerosKnobs)
{
    for (const char* kind : { "MDA E-Piano", "mda ePiano" })
    {
        SynthRig rig (kind, {}, ePianoRate);
        EXPECT_EQ (rig.Processor().GetDisplayName(), "MDA E-Piano");
        auto& piano = rig.GetModule<EPianoModule>();
        EXPECT_EQ (piano.GetPanelSize (0, 4).width, 3.0f);
        const float plain[12] = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.0f };
        for (int32_t i = 0; i < 12; ++i)
            EXPECT_FLOAT_EQ (rig.api.own[(size_t) i].value, plain[i]) << i;
    }
}

TEST (EPiano, VelocityPicksTheLayerAndKeyPicksTheZone)
{
    struct Case
    {
        int32_t key, velocity;
        size_t group;
    };
    // Key 60 shows the velocity edges: up to 48 is one layer, 49 to 80 the next, and 81 starts the
    // third, in groups 12, 13 and 14. Keys 39 and 40 lie on either side of a zone edge.
    const Case cases[] = {
        { 60, 48, 12 }, { 60, 49, 13 }, { 60, 80, 13 }, { 60, 81, 14 },
        { 39, 64, 1 }, { 40, 64, 4 }, { 95, 30, 30 }, { 95, 60, 31 }, { 92, 60, 28 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.key << " at " << c.velocity);
        mdaEPiano engine;
        // Turns off the fixed detuning of each key, which would otherwise shift the step checked
        // below.
        engine.SetParameter (10, 0.0f);
        engine.HandleNote (c.key, c.velocity);
        const auto& voice = engine.voices[0];
        EXPECT_EQ (voice.pos, ePianoKeyGroups[c.group].start);
        EXPECT_EQ (voice.end, ePianoKeyGroups[c.group].end - 1);
        // The recording plays from the key it truly sounds.
        const double semitones = c.key - SampleTables::ePianoRoots[c.group];
        // The step counts in 1/65536 of a recorded sample. A key at its recording's root, with
        // 32000 Hz material and the engine at 44100 Hz, gives about 47554.
        EXPECT_NEAR (voice.step, 65536.0 * 32000.0 / 44100.0 * std::pow (2.0, semitones / 12.0), 1.0);
    }

    // Hardness -6 moves every zone boundary down by six keys.
    mdaEPiano hard;
    hard.SetParameter (2, 0.0f);
    hard.HandleNote (34, 64);
    // Key 34 now lands in group 4, where key 40 lands at the middle setting.
    EXPECT_EQ (GroupOf (hard.voices[0].pos), 4u);
}

TEST (EPiano, Key40SoundsAtItsEqualTemperedPitchAndPlainsFixedDetuning)
{
    SynthRig rig (ePianoName, {}, ePianoRate);
    HoldKey (rig, 40, 64.0f, 3.2);
    // Plain's fixed detuning for key 40: 0.077 * 0.146^2 * ((400 mod 13) - 6.5) semitones.
    const double detune = 0.077 * 0.146f * 0.146f * 3.5;
    const double expected = EPianoKeyHertz (40.0 + detune);
    const auto segment = rig.Segment (0.3, 131072.0 / ePianoRate);
    const double measured = AudioMeasurement::PeakFrequency (segment.data(), (int) segment.size(), ePianoRate,
                                                             0.95 * expected, 1.05 * expected);
    // 1200 * log2 of the ratio is the error in cents, so the same tolerance would suit any key.
    EXPECT_NEAR (1200.0 * std::log2 (measured / expected), 0.0, 1.0);
}

TEST (EPiano, NotesAboveMiddleCStartQuieter)
{
    mdaEPiano engine;
    engine.HandleNote (60, 64);
    engine.HandleNote (72, 64);
    engine.HandleNote (50, 64);
    // Each key above 60 lowers the start by a factor of e^-0.01, so key 72 gets e^-0.12. Key 50
    // starts at the level of key 60, as there is no rise below it.
    EXPECT_NEAR (engine.voices[1].env / engine.voices[0].env, std::exp (-0.12), 1e-6);
    EXPECT_FLOAT_EQ (engine.voices[2].env, engine.voices[0].env);
}

TEST (EPiano, TheTremoloProgramSwingsTheLevelAtItsLfoRate)
{
    SynthRig rig (ePianoName, {}, ePianoRate);
    SetEPianoKnob (rig, 4, 0.75f);
    HoldKey (rig, 60, 64.0f, 6.0);

    // The level of every block against the note's own decay, whose rate the held key sets.
    const double decay = std::exp (-1.0 + 0.03 * 60.0 - 1.0);
    std::vector<float> swing;
    // The first 0.6 s are skipped. With blocks of 128, the 1024 levels that follow cover 2.73 s,
    // several cycles of the LFO.
    const int32_t first = EPianoBlocks (0.6);
    for (int32_t b = first; b < first + 1024; ++b)
    {
        const auto block = rig.Segment ((double) b * SynthRig::blockSize / ePianoRate, (double) SynthRig::blockSize / ePianoRate);
        const double t = (double) b * SynthRig::blockSize / ePianoRate;
        swing.push_back ((float) (AudioMeasurement::Rms (block.data(), (int) block.size()) * std::exp (decay * t)));
    }
    // The mean is taken out because the steady level is far larger than the swing and would spread
    // into the low frequencies being searched.
    const float mean = std::accumulate (swing.begin(), swing.end(), 0.0f) / (float) swing.size();
    for (float& s : swing)
        s -= mean;
    // Each level stands for one block, so the series has a sampling rate of 48000 / 128 = 375 Hz.
    const double blockRate = (double) ePianoRate / SynthRig::blockSize;
    const double rate = AudioMeasurement::PeakFrequency (swing.data(), (int) swing.size(), blockRate, 1.0, 10.0);
    // 0.65 is the setting of knob 5 in the first program, and the law turns it into about 4.19 Hz.
    EXPECT_NEAR (rate, std::exp (6.22 * 0.65 - 2.61), 0.05);
    EXPECT_NEAR (std::exp (6.22 * 0.65 - 2.61), 4.19, 0.01);
}

TEST (EPiano, AutopanMovesTheTwoSidesInOppositeDirections)
{
    SynthRig rig (ePianoName, {}, ePianoRate);
    SetEPianoKnob (rig, 4, 0.25f);
    HoldKey (rig, 60, 64.0f, 1.0);
    // Compares the two sides over 1024 samples, 21 ms, short enough against a cycle of 239 ms for
    // the pan to stay nearly still.
    const auto sideRatio = [&rig] (double from) {
        const size_t start = (size_t) (from * ePianoRate), count = 1024;
        const double left = AudioMeasurement::Rms (rig.Left().data() + start, (int) count);
        const double right = AudioMeasurement::Rms (rig.Right().data() + start, (int) count);
        return left / right;
    };
    const double cycle = 1.0 / std::exp (6.22 * 0.65 - 2.61);
    // The LFO starts at its peak (cosine 1) with depth -0.5 on the left and +0.5 on the right; half a cycle later
    // the sides have swapped.
    EXPECT_LT (sideRatio (0.0), 0.5);
    // Starting 10 ms early puts the middle of the 21 ms window close to the half cycle.
    EXPECT_GT (sideRatio (cycle / 2.0 - 0.01), 2.0);
}

TEST (EPiano, OverdriveRaisesTheSecondHarmonic)
{
    double relative[2] {};
    const float drive[2] = { 0.0f, 1.0f };
    for (int i = 0; i < 2; ++i)
    {
        SynthRig rig (ePianoName, {}, ePianoRate);
        // Detuning is off in both runs, so drive is the only setting that differs.
        SetEPianoKnob (rig, 10, 0.0f);
        SetEPianoKnob (rig, 11, drive[i]);
        HoldKey (rig, 60, 100.0f, 1.5);
        const auto segment = rig.Segment (0.5, 32768.0 / ePianoRate);
        // Finds the true fundamental first, so that both it and its double are read on their
        // lines. Dividing by the fundamental then takes the overall loudness out of the
        // comparison.
        const double f = AudioMeasurement::PeakFrequency (segment.data(), (int) segment.size(), ePianoRate, 250.0, 270.0);
        relative[i] = AudioMeasurement::GoertzelAmplitude (segment.data(), (int) segment.size(), 2.0 * f, ePianoRate)
                    / AudioMeasurement::GoertzelAmplitude (segment.data(), (int) segment.size(), f, ePianoRate);
    }
    EXPECT_GT (AudioMeasurement::Db (relative[1] / relative[0]), 6.0);
}

TEST (EPiano, TextsAndProgramCopiesStayInsideTheBank)
{
    mdaEPiano engine;
    EXPECT_EQ (engine.ParameterDisplay (4), "Pan 0");
    engine.SetParameter (4, 0.75f);
    EXPECT_EQ (engine.ParameterDisplay (4), "Trem 50");
    EXPECT_EQ (engine.ParameterDisplay (5), "4.19");
    EXPECT_EQ (engine.ParameterDisplay (8), "32");
    EXPECT_STREQ (mdaEPiano::ParameterLabel (5), "Hz");
    EXPECT_STREQ (mdaEPiano::ParameterName (11), "Overdrive");
    // An index past the last parameter gives the last one's name.
    EXPECT_STREQ (mdaEPiano::ParameterName (40), "Overdrive");
    EXPECT_FALSE (engine.CopyProgram (5));
    EXPECT_FALSE (engine.CopyProgram (-1));
    // Copies the current program, with the 0.75 set above, into slot 3. The bank has slots 0 to 4,
    // so 5 and -1 were refused.
    EXPECT_TRUE (engine.CopyProgram (3));
    EXPECT_EQ (engine.programs[3].values[4], 0.75f);
    std::string name;
    EXPECT_FALSE (engine.GetProgramNameIndexed (5, name));
    EXPECT_TRUE (engine.GetProgramNameIndexed (4, name));
    EXPECT_EQ (name, "Tremolo");
}

TEST (EPiano, ABinaryStateBecomesTheProgramAndTheKnobs)
{
    // The record is 4 bytes of index, 48 of values and 24 of name, 76 in all. Copying 7 bytes of
    // "Stored" brings its NUL along.
    std::vector<uint8_t> record (76, 0);
    const int32_t program = 2;
    const float values[12] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.5f, 0.7f, 0.8f, 0.9f, 0.25f, 0.75f, 1.0f };
    std::memcpy (record.data(), &program, 4);
    std::memcpy (record.data() + 4, values, 48);
    std::memcpy (record.data() + 52, "Stored", 7);
    LoadData data;
    data.binaryBegin = record.data();
    data.binaryEnd = record.data() + record.size();
    SynthRig rig (ePianoName, data, ePianoRate);
    auto& piano = rig.GetModule<EPianoModule>();
    rig.Idle (1);
    EXPECT_EQ (piano.GetEngine().currentProgram, 2);
    std::string name;
    piano.GetEngine().GetProgramNameIndexed (2, name);
    EXPECT_EQ (name, "Stored");
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ (piano.GetEngine().programs[2].values[i], values[i]) << i;

    // Other sizes and indexes outside the bank are refused.
    EXPECT_FALSE (piano.LoadBinaryState (record.data(), 75));
    const int32_t outside = 5;
    // Only the index changes; the size is right, so this refusal comes from the index alone. The
    // block run afterwards shows that program 2 is still current.
    std::memcpy (record.data(), &outside, 4);
    EXPECT_FALSE (piano.LoadBinaryState (record.data(), 76));
    rig.Idle (1);
    EXPECT_EQ (piano.GetEngine().currentProgram, 2);
}

TEST (EPiano, ProgramAndKnobsSurviveAPatchSave)
{
    SynthRig rig (ePianoName, {}, ePianoRate);
    SetEPianoKnob (rig, 11, 0.3f);
    ByteBuffer writer;
    ASSERT_TRUE (rig.Processor().SaveState (writer, nullptr, false));
    int32_t depth = 0;
    const std::string text = FormatIndentedText (writer, depth);
    EXPECT_NE (text.find ("program : \"Plain\""), std::string::npos) << text;
    EXPECT_NE (text.find ("Overdrive : 0.30"), std::string::npos) << text;

    // The saved text goes back in as the contents of a host block, so this also shows that what
    // SaveState writes can be parsed again.
    EPianoSavedState saved (text);
    SynthRig loaded (ePianoName, saved.data, ePianoRate);
    EXPECT_FLOAT_EQ (loaded.api.own[11].value, 0.3f);

    // A program by name brings its values into the knobs; knob lines match without regard to case.
    EPianoSavedState named ("program : \"Tremolo\"\nlfo rate : 0.4\n");
    SynthRig tremolo (ePianoName, named.data, ePianoRate);
    EXPECT_EQ (tremolo.GetModule<EPianoModule>().CurrentProgram(), 4);
    EXPECT_FLOAT_EQ (tremolo.api.own[4].value, 0.75f);
    // The program sets all the knobs first and the knob line then replaces one of them: modulation
    // keeps Tremolo's 0.75, while the LFO rate becomes 0.4.
    EXPECT_FLOAT_EQ (tremolo.api.own[5].value, 0.4f);
}

TEST (EPiano, PlaysWithoutAllocatingAndPassesTheFrameOn)
{
    SynthRig rig (ePianoName, {}, ePianoRate);
    rig.SetInputLevel (0.5f);
    rig.Idle (2);
    // The input carries audio at this point, so exact zeros show that it is not passed on.
    for (float sample : rig.Left())
        EXPECT_EQ (sample, 0.0f);
    const auto note = SynthRig::HeldNote (4001, 64, 64.0f, 90.0f, 0, 20);
    const auto& out = rig.Run (ScriptedFrame (note, 0));
    // The returned frame still holds the note, ready for whatever comes next in the chain.
    EXPECT_EQ (out.count, 1);
    // The blocks run on past the note's last row, so the count of allocations covers the release
    // as well as the start.
    rig.Play (note, 1, 30);
    EXPECT_GT (AudioMeasurement::Peak (rig.Left().data(), (int) rig.Left().size()), 0.05);
    EXPECT_EQ (rig.Allocations(), 0);
}
