/*
 * Plays rows of notes through the organ in its rack and checks the sound, the state of its two
 * engines and the saved text. Rows and Play calls count in blocks of 128 samples, and output
 * gathers across calls, so each Play starts at the block where the last one stopped. A parameter
 * set between two calls takes effect from the next block.
 */
#include "modules/synths/keyboards/OrganModule.h"

#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
    using namespace AudioMeasurement;

    // Drawbars at their defaults (16′, 5⅓′, 8′), percussion and scanner off, rotary DIRECT.
    const std::string plainOrgan = "percussion : 0\nscanner : 0\nrotary : 0\n";

    // At 48000 Hz there are 375 blocks in a second.
    int32_t Blocks (double seconds)
    {
        return (int32_t) std::lround (seconds * 48000 / SynthRig::blockSize);
    }

    // Note 69 held from block 0 to last, pressed firmly.
    std::vector<NoteRow> A440 (int32_t last)
    {
        auto rows = SynthRig::HeldNote (1001, 69, 69.0f, 100.0f, 0, last);
        // Pressure sets the level of a key by default, so it is fixed in each row to keep the
        // level steady.
        for (NoteRow& row : rows)
            row.pressure = 100.0f;
        return rows;
    }
}

TEST (OrganModule, KnownAnswerThroughTheRack)
{
    SynthState state (plainOrgan);
    SynthRig rig ("Organ", state.data);
    EXPECT_EQ (rig.Processor().GetCapabilities().ToWord(), 0x10000u);
    const auto note = A440 (Blocks (1.0));
    rig.Play (note, 0, Blocks (1.0));
    EXPECT_EQ (rig.Left(), rig.Right()) << "DIRECT is mono";
    // Skips the first 0.2 seconds, where the note starts. 0.7 seconds is 33600 samples, just
    // enough for the 32768 that are measured.
    const auto steady = rig.Segment (0.2, 0.7);
    // The 16′, 8′ and 5⅓′ drawbars over A 440. The last is a tempered 659.1 Hz, and the tolerance
    // of 0.3 rules out a pure fifth at 660.
    for (const double hz : { 220.0, 440.0, 659.1 })
        EXPECT_NEAR (PeakFrequency (steady.data(), 32768, 48000, hz * 0.9, hz * 1.1), hz, 0.3);
    EXPECT_GT (GoertzelAmplitude (steady.data(), 32768, 440.0, 48000), 0.01);
    // None of the three drawbars sounds 330 Hz, so energy there would be a wrong pitch or a stray
    // component.
    EXPECT_LT (GoertzelAmplitude (steady.data(), 32768, 330.0, 48000), 1e-3);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (OrganModule, AModelChangeCrossFadesOverNineMillisecondsAndTheFadedEngineStartsAgainFromSilence)
{
    SynthState state (plainOrgan);
    SynthRig rig ("Organ", state.data);
    auto& organ = rig.GetModule<OrganModule>();
    const auto note = A440 (400);
    rig.Play (note, 0, 40);
    rig.api.SetParameterValue (SynthRig::host, OrganModule::model, 1.0f);
    // 9 ms is 432 samples: three blocks are not enough, four are.
    rig.Play (note, 40, 3);
    // Three blocks are 384 of 432 samples, a fade of about 0.89. The outgoing engine still has its
    // voice, because it must sound until the fade ends.
    EXPECT_GT (organ.CrossFade(), 0.8f);
    EXPECT_LT (organ.CrossFade(), 1.0f);
    EXPECT_GT (organ.Tonewheel()->Tracker().entryCount, 0);
    rig.Play (note, 43, 1);
    EXPECT_EQ (organ.CrossFade(), 1.0f);
    EXPECT_EQ (organ.Tonewheel()->Tracker().entryCount, 0) << "the faded engine was reset";
    // The last sample before the model change and the first after it.
    const float before = rig.Left()[(size_t) 40 * 128 - 1];
    const float after = rig.Left()[(size_t) 40 * 128];
    EXPECT_LT (std::abs (after - before), 0.05f) << "no jump where the fade begins";

    rig.Play (note, 44, 20);
    rig.api.SetParameterValue (SynthRig::host, OrganModule::model, 0.0f);
    rig.Play (note, 64, 1);
    const TonewheelEngine& wheels = *organ.Tonewheel();
    // Index 45 is note 69. The key's event is stamped with the start of the block just played and
    // the counter has since moved on by 128, so a note held since block 0 counts as a new press
    // for this engine.
    EXPECT_EQ (wheels.Tracker().keys[45].eventTime + 128u, wheels.sampleCounter) << "its key is pressed anew";
    EXPECT_LT (organ.CrossFade(), 1.0f);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (OrganModule, DisabledPassesTheGuitarAndResumesWithoutAFade)
{
    SynthState state (plainOrgan + "model : 1\n");
    SynthRig rig ("Organ", state.data);
    auto& organ = rig.GetModule<OrganModule>();
    rig.SetInputLevel (0.3f);
    const auto note = A440 (100);
    rig.Play (note, 0, 10);
    rig.api.SetParameterValue (SynthRig::host, OrganModule::enable, 0.0f);
    rig.Play (note, 10, 5);
    // Blocks 10 to 14 must equal the input exactly, with no fade or gain at their edges.
    for (size_t i = 10 * 128; i < 15 * 128; ++i)
        ASSERT_EQ (rig.Left()[i], 0.3f);
    rig.api.SetParameterValue (SynthRig::host, OrganModule::enable, 1.0f);
    rig.Play (note, 15, 1);
    EXPECT_EQ (organ.CrossFade(), 1.0f) << "the model it had, at once";
    // The note was held throughout, so its key must be down again after a single block.
    EXPECT_EQ (organ.Combo()->Tracker().keys[45].held, 1);
}

TEST (OrganModule, EachKeyFollowsItsOwnStringsPressureAndAPedalSetsTheWholeManual)
{
    // Two strings, one pressed harder: each key takes its own level; a plain value on the knob (as a pedal would
    // give) scales the manual while the keys keep their pressures.
    for (const bool pedal : { false, true })
    {
        SynthState state (plainOrgan + (pedal ? "expressionPressure : 0\nexpression : 0.5\n" : ""));
        SynthRig rig ("Organ", state.data);
        std::vector<NoteRow> rows;
        for (int32_t b = 0; b < 10; ++b)
        {
            // Two notes on separate strings, with pressures 20 and 110; the third field is the
            // age, which grows by one per block.
            rows.push_back ({ b, 1001, b + 1, 0, 60, 60.0f, 20.0f, 100.0f });
            rows.push_back ({ b, 1002, b + 1, 1, 67, 67.0f, 110.0f, 100.0f });
        }
        rig.Play (rows, 0, 10);
        const auto& keys = rig.GetModule<OrganModule>().Tonewheel()->Tracker().keys;
        // The order of the levels must hold in both cases: the pedal scales the keys but does not
        // level them out.
        EXPECT_LT (keys[60 - 24].level, keys[67 - 24].level) << "pedal " << pedal;
        EXPECT_GT (keys[60 - 24].level, 0.0f);
        EXPECT_FLOAT_EQ (rig.GetModule<OrganModule>().CachedValue (OrganModule::expression), pedal ? 0.5f : keys[67 - 24].level)
            << "the leading voice's value, or the pedal's";
    }
}

TEST (OrganModule, AnUnsupportedRateGivesSilence)
{
    for (const int rate : { 16000, 200000 })
    {
        SynthRig rig ("Organ", {}, rate);
        // A live input tells silence apart from a pass-through, which would give a peak of 0.3.
        rig.SetInputLevel (0.3f);
        rig.Play (SynthRig::HeldNote (1001, 69, 69.0f, 100.0f, 0, 3), 0, 3);
        EXPECT_FALSE (rig.GetModule<OrganModule>().HasEngines());
        EXPECT_EQ (Peak (rig.Left().data(), (int) rig.Left().size()), 0.0) << rate;
    }
}

TEST (OrganModule, StateTextKeepsParameterOrderAndIntegerTabs)
{
    SynthRig fresh ("Organ");
    const std::string saved = fresh.Saved();
    // Each search starts where the last key was found, so a key saved out of order isn't found at
    // all.
    size_t at = 0;
    for (int32_t i = 0; i < OrganModule::knobCount; ++i)
    {
        const size_t next = saved.find (std::string (OrganModule::Key (i)) + " : ", at);
        ASSERT_NE (next, std::string::npos) << OrganModule::Key (i);
        at = next;
    }
    // Tabs and switches are written as whole numbers, not as the fractions the parameters hold.
    for (const char* line : { "toneTabs : 100\n", "boosterTabs : 6\n", "expressionPressure : 1\n", "swellPressure : 1\n",
                              "kneeBrightness : 1\n" })
        EXPECT_NE (saved.find (line), std::string::npos) << line;
    EXPECT_LT (saved.find ("comboVibrato"), saved.find ("expressionPressure"));

    // 99 exceeds the four booster tabs, whose bits reach 15, while 300 fits in the nine tone tabs.
    SynthState tabs ("toneTabs : 300\nboosterTabs : 99\ndrawbar4 : 0.5\n");
    SynthRig loaded ("Organ", tabs.data);
    const std::string again = loaded.Saved();
    EXPECT_NE (again.find ("toneTabs : 300\n"), std::string::npos);
    EXPECT_NE (again.find ("boosterTabs : 15\n"), std::string::npos) << "clamped";
    // 300 = bits 2, 3, 5 and 8: FLUTE 8′, OBOE 8′, STRINGS 8′ and 2⅔′.
    EXPECT_EQ (std::lroundf (511.0f * loaded.api.GetParameterValue (SynthRig::host, OrganModule::toneTabs, false)), 300);

    // Cuts out the lines between the outer braces, since SynthState takes the parameter lines
    // without the node around them.
    SynthState round (again.substr (again.find ('{') + 1, again.rfind ('}') - again.find ('{') - 1));
    SynthRig reloaded ("Organ", round.data);
    EXPECT_EQ (reloaded.Saved(), again) << "save, load, save";

    SynthState combo ("model : 1\n");
    SynthRig comboRig ("Organ", combo.data);
    // Loaded over a rig that is already on the combo model: a missing line must bring back the
    // default and not keep the current value.
    SynthState noModel ("drawbar8 : 0.25\n");
    ASSERT_TRUE (comboRig.Processor().LoadState (noModel.data));
    EXPECT_EQ (comboRig.api.GetParameterValue (SynthRig::host, OrganModule::model, false), 0.0f)
        << "a patch without a model loads the tonewheel organ";
}
