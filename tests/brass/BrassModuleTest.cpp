/*
 * Plays tracker rows through a complete synth rig holding the brass module, then judges the result
 * by the audio, the packed panel word and the state of the engine's voices. Rows say which notes
 * are held in which block, and a later call to Play carries on from the block where the earlier
 * one stopped, so a note keeps its identity across calls by its id and its rising age. Pitch is
 * checked as a distance in cents, 1200 times the base-2 logarithm of the measured over the
 * expected frequency. Some tests go past the rig and drive the engine or read its filter directly.
 */
#include "instruments/brass/BrassModule.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>

namespace
{
    constexpr int rate = 48000;

    // Rounds up, so the span asked for is covered in full: with blocks of 128 samples, 0.6 s is
    // exactly 225 blocks and 0.3 s, 112.5, becomes 113.
    int32_t Blocks (double seconds) { return (int32_t) std::ceil (seconds * rate / SynthRig::blockSize); }
    void SetKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }
    BrassModule& Brass (SynthRig& rig) { return rig.GetModule<BrassModule>(); }

    // Pressure as the trackers report it, 0 to 127: 64 blows about as hard as the breath knob's source reaches.
    NoteRow Row (int32_t block, int32_t nid, int32_t age, int32_t string, float pitch, float pressure = 64.0f)
    {
        // The whole-number field truncates the pitch, 70.6 to 70, while the float after it keeps
        // the fraction that bends rely on.
        return { block, nid, age, string, (int32_t) pitch, pitch, pressure, 90.0f };
    }

    // One note held from block first to block last on string 0.
    std::vector<NoteRow> Held (int32_t nid, float pitch, int32_t first, int32_t last, float pressure = 64.0f)
    {
        // Age counts from 1 in the first block. The row of block last is included, so playing
        // blocks 0 to last - 1 leaves the note still held at the end.
        std::vector<NoteRow> rows;
        for (int32_t b = first; b <= last; ++b)
            rows.push_back (Row (b, nid, b - first + 1, 0, pitch, pressure));
        return rows;
    }

    // The engine slot that plays note nid, or -1.
    int32_t SlotOf (SynthRig& rig, int32_t nid)
    {
        // Needs a rate the engine accepts, since Engine() is null otherwise. The id alone does not
        // decide: a slot whose hasNote is 0 is passed over even if its id matches.
        const auto* engine = Brass (rig).Engine();
        for (int32_t a = 0; a < brass::BrassEngine::voiceCount; ++a)
            if (engine->voices[(size_t) a].hasNote != 0 && engine->voices[(size_t) a].assignedNoteId == nid)
                return a;
        return -1;
    }

    bool Contains (const std::string& text, const std::string& line) { return text.find (line) != std::string::npos; }
}

TEST (BrassModule, TheFactoryBuildsItWithItsKnobsAndWords)
{
    // With no saved data the rig shows the defaults: the tenor trombone selected and the breath
    // knob driven by pressure.
    SynthRig rig ("Brass", {}, rate);
    EXPECT_EQ (rig.Processor().GetCapabilities().ToWord(), 0x10000u);
    auto& brass = Brass (rig);
    // The idle word: the same value stands when the rate is refused and when the module is
    // switched off.
    EXPECT_EQ (brass.panelState.load(), 0xffff0000u);
    EXPECT_EQ (brass.CurrentInstrument(), brass::tenorTrombone);
    EXPECT_EQ (rig.api.own[1].kind, ModulationSource::Pressure);
    const std::pair<int32_t, const char*> helps[] {
        { 1, "Blowing pressure follows each voice by default. More pressure drives the lips harder." },
        { 2, "Lip opening and brilliance. Voice brightness trims the uncabled knob." },
        { 3, "Tonguing strength for picked attacks and re-picks. A slur carries the player's air to the next note." },
        { 4, "Time to reach the requested pressure on a new breath, up to 500 ms. Zero gives the natural attack." },
        { 5, "Use the guitar pick to start the air before pitch detection. Halvek Amp can also re-tongue the individual note from its string." },
        { 6, "Depth of lip vibrato. It develops on a held note. Zero leaves bends to the input." },
        { 7, "Select the preferred brass instrument. Each note uses it within its concert range and moves to a neighboring instrument outside it." },
        { 8, "Mono follows the newest note. Poly plays up to eight notes with independent pressure, bends and releases." },
        { 9, "Insert the trumpet's straight mute. Zero is open, full travel is fully seated." },
        { 10, "Move the hand into the French horn bell for a more covered sound." },
    };
    for (const auto& [index, text] : helps)
        EXPECT_STREQ (BrassModule::HelpText (index), text);
    EXPECT_EQ (reed::ReedPanel::CrescendoText (0.1f), "Natural");
    EXPECT_EQ (reed::ReedPanel::CrescendoText (0.15f), "11 ms");
    EXPECT_EQ (reed::ReedPanel::CrescendoText (1.0f), "500 ms");
}

