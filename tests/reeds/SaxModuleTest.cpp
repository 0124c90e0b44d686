/*
 * Plays the saxophone module through SynthRig: a test builds a rig from a name and a saved state,
 * sets knobs, plays rows of note data block by block, then reads the output, the panel word, the
 * saved text or the voices themselves. The rig keeps its state between Play calls, so a knob can
 * change in the middle of a held note. The cases run from knob mappings and tuning through bypass,
 * voice choice and limiting to the conversion of saved states.
 */
#include "instruments/reeds/SaxModule.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/reeds/WindNoteRows.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
    constexpr int rate = 48000;

    // Rounds up, so a run lasts at least the time asked for when that is no whole number of
    // blocks.
    int32_t Blocks (double seconds) { return (int32_t) std::ceil (seconds * rate / SynthRig::blockSize); }
    void SetKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }
    SaxModule& Sax (SynthRig& rig) { return rig.GetModule<SaxModule>(); }

    int32_t HeldVoices (SynthRig& rig)
    {
        int32_t held = 0;
        for (const auto& slot : Sax (rig).Section().slots)
            held += slot.voice.held ? 1 : 0;
        return held;
    }
}

TEST (SaxModule, TheFactoryBuildsItByBothNamesWithItsKnobs)
{
    for (const char* name : { "Sax", "Tenor Sax" })
    {
        SynthRig rig (name, {}, rate);
        auto& sax = Sax (rig);
        EXPECT_EQ (sax.panelState.load(), 0xffff0000u);
        EXPECT_EQ (sax.CurrentInstrument(), 2) << name;
        EXPECT_STREQ (sax.InstrumentName (0), "Baritone");
        EXPECT_STREQ (sax.InstrumentName (3), "Soprano");
        EXPECT_EQ (rig.api.own[1].kind, ModulationSource::Pressure);
    }
    EXPECT_STREQ (SaxModule::HelpText (5), "Use the first milliseconds of the guitar pick to excite the reed. Halvek Amp can supply the pick before pitch tracking. Zero gives a tongue-only attack.");
    // With 0 steps the expected position follows three times the value, rounded: 0.5 gives 1.5 and
    // so 2, 0.84 gives 2.52 and so 3. Values below 0 and NAN land on 0. The step counts 2, 3 and 4
    // keep an order of their own, where the top of the knob is position 0.
    const struct { float value; int32_t steps; int32_t position; } mappings[] = {
        { 0.2f, 0, 1 }, { 0.5f, 0, 2 }, { 0.84f, 0, 3 }, { 0.0f, 0, 0 }, { -1.0f, 0, 0 }, { NAN, 0, 0 },
        { 0.4f, 2, 1 }, { 0.5f, 2, 0 }, { 0.2f, 3, 1 }, { 0.5f, 3, 2 }, { 0.9f, 3, 0 },
        { 0.0f, 4, 1 }, { 0.4f, 4, 3 }, { 0.6f, 4, 2 }, { 1.0f, 4, 0 } };
    for (const auto& m : mappings)
        EXPECT_EQ (SaxModule::InstrumentPosition (m.value, m.steps), m.position) << m.value << " " << m.steps;
    // The knee starts at 0.84: an input of 1.5 is 0.66 over it, and 0.66 / (0.66 + 0.15) of the
    // remaining 0.15 is added, about 0.962 in all. Below the knee a sample must come back
    // unchanged, hence the exact comparison for 0.8.
    EXPECT_FLOAT_EQ (SaxModule::Limit (1.5f), 0.84f + 0.15f * 0.66f / 0.81f);
    EXPECT_FLOAT_EQ (SaxModule::Limit (-1.5f), -(0.84f + 0.15f * 0.66f / 0.81f));
    EXPECT_EQ (SaxModule::Limit (0.8f), 0.8f);
}

