/*
 * Plays the DX10 module through SynthRig, which feeds it note rows and knob values and records
 * both output sides. Sound tests play a note, cut a segment out of the recording by time, and
 * compare its pitch, level or decay with a formula. State tests load text or binary data and
 * compare the host's knobs, the chosen program and the engine's bank. Host knobs and
 * CurrentProgram are read straight after a change, but the tests run a block with Idle (1) before
 * they look for that change in the engine.
 */
#include "modules/synths/ported/DX10SynthModule.h"

#include "modules/midi/FrameToMidi.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    constexpr const char* name = "DX10 FM Synth";
    constexpr int rate = 48000;

    // Rounds up to whole blocks, so a recording is never shorter than asked: 0.5 s in blocks of
    // 128 is 187.5, which becomes 188.
    int32_t Blocks (double seconds) { return (int32_t) std::ceil (seconds * rate / SynthRig::blockSize); }

    void SetKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }

    // A steady FM pair: no envelope movement, vibrato or modulator leaking through, a near-sine carrier.
    void SteadyPair (SynthRig& rig, float coarse, float depth)
    {
        // The order is that of the saved text, from attack to lfo rate. Mod init and mod sus both
        // take depth, so the modulator starts at the level it is to hold and mod dec has nothing
        // to move. Octave and finetune at 0.5 leave the key's own pitch.
        const float knobs[16] = { 0.0f, 1.0f, 0.4f, coarse, 0.0f, depth, 0.5f, depth,
                                  0.8f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f };
        for (int32_t i = 0; i < 16; ++i)
            SetKnob (rig, i, knobs[i]);
    }

    // The strongest line within a fraction of the expected pitch.
    double Pitch (const SynthRig& rig, double from, int log2Count, double expected, double within = 0.1)
    {
        // The length is a power of two. The check on the size catches a recording that ends too
        // early, which would otherwise make the measured pitch coarser without notice.
        const auto segment = rig.Segment (from, (double) (1 << log2Count) / rate);
        EXPECT_EQ (segment.size(), (size_t) 1 << log2Count);
        return AudioMeasurement::PeakFrequency (segment.data(), (int) segment.size(), rate, (1.0 - within) * expected,
                                                  (1.0 + within) * expected);
    }

    // Takes a key number, not an interval, and the key may be fractional: 69 gives 440 Hz and 70
    // gives 466.16 Hz.
    double SemitonesToHz (double key) { return 440.0 * std::pow (2.0, (key - 69.0) / 12.0); }
}

TEST (DX10Module, TheFactoryBuildsItUnderBothNames)
{
    for (const char* kind : { "DX10 FM Synth", "mda DX10" })
    {
        SynthRig rig (kind);
        EXPECT_EQ (rig.Processor().GetDisplayName(), "DX10 FM Synth");
        EXPECT_EQ (rig.GetModule<DX10SynthModule>().GetPanelSize (0, 4).width, 5.0f);
    }
}

TEST (DX10Module, Program0PlaysKey69At440Hertz)
{
    SynthRig rig (name);
    // The rows cover all the played blocks, so the key stays down throughout. Six seconds are
    // needed because the measurement takes 2^18 samples, 5.46 s, from 0.3 s onwards.
    const auto note = SynthRig::HeldNote (2001, 69, 69.0f, 100.0f, 0, Blocks (6.0));
    rig.Play (note, 0, Blocks (6.0));
    // The program's modulator runs at 1.0034 times the carrier, so its lines crowd the carrier's: the mod-through
    // line at 441.5 Hz and the second lower sideband folded to 443 Hz. The carrier's own line stands 1.5 Hz apart.
    EXPECT_NEAR (Pitch (rig, 0.3, 18, 440.0, 0.002), 440.0, 0.05);
}

TEST (DX10Module, OctaveAndFinetuneMoveThePitch)
{
    struct Case
    {
        float octave, finetune;
        int32_t key;
        double hertz;
    };
    // Octave steps 2^(floor(6.9 p) - 3); finetune spans a semitone either way.
    const Case cases[] = {
        { 0.5f, 0.5f, 57, 220.0 },
        { 0.8f, 0.5f, 57, 880.0 },
        { 0.3f, 0.5f, 69, 220.0 },
        { 0.5f, 1.0f, 69, SemitonesToHz (70.0) },
        { 0.5f, 0.25f, 69, SemitonesToHz (68.5) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hertz);
        SynthRig rig (name);
        // This has to come before the two knobs below, since it writes all sixteen, octave and
        // finetune among them.
        SteadyPair (rig, 0.0f, 0.0f);
        // Octave 0.8 gives floor (5.52) - 3 = 2, so key 57 goes from 220 Hz up two octaves to 880
        // Hz. Octave 0.3 gives floor (2.07) - 3 = -1, one octave down.
        SetKnob (rig, 11, c.octave);
        SetKnob (rig, 12, c.finetune);
        rig.Play (SynthRig::HeldNote (2001, c.key, (float) c.key, 100.0f, 0, Blocks (2.0)), 0, Blocks (2.0));
        EXPECT_NEAR (Pitch (rig, 0.2, 16, c.hertz), c.hertz, 0.05);
    }
}