TEST (BrassModule, RefusedRatesGiveSilentMonoAndASupportedOnePlays)
{
    for (const int r : { 16000, 200000 })
    {
        // One rate below and one above what the engine takes. The input is at 0.5, so a peak of
        // exactly 0 shows that the module goes silent here and does not pass its input, as it does
        // when switched off.
        SynthRig rig ("Brass", {}, r);
        rig.SetInputLevel (0.5f);
        rig.Play (Held (7, 50.0f, 0, 10), 0, 10);
        EXPECT_EQ (Brass (rig).Engine(), nullptr);
        EXPECT_EQ (AudioMeasurement::Peak (rig.Left().data(), (int) rig.Left().size()), 0.0) << r;
        EXPECT_EQ (Brass (rig).panelState.load(), 0xffff0000u);
    }
    // 450 blocks are 0.6 s at this rate. The pitch is read from a third of a second in, past the
    // attack, and the 8192 samples end well before the audio does.
    SynthRig rig ("Brass", {}, 96000);
    rig.Play (Held (7, 50.0f, 0, 450), 0, 450);
    const double f0 = AudioMeasurement::YinF0 (rig.Left().data() + 96000 / 3, 8192, 96000, 50.0, 1000.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((50.0 - 69.0) / 12.0))), 0.0, 30.0);
}

TEST (BrassModule, PlaysTheTenorTromboneAndPublishesItsPanelWordWithoutAllocating)
{
    SynthRig rig ("Brass", {}, rate);
    // The rows reach one block past what is played, so the note is still sounding when the panel
    // word is read.
    const auto note = Held (11, 52.0f, 0, Blocks (0.6));
    rig.Play (note, 0, Blocks (0.6));
    EXPECT_EQ (rig.Allocations(), 0);
    // A quarter second is 12000 samples, enough for the 8192 that the pitch measurement reads.
    const auto segment = rig.Segment (0.3, 0.25);
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 50.0, 1000.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((52.0 - 69.0) / 12.0))), 0.0, 30.0);
    // The key state of a trombone carries the slide's travel on a scale to 1023; for this note it
    // comes to about 150.
    const auto word = reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load());
    EXPECT_TRUE (word.notesSounding);
    EXPECT_EQ (word.shownInstrument, brass::tenorTrombone);
    EXPECT_EQ (word.selectedInstrument, brass::tenorTrombone);
    EXPECT_GT (word.pressureLevel, 0);
    EXPECT_GT (word.brightnessLevel, 0);
    // 52 on partial 3 is 1.02 semitones down the slide from 53.02: (2^(1.02/12) - 1)/(√2 - 1) of the travel.
    EXPECT_NEAR ((double) word.keyState, 1023.0 * (std::exp2 ((12.0 * std::log2 (3.0) + 34.0 - 52.0) / 12.0) - 1.0) / 0.41421356237, 3.0);
}

TEST (BrassModule, BreathFollowsEachNotesPressure)
{
    double previous = 0.0;
    for (const float pressure : { 16.0f, 32.0f, 64.0f })
    {
        // A new rig for each pressure keeps the breath of the last note out of the next. The first
        // pass compares with 0 and so asks only for sound; each doubling after it must add more
        // than 5 % to the level.
        SynthRig rig ("Brass", {}, rate);
        const auto note = Held (3, 50.0f, 0, Blocks (0.8), pressure);
        rig.Play (note, 0, Blocks (0.8));
        const auto segment = rig.Segment (0.4, 0.3);
        const double rms = AudioMeasurement::Rms (segment.data(), (int) segment.size());
        EXPECT_GT (rms, previous * 1.05) << pressure;
        previous = rms;
    }
}