TEST (SaxModule, TheAltoPlaysInTuneWithoutAllocatingAndPublishesItsPanel)
{
    SynthRig rig ("Sax", {}, rate);
    rig.Play (WindHeld (11, 61.0f, 0, Blocks (1.0)), 0, Blocks (1.0));
    EXPECT_EQ (rig.Allocations(), 0);
    const auto segment = rig.Segment (0.5, 0.45);
    const double f = AudioMeasurement::ToneFrequency (segment.data(), (int) segment.size(), 277.18, rate);
    // The error in cents against equal temperament: pitch 61 is 277.18 Hz, so 15 cents allow about
    // 2.4 Hz either way.
    EXPECT_NEAR (1200.0 * std::log2 (f / (440.0 * std::exp2 ((61.0 - 69.0) / 12.0))), 0.0, 15.0);
    const auto& lead = Sax (rig).Section().slots[(size_t) Sax (rig).Section().leadVoice].voice;
    EXPECT_EQ (lead.instrument, reeds::SaxInstrument::alto);
    const auto word = reed::ReedPanel::PanelWord::Unpack (Sax (rig).panelState.load());
    EXPECT_TRUE (word.notesSounding);
    EXPECT_EQ (word.shownInstrument, 2);
    EXPECT_EQ (word.selectedInstrument, 2);
    EXPECT_EQ (word.pressureLevel, std::lround (255.0 * std::clamp (lead.s.breathLevel, 0.0, 1.0)));
    EXPECT_GT (word.brightnessLevel, 0);
    EXPECT_EQ (word.keyState, 0u);

    // Above the alto's octave-key break the key lifts fully.
    SynthRig high ("Sax", {}, rate);
    high.Play (WindHeld (12, 70.0f, 0, Blocks (0.3)), 0, Blocks (0.3));
    const auto& highLead = Sax (high).Section().slots[(size_t) Sax (high).Section().leadVoice].voice;
    const auto highWord = reed::ReedPanel::PanelWord::Unpack (Sax (high).panelState.load());
    EXPECT_EQ (highWord.keyState, (uint32_t) std::lround (255.0 * highLead.octaveKey));
    EXPECT_EQ (highWord.keyState, 255u);
}

