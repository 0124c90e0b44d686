/*
 * Runs the module inside a rack rig with scripted notes and checks its sound, saved text, key
 * state and reaction to rate changes. Notes are given per block, and a rig's successive Play calls
 * continue in the same output buffer. KeyOf and Engine look behind the sound at the tape keys,
 * whose head position tells how far a tape has run. Saved text is filtered by SavedLines and can
 * be fed back through SynthState to test a reload.
 */
#include "modules/synths/keyboards/VeskotronModule.h"

#include "modules/framework/ModuleParameterText.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    using namespace AudioMeasurement;

    // With 128-sample blocks, 1.6 s is 600 blocks.
    int32_t Blocks (double seconds)
    {
        return (int32_t) std::lround (seconds * 48000 / SynthRig::blockSize);
    }

    // The saved lines of the module, without the rack's block around them.
    std::vector<std::string> SavedLines (const SynthRig& rig)
    {
        const std::string text = rig.Saved();
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size())
        {
            // The last line may lack a newline; find then returns npos, and the minimum cuts it at
            // the end of the text.
            const size_t end = std::min (text.find ('\n', at), text.size());
            std::string line = text.substr (at, end - at);
            line.erase (0, line.find_first_not_of (' '));
            // Keeps the lines of the form "name : value" and drops the host's own header, which is
            // known by its prefix. A blank line is erased completely above and fails the first
            // test.
            if (line.find (" : ") != std::string::npos && line.find ("host ") != 0)
                lines.push_back (line);
            at = end + 1;
        }
        return lines;
    }

    std::string Joined (const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    // Takes a MIDI key number. The engine must exist, so this can't be used at a rate where
    // Engine() is null, and the reference ends with the engine when a rate change replaces it.
    const TapeKey& KeyOf (SynthRig& rig, int32_t midiKey)
    {
        return rig.GetModule<VeskotronModule>().Engine()->Key (midiKey);
    }
}