TEST (BrassModule, SwitchedOffItPassesTheAudioAndResetsOnce)
{
    SynthRig rig ("Brass", {}, rate);
    rig.SetInputLevel (0.25f);
    rig.Play (Held (5, 50.0f, 0, 20), 0, 20);
    EXPECT_TRUE (Brass (rig).Running());
    // Just under the middle already counts as off.
    SetKnob (rig, 0, 0.49f);
    // The note stays held while the switch is off, so the stop comes from the knob and not from a
    // release.
    const auto rows = Held (5, 50.0f, 20, 30);
    rig.Play (rows, 20, 10);
    EXPECT_FALSE (Brass (rig).Running());
    EXPECT_EQ (Brass (rig).panelState.load(), 0xffff0000u);
    // Starts at the first sample after the switch and asks for equality, so the change to the
    // input takes effect at once, with no fade between.
    for (size_t i = 20 * 128; i < rig.Left().size(); ++i)
        ASSERT_EQ (rig.Left()[i], 0.25f);
    // Being off also clears the voices, so no old note id is left to be taken for a note still
    // sounding.
    for (const auto& voice : Brass (rig).Engine()->voices)
    {
        EXPECT_FALSE (voice.tenorTromboneVoice.IsActive());
        EXPECT_EQ (voice.assignedNoteId, 0);
    }
    // Switched on again, the held note starts afresh.
    SetKnob (rig, 0, 1.0f);
    rig.Play (Held (5, 50.0f, 30, 40), 30, 10);
    EXPECT_TRUE (Brass (rig).Running());
    // Skips block 30, the first after switching on, and reads the nine played after it.
    EXPECT_GT (AudioMeasurement::Peak (rig.Left().data() + 31 * 128, 9 * 128), 0.01);
}

TEST (BrassModule, PolyDropsTheOldestOfNineAndSoloSlursBackToTheHeldNote)
{
    SynthRig rig ("Brass", {}, rate);
    std::vector<NoteRow> rows;
    // At block 0 note 100 has age 9 and note 108 age 1, so nine notes compete for eight voices
    // with a clear order of age. Strings 0 to 2 carry two notes each.
    for (int32_t b = 0; b < 8; ++b)
        for (int32_t n = 0; n < 9; ++n)
            rows.push_back (Row (b, 100 + n, b + 1 + (8 - n), n % 6, 41.0f + 3.0f * (float) n));
    rig.Play (rows, 0, 8);
    // Note 100 is the oldest.
    EXPECT_EQ (SlotOf (rig, 100), -1);
    for (int32_t n = 1; n < 9; ++n)
        EXPECT_GE (SlotOf (rig, 100 + n), 0) << n;

    SynthRig solo ("Brass", {}, rate);
    // Knob 8 at 0 selects mono.
    SetKnob (solo, 8, 0.0f);
    std::vector<NoteRow> held;
    for (int32_t b = 0; b < 40; ++b)
    {
        // Note 1 is held through all 40 blocks; note 2 lies over it from block 10 to 24, so block
        // 25 is the first with note 1 alone.
        held.push_back (Row (b, 1, b + 1, 0, 48.0f));
        if (b >= 10 && b < 25)
            held.push_back (Row (b, 2, b - 9, 1, 53.0f));
    }
    solo.Play (held, 0, 25);
    // Refers to the slot itself, so after the next block it shows what became of the same voice.
    const auto& lead = Brass (solo).Engine()->voices[(size_t) Brass (solo).Engine()->leadVoice];
    EXPECT_EQ (lead.assignedNoteId, 2);
    // Copied before the return to note 1: a tongued start would move the ramp, so an unchanged
    // value shows a slur.
    const double closureBefore = lead.tenorTromboneVoice.closureRamp;
    solo.Play (held, 25, 1);
    // Back on the older note: slurred, so not tongued, and the air carries on.
    EXPECT_EQ (lead.assignedNoteId, 1);
    EXPECT_EQ (lead.tenorTromboneVoice.closureRamp, closureBefore);
    EXPECT_GT (lead.tenorTromboneVoice.breathLevel, 0.1);
}