TEST (SaxModule, EnableOffPassesTheInputAndResetsTheVoicesOnce)
{
    SynthRig rig ("Sax", {}, rate);
    rig.SetInputLevel (0.25f);
    rig.Play (WindHeld (4, 60.0f, 0, Blocks (0.3)), 0, Blocks (0.3));
    ASSERT_TRUE (Sax (rig).Running());
    SetKnob (rig, SaxModule::enable, 0.0f);
    // Marks the end of what was rendered with the module on, so the loop below checks only samples
    // that follow the knob change.
    const size_t from = rig.Left().size();
    rig.Play (WindHeld (4, 60.0f, Blocks (0.3) + 1, Blocks (0.4)), Blocks (0.3) + 1, Blocks (0.1));
    for (size_t i = from; i < rig.Left().size(); ++i)
        ASSERT_EQ (rig.Left()[i], 0.25f) << i;
    EXPECT_FALSE (Sax (rig).Running());
    for (const auto& slot : Sax (rig).Section().slots)
    {
        EXPECT_FALSE (slot.voice.sounding);
        // The rate's constants stayed: the voices were not prepared again.
        EXPECT_EQ (slot.voice.fs, (double) rate);
    }
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (SaxModule, PolyKeepsTheEightNewestNotesAndMonoTheNewest)
{
    SynthRig rig ("Sax", {}, rate);
    std::vector<NoteRow> rows;
    // Note n enters at block n with age 1, so from block 8 on all nine sound together. Strings
    // repeat after six notes, which puts notes 6 to 8 on the strings of notes 0 to 2. Eight slots
    // cannot hold nine notes, and the oldest, id 100, has to go.
    for (int32_t n = 0; n < 9; ++n)
        for (int32_t b = n; b < 20; ++b)
            rows.push_back (WindRow (b, 100 + n, b - n + 1, n % 6, 50.0f + 2.0f * (float) n));
    rig.Play (rows, 0, 20);
    EXPECT_EQ (HeldVoices (rig), 8);
    for (const auto& slot : Sax (rig).Section().slots)
        EXPECT_NE (slot.noteId, 100u);

    SynthRig mono ("Sax", {}, rate);
    // Just under the middle of the knob still means one voice.
    SetKnob (mono, SaxModule::polyphony, 0.49f);
    mono.Play (rows, 0, 20);
    EXPECT_EQ (HeldVoices (mono), 1);
    const auto& section = Sax (mono).Section();
    EXPECT_EQ (section.slots[(size_t) section.leadVoice].noteId, 108u);
}

TEST (SaxModule, TheCrescendoKnobReachesHalfASecond)
{
    SynthRig rig ("Sax", {}, rate);
    SetKnob (rig, SaxModule::crescendo, 1.0f);
    rig.Play (WindHeld (4, 60.0f, 0, 3), 0, 3);
    const auto& v = Sax (rig).Section().slots[0].voice;
    // The full knob stores 1/√6, about 0.408. The swell lasts three times its square, 3 / 6 = 0.5
    // s, which is a step of 1/24000 per sample at 48 kHz.
    EXPECT_DOUBLE_EQ (v.crescendo, 1.0 / std::sqrt (6.0));
    EXPECT_NEAR (1.0 / (v.swellStep * rate), 0.5, 1e-9);
}

TEST (SaxModule, OnlySeveralVoicesAreLimited)
{
    SynthRig rig ("Sax", {}, rate);
    rig.Play (WindHeld (4, 60.0f, 0, 40), 0, 40);
    // One voice: the output is the lead voice's own, which its limiter keeps within 0.98.
    for (const float x : rig.Left())
        ASSERT_LE (std::abs (x), 0.98f);

    SynthRig chord ("Sax", {}, rate);
    std::vector<NoteRow> rows;
    for (int32_t n = 0; n < 6; ++n)
    {
        const auto held = WindHeld (20 + n, 55.0f + 4.0f * (float) n, 0, 80, n);
        rows.insert (rows.end(), held.begin(), held.end());
    }
    chord.Play (rows, 0, 80);
    // Six voices may sum above 1; the knee keeps them below 0.99.
    for (const float x : chord.Left())
        ASSERT_LT (std::abs (x), 0.99f);
}

TEST (SaxModule, ItsSettingsSaveAndOlderStatesConvert)
{
    SynthRig rig ("Sax", {}, rate);
    // 0.6 is nearest position 2 of 0 to 3, and the save writes that position's own value, 2/3 as
    // 0.67, rather than the 0.6 that was set.
    SetKnob (rig, SaxModule::instrument, 0.6f);
    const auto saved = rig.Saved();
    for (const char* line : { "instrument : 0.67", "polyphony : 1", "instrumentSteps : 4", "instrumentAscending : 1",
                              "breathPressure : 1" })
        EXPECT_TRUE (Contains (saved, line)) << line << "\n" << saved;
    EXPECT_LT (saved.find ("instrument : 0.67"), saved.find ("instrumentSteps : 4"));
    EXPECT_LT (saved.find ("instrumentSteps : 4"), saved.find ("instrumentAscending : 1"));

    // The same 0.40 loads as position 3 under the old four-step order but as 1 once
    // instrumentAscending is present, or when no step count was saved. A state without the
    // instrument line keeps the default, 2. Text that is no number gives 0 for the knob, while an
    // unreadable step count leaves 0.67 at position 2.
    const struct { const char* lines; int32_t position; } cases[] = {
        { "instrument : 0.90\ninstrumentSteps : 3\n", 0 },
        { "instrument : 0.40\ninstrumentSteps : 4\n", 3 },
        { "instrument : 0.40\n", 1 },
        { "instrument : 0.40\ninstrumentSteps : 4\ninstrumentAscending : 1\n", 1 },
        { "polyphony : 0\n", 2 },
        { "instrument : banana\ninstrumentSteps : 4\ninstrumentAscending : 1\n", 0 },
        { "instrument : 0.67\ninstrumentSteps : pear\ninstrumentAscending : 1\n", 2 },
    };
    for (const auto& c : cases)
    {
        SynthState state (c.lines);
        SynthRig loaded ("Sax", state.data, rate);
        EXPECT_EQ (Sax (loaded).CurrentInstrument(), c.position) << c.lines;
        // With no cable on the knob there is no source whose old mapping must be remembered, which
        // -1 stands for.
        for (const int64_t identity : Sax (loaded).LegacyInstrumentSources())
            EXPECT_EQ (identity, -1);
    }
    // A cable saved with the older two-step knob keeps that mapping while it stays cabled.
    SynthState cabled ("instrument : Cable\n{\nhost : 5\nparameter : 3\n}\ninstrumentSteps : 2\n");
    SynthRig two ("Sax", cabled.data, rate);
    // The identity packs the host into the low 32 bits and the parameter above them. The cast to
    // 64 bits has to come before the shift, or the parameter would be lost.
    EXPECT_EQ (Sax (two).LegacyInstrumentSources()[0], (int64_t) 5 | (int64_t) 3 << 32);
    EXPECT_TRUE (Contains (two.Saved(), "instrumentSteps : 2")) << two.Saved();
    EXPECT_FALSE (Contains (two.Saved(), "instrumentAscending"));
    // 0.7 tells the two mappings apart: two steps give position 0, the present order would give 2.
    for (const auto& [value, position] : { std::pair { 0.2f, 1 }, { 0.7f, 0 } })
    {
        Sax (two).PublishKnob (SaxModule::instrument, value);
        EXPECT_EQ (Sax (two).CurrentInstrument(), position) << value;
    }

    SynthState baritone ("instrument : 0.90\ninstrumentSteps : 3\n");
    SynthRig loaded ("Sax", baritone.data, rate);
    // An uncabled old value is rewritten on the new scale: 0.90 of three steps meant position 0,
    // so the save holds 0.00.
    EXPECT_TRUE (Contains (loaded.Saved(), "instrument : 0.00")) << loaded.Saved();
    SynthState mono ("polyphony : 0\n");
    SynthRig monoRig ("Sax", mono.data, rate);
    EXPECT_TRUE (Contains (monoRig.Saved(), "polyphony : 0"));
}
