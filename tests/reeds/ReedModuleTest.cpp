/*
 * Runs the Reed module inside a synth rig and checks what can be seen of it from outside the
 * voice: which notes get a voice, the panel word, the saved text and the limiter for several
 * voices. Several tests script note rows by block, hand them to the rig with Play, Idle or Run,
 * and then read the module's section, whose eight slots pair a note id with a voice. State stays
 * in the rig between calls, so later blocks and knob changes build on earlier ones. The last test
 * leaves the rig out and drives a section directly.
 */
#include "instruments/reeds/ReedModule.h"
#include "tests/reeds/WindNoteRows.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
    constexpr int rate = 48000;

    void SetKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }
    ReedModule& Reed (SynthRig& rig) { return rig.GetModule<ReedModule>(); }

    // Counts open gates. A released voice stays active while it rings out, so this is the number
    // of held notes, not of sounding voices.
    int32_t HeldVoices (SynthRig& rig)
    {
        int32_t held = 0;
        for (const auto& slot : Reed (rig).Section().slots)
            held += slot.voice.gate ? 1 : 0;
        return held;
    }

    // Each call unpacks a new snapshot, so a word kept from before a block goes stale.
    reed::ReedPanel::PanelWord Word (SynthRig& rig)
    {
        return reed::ReedPanel::PanelWord::Unpack (Reed (rig).panelState.load());
    }
}

TEST (ReedModule, TheFactoryBuildsItWithItsSixInstrumentsAndKnobs)
{
    SynthRig rig ("Reed", {}, rate);
    auto& reedModule = Reed (rig);
    EXPECT_EQ (reedModule.panelState.load(), 0xffff0000u);
    EXPECT_EQ (reedModule.CurrentInstrument(), 1);
    // The module's rows start with the bassoon at 0 and the English horn at 1, while a voice's
    // kind has these two the other way round. A row can't serve as a kind unconverted.
    const char* const names[] = { "Bassoon", "English horn", "Oboe", "Clarinet in Bb", "Bass clarinet", "Clarinet in Eb" };
    for (int32_t r = 0; r < 6; ++r)
        EXPECT_STREQ (reedModule.InstrumentName (r), names[r]);
    EXPECT_EQ (rig.api.own[1].kind, ModulationSource::Pressure);
    EXPECT_FLOAT_EQ (ReedModule::DefaultValue (6), 0.32f);
    EXPECT_FLOAT_EQ (ReedModule::DefaultValue (3), 0.6f);
    EXPECT_STREQ (ReedModule::HelpText (8), "Mono follows the newest note. Poly plays up to eight notes with independent breath, bend, instrument and release.");
    EXPECT_FALSE (reedModule.InstrumentIsSwitch());
    for (const auto& slot : reedModule.Section().slots)
        EXPECT_EQ (slot.voice.keyLevel, -1.0);
}

TEST (ReedModule, TheNoteGateAndTheNoteList)
{
    // The gate accepts pitches that round to 22 up to 91: 21.4 rounds to 21 and is refused, 21.5
    // rounds to 22 and starts, 91.5 rounds to 92 and is refused. Each pitch gets its own rig so
    // that no held voice carries over.
    for (const auto& [pitch, starts] : { std::pair { 21.4f, false }, { 21.5f, true }, { 91.4f, true }, { 91.5f, false } })
    {
        SynthRig rig ("Reed", {}, rate);
        rig.Play (WindHeld (3, pitch, 0, 3), 0, 4);
        EXPECT_EQ (HeldVoices (rig), starts ? 1 : 0) << pitch;
    }
    // A note started in range keeps its voice when it bends below the gate.
    SynthRig bend ("Reed", {}, rate);
    // The third argument of the added rows counts on from the note's first block, so block 4
    // carries 5 and the note goes on instead of starting again.
    auto rows = WindHeld (3, 30.0f, 0, 3);
    for (int32_t b = 4; b < 8; ++b)
        rows.push_back (WindRow (b, 3, b + 1, 0, 20.0f));
    bend.Play (rows, 0, 8);
    EXPECT_EQ (HeldVoices (bend), 1);

    // Poly drops the oldest of nine; mono keeps the youngest on the lead slot.
    std::vector<NoteRow> nine;
    // Note 100 + n starts in block n and lasts through block 11. In block 8 all nine are held for
    // the first time, so note 108 needs a slot and note 100, the oldest, has to give one up.
    for (int32_t n = 0; n < 9; ++n)
        for (int32_t b = n; b < 12; ++b)
            nine.push_back (WindRow (b, 100 + n, b - n + 1, n % 6, 50.0f + (float) n));
    SynthRig poly ("Reed", {}, rate);
    poly.Play (nine, 0, 12);
    EXPECT_EQ (HeldVoices (poly), 8);
    for (const auto& slot : Reed (poly).Section().slots)
        EXPECT_NE (slot.noteId, 100u);
    SynthRig mono ("Reed", {}, rate);
    SetKnob (mono, ReedModule::polyphony, 0.0f);
    mono.Play (nine, 0, 12);
    EXPECT_EQ (HeldVoices (mono), 1);
    // The lead's slot is looked up through leadVoice, since the held note need not sit in slot 0.
    const auto& section = Reed (mono).Section();
    EXPECT_EQ (section.slots[(size_t) section.leadVoice].noteId, 108u);
    EXPECT_EQ (mono.Allocations(), 0);
}