TEST (BrassModule, ANoteOnAStringJustReleasedTakesItsVoice)
{
    SynthRig rig ("Brass", {}, rate);
    std::vector<NoteRow> rows;
    // A chord on strings 1 and 3; the note on string 3 ends and 5 ms later another starts on it.
    for (int32_t b = 0; b < 20; ++b)
    {
        rows.push_back (Row (b, 21, b + 1, 1, 45.0f));
        if (b < 10)
            rows.push_back (Row (b, 22, b + 1, 3, 55.0f));
        if (b >= 12)
            rows.push_back (Row (b, 23, b - 11, 3, 57.0f));
    }
    rig.Play (rows, 0, 10);
    // Taken while note 22 is still held; after its release a search for its id need not find the
    // slot.
    const int32_t before = SlotOf (rig, 22);
    ASSERT_GE (before, 0);
    // Blocks 10 to 12: two with string 3 empty, 256 samples or 5.3 ms, then the first block of
    // note 23. Note 21 holds its own voice throughout, so the new note has to pick the released
    // one.
    rig.Play (rows, 10, 3);
    EXPECT_EQ (SlotOf (rig, 23), before);
}

TEST (BrassModule, TheLimiterTakesOverOnlyWithTwoVoices)
{
    // 1.0 leaves as 0.84 + 0.15·0.16/0.31.
    SynthRig rig ("Brass", {}, rate);
    // Five blocks bring the note to age 5, so the control with age 6 below continues it and does
    // not start another.
    rig.Play (Held (1, 50.0f, 0, 5), 0, 5);
    // The module hands out its engine as const; the cast lets the test assign and render on its
    // own, without the module around it.
    auto& engine = const_cast<brass::BrassEngine&> (*Brass (rig).Engine());
    brass::BrassBlock block;
    float out[128] {};
    block.out = out;
    block.count = 128;
    brass::BrassNoteControl note;
    note.noteId = 1;
    note.pitch = 50.0;
    note.age = 6;
    note.breath = 0.8;
    // Notes are assigned before the block is rendered. Render's result tells whether the limiter
    // is needed: false with one voice, true with two.
    engine.Assign (&note, 1, true, block);
    EXPECT_FALSE (engine.Render (block));
    brass::BrassNoteControl two[2] { note, note };
    two[1].noteId = 2;
    two[1].pitch = 57.0;
    two[1].age = 1;
    engine.Assign (two, 2, true, block);
    EXPECT_TRUE (engine.Render (block));
    // 1.0 lies 0.16 above 0.84 and comes out at about 0.917. The curve is the same for negative
    // samples, and 0.5, below the bend, must pass unchanged to the bit.
    EXPECT_NEAR (BrassModule::Limit (1.0f), 0.84 + 0.15 * 0.16 / 0.31, 1e-6);
    EXPECT_NEAR (BrassModule::Limit (-1.0f), -(0.84 + 0.15 * 0.16 / 0.31), 1e-6);
    EXPECT_EQ (BrassModule::Limit (0.5f), 0.5f);
}

TEST (BrassModule, TheBrightnessFilterIsASecondOrderButterworthHighPassAt1600Hz)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        auto engine = std::make_unique<brass::BrassEngine> (fs);
        // The tangent makes up for the frequency warping of the bilinear transform, so the corner
        // falls on 1600 Hz at each of the three rates.
        const double k = std::tan (std::numbers::pi * 1600.0 / fs);
        for (const double f : { 100.0, 800.0, 1600.0, 3200.0, 12000.0 })
        {
            // This is the delay of one sample, z to the power -1, hence the minus sign in the
            // angle; b1 and a1 multiply it once, b2 and a2 twice.
            const auto z = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
            const auto h = (engine->b0 + engine->b1 * z + engine->b2 * z * z) / (1.0 + engine->a1 * z + engine->a2 * z * z);
            // The bilinear transform of s²/(s² + √2 s + 1) on the prewarped frequency.
            const double t = std::tan (std::numbers::pi * f / fs) / k;
            // At the corner t is 1 and the gain 1/√2, or -3 dB; an octave below, at 800 Hz, it is
            // about 0.24.
            EXPECT_NEAR (std::abs (h), t * t / std::sqrt (1.0 + std::pow (t, 4.0)), 1e-6) << fs << " " << f;
        }
    }
}

