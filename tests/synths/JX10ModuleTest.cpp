/*
 * Drives the JX10 synth as a whole module through SynthRig: scripted note rows go in block by
 * block, and the checks read the recorded audio, the knob values in rig.api.own and the engine's
 * own state. Knobs and program choices are set on the host side and reach the engine with the next
 * processed block, so tests that inspect engine values run Idle (1) first. Block numbers carry on
 * from one Play or Idle to the next within a rig. The later tests cover saved state as text and as
 * binary, and the two selector reels.
 */
#include "modules/synths/ported/JX10SynthModule.h"

#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
    constexpr const char* name = "JX10 AM Synth";
    constexpr int jx10Rate = 48000;

    // Rounds up, so the recording is never shorter than the seconds asked for and a Segment inside
    // that time is fully there.
    int32_t Blocks (double seconds) { return (int32_t) std::ceil (seconds * jx10Rate / SynthRig::blockSize); }

    // Writes the host's knob, not the engine's program; the engine takes the value over when it
    // next processes a block.
    void SetKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }

    // Program 0 with one oscillator, no noise and a filter that does not move.
    void PlainSaw (SynthRig& rig)
    {
        // Program 0 has this at 1.0, an even 50:50 mix; at 0 the text reads 100: 0 and the second
        // oscillator is out.
        SetKnob (rig, 0, 0.0f);
        SetKnob (rig, 21, 0.0f);
        // The filter envelope depth is bipolar: 0.7 reads as 40 percent, 0.5 as none, so the
        // cutoff holds still under the note.
        SetKnob (rig, 8, 0.5f);
    }

    // Measures 2^log2Count samples starting at from seconds, looking for the peak only within the
    // given fraction around expected. The recording must reach far enough: 2^18 samples are 5.46
    // s, so from 0.3 s it needs 5.76 s of sound.
    double Pitch (const SynthRig& rig, double from, int log2Count, double expected, double within = 0.02)
    {
        const auto segment = rig.Segment (from, (double) (1 << log2Count) / jx10Rate);
        EXPECT_EQ (segment.size(), (size_t) 1 << log2Count);
        return AudioMeasurement::PeakFrequency (segment.data(), (int) segment.size(), jx10Rate, (1.0 - within) * expected,
                                                  (1.0 + within) * expected);
    }

    // Takes fractional keys, so bent pitches can be asked for directly: 61.5 gives 285.3 Hz.
    double Hertz (double key) { return 440.0 * std::pow (2.0, (key - 69.0) / 12.0); }

    // Lays out the 124 bytes: the program index in bytes 0 to 3, 24 floats in 4 to 99, the name in
    // 100 to 123. The vector starts zeroed, so a short name ends in NULs, while one of 24 letters
    // or more fills the field and has no terminator.
    std::vector<uint8_t> BinaryState (int32_t index, const char* programName, float value)
    {
        std::vector<uint8_t> data (124);
        std::memcpy (data.data(), &index, 4);
        for (int32_t i = 0; i < 24; ++i)
            std::memcpy (data.data() + 4 + 4 * i, &value, 4);
        std::memcpy (data.data() + 100, programName, std::min<size_t> (std::strlen (programName), 24));
        return data;
    }

    // Only points into data, which must outlive the load. The size is separate so that a test can
    // announce fewer bytes than the vector holds.
    LoadData Binary (const std::vector<uint8_t>& data, size_t size)
    {
        LoadData state;
        state.binaryBegin = data.data();
        state.binaryEnd = data.data() + size;
        return state;
    }
}

TEST (JX10Module, TheFactoryBuildsItUnderBothNames)
{
    for (const char* kind : { "JX10 AM Synth", "mda JX10" })
    {
        SynthRig rig (kind);
        EXPECT_EQ (rig.Processor().GetDisplayName(), "JX10 AM Synth");
        auto& synth = rig.GetModule<JX10SynthModule>();
        EXPECT_EQ (synth.GetPanelSize (0, 4).width, 6.0f);
        EXPECT_EQ (synth.CurrentProgram(), 0);
        EXPECT_EQ (rig.api.own[0].value, 1.0f);
        EXPECT_EQ (rig.api.own[19].value, 0.81f);
    }
}