TEST (ReedModule, LegatoNotesArePlacedFirst)
{
    SynthRig rig ("Reed", {}, rate);
    // Two notes on strings 1 and 2 sound; then a plain note and a legato note on string 2 arrive in one block.
    std::vector<NoteRow> rows;
    for (int32_t b = 0; b < 6; ++b)
    {
        rows.push_back (WindRow (b, 1, b + 1, 1, 60.0f));
        rows.push_back (WindRow (b, 2, b + 1, 2, 64.0f));
    }
    rig.Play (rows, 0, 6);
    const auto& section = Reed (rig).Section();
    // The slot that note 2 landed in is searched for, so the test doesn't depend on the order in
    // which slots are handed out.
    int32_t second = -1;
    for (int32_t k = 0; k < 8; ++k)
        if (section.slots[k].noteId == 2)
            second = k;
    ASSERT_GE (second, 0);
    // The frame carries the legato flag through the script's strike: build the block by hand.
    const std::vector<NoteRow> block { WindRow (6, 1, 7, 1, 60.0f), WindRow (6, 3, 1, 2, 66.0f), WindRow (6, 4, 1, 2, 65.0f) };
    // Note 2 is gone from this block, which frees its string. Note 3 comes before note 4 in the
    // rows, so placing notes in row order could give it the slot; the flag on voices[2], which is
    // note 4, must win over that order.
    SkelmorFrame frame = ScriptedFrame (block, 6);
    frame.voices[2].legato = true;
    rig.Run (frame);
    EXPECT_EQ (section.slots[(size_t) second].noteId, 4u);
}

TEST (ReedModule, EnableOffPassesTheInputAndResetsTheVoicesOnce)
{
    SynthRig rig ("Reed", {}, rate);
    rig.SetInputLevel (0.25f);
    rig.Play (WindHeld (4, 60.0f, 0, 10), 0, 10);
    ASSERT_TRUE (Reed (rig).Running());
    const auto word = Reed (rig).panelState.load();
    // 0.49 is just under the half at which the knob would count as on.
    SetKnob (rig, ReedModule::enable, 0.49f);
    // Left() keeps growing over the whole run, so this marks where the disabled blocks begin.
    const size_t from = rig.Left().size();
    rig.Play (WindHeld (4, 60.0f, 11, 14), 11, 4);
    // The match is exact from the first disabled sample: no tail of the reed and no fade may be
    // mixed into the input.
    for (size_t i = from; i < rig.Left().size(); ++i)
        ASSERT_EQ (rig.Left()[i], 0.25f) << i;
    EXPECT_FALSE (Reed (rig).Running());
    // Disabled blocks leave the panel word as the last enabled block wrote it.
    EXPECT_EQ (Reed (rig).panelState.load(), word);
    for (const auto& slot : Reed (rig).Section().slots)
        EXPECT_FALSE (slot.voice.active);
}

TEST (ReedModule, ThePanelShowsTheKnobsRowWithoutNotesAndTheKeyLevel)
{
    SynthRig rig ("Reed", {}, rate);
    rig.Play (WindHeld (4, 60.0f, 0, 3), 0, 4);
    auto word = Word (rig);
    EXPECT_TRUE (word.notesSounding);
    EXPECT_EQ (word.selectedInstrument, 1);
    EXPECT_EQ (word.shownInstrument, 1);
    // Below the English horn's upper register the key rests.
    EXPECT_EQ (word.keyState, 0u);

    rig.Idle (2);
    EXPECT_EQ (Word (rig).shownInstrument, 1);
    EXPECT_FALSE (Word (rig).notesSounding);
    // Six instruments lie at steps of one fifth, so 0.8 * 5 = 4 picks the bass clarinet. With no
    // note sounding, the shown row follows the knob.
    SetKnob (rig, ReedModule::instrument, 0.8f);
    rig.Idle (1);
    word = Word (rig);
    EXPECT_EQ (word.selectedInstrument, 4);
    EXPECT_EQ (word.shownInstrument, 4);
    EXPECT_EQ (word.keyState, 0u);
}