TEST (BrassModule, ItsSettingsSaveAndOlderStatesConvert)
{
    SynthRig rig ("Brass", {}, rate);
    const auto saved = rig.Saved();
    // The default 0.50 is item 3 of the seven, 3/6, and the step count is saved beside it because
    // the value alone does not say which table it belongs to.
    for (const char* line : { "instrument : 0.50", "polyphony : 1", "instrumentSteps : 7", "breathPressure : 1" })
        EXPECT_TRUE (Contains (saved, line)) << line << "\n" << saved;

    struct Case
    {
        const char* lines;
        int32_t instrument;
    };
    // Without a step count the value is read on the older table of six: 0.40·5 = 2 is the tenor
    // trombone. With seven, 0.40·6 = 2.4 gives item 2, the bass trombone. Text that is no number
    // reads as 0, the tuba, and a state without an instrument line keeps the default whatever its
    // step count says.
    const Case cases[] {
        { "instrument : 0.40\n", brass::tenorTrombone },
        { "instrument : 0.40\ninstrumentSteps : 7\n", brass::bassTrombone },
        { "instrument : 1.00\ninstrumentSteps : 7\n", brass::trumpet },
        { "instrument : 0.00\n", brass::tuba },
        { "instrument : banana\ninstrumentSteps : 7\n", brass::tuba },
        { "polyphony : 1\ninstrumentSteps : 99999999999\n", brass::tenorTrombone },
        { "breath : 0.30\nbreathPressure : 0\n", brass::tenorTrombone },
    };
    for (const auto& c : cases)
    {
        SynthState state (c.lines);
        SynthRig loaded ("Brass", state.data, rate);
        EXPECT_EQ (Brass (loaded).CurrentInstrument(), c.instrument) << c.lines;
        // None of these states has a cable on the instrument knob, so none keeps the older table
        // after loading.
        EXPECT_EQ (Brass (loaded).LegacyInstrumentSource(), -1);
    }
    SynthState plain ("breath : 0.30\nbreathPressure : 0\n");
    SynthRig loaded ("Brass", plain.data, rate);
    // breathPressure : 0 leaves the breath knob at its own saved value, where a new module would
    // follow pressure.
    EXPECT_EQ (loaded.api.own[1].kind, ModulationSource::Scalar);
    EXPECT_FLOAT_EQ (loaded.api.own[1].value, 0.3f);
    EXPECT_TRUE (Contains (loaded.Saved(), "breathPressure : 0"));

    SynthRig trumpet ("Brass", {}, rate);
    SetKnob (trumpet, 7, 1.0f);
    EXPECT_TRUE (Contains (trumpet.Saved(), "instrument : 1.00"));

    // A cable saved with the older six-instrument knob keeps that table (no cimbasso) while it stays cabled.
    SynthState cabled ("instrument : Cable\n{\nhost : 5\nparameter : 3\n}\n");
    SynthRig six ("Brass", cabled.data, rate);
    ASSERT_EQ (six.api.own[BrassModule::instrument].kind, ModulationSource::Cable);
    // The cable's source packed in one number: host 5 in the low 32 bits, parameter 3 above them.
    // The shift binds tighter than the or.
    EXPECT_EQ (Brass (six).LegacyInstrumentSource(), (int64_t) 5 | (int64_t) 3 << 32);
    EXPECT_TRUE (Contains (six.Saved(), "instrumentSteps : 6")) << six.Saved();
    // On six instruments 0.2 is item 1, the bass trombone; on seven, 0.2·6 = 1.2 would be the
    // cimbasso. The ends, 0 and 1, are tuba and trumpet in both tables.
    for (const auto& [value, instrument] : { std::pair { 0.2f, brass::bassTrombone }, { 0.0f, brass::tuba }, { 1.0f, brass::trumpet } })
    {
        // Gives the module the knob's value directly, in place of what the cable would deliver.
        Brass (six).PublishKnob (BrassModule::instrument, value);
        EXPECT_EQ (Brass (six).CurrentInstrument(), instrument) << value;
    }
    // The same cable saved with seven steps uses the current table, so no source is remembered as
    // an older one.
    SynthState current ("instrument : Cable\n{\nhost : 5\nparameter : 3\n}\ninstrumentSteps : 7\n");
    SynthRig seven ("Brass", current.data, rate);
    EXPECT_EQ (Brass (seven).LegacyInstrumentSource(), -1);
    EXPECT_TRUE (Contains (seven.Saved(), "instrumentSteps : 7")) << seven.Saved();
}