TEST (VeskotronModule, KnownAnswerThroughTheRack)
{
    SynthRig rig ("Veskotron");
    EXPECT_EQ (rig.Processor().GetCapabilities().ToWord(), 0x10000u);
    auto note = SynthRig::HeldNote (1001, 69, 69.0f, 100.0f, 0, Blocks (1.6));
    for (NoteRow& row : note)
        row.pressure = 120.0f;
    rig.Play (note, 0, Blocks (1.6));
    // The flute's tuning on key 69 is within a few cents of concert pitch; wow and flutter wobble around it.
    const auto steady = rig.Segment (0.2, 1.4);
    // The result is in cents: ±10 around 440 Hz allows about 437.5 to 442.5 Hz.
    EXPECT_NEAR (1200.0 * std::log2 (PeakFrequency (steady.data(), 65536, 48000, 400.0, 480.0) / 440.0), 0.0, 10.0);
    EXPECT_GT (Rms (steady.data(), 65536), 0.02);
    // Creating the rig may allocate, but playing the note must not, as it runs on the audio path.
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (VeskotronModule, DefaultsAreSavedWithNineDecimalsAndThePressureSourceRoundTrips)
{
    SynthRig fresh ("Veskotron");
    const ModulationSource& source = fresh.api.Table (SynthRig::host)[VeskotronModule::pressure];
    EXPECT_EQ (source.kind, ModulationSource::Pressure);
    EXPECT_EQ (source.value, 0.5f);
    EXPECT_EQ (source.floor, 0.0f);
    EXPECT_EQ (source.ceil, 0.5f);
    EXPECT_EQ (source.curve, 0.0f);

    // Nine decimals of the stored float: 0.6f is 0.600000024, so that the text reads back to the same knob.
    const auto lines = SavedLines (fresh);
    // The order matters too, since other tests pick lines by index. A pressure driven by the notes
    // is saved in the short form with voicePressure at 1; a constant one gets nine decimals and
    // voicePressure 0.
    EXPECT_EQ (lines, (std::vector<std::string> { "enable : 1.000000000", "track : 0.000000000", "speed : 0.500000000",
                                                  "flutter : 0.600000024", "pressure : 0.50", "voicePressure : 1" }));
    SynthState again (Joined (lines));
    SynthRig reloaded ("Veskotron", again.data);
    EXPECT_EQ (SavedLines (reloaded), lines);
}

// Plays a soft note and a hard one together, with pressures 20 and 120. Under a constant source
// both keys must aim for the same 0.8, while under the default source the harder note must aim
// higher.
TEST (VeskotronModule, AConstantPressureStatePlaysTheCelloAtOneLevel)
{
    SynthState state ("track : 0.5\nvoicePressure : 0\npressure : 0.8\n");
    SynthRig rig ("Veskotron", state.data);
    std::vector<NoteRow> rows;
    for (int32_t b = 0; b < 4; ++b)
    {
        rows.push_back ({ b, 1001, b + 1, 0, 50, 50.0f, 20.0f, 100.0f });
        rows.push_back ({ b, 1002, b + 1, 1, 62, 62.0f, 120.0f, 100.0f });
    }
    rig.Play (rows, 0, 4);
    // The sweep runs over twice the knob's range, so track 0.5 lands exactly on 1, the cello.
    EXPECT_DOUBLE_EQ (rig.GetModule<VeskotronModule>().Engine()->Sweep(), 1.0);
    EXPECT_FLOAT_EQ ((float) KeyOf (rig, 50).target, 0.8f);
    EXPECT_FLOAT_EQ ((float) KeyOf (rig, 62).target, 0.8f);
    const auto lines = SavedLines (rig);
    EXPECT_EQ (lines[4], "pressure : 0.800000012");
    EXPECT_EQ (lines[5], "voicePressure : 0");

    // With the pressure source each key takes its own note's pressure.
    SynthRig following ("Veskotron");
    following.Play (rows, 0, 4);
    EXPECT_LT (KeyOf (following, 50).target, KeyOf (following, 62).target);
    EXPECT_GT (KeyOf (following, 50).target, 0.0);
}

// The key is chosen by rounding the sounding pitch, not by the note's own key number, which is 60
// in every case. 30.5 rounds up to 31 and 89.4 down to 89, the two end keys; 30.4 and 89.6 round
// to 30 and 90 and must leave both the tracker and the output empty. Key 0 in a case means that
// nothing may play.
TEST (VeskotronModule, OnlyPitchesThatRoundIntoTheTapeKeysPlay)
{
    struct Case
    {
        float pitch;
        int32_t key;
    };
    for (const Case c : { Case { 30.4f, 0 }, Case { 89.6f, 0 }, Case { 30.5f, 31 }, Case { 89.4f, 89 } })
    {
        SynthRig rig ("Veskotron");
        rig.Play (SynthRig::HeldNote (1001, 60, c.pitch, 100.0f, 0, 20), 0, 20);
        const auto& tracker = rig.GetModule<VeskotronModule>().Tracker();
        EXPECT_EQ (tracker.entryCount, c.key != 0 ? 1 : 0) << c.pitch;
        const double peak = Peak (rig.Left().data(), (int) rig.Left().size());
        if (c.key == 0)
            EXPECT_EQ (peak, 0.0) << c.pitch;
        else
        {
            EXPECT_EQ (KeyOf (rig, c.key).held, 1) << c.pitch;
            EXPECT_GT (peak, 0.0) << c.pitch;
        }
    }
}

TEST (VeskotronModule, DisablingPassesTheInputAndEnablingStartsTheTapesAgain)
{
    SynthRig rig ("Veskotron");
    rig.SetInputLevel (0.3f);
    const auto note = SynthRig::HeldNote (1001, 60, 60.0f, 100.0f, 0, 200);
    rig.Play (note, 0, 40);
    // The head position is in seconds of tape: 40 blocks are 5120 samples, or about 0.107 s.
    EXPECT_GT (KeyOf (rig, 60).head, 0.1);
    EXPECT_GT (rig.GetModule<VeskotronModule>().TapeMeter(), 0.0f);
    rig.api.SetParameterValue (SynthRig::host, VeskotronModule::enable, 0.0f);
    rig.Play (note, 40, 5);
    // Compares from the very first disabled sample and for exact equality, so neither a fade nor a
    // remainder of the tape sound is allowed.
    for (size_t i = 40 * 128; i < 45 * 128; ++i)
        ASSERT_EQ (rig.Left()[i], 0.3f);
    EXPECT_EQ (KeyOf (rig, 60).head, 0.0) << "cut at once and rewound";
    EXPECT_EQ (rig.GetModule<VeskotronModule>().TapeMeter(), 0.0f);
    rig.api.SetParameterValue (SynthRig::host, VeskotronModule::enable, 1.0f);
    // The note is in its 46th block here and has no new start, so the module has to press the key
    // because it is held, not because it began.
    rig.Play (note, 45, 1);
    EXPECT_EQ (KeyOf (rig, 60).held, 1) << "the still-held note presses its key again";
    // A single block after enabling, the head has moved 128 / 48000, about 2.7 ms. A tape that had
    // kept its old place would stand beyond 0.1 s.
    EXPECT_NEAR (KeyOf (rig, 60).head, 128.0 / 48000.0, 1e-4) << "from the tape's start";
}

TEST (VeskotronModule, WithoutNotesAPlainKnobIsEvaluatedAndANoteDrivenOneKeepsItsValue)
{
    SynthRig rig ("Veskotron");
    auto& module = rig.GetModule<VeskotronModule>();
    auto note = SynthRig::HeldNote (1001, 60, 60.0f, 100.0f, 0, 5);
    for (NoteRow& row : note)
        row.pressure = 127.0f;
    // The notes end here, and the idle blocks that follow have none to take a pressure from.
    rig.Play (note, 0, 5);
    const float pressed = module.CurrentValue (VeskotronModule::pressure);
    EXPECT_GT (pressed, 0.3f);
    rig.api.SetParameterValue (SynthRig::host, VeskotronModule::speed, 0.25f);
    rig.Idle (2);
    // A source that follows the notes has nothing to read without them, so the last value stays
    // instead of falling to zero, while the plain speed knob is still picked up.
    EXPECT_EQ (module.CurrentValue (VeskotronModule::pressure), pressed);
    EXPECT_EQ (module.CurrentValue (VeskotronModule::speed), 0.25f);

    // Swapping the source for a constant ends the holding: one idle block is enough to take over
    // 0.7.
    rig.api.Table (SynthRig::host)[VeskotronModule::pressure] = ScalarSource (0.7f);
    rig.Idle (1);
    EXPECT_FLOAT_EQ (module.CurrentValue (VeskotronModule::pressure), 0.7f);
}

TEST (VeskotronModule, ARateChangeRebuildsTheEngineAndUnsupportedRatesAreSilent)
{
    SynthRig rig ("Veskotron");
    auto& node = rig.GetNode<ModuleHostProcessor>();
    rig.Play (SynthRig::HeldNote (1001, 60, 60.0f, 100.0f, 0, 10), 0, 10);
    const TapeEngine* first = rig.GetModule<VeskotronModule>().Engine();
    node.PrepareModule (48000, 128);
    rig.Idle (1);
    // Keeping the engine still rewinds its tapes, as the head position below shows.
    EXPECT_EQ (rig.GetModule<VeskotronModule>().Engine(), first) << "the same rate only resets";
    EXPECT_EQ (KeyOf (rig, 60).head, 0.0);
    node.PrepareModule (44100, 128);
    rig.Idle (1);
    ASSERT_NE (rig.GetModule<VeskotronModule>().Engine(), nullptr);
    // The rate is checked rather than the pointer, because a new engine may be given the old one's
    // address.
    EXPECT_EQ (rig.GetModule<VeskotronModule>().Engine()->SampleRate(), 44100.0);

    // One rate too low and one too high. There is no engine then, and unlike a disabled module the
    // output is silence and not the 0.3 input.
    for (const int rate : { 16000, 200000 })
    {
        SynthRig unsupported ("Veskotron", {}, rate);
        unsupported.SetInputLevel (0.3f);
        unsupported.Play (SynthRig::HeldNote (1001, 69, 69.0f, 100.0f, 0, 3), 0, 3);
        EXPECT_EQ (unsupported.GetModule<VeskotronModule>().Engine(), nullptr);
        EXPECT_EQ (Peak (unsupported.Left().data(), (int) unsupported.Left().size()), 0.0) << rate;
    }
}

TEST (VeskotronModule, TheExamplePatchPlaysTheCelloBehindTheTracker)
{
    const juce::String text = juce::File (QUORVANE_EXAMPLE_PATCH).loadFileAsString();
    const std::string bytes = text.toStdString();
    TextTreePool pool;
    TextTreeParser parser (bytes.data(), (int32_t) bytes.size(), &pool);
    const TextTreeNode* patch = parser.ParseNode (nullptr);
    ASSERT_NE (patch, nullptr);
    ASSERT_NE (patch->FindChild ("host 1"), nullptr);
    const TextTreeNode* slot = patch->FindChild ("host 6");
    ASSERT_NE (slot, nullptr);
    EXPECT_EQ (slot->typeName, "Veskotron");
    LoadData data;
    // The slot points into the parsed tree, so the pool and the text stay in scope until the rig
    // has loaded from it.
    data.state = slot;
    SynthRig rig ("Veskotron", data);
    rig.Play (SynthRig::HeldNote (1001, 57, 57.0f, 100.0f, 0, 4), 0, 4);
    // A sweep of 1 is the cello, and it can only come from the patch, as a fresh module starts at
    // track 0.
    EXPECT_DOUBLE_EQ (rig.GetModule<VeskotronModule>().Engine()->Sweep(), 1.0);
}