TEST (DX10Module, AnFmPairHasBesselSidebandsAtTheCarrierPlusMultiplesOfTheModulator)
{
    SynthRig rig (name);
    // Coarse 3: the modulator runs at 3/2 of the carrier, so every line lies on a multiple of 220 Hz.
    const float depth = 0.2f;
    SteadyPair (rig, 0.28f, depth);
    rig.Play (SynthRig::HeldNote (2001, 69, 69.0f, 100.0f, 0, Blocks (1.6)), 0, Blocks (1.6));
    // In one second every multiple of 220 Hz completes whole cycles, so a strong line does not
    // spill into the reading of another.
    const auto segment = rig.Segment (0.5, 1.0);
    const auto amplitude = [&] (double f) {
        return AudioMeasurement::GoertzelAmplitude (segment.data(), (int) segment.size(), f, rate);
    };

    // The phase moves by the step plus m times the modulator's sine every sample: frequency modulation whose index
    // is pi m / (2 sin (w / 2)) radians, with m = 0.0002 depth^2 * 64 * 50 (mod vel 0, key factor capped at 50) and
    // w the modulator's step in radians.
    const double fc = 440.0, fm = fc * 3.0 / 2.0;
    const double m = 0.0002 * depth * depth * 64.0 * 50.0;
    const double w = 2.0 * M_PI * fm / rate;
    // With depth 0.2, m is 0.0256 and w is 0.0864, which makes beta about 0.93. The first
    // sidebands then lie about 5.6 dB below the carrier and the second ones about 17.9 dB.
    const double beta = M_PI * m / (2.0 * std::sin (w / 2.0));
    const double carrier = amplitude (fc);
    // The carrier divides all the readings below, so a silent recording has to stop the test here.
    ASSERT_GT (carrier, 0.01);
    for (int k = -2; k <= 2; ++k)
    {
        if (k == 0)
            continue;
        SCOPED_TRACE (k);
        // std::cyl_bessel_j takes no negative order. J of -k and J of k differ at most in sign, so
        // the absolute values serve both sides.
        const double expected = std::abs (std::cyl_bessel_j ((double) std::abs (k), beta) / std::cyl_bessel_j (0.0, beta));
        // A negative frequency folds back to its positive twin: k = -1 gives 440 - 660 = -220,
        // read at 220 Hz, and k = -2 is read at 880 Hz. No folded line meets one from the upper
        // side, so each reading holds a single Bessel term.
        EXPECT_NEAR (AudioMeasurement::Db (amplitude (std::abs (fc + k * fm)) / carrier),
                     AudioMeasurement::Db (expected), 1.0);
    }
    // Nothing between the lines.
    for (double f = 110.0; f < 2500.0; f += 220.0)
        EXPECT_LT (AudioMeasurement::Db (amplitude (f) / carrier), -60.0) << f;
}

TEST (DX10Module, AHeldKeyDecaysAtTheDecayKnobsRate)
{
    for (const float decay : { 0.5f, 0.7f, 0.9f, 0.99f })
    {
        SCOPED_TRACE (decay);
        SynthRig rig (name);
        SteadyPair (rig, 0.23f, 0.3f);
        SetKnob (rig, 1, decay);
        rig.Play (SynthRig::HeldNote (2001, 69, 69.0f, 100.0f, 0, Blocks (3.0)), 0, Blocks (3.0));
        // Decay 0.5 gives e^1 = 2.72 per second, 0.7 gives 0.55 and 0.9 gives 0.11; above 0.98 the
        // level holds. The segment for 0.5 lasts 4 / 2.72 = 1.47 s, while the slower ones are
        // capped at 2.7 s, where the recording ends. The floor of 0.01 keeps the zero rate out of
        // the division.
        const double expected = decay > 0.98f ? 0.0 : std::exp (5.0 - 8.0 * decay);
        // Until the level has fallen by e^-4, well before the voice stops at 0.0003.
        const auto segment = rig.Segment (0.3, std::min (2.7, 4.0 / std::max (expected, 0.01)));
        const double measured = AudioMeasurement::DecayRate (segment.data(), (int) segment.size(), rate, 4800);
        // The absolute part of the tolerance is needed for slow decays: 5 percent of a zero rate
        // would allow no error.
        EXPECT_NEAR (measured, expected, std::max (0.05 * expected, 0.01));
    }
}