TEST (BrassModule, TheTrumpetPlaysItsNotesAndItsMute)
{
    // Plays the same note at the same pressure and changes only the mute, so the two rigs can be
    // compared; each is returned whole because its audio and its voices are read afterwards.
    const auto play = [] (float mute) {
        auto rig = std::make_unique<SynthRig> ("Brass", LoadData {}, rate);
        SetKnob (*rig, 7, 1.0f);
        SetKnob (*rig, 9, mute);
        rig->Play (Held (4, 74.0f, 0, Blocks (0.6), 100.0f), 0, Blocks (0.6));
        return rig;
    };
    const auto open = play (0.0f);
    EXPECT_EQ (open->Allocations(), 0);
    const auto segment = open->Segment (0.3, 0.25);
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 100.0, 1500.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((74.0 - 69.0) / 12.0))), 0.0, 30.0);
    EXPECT_EQ (reed::ReedPanel::PanelWord::Unpack (Brass (*open).panelState.load()).shownInstrument, brass::trumpet);
    // 74 is partial 5 open: no valve down.
    EXPECT_EQ (reed::ReedPanel::PanelWord::Unpack (Brass (*open).panelState.load()).keyState, 0u);

    const auto muted = play (1.0f);
    // The mute has travelled all the way by the end of the note, to exactly 1.
    EXPECT_EQ (Brass (*muted).Engine()->voices[0].trumpetVoice.mutePosition, 1.0);
    const auto mutedSegment = muted->Segment (0.3, 0.25);
    EXPECT_LT (AudioMeasurement::Rms (mutedSegment.data(), (int) mutedSegment.size()),
               AudioMeasurement::Rms (segment.data(), (int) segment.size()));
}

TEST (BrassModule, TheFlugelhornPlaysItsNotes)
{
    SynthRig rig ("Brass", {}, rate);
    // Item 5 of the seven, counted from 0 at the tuba to 6 at the trumpet.
    SetKnob (rig, 7, 5.0f / 6.0f);
    rig.Play (Held (4, 70.0f, 0, Blocks (0.6)), 0, Blocks (0.6));
    EXPECT_EQ (rig.Allocations(), 0);
    const auto segment = rig.Segment (0.3, 0.25);
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 100.0, 1500.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((70.0 - 69.0) / 12.0))), 0.0, 30.0);
    EXPECT_EQ (reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load()).shownInstrument, brass::flugelhorn);
    // 70 is partial 4 open; 55 is valves 1 and 2, seven eighths each in the key state.
    EXPECT_EQ (reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load()).keyState, 0u);
    const int32_t first = Blocks (0.6) + 1;
    rig.Play (Held (5, 55.0f, first, first + 10), first, 10);
    // Each valve has three bits, valve 1 the lowest, so 7 is fully down and the two together read
    // 7 + 56 = 63.
    EXPECT_EQ (reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load()).keyState, 7u | 7u << 3);
}