TEST (JX10Module, Key69PlaysAt440Hertz)
{
    SynthRig rig (name);
    PlainSaw (rig);
    rig.Play (SynthRig::HeldNote (2001, 69, 69.0f, 100.0f, 0, Blocks (6.0)), 0, Blocks (6.0));
    // The search is centred on 440 Hz but the result is held to 439.99, which is what the engine's
    // rounded semitone constant yields for key 69.
    EXPECT_NEAR (Pitch (rig, 0.3, 18, 440.0), 439.99, 0.05);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (JX10Module, EveryNoteBendsOnItsOwnChannel)
{
    SynthRig rig (name);
    PlainSaw (rig);
    // Key 40 steady; key 61 a quarter tone sharp, then bent two semitones further, as a string would be.
    const int32_t blocks = Blocks (4.0);
    // The second note's rows are appended after all of the first's, so the list is not sorted by
    // block; both notes cover the same blocks.
    auto rows = SynthRig::HeldNote (2001, 40, 40.0f, 100.0f, 0, blocks);
    for (const auto& row : SynthRig::HeldNote (2002, 61, 61.5f, 100.0f, 0, blocks))
        rows.push_back ({ row.block, row.nid, row.age, 3, row.key, row.block >= Blocks (2.0) ? 63.5f : 61.5f,
                          row.pressure, row.strike });
    // The first block is run by itself so that its frame's flags can be read; Play then goes on
    // from block 1 with one block fewer.
    const auto& frame = rig.Run (ScriptedFrame (rows, 0));
    EXPECT_EQ (frame.flags & 1, 1);
    rig.Play (rows, 1, blocks - 1);

    const auto& engine = rig.GetModule<JX10SynthModule>().GetEngine();
    // Bends act on a whole channel, so two notes bent differently must not share one. A set of
    // size 2 proves they don't; voices with note 0 are not holding a key and are skipped.
    std::set<int32_t> channels;
    for (const auto& voice : engine.voices)
        if (voice.note != 0)
        {
            EXPECT_GE (voice.channel, 2);
            EXPECT_LE (voice.channel, 9);
            channels.insert (voice.channel);
        }
    EXPECT_EQ (channels.size(), 2u);

    // The bend law of ±8 semitones in 14 bits keeps every pitch within a cent.
    EXPECT_NEAR (Pitch (rig, 0.5, 16, Hertz (40.0)), Hertz (40.0), 0.1);
    // A ratio error of 0.0006 is about one cent. A bend step is 8/8192 semitone, about 0.1 cent,
    // and a voice's built-in offset adds 0.2 cent per index, so both fit.
    EXPECT_NEAR (Pitch (rig, 0.5, 16, Hertz (61.5), 0.01) / Hertz (61.5), 1.0, 0.0006);
    EXPECT_NEAR (Pitch (rig, 2.5, 16, Hertz (40.0)), Hertz (40.0), 0.1);
    // The 1 percent window ends at 323.4 Hz, below the fourth harmonic of key 40 at 329.6 Hz, so
    // the steady note can't be taken for the bent one.
    EXPECT_NEAR (Pitch (rig, 2.5, 16, Hertz (63.5), 0.01) / Hertz (63.5), 1.0, 0.0006);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (JX10Module, HarderStrikesPlayLouderAndPressureOpensTheFilter)
{
    // Holds RMS levels, the soft strike in slot 0 and the hard one in slot 1.
    double peaks[2] {};
    for (const float strike : { 40.0f, 110.0f })
    {
        SynthRig rig (name);
        rig.Play (SynthRig::HeldNote (2001, 57, 57.0f, strike, 0, Blocks (0.5)), 0, Blocks (0.5));
        const auto segment = rig.Segment (0.3, 0.2);
        peaks[strike > 50.0f ? 1 : 0] = AudioMeasurement::Rms (segment.data(), (int) segment.size());
    }
    // A factor of 1.5 is about 3.5 dB.
    EXPECT_GT (peaks[1], 1.5 * peaks[0]);

    SynthRig rig (name);
    auto rows = SynthRig::HeldNote (2001, 57, 57.0f, 100.0f, 0, 4);
    rig.Play (rows, 0, 2);
    // Copied as a value, because the engine's field changes during the next Play.
    const float pressure = rig.GetModule<JX10SynthModule>().GetEngine().pressureDepth;
    EXPECT_GT (pressure, 0.0f);
    // Blocks 0 and 1 have already been played, so the new pressure is first heard in block 2, on
    // the same held note.
    for (auto& row : rows)
        row.pressure = 100.0f;
    rig.Play (rows, 2, 2);
    EXPECT_GT (rig.GetModule<JX10SynthModule>().GetEngine().pressureDepth, pressure);
}

TEST (JX10Module, AReleasedNoteFallsSilentAndTheSlotsAudioNeverLeaks)
{
    SynthRig rig (name);
    // Puts a signal on the slot's input. The output must still be exact zeros, so the module has
    // to overwrite the buffer rather than add to it.
    rig.SetInputLevel (0.5f);
    rig.Idle (4);
    EXPECT_EQ (rig.Left(), std::vector<float> (rig.Left().size(), 0.0f));

    const int32_t held = Blocks (0.5);
    // Starts at block 4 because the four idle blocks have used up 0 to 3.
    rig.Play (SynthRig::HeldNote (2001, 57, 57.0f, 100.0f, 4, 4 + held - 1), 4, held);
    // The length recorded so far, which is the moment the note ends.
    const double released = (double) rig.Left().size() / jx10Rate;
    EXPECT_GT (AudioMeasurement::Peak (rig.Segment (released - 0.1, 0.1).data(), 4800), 0.05);
    rig.Idle (Blocks (1.5));
    // Program 0 releases at e^(5.5 - 7.5 * 0.3) per second: 0.001 within 0.27 s.
    const auto late = rig.Segment (released + 0.5, 0.5);
    // Maximum and minimum together rule out a residue of either sign; a decaying tail that merely
    // became small would fail.
    EXPECT_EQ (*std::max_element (late.begin(), late.end()), 0.0f);
    EXPECT_EQ (*std::min_element (late.begin(), late.end()), 0.0f);
    EXPECT_EQ (rig.Left(), rig.Right());
    EXPECT_EQ (rig.GetModule<JX10SynthModule>().GetEngine().activeVoices, 0);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (JX10Module, StateTextNamesTheProgramAndEveryKnob)
{
    SynthRig rig (name);
    EXPECT_EQ (rig.Saved(),
               "program : \"Solid Backing\"\nosc mix : 1.00\nosc tune : 0.26\nosc fine : 0.14\nglide : 0.00\n"
               "glide rate : 0.35\nglide bend : 0.50\nvcf freq : 0.30\nvcf reso : 0.25\nvcf env : 0.70\n"
               "vcf lfo : 0.00\nvcf vel : 0.63\nvcf att : 0.00\nvcf dec : 0.35\nvcf sus : 0.00\nvcf rel : 0.25\n"
               "env att : 0.00\nenv dec : 0.50\nenv sus : 1.00\nenv rel : 0.30\nlfo rate : 0.81\nvibrato : 0.50\n"
               "noise : 0.50\noctave : 0.50\ntuning : 0.50\n");

    // The program by name (its values stay until the knobs follow), keys in any case, "program" only as spelt, a
    // value that is no number as 0, values clamped, unknown keys skipped.
    SynthState state ("program : \"Hard Lead\"\nOsc Mix : 0.25\nVCF FREQ : 0.75\nnoise : 7\ntuning : -1\n"
                      "octave : high\nPROGRAM : 0.9\nwobble : 0.5\n");
    SynthRig loaded (name, state.data);
    auto& synth = loaded.GetModule<JX10SynthModule>();
    EXPECT_EQ (synth.CurrentProgram(), 7);
    EXPECT_EQ (loaded.api.own[0].value, 0.25f);
    EXPECT_EQ (loaded.api.own[6].value, 0.75f);
    // 7 is clamped to 1 and, below, -1 to 0; "high" is no number and turns octave to 0 rather than
    // leaving it at 0.5.
    EXPECT_EQ (loaded.api.own[21].value, 1.0f);
    EXPECT_EQ (loaded.api.own[23].value, 0.0f);
    EXPECT_EQ (loaded.api.own[22].value, 0.0f);
    loaded.Idle (1);
    const auto& engine = synth.GetEngine();
    // The knobs are stored in the program that was loaded, so program 7 now holds 0.25 in place of
    // its own mix.
    EXPECT_EQ (engine.currentProgram, 7);
    EXPECT_EQ (engine.programs[7].values[0], 0.25f);
    EXPECT_EQ (engine.programs[7].values[21], 1.0f);

    // Saving and loading again restores the program and the knobs to two decimals.
    SynthState again (loaded.Saved());
    SynthRig reloaded (name, again.data);
    EXPECT_EQ (reloaded.Saved(), loaded.Saved());
    EXPECT_EQ (reloaded.GetModule<JX10SynthModule>().CurrentProgram(), 7);
}

TEST (JX10Module, AnUnknownProgramNameKeepsTheProgramButLoadsTheKnobs)
{
    std::string lines = "program : \"No Such Program\"\n";
    for (int32_t i = 0; i < 24; ++i)
        lines += std::string (JX10Engine::ParameterKey (i)) + " : 0.1\n";
    SynthState state (lines);
    SynthRig rig (name, state.data);
    auto& synth = rig.GetModule<JX10SynthModule>();
    EXPECT_EQ (synth.CurrentProgram(), 0);
    rig.Idle (1);
    // All 24 values arrive in program 0, the one that stayed selected when the name was not found.
    for (float value : synth.GetEngine().programs[0].values)
        EXPECT_EQ (value, 0.1f);
}

TEST (JX10Module, TheBinaryStateIs124BytesWithAProgramInsideTheBank)
{
    {
        const auto data = BinaryState (5, "Mine", 0.3f);
        SynthRig rig (name, Binary (data, data.size()));
        auto& synth = rig.GetModule<JX10SynthModule>();
        EXPECT_EQ (synth.CurrentProgram(), 5);
        EXPECT_EQ (synth.ProgramName (5), "Mine");
        EXPECT_EQ (rig.api.own[9].value, 0.3f);
        rig.Idle (1);
        EXPECT_EQ (synth.GetEngine().currentProgram, 5);
        EXPECT_EQ (synth.GetEngine().programs[5].values[9], 0.3f);
        // The glide knob at 0.3 gives 7 * 0.3 = 2.1, hence mode 2.
        EXPECT_EQ (synth.GetEngine().mode, 2);
    }
    {
        // Refused while building: the knobs keep what they held, and that becomes program 0.
        const auto data = BinaryState (5, "Mine", 0.3f);
        // Declared before the rig that is given its address, so it is destroyed after it.
        CabledModuleAPI api (SynthRig::host);
        for (auto& source : api.own)
            source.value = 0.4f;
        SynthRig rig (name, Binary (data, 123), jx10Rate, &api);
        auto& synth = rig.GetModule<JX10SynthModule>();
        EXPECT_EQ (synth.CurrentProgram(), 0);
        rig.Idle (1);
        for (float value : synth.GetEngine().programs[0].values)
            EXPECT_EQ (value, 0.4f);
    }

    SynthRig rig (name);
    auto& synth = rig.GetModule<JX10SynthModule>();
    // Other sizes and indexes outside the bank change nothing; a name without its NUL is cut; NaN becomes 0.
    auto good = BinaryState (44, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0.6f);
    const float nan = std::nanf ("");
    // Byte 8 is 4 + 4 * 1, the value of knob 1.
    std::memcpy (good.data() + 8, &nan, 4);
    EXPECT_FALSE (synth.LoadBinaryState (good.data(), 123));
    // The vector holds just 124 bytes, so the size has to be refused before anything is read.
    EXPECT_FALSE (synth.LoadBinaryState (good.data(), 125));
    // The last program is 44, so 45 is the first index past the bank.
    EXPECT_FALSE (synth.LoadBinaryState (BinaryState (45, "x", 0.5f).data(), 124));
    EXPECT_FALSE (synth.LoadBinaryState (BinaryState (-1, "x", 0.5f).data(), 124));
    EXPECT_EQ (synth.CurrentProgram(), 0);
    EXPECT_EQ (rig.api.own[1].value, 0.26f);
    EXPECT_TRUE (synth.LoadBinaryState (good.data(), 124));
    EXPECT_EQ (synth.CurrentProgram(), 44);
    // 24 letters, A to X, fit the field, but the stored name keeps 23 to leave room for its NUL.
    EXPECT_EQ (synth.ProgramName (44), "ABCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_EQ (rig.api.own[0].value, 0.6f);
    EXPECT_EQ (rig.api.own[1].value, 0.0f);
}

TEST (JX10Module, TheProgramReelSetsTheKnobsAndTheEngineTakesItAtTheNextBlock)
{
    SynthRig rig (name);
    auto& synth = rig.GetModule<JX10SynthModule>();
    auto& reel = synth.programSelector;
    EXPECT_EQ (reel.Count(), 45);
    EXPECT_EQ (reel.ItemText (0), "Solid Backing");
    EXPECT_EQ (reel.ItemText (44), "Squelchy Frog");
    EXPECT_EQ (reel.ItemText (45), "");
    EXPECT_EQ (reel.ItemText (-1), "");

    SetKnob (rig, 0, 0.9f);
    // This block carries the edit into program 0, which is what the return to it further down
    // relies on.
    rig.Idle (1);
    reel.DoAction (6);
    EXPECT_EQ (reel.Current(), 6);
    EXPECT_EQ (rig.api.own[3].value, 1.0f);
    EXPECT_EQ (rig.api.own[20].value, 0.62f);
    const auto& engine = synth.GetEngine();
    // The knobs already show program 6 while the engine still plays 0: the switch waits for a
    // block.
    EXPECT_EQ (engine.currentProgram, 0);
    rig.Idle (1);
    EXPECT_EQ (engine.currentProgram, 6);
    EXPECT_EQ (engine.mode, 7);

    // Back to program 0, which kept its edit; outside the bank only the knobs are set again.
    reel.DoAction (0);
    EXPECT_EQ (rig.api.own[0].value, 0.9f);
    SetKnob (rig, 0, 0.2f);
    reel.DoAction (45);
    // No block ran after the knob was set to 0.2, yet reselecting keeps 0.2 and doesn't bring back
    // the earlier 0.9.
    EXPECT_EQ (synth.CurrentProgram(), 0);
    EXPECT_EQ (rig.api.own[0].value, 0.2f);
}

TEST (JX10Module, TheModeReelSetsTheGlideKnob)
{
    SynthRig rig (name);
    auto& synth = rig.GetModule<JX10SynthModule>();
    auto& reel = synth.glideSelector;
    // The trailing spaces belong to the texts, and items 0 and 1, like 4 and 5, read the same
    // although their modes differ.
    const char* const texts[8] = { "POLY    ", "POLY    ", "POLY LEGATO", "POLY GLIDE ",
                                   "MONO    ", "MONO    ", "MONO LEGATO", "MONO GLIDE " };
    ASSERT_EQ (reel.Count(), 8);
    for (int32_t i = 0; i < 8; ++i)
        EXPECT_EQ (reel.ItemText (i), texts[i]) << i;
    // Past its end this reel repeats the last text, where the program reel gives an empty one.
    EXPECT_EQ (reel.ItemText (9), "MONO GLIDE ");

    for (int32_t item = 0; item < 8; ++item)
    {
        reel.DoAction (item);
        // Item 3 sets 3/7, about 0.4286. Running all eight through the engine shows that rounding
        // never drops a step into the mode below.
        EXPECT_FLOAT_EQ (rig.api.own[3].value, (float) item / 7.0f);
        EXPECT_EQ (reel.Current(), item);
        rig.Idle (1);
        EXPECT_EQ (synth.GetEngine().mode, item) << item;
    }
    // Relies on the loop having left the knob at 7/7, shown as a percentage.
    EXPECT_EQ (synth.KnobText (3), "100");
}

TEST (JX10Module, LoadingAnotherProgramLeavesProgram0AsBuilt)
{
    // The knobs a fresh node starts with belong to no program yet: they go into the loaded one only.
    SynthState state ("program : \"Hard Lead\"\nosc mix : 0.25\n");
    SynthRig rig (name, state.data);
    auto& synth = rig.GetModule<JX10SynthModule>();
    ASSERT_EQ (synth.CurrentProgram(), 7);
    // Chosen before any block has run, so a mix up between the loaded knobs and program 0 would
    // show at once.
    synth.programSelector.DoAction (0);
    const JX10Engine reference;
    for (int32_t i = 0; i < JX10Engine::parameterCount; ++i)
        EXPECT_EQ (rig.api.own[(size_t) i].value, reference.programs[0].values[i]) << i;
    // The same check on the engine's own copy, after a block has handed the knobs over.
    rig.Idle (1);
    for (int32_t i = 0; i < JX10Engine::parameterCount; ++i)
        EXPECT_EQ (synth.GetEngine().programs[0].values[i], reference.programs[0].values[i]) << i;
}