TEST (ReedModule, ItsSettingsSaveAndOlderStatesConvert)
{
    SynthRig rig ("Reed", {}, rate);
    // 0.5 * 5 = 2.5 rounds to row 3, and the save writes that row's own position, 3 / 5 = 0.60,
    // not the raw knob value.
    SetKnob (rig, ReedModule::instrument, 0.5f);
    const auto saved = rig.Saved();
    for (const char* line : { "instrument : 0.60", "polyphony : 1", "instrumentSteps : 6", "breathPressure : 1", "vibrato : 0.32" })
        EXPECT_TRUE (Contains (saved, line)) << line << "\n" << saved;

    // The row is the value times the steps less one, rounded. Without a step count two steps are
    // taken, so 0.80 gives 1 and 0.30 gives 0; with three, 0.50 * 2 = 1. A count of 99 acts as six
    // (0.60 * 5 = 3) and -4 as two (1.00 * 1 = 1). With no instrument line the default row 1
    // stays, and an unreadable value counts as 0.
    const struct { const char* lines; int32_t row; } cases[] = {
        { "instrument : 0.80\n", 1 },
        { "instrument : 0.30\n", 0 },
        { "instrument : 0.50\ninstrumentSteps : 3\n", 1 },
        { "instrument : 0.60\ninstrumentSteps : 6\n", 3 },
        { "instrument : 0.60\ninstrumentSteps : 99\n", 3 },
        { "instrument : 1.00\ninstrumentSteps : -4\n", 1 },
        { "polyphony : 0\n", 1 },
        { "instrument : banana\ninstrumentSteps : 6\n", 0 },
    };
    for (const auto& c : cases)
    {
        SynthState state (c.lines);
        SynthRig loaded ("Reed", state.data, rate);
        EXPECT_EQ (Reed (loaded).CurrentInstrument(), c.row) << c.lines;
    }

    // A cable remembered for two steps makes the knob a switch between the bassoon and the English horn.
    SynthState cabled ("instrument : Cable\n{\nhost : 5\nparameter : 3\n}\ninstrumentSteps : 2\n");
    SynthRig two ("Reed", cabled.data, rate);
    auto& module = Reed (two);
    EXPECT_EQ (module.RememberedSources()[0], (std::pair<int32_t, int32_t> { 5, 3 }));
    ASSERT_EQ (two.api.own[ReedModule::instrument].kind, ModulationSource::Cable);
    EXPECT_TRUE (module.InstrumentIsSwitch());
    EXPECT_TRUE (Contains (two.Saved(), "instrumentSteps : 2")) << two.Saved();
    // PublishKnob stands in for the cable's signal. The switch turns over at exactly 0.5.
    for (const auto& [value, row] : { std::pair { 0.0f, 0 }, { 0.49f, 0 }, { 0.5f, 1 }, { 1.0f, 1 } })
    {
        module.PublishKnob (ReedModule::instrument, value);
        EXPECT_EQ (module.CurrentInstrument(), row) << value;
    }

    // A cable that matches no remembered pair saves 6.
    SynthState unmatched ("instrument : Cable\n{\nhost : 5\nparameter : 3\n}\ninstrumentSteps : 6\n");
    SynthRig six ("Reed", unmatched.data, rate);
    EXPECT_FALSE (Reed (six).InstrumentIsSwitch());
    EXPECT_TRUE (Contains (six.Saved(), "instrumentSteps : 6")) << six.Saved();
}

TEST (ReedModule, OnlySeveralVoicesAreLimited)
{
    // Above the knee at 0.84 the excess e becomes 0.15 * e / (e + 0.15). For 1.5, e is 0.66 and
    // the result about 0.962; however large e grows, the output stays under 0.99. Below the knee
    // the sample comes back unchanged.
    EXPECT_FLOAT_EQ (ReedModule::Limit (1.5f), 0.84f + 0.15f * 0.66f / 0.81f);
    EXPECT_EQ (ReedModule::Limit (0.5f), 0.5f);
    auto section = std::make_unique<reeds::ReedSection>();
    section->Prepare (rate);
    reeds::NoteControl notes[2];
    notes[0].noteId = 7;
    notes[0].pitch = 60.0;
    notes[1].noteId = 8;
    notes[1].pitch = 64.0;
    float out[128];
    reeds::WindBlock block;
    block.notes = notes;
    block.out = out;
    block.count = 128;
    // The same section runs both rounds, so the second one adds note 8 while note 7 is already
    // held. The block only points at notes and out, which must outlive both calls.
    for (const int32_t count : { 1, 2 })
    {
        block.noteCount = count;
        section->StartBlock (block);
        // The knee applies when FinishBlock rendered a voice besides the lead.
        EXPECT_EQ (section->FinishBlock (block), count == 2) << count;
    }
}