// A flugelhorn note bent from 80 above the flugelhorn's range moves to the trumpet and keeps sounding; the
// flugelhorn it left rings out as a tail, then clears.
TEST (BrassModule, ANoteBentAboveItsInstrumentMovesOnAndTheOldOneRingsOut)
{
    SynthRig rig ("Brass", {}, rate);
    SetKnob (rig, 7, 5.0f / 6.0f);
    const int32_t held = Blocks (0.4);
    rig.Play (Held (6, 80.0f, 0, held), 0, held);
    // A single note on a new rig plays in slot 0; the reference follows that slot through the
    // change of instrument.
    const auto& lead = Brass (rig).Engine()->voices[0];
    EXPECT_EQ (lead.instrument, brass::flugelhorn);

    std::vector<NoteRow> bent;
    // Rises 0.375 semitones a block, from 80.375 to 83, under the same id and with the age running
    // on, so the engine sees a bend and not a new note.
    for (int32_t b = 0; b < 8; ++b)
        bent.push_back (Row (held + b, 6, held + b + 1, 0, 80.0f + 3.0f * (float) (b + 1) / 8.0f));
    rig.Play (bent, held, 8);
    EXPECT_EQ (lead.instrument, brass::trumpet);
    // One bit for each instrument still ringing in this slot after the note left it.
    EXPECT_NE (lead.tailMask & (1u << brass::flugelhorn), 0u);

    // Long enough for the flugelhorn's tail to end, so its bit and its voice must both be clear.
    const int32_t after = Blocks (0.4);
    std::vector<NoteRow> above;
    for (int32_t b = held + 8; b < held + 8 + after; ++b)
        above.push_back (Row (b, 6, b + 1, 0, 83.0f));
    rig.Play (above, held + 8, after);
    EXPECT_EQ (lead.tailMask, 0u);
    EXPECT_FALSE (lead.flugelhornVoice.IsActive());
    const auto segment = rig.Segment (rig.Left().size() / (double) rate - 0.2, 0.2);
    EXPECT_GT (AudioMeasurement::Rms (segment.data(), (int) segment.size()), 0.01);
    // The rows ask for 83, but the trumpet is expected half a semitone lower, at 82.5, within 30
    // cents.
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 100.0, 1500.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((82.5 - 69.0) / 12.0))), 0.0, 30.0);
}

// A trumpet asked for a note at 45 gives it to the French horn, which plays it in tune on its valves (three semitones
// below partial 3's open 48: valves 1 and 2, seven eighths each in the key state), its hand written from the knob.
TEST (BrassModule, TheFrenchHornPlaysNotesBelowTheTrumpet)
{
    SynthRig rig ("Brass", {}, rate);
    SetKnob (rig, 7, 1.0f);
    // The hand is set before the note, though the knob selects the trumpet: it has to reach
    // whichever voice ends up playing the horn.
    SetKnob (rig, 10, 0.7f);
    rig.Play (Held (9, 45.0f, 0, Blocks (0.6)), 0, Blocks (0.6));
    EXPECT_EQ (rig.Allocations(), 0);
    const auto word = reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load());
    EXPECT_EQ (word.shownInstrument, brass::frenchHorn);
    EXPECT_EQ (word.keyState, 7u | 7u << 3);
    EXPECT_NEAR (Brass (rig).Engine()->voices[0].frenchHornVoice.handTarget, 0.7, 1e-6);
    const auto segment = rig.Segment (0.3, 0.25);
    EXPECT_GT (AudioMeasurement::Rms (segment.data(), (int) segment.size()), 0.01);
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 50.0, 1000.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((45.0 - 69.0) / 12.0))), 0.0, 30.0);
}

// A held tenor trombone note bent over the top of its range stays on the trombone within the hysteresis (70.6) and
// moves to the horn beyond it (70.7), which keeps it sounding.
TEST (BrassModule, ATromboneNoteBentAboveItsRangeMovesToTheHorn)
{
    SynthRig rig ("Brass", {}, rate);
    const int32_t held = Blocks (0.3);
    rig.Play (Held (3, 70.4f, 0, held), 0, held);
    const auto& lead = Brass (rig).Engine()->voices[0];
    EXPECT_EQ (lead.instrument, brass::tenorTrombone);
    std::vector<NoteRow> rows;
    // The ages run on from the held note, so the engine treats the new pitch as a bend of a
    // sounding note; the hysteresis is tested on the note's own instrument.
    for (int32_t b = held + 1; b <= held + 4; ++b)
        rows.push_back (Row (b, 3, b + 1, 0, 70.6f));
    rig.Play (rows, held + 1, 4);
    EXPECT_EQ (lead.instrument, brass::tenorTrombone);
    rows.clear();
    // Only a tenth of a semitone more than before is enough to cross the limit.
    const int32_t first = held + 5, count = Blocks (0.4);
    for (int32_t b = first; b < first + count; ++b)
        rows.push_back (Row (b, 3, b + 1, 0, 70.7f));
    rig.Play (rows, first, count);
    EXPECT_EQ (lead.instrument, brass::frenchHorn);
    const auto segment = rig.Segment (rig.Left().size() / (double) rate - 0.2, 0.2);
    EXPECT_GT (AudioMeasurement::Rms (segment.data(), (int) segment.size()), 0.01);
}