TEST (DX10Module, Program0FallsSilentAfterReleaseAndTheSlotsAudioNeverLeaks)
{
    SynthRig rig (name);
    // Audio now arrives at the module's input. The exact zeros after four idle blocks show that
    // none of it comes through.
    rig.SetInputLevel (0.5f);
    rig.Idle (4);
    EXPECT_EQ (rig.Left(), std::vector<float> (rig.Left().size(), 0.0f));
    EXPECT_EQ (rig.Right(), std::vector<float> (rig.Right().size(), 0.0f));

    const int32_t held = Blocks (0.5);
    // Block numbers count from the start of the rig, so after four idle blocks the note has to
    // begin in block 4.
    rig.Play (SynthRig::HeldNote (2001, 57, 57.0f, 100.0f, 4, 4 + held - 1), 4, held);
    // Play stops at the note's last block, so the length recorded so far is the time of the
    // release.
    const double released = (double) rig.Left().size() / rate;
    EXPECT_GT (AudioMeasurement::Peak (rig.Segment (released - 0.1, 0.1).data(), 4800), 0.05);
    rig.Idle (Blocks (2.0));
    const auto late = rig.Segment (released + 1.5, 0.4);
    EXPECT_LT (AudioMeasurement::Db (AudioMeasurement::Peak (late.data(), (int) late.size())), -90.0);
    EXPECT_EQ (rig.Left(), rig.Right());
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (DX10Module, EachNoteIdTakesAVoiceAndAReleasedVoiceIsTheFirstToBeTaken)
{
    SynthRig rig (name);
    // Notes 2001..2008 on keys 60..67, one more each block; then 2003 ends, and 2009 comes ten blocks later.
    std::vector<NoteRow> rows;
    // Note n enters in block n, so the voices fill in the order of the keys and voice n gets key
    // 60 + n. The third value is the note's age in blocks, counted from 1. The note with n = 2, id
    // 2003, has its last row in block 11.
    for (int32_t n = 0; n < 8; ++n)
        for (int32_t b = n; b < 40; ++b)
            if (n != 2 || b < 12)
                rows.push_back ({ b, 2001 + n, b - n + 1, n % 6, 60 + n, 60.0f + (float) n, 0.5f, 100.0f });
    for (int32_t b = 22; b < 40; ++b)
        rows.push_back ({ b, 2009, b - 21, 2, 72, 72.0f, 0.5f, 100.0f });

    // The rows are played in three stretches: blocks 0 to 11 with eight notes held, 12 to 21 with
    // 2003 released, and block 22, where 2009 arrives.
    rig.Play (rows, 0, 12);
    const auto& engine = rig.GetModule<DX10SynthModule>().GetEngine();
    for (int32_t v = 0; v < 8; ++v)
        EXPECT_EQ (engine.voices[(size_t) v].key, 60 + v);
    // The factor of a held voice. All the notes have the same velocity and knobs, so this one
    // value also serves to check the other seven voices.
    const float held = engine.voices[2].levelFactor;

    rig.Play (rows, 12, 10);
    EXPECT_NE (engine.voices[2].levelFactor, held);
    for (int32_t v : { 0, 1, 3, 4, 5, 6, 7 })
        EXPECT_EQ (engine.voices[(size_t) v].levelFactor, held) << v;

    const auto& frame = rig.Run (ScriptedFrame (rows, 22));
    EXPECT_EQ (frame.flags & 1, 1);
    EXPECT_EQ (NoteIds (frame), (std::vector<int32_t> { 2001, 2002, 2004, 2005, 2006, 2007, 2008, 2009 }));
    // Voice 2 is taken although voices 0 and 1 are older, because its level has fallen at the
    // release rate for ten blocks. The new note also puts the held factor back.
    EXPECT_EQ (engine.voices[2].key, 72);
    EXPECT_EQ (engine.voices[2].levelFactor, held);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (DX10Module, ANotesBendIsTakenAtItsStartAndNeverMovesItAfterwards)
{
    SynthRig rig (name);
    SteadyPair (rig, 0.0f, 0.0f);
    // Half a semitone above key 69 at the start, then a glide a whole semitone further up.
    auto rows = SynthRig::HeldNote (2001, 69, 69.5f, 100.0f, 0, Blocks (3.0));
    // Only the pitch changes; the id and the key stay, so the rows remain one note that glides and
    // no second note starts.
    for (auto& row : rows)
        if (row.block >= Blocks (1.5))
            row.pitch = 70.5f;
    rig.Play (rows, 0, Blocks (3.0));
    // Half a semitone is a quarter of the two-semitone range, about 2048 steps, and the linear law
    // makes that 1.0306. An equal-tempered half semitone would be 1.0293, or 0.6 Hz lower at this
    // pitch, which is outside the tolerance.
    const double factor = 1.0 + (PitchBendValue (0.5f, 2) - 8192) * 0.000014951;
    EXPECT_NEAR (Pitch (rig, 0.1, 16, 440.0 * factor), 440.0 * factor, 0.1);
    EXPECT_NEAR (Pitch (rig, 1.6, 16, 440.0 * factor), 440.0 * factor, 0.1);
}

TEST (DX10Module, StateTextNamesTheProgramAndEveryKnob)
{
    SynthRig rig (name);
    EXPECT_EQ (rig.Saved(),
               "program : \"E.Piano Pad\"\nattack : 0.00\ndecay : 0.70\nrelease : 0.40\ncoarse : 0.23\nfine : 0.18\n"
               "mod init : 0.27\nmod dec : 0.47\nmod sus : 0.22\nmod rel : 0.80\nmod vel : 0.97\nvibrato : 0.25\n"
               "octave : 0.50\nfinetune : 0.50\nwaveform : 0.43\nmod thru : 0.84\nlfo rate : 0.50\n");

    // Another program by name, knobs in any case; the key "program" is never a knob; values are clamped.
    SynthState state ("program : \"Harp\"\nATTACK : 0.25\nDecay : 0.75\nrelease : 7\nfine : -1\nwobble : 0.5\n");
    SynthRig loaded (name, state.data);
    auto& synth = loaded.GetModule<DX10SynthModule>();
    // "Harp" is entry 7 of the bank. The knob lines are laid over its values, and the unknown
    // "wobble" has no effect.
    EXPECT_EQ (synth.CurrentProgram(), 7);
    EXPECT_EQ (loaded.api.own[0].value, 0.25f);
    EXPECT_EQ (loaded.api.own[1].value, 0.75f);
    EXPECT_EQ (loaded.api.own[2].value, 1.0f);
    EXPECT_EQ (loaded.api.own[4].value, 0.0f);
    // The engine is given the loaded program and knobs by the time one block has run.
    loaded.Idle (1);
    EXPECT_EQ (synth.GetEngine().currentProgram, 7);
    EXPECT_EQ (synth.GetEngine().programs[7].values[0], 0.25f);

    // Saving and loading again restores the program and the knobs to two decimals.
    SynthState again (loaded.Saved());
    SynthRig reloaded (name, again.data);
    // The first save already rounded the values to two decimals, so a second round trip must give
    // the very same text.
    EXPECT_EQ (reloaded.Saved(), loaded.Saved());
    EXPECT_EQ (reloaded.GetModule<DX10SynthModule>().CurrentProgram(), 7);
}

TEST (DX10Module, AnUnknownProgramNameKeepsTheProgramButLoadsTheKnobs)
{
    std::string lines = "program : \"No Such Program\"\n";
    for (int32_t i = 0; i < 16; ++i)
        lines += std::string (DX10::ParameterKey (i)) + " : 0.1\n";
    SynthState state (lines);
    SynthRig rig (name, state.data);
    auto& synth = rig.GetModule<DX10SynthModule>();
    EXPECT_EQ (synth.CurrentProgram(), 0);
    rig.Idle (1);
    // The values go into program 0, the one that stayed current.
    for (float value : synth.GetEngine().programs[0].values)
        EXPECT_EQ (value, 0.1f);
}

TEST (DX10Module, TheBinaryStateIs92BytesWithAProgramInsideTheBank)
{
    // Builds a state record: the index in bytes 0 to 3, sixteen floats in 4 to 67 and the name in
    // 68 to 91. The vector starts as zeros, so a name shorter than 24 bytes is followed by a NUL,
    // while a longer one fills the field without any.
    auto bytes = [] (int32_t index, const char* programName, float value) {
        std::vector<uint8_t> data (92);
        std::memcpy (data.data(), &index, 4);
        for (int32_t i = 0; i < 16; ++i)
            std::memcpy (data.data() + 4 + 4 * i, &value, 4);
        std::memcpy (data.data() + 68, programName, std::min<size_t> (std::strlen (programName), 24));
        return data;
    };
    {
        const auto data = bytes (5, "Mine", 0.3f);
        LoadData state;
        state.binaryBegin = data.data();
        state.binaryEnd = data.data() + data.size();
        SynthRig rig (name, state);
        auto& synth = rig.GetModule<DX10SynthModule>();
        EXPECT_EQ (synth.CurrentProgram(), 5);
        EXPECT_EQ (synth.ProgramName (5), "Mine");
        EXPECT_EQ (rig.api.own[9].value, 0.3f);
        rig.Idle (1);
        EXPECT_EQ (synth.GetEngine().programs[5].values[9], 0.3f);
    }

    SynthRig rig (name);
    auto& synth = rig.GetModule<DX10SynthModule>();
    // Other sizes and indexes outside the bank are refused and change nothing; a name without its NUL is cut.
    const auto good = bytes (3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0.6f);
    // The first two calls differ from the valid one further down only in the size they state, so
    // it is the size that has them refused.
    EXPECT_FALSE (synth.LoadBinaryState (good.data(), 91));
    EXPECT_FALSE (synth.LoadBinaryState (good.data(), 93));
    EXPECT_FALSE (synth.LoadBinaryState (bytes (22, "x", 0.5f).data(), 92));
    EXPECT_FALSE (synth.LoadBinaryState (bytes (-1, "x", 0.5f).data(), 92));
    EXPECT_EQ (synth.CurrentProgram(), 0);
    EXPECT_EQ (rig.api.own[1].value, 0.7f);
    EXPECT_TRUE (synth.LoadBinaryState (good.data(), 92));
    // The field holds the 24 letters A to X; the last byte is given up for the end of the string,
    // which leaves 23, up to W.
    EXPECT_EQ (synth.ProgramName (3), "ABCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_EQ (synth.ProgramName (22), "?");
}

TEST (DX10Module, AKnobEditStaysWithItsProgram)
{
    SynthRig rig (name);
    auto& synth = rig.GetModule<DX10SynthModule>();
    SetKnob (rig, 0, 0.9f);
    // The block carries the edit into the engine before the program changes.
    rig.Idle (1);
    synth.programSelector.DoAction (3);
    EXPECT_EQ (rig.api.own[0].value, 0.4f);
    rig.Idle (1);
    EXPECT_EQ (synth.GetEngine().currentProgram, 3);
    EXPECT_EQ (synth.GetEngine().programs[3].values[0], 0.4f);
    synth.programSelector.DoAction (0);
    // The edited value comes back, so returning to a program does not restore its first settings.
    EXPECT_EQ (rig.api.own[0].value, 0.9f);
    // Outside the bank: the knobs are set again from the current program.
    synth.programSelector.DoAction (40);
    EXPECT_EQ (synth.CurrentProgram(), 0);
    EXPECT_EQ (rig.api.own[0].value, 0.9f);
    EXPECT_EQ (synth.programSelector.ItemText (21), "Scratch");
    EXPECT_EQ (synth.programSelector.Count(), 22);
}

TEST (DX10Module, KnobTextsShowRatiosOctavesAndRates)
{
    SynthRig rig (name);
    auto& synth = rig.GetModule<DX10SynthModule>();
    const std::pair<int32_t, const char*> program0[] = { { 0, "0" }, { 1, "70" }, { 3, "2" }, { 4, "0.007" },
                                                         { 11, "0" }, { 12, "0" }, { 15, "6.25" } };
    for (const auto& [index, text] : program0)
        EXPECT_EQ (synth.KnobText (index), text) << index;
    // Fine 0.6 lies on the step of 1/3, and octave 1.0 gives floor (6.9) - 3 = 3.
    SetKnob (rig, 4, 0.6f);
    SetKnob (rig, 11, 1.0f);
    EXPECT_EQ (synth.KnobText (4), "0.333");
    EXPECT_EQ (synth.KnobText (11), "3");
}

TEST (DX10Module, ANewRateRetunesAtOnce)
{
    SynthRig rig (name, {}, 44100);
    SteadyPair (rig, 0.0f, 0.0f);
    // 0.1 s plus the 65536 measured samples, in 128-sample blocks.
    const int32_t blocks = 560;
    rig.Play (SynthRig::HeldNote (2001, 69, 69.0f, 100.0f, 0, blocks), 0, blocks);
    const auto segment = rig.Segment (0.1, 65536.0 / 44100.0);
    ASSERT_EQ (segment.size(), 65536u);
    // Had the step been worked out for 48000 Hz, the note would sound at 440 * 44100 / 48000 =
    // 404.25 Hz, which the wide search range would still find and report.
    EXPECT_NEAR (AudioMeasurement::PeakFrequency (segment.data(), 65536, 44100, 100, 3000), 440.0, 0.05);
}