// The tenor trombone asked for a note at 30 gives it to the bass trombone, searching down: 30 is the pedal partial
// four semitones below 34, on the Gb rotor, whose bit the key state shows.
TEST (BrassModule, TheBassTrombonePlaysNotesBelowTheTenor)
{
    SynthRig rig ("Brass", {}, rate);
    // No knob is set, so the search starts from the default tenor trombone.
    rig.Play (Held (9, 30.0f, 0, Blocks (0.6)), 0, Blocks (0.6));
    EXPECT_EQ (rig.Allocations(), 0);
    const auto word = reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load());
    EXPECT_EQ (word.shownInstrument, brass::bassTrombone);
    // The mask drops the slide's ten bits and keeps the two rotor bits: bit 11, the Gb rotor, must
    // be set and bit 10 clear.
    EXPECT_EQ (word.keyState & (3u << 10), 1u << 11);
    const auto segment = rig.Segment (0.3, 0.25);
    EXPECT_GT (AudioMeasurement::Rms (segment.data(), (int) segment.size()), 0.01);
    // Note 30 is about 46 Hz, so the search for the pitch has to start lower than in the other
    // tests.
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 30.0, 400.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((30.0 - 69.0) / 12.0))), 0.0, 30.0);
}

// The tuba plays the lowest notes on its four valves (27: valves 1 and 4, seven eighths each in the key state) and
// gives a note above its range, 70, to the bass trombone.
TEST (BrassModule, TheTubaPlaysTheLowestNotesAndGivesHigherOnesUp)
{
    SynthRig rig ("Brass", {}, rate);
    SetKnob (rig, 7, 0.0f);
    rig.Play (Held (9, 27.0f, 0, Blocks (0.6)), 0, Blocks (0.6));
    EXPECT_EQ (rig.Allocations(), 0);
    auto word = reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load());
    EXPECT_EQ (word.shownInstrument, brass::tuba);
    // Valve 4 takes bits 9 to 11. Equality also requires valves 2 and 3 to be up.
    EXPECT_EQ (word.keyState, 7u | 7u << 9);
    const auto segment = rig.Segment (0.3, 0.25);
    EXPECT_GT (AudioMeasurement::Rms (segment.data(), (int) segment.size()), 0.01);
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 25.0, 400.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((27.0 - 69.0) / 12.0))), 0.0, 30.0);

    const int32_t first = Blocks (0.6) + 1;
    // A new id, so this is a fresh note and not a bend of the last. The cimbasso comes next above
    // the tuba but is not the one that takes 70.
    rig.Play (Held (10, 70.0f, first, first + 10), first, 10);
    word = reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load());
    EXPECT_EQ (word.shownInstrument, brass::bassTrombone);
}

// The cimbasso plays 34 on valves 4 and 5, seven eighths each in the key state of its five valves.
TEST (BrassModule, TheCimbassoPlaysOnItsFiveValves)
{
    SynthRig rig ("Brass", {}, rate);
    // Item 1 of the seven.
    SetKnob (rig, 7, 1.0f / 6.0f);
    rig.Play (Held (9, 34.0f, 0, Blocks (0.6)), 0, Blocks (0.6));
    EXPECT_EQ (rig.Allocations(), 0);
    const auto word = reed::ReedPanel::PanelWord::Unpack (Brass (rig).panelState.load());
    EXPECT_EQ (word.shownInstrument, brass::cimbasso);
    // Valve 5 takes bits 12 to 14, above valve 4; the nine bits of the first three valves must be
    // 0.
    EXPECT_EQ (word.keyState, 7u << 9 | 7u << 12);
    const auto segment = rig.Segment (0.3, 0.25);
    EXPECT_GT (AudioMeasurement::Rms (segment.data(), (int) segment.size()), 0.01);
    const double f0 = AudioMeasurement::YinF0 (segment.data(), 8192, rate, 30.0, 400.0);
    EXPECT_NEAR (1200.0 * std::log2 (f0 / (440.0 * std::exp2 ((34.0 - 69.0) / 12.0))), 0.0, 30.0);
}
