/*
 * Runs a Bow Section inside a SynthRig and holds its settings, reels, seating and sound against
 * fixed expectations. Most tests build a rig, set knobs through the host API, feed NoteRow lists
 * to Play, and then read the rig's output or the ensemble's own state. Play takes a first block
 * and a count, so a held note can be continued over several calls with a knob change in between.
 * The rig's output grows with each call, which is why tests remember its size before the stretch
 * they want to examine. The room and the upsampler are driven directly, without a rig, so that
 * single impulses and tones can be followed through them.
 */
#include "instruments/bow/BowModule.h"

#include "tests/bow/BowPitch.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tests/support/synth/SynthRig.h"
#include "state/ByteBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    // The rate behind Blocks and most rigs here. A test that runs at another rate has to work out
    // its own block counts and sample positions.
    constexpr int rate = 48000;

    BowModule& Bow (SynthRig& rig) { return rig.GetModule<BowModule>(); }
    void SetKnob (SynthRig& rig, int32_t index, float value) { rig.api.SetParameterValue (SynthRig::host, index, value); }
    // Rounds up, so the blocks cover at least the seconds asked for.
    int32_t Blocks (double seconds) { return (int32_t) std::ceil (seconds * rate / SynthRig::blockSize); }

    // Key 69 is 440 Hz and twelve keys double it, so key 57 gives 220 Hz and key 33 gives 55 Hz.
    double EqualTempered (double midi) { return 440.0 * std::exp2 ((midi - 69.0) / 12.0); }

    // One note held from block first to block last at pressure 90.
    std::vector<NoteRow> Held (int32_t nid, float pitch, int32_t first, int32_t last)
    {
        std::vector<NoteRow> rows;
        // The last block is included: first 0 and last 120 make 121 rows. The third field is the
        // note's age in blocks and starts at 1, so a note can be picked up by a later Play call
        // without looking like a new one.
        for (int32_t b = first; b <= last; ++b)
            rows.push_back ({ b, nid, b - first + 1, 0, (int32_t) std::lround (pitch), pitch, 90.0f, 90.0f });
        return rows;
    }

    // Notes held together from block 0 to block last, one per string, at pressure 90.
    std::vector<NoteRow> Chord (std::initializer_list<float> pitches, int32_t last)
    {
        std::vector<NoteRow> rows;
        // Blocks form the outer loop, so the rows of one block lie together and the block numbers
        // rise, as they do in Held.
        for (int32_t b = 0; b <= last; ++b)
        {
            // Serves as both the string and the offset of the note id. Pitches 48, 52 and 55
            // become ids 100, 101 and 102 on strings 0, 1 and 2, and the seating tests name notes
            // by these ids.
            int32_t s = 0;
            for (const float p : pitches)
            {
                rows.push_back ({ b, 100 + s, b + 1, s, (int32_t) std::lround (p), p, 90.0f, 90.0f });
                ++s;
            }
        }
        return rows;
    }

    // Splits at line ends and drops empty lines, so blank lines in the saved text don't upset the
    // comparison with the expected list.
    std::vector<std::string> Lines (const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in (text);
        for (std::string line; std::getline (in, line);)
            if (! line.empty())
                lines.push_back (line);
        return lines;
    }

    // The note ids the active chairs played in the last block.
    std::vector<int32_t> ChairNotes (const BowModule& bow)
    {
        // The result is in chair order, with doubled notes repeated and 0 for a chair without a
        // note. It stops at playerCount, the chairs in use, so a quartet gives four entries.
        std::vector<int32_t> notes;
        for (int32_t k = 0; k < bow.Ensemble()->playerCount; ++k)
            notes.push_back (bow.Ensemble()->chairState[(size_t) k].nid);
        return notes;
    }
}

TEST (BowModule, TheFactoryBuildsItAsAnInstrumentWithItsHelpTexts)
{
    SynthRig rig ("Bow Section", {}, rate);
    EXPECT_EQ (rig.Processor().GetCapabilities().ToWord(), 0x10000u);
    auto& bow = Bow (rig);
    EXPECT_EQ (bow.PreparedRate(), rate);
    ASSERT_NE (bow.Ensemble(), nullptr);
    // The pool of players is built whole: 32 exist here although the default section seats four.
    EXPECT_EQ (bow.Ensemble()->players.size(), 32u);
    EXPECT_EQ (rig.api.own[BowModule::dynamics].kind, ModulationSource::Pressure);
    // KnobValue doesn't return the stored number: with no note played it reads 0.72, while the
    // same source is saved as 0.5.
    EXPECT_FLOAT_EQ (bow.KnobValue (BowModule::dynamics), 0.72f);
    EXPECT_EQ (bow.GetPanelSize (0, 0).width, 5.0f);
    const std::pair<int32_t, const char*> helps[] {
        { 1, "Technique \xe2\x80\x93 bowed or pizzicato" },
        { 2, "Each note's pressure sets its bowed level. Dynamics shapes the bow tone from round to bright and follows pressure by default. Also sets pluck strength." },
        { 11, "Time for a bowed stroke to swell. Zero gives the natural attack. The midpoint is 0.9 seconds and the maximum is 3.6 seconds." },
        { 12, "Lightly touch the bowed string. Start at zero for ordinary bowing. The second, third, fourth and fifth harmonics sit at 25%, 50%, 75% and 100%." },
        { 3, "Bow weight or pizzicato pull speed" },
        { 4, "Toward the fingerboard or bridge when bowing. Sets the plucking point in pizzicato." },
        { 5, "Tapers a held bow from a continuous draw to a short on-string stop. Sets damping for pizzicato." },
        { 6, "How strongly a Halvek Amp pick excites the wood and drives the bow or plucked string. Muted picks brush the body even during a slow bowed crescendo." },
        { 7, "How strongly fret and string noise excites the body between tracked notes." },
        { 8, "One player can bow a double stop on adjacent strings. With two or more players, Unison plays one line together. Divisi assigns each playable chord note a player before doubling parts." },
        { 9, "One dry solo player, or two to eight players in a shared room." },
        { 10, "Coordinate the bow attacks, bow weight and vibrato more closely as you turn up." },
        { 13, "Choose one string family or Mixed. Mixed seats cello, violin, viola, then double bass. The bass takes notes below C2 and lower entrances under a held cello." },
    };
    // Looks each text up by its knob index, so the order of the table has no effect here. The
    // order is checked separately with the recorder below.
    for (const auto& [index, text] : helps)
        EXPECT_STREQ (BowModule::HelpText (index), text) << index;
    // An index without a help text must give an empty string and not a null pointer; EXPECT_STREQ
    // tells the two apart.
    EXPECT_STREQ (BowModule::HelpText (0), "");

    // The host is given the texts in the order of the knobs' places on the face.
    struct HelpRecorder : CabledModuleAPI
    {
        using CabledModuleAPI::CabledModuleAPI;
        // Notes the order of the calls and checks each text against the knob it arrives for, so a
        // right order with swapped texts still fails.
        void SetParameterHelpText (int, int parameter, const std::string& text) override
        {
            order.push_back (parameter);
            EXPECT_EQ (text, BowModule::HelpText (parameter));
        }
        std::vector<int> order;
    };
    // Declared before the module, which is built on it, so it also outlives the module.
    HelpRecorder recorder (SynthRig::host);
    BowModule module (recorder);
    // Only the constructor has run by now, so the texts must be handed over there. Comparing whole
    // vectors also catches a missing or repeated call.
    EXPECT_EQ (recorder.order, (std::vector<int> { 1, 2, 11, 12, 3, 4, 5, 6, 7, 8, 9, 10, 13 }));
}

TEST (BowModule, AFreshModuleSavesItsFifteenLinesWithNineDecimals)
{
    SynthRig rig ("Bow Section", {}, rate);
    // Fourteen knob lines and the flag that makes dynamics follow pressure. The values are floats
    // printed to nine decimals, hence 3/7 appears as 0.428571433 and 0.62 as 0.620000005.
    const std::vector<std::string> expected {
        "enable : 1.000000000", "technique : 0.000000000", "dynamics : 0.500000000", "weight : 0.500000000",
        "contact : 0.500000000", "separation : 0.000000000", "pickAttack : 0.000000000", "fretNoise : 0.000000000",
        "divisi : 1.000000000", "players : 0.428571433", "tightness : 0.620000005", "crescendo : 0.000000000",
        "harmonicTouch : 0.000000000", "lineup : 1.000000000", "dynamicsPressure : 1",
    };
    ByteBuffer writer;
    ASSERT_TRUE (Bow (rig).SaveSettings (writer));
    int32_t depth = 0;
    const std::string text = FormatIndentedText (writer, depth);
    EXPECT_EQ (Lines (text), expected);

    // Reloaded, the text gives the same sources back, the dynamics knob following pressure.
    SynthState saved (text);
    SynthRig again ("Bow Section", saved.data, rate);
    // The dynamics line alone would load as a constant, so the kind shows that the flag line
    // survived the round trip.
    EXPECT_EQ (again.api.own[BowModule::dynamics].kind, ModulationSource::Pressure);
    for (int32_t i = 0; i < BowModule::knobCount; ++i)
        EXPECT_FALSE (ModulationSourceDiffers (again.api.own[i], rig.api.own[i])) << i;
}

TEST (BowModule, LoadingKeepsOrDefaultsEachKnobAsItsLineSays)
{
    // The kind is checked along with the value because a line can change one without the other:
    // dynamics at 0.3 keeps that value whether it loads as a constant or as pressure driven.
    struct Case
    {
        const char* text;
        int32_t knob;
        int32_t kind;
        float value;
    };
    const Case cases[] {
        // A dynamics line without "dynamicsPressure" loads as a constant.
        { "dynamics : 0.3\n", BowModule::dynamics, ModulationSource::Scalar, 0.3f },
        { "dynamics : 0.3\ndynamicsPressure : 1\n", BowModule::dynamics, ModulationSource::Pressure, 0.3f },
        // An older third technique loads as bowed; 0.8 as pizzicato.
        { "technique : 0.5\n", BowModule::technique, ModulationSource::Scalar, 0.0f },
        { "technique : 0.8\n", BowModule::technique, ModulationSource::Scalar, 1.0f },
        // Keys of knobs 0..5 only: the later knobs take their defaults.
        { "enable : 1\ntechnique : 0\n", BowModule::divisi, ModulationSource::Scalar, 1.0f },
        { "enable : 1\n", BowModule::players, ModulationSource::Scalar, 3.0f / 7.0f },
        { "enable : 1\n", BowModule::tightness, ModulationSource::Scalar, 0.62f },
        { "enable : 1\n", BowModule::lineup, ModulationSource::Scalar, 1.0f },
        // Malformed values give the defaults.
        { "players : nan\n", BowModule::players, ModulationSource::Scalar, 3.0f / 7.0f },
        { "lineup : 1e30\n", BowModule::lineup, ModulationSource::Scalar, 1.0f },
        { "weight : nan\n", BowModule::weight, ModulationSource::Scalar, 0.5f },
        { "tightness : Cable { host : 5  parameter : 500 }\n", BowModule::tightness, ModulationSource::Scalar, 0.62f },
        { "crescendo : 0.25\n", BowModule::crescendo, ModulationSource::Scalar, 0.25f },
    };
    for (const auto& c : cases)
    {
        // Each case gets its own state and rig, so no knob carries over from the case before.
        SynthState state (c.text);
        SynthRig rig ("Bow Section", state.data, rate);
        const ModulationSource& source = rig.api.own[c.knob];
        EXPECT_EQ (source.kind, c.kind) << c.text;
        EXPECT_NEAR (source.value, c.value, 1e-6) << c.text;
        EXPECT_TRUE (std::isfinite (source.value)) << c.text;
    }
    SynthRig rig ("Bow Section", {}, rate);
    // Empty load data is reported as not loaded, though a rig built on an empty state comes up
    // with its defaults.
    EXPECT_FALSE (Bow (rig).LoadState (LoadData {}));
}

TEST (BowModule, ReelsShowTheirItemsAndSetOnlyConstantKnobs)
{
    SynthRig rig ("Bow Section", {}, rate);
    auto& bow = Bow (rig);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int32_t knob;
        float value;
        const char* text;
    };
    // Values between two items round to the nearer one, and halves go up. With five lineups 0.125
    // * 4 = 0.5 gives item 1, Cellos; with eight player counts 0.5 * 7 = 3.5 gives item 4, which
    // reads 5 players. Technique instead changes over at 0.75. A value that is not a number falls
    // back to the knob's default item.
    const Case cases[] {
        { BowModule::lineup, 0.125f, "Cellos" }, { BowModule::lineup, 0.0f, "Double Basses" },
        { BowModule::lineup, 1.0f, "Mixed" },    { BowModule::lineup, nan, "Mixed" },
        { BowModule::players, 0.5f, "5 players" }, { BowModule::players, 0.0f, "Solo" },
        { BowModule::players, 1.0f, "8 players" }, { BowModule::players, nan, "Quartet" },
        { BowModule::technique, 0.74f, "Bowed" }, { BowModule::technique, 0.75f, "Pizzicato" },
        { BowModule::technique, nan, "Bowed" },
    };
    for (const auto& c : cases)
    {
        auto& reel = bow.Selector (c.knob);
        EXPECT_EQ (reel.ItemText (BowModule::SelectorIndex (c.knob, c.value)), c.text) << c.knob << " " << c.value;
    }
    // The divisi texts follow the players reel.
    auto& divisiReel = bow.Selector (BowModule::divisi);
    // The divisi knob itself stays put here. Solo and ensemble playing have different words for
    // its two items.
    SetKnob (rig, BowModule::players, 0.0f);
    EXPECT_EQ (divisiReel.ItemText (0), "Monophonic");
    EXPECT_EQ (divisiReel.ItemText (1), "Double stops");
    EXPECT_TRUE (bow.ParameterChanged (BowModule::divisi));
    // Stands in for a draw: once the drawn index and the drawn set of texts match the present
    // ones, the reel has nothing left to repaint.
    divisiReel.drawnIndex = divisiReel.Current();
    divisiReel.drawnEnsembleTexts = false;
    EXPECT_FALSE (bow.ParameterChanged (BowModule::divisi));
    // 1/7 is item 1, two players. The divisi index is unchanged, so the repaint asked for below
    // comes from the change of texts alone.
    SetKnob (rig, BowModule::players, 1.0f / 7.0f);
    EXPECT_EQ (divisiReel.ItemText (0), "Unison");
    EXPECT_EQ (divisiReel.ItemText (1), "Divisi");
    EXPECT_TRUE (bow.ParameterChanged (BowModule::divisi));

    // A reel writes index / (count - 1) into a constant knob, and leaves any other source alone.
    auto& lineupReel = bow.Selector (BowModule::lineup);
    // The lineup has five items, so item 3 writes 3 / 4 = 0.75.
    lineupReel.DoAction (3);
    EXPECT_FLOAT_EQ (rig.api.own[BowModule::lineup].value, 0.75f);
    EXPECT_EQ (lineupReel.Current(), 3);
    rig.api.own[BowModule::lineup] = NoteDrivenSource (ModulationSource::Pressure);
    lineupReel.DoAction (1);
    EXPECT_EQ (rig.api.own[BowModule::lineup].kind, ModulationSource::Pressure);
    // Item 1 would have written 0.25, so a value still at 0.5 shows that the action didn't touch
    // the source.
    EXPECT_FLOAT_EQ (rig.api.own[BowModule::lineup].value, 0.5f);

    // Moving the technique across 0.75 asks for the four technique knobs to be drawn again.
    SetKnob (rig, BowModule::technique, 0.8f);
    // Counts on dynamics, weight, contact and separation having consecutive indices.
    for (int32_t k = BowModule::dynamics; k <= BowModule::separation; ++k)
        EXPECT_TRUE (bow.ParameterChanged (k)) << k;
}

TEST (BowModule, ASoloCelloPlaysTheTrackedPitchesDryWithoutAllocating)
{
    for (const int r : { 44100, 48000 })
    {
        SynthRig rig ("Bow Section", {}, r);
        // Players at 0 is the solo item, and lineup 0.25 is item 1 of 0 to 4, the cellos.
        SetKnob (rig, BowModule::players, 0.0f);
        SetKnob (rig, BowModule::lineup, 0.25f);
        // Worked out from the loop's own rate, as Blocks counts at 48000 only.
        const int32_t blocks = (int32_t) std::ceil (1.2 * r / SynthRig::blockSize);
        for (const float pitch : { 48.0f, 55.0f })
        {
            // Both notes go into the same output, so the size before Play marks where this one
            // begins.
            const auto start = rig.Left().size();
            rig.Play (Held (pitch == 48.0f ? 1 : 2, pitch, 0, blocks), 0, blocks);
            const std::vector<float> note (rig.Left().begin() + (long) start, rig.Left().end());
            // Reads from 0.5 s to 1.1 s, after the attack and inside the 1.2 s played.
            const double f = PitchNear (note, (int) (0.5 * r), (int) (0.6 * r), EqualTempered (pitch), r);
            EXPECT_NEAR (Cents (f, EqualTempered (pitch)), 0.0, 15.0) << r << " " << pitch;
        }
        EXPECT_EQ (rig.Allocations(), 0) << r;
        // Exact equality is meant: a solo player takes the dry path, where both channels carry the
        // same samples.
        EXPECT_EQ (rig.Left(), rig.Right()) << r;
        EXPECT_GT (AudioMeasurement::Rms (rig.Left().data(), (int) rig.Left().size()), 1e-3);
        EXPECT_EQ (Bow (rig).Ensemble()->roomGain, 0.0f);
    }
}

TEST (BowModule, RefusedRatesLeaveStereoSilenceAndASameRateOnlySilences)
{
    for (const int r : { 22049, 192001 })
    {
        SynthRig rig ("Bow Section", {}, r);
        // With an input of 0.5 the zero peaks below mean that the module wrote silence, not that
        // nothing came in.
        rig.SetInputLevel (0.5f);
        rig.Play (SynthRig::HeldNote (1, 50, 50.0f, 100.0f, 0, 3), 0, 3);
        // At a refused rate there is no ensemble at all, so code that calls Ensemble() must be
        // ready for null.
        EXPECT_EQ (Bow (rig).Ensemble(), nullptr);
        EXPECT_EQ (AudioMeasurement::Peak (rig.Left().data(), (int) rig.Left().size()), 0.0);
        EXPECT_EQ (AudioMeasurement::Peak (rig.Right().data(), (int) rig.Right().size()), 0.0);
    }
    SynthRig rig ("Bow Section", {}, rate);
    const BowEnsemble* built = Bow (rig).Ensemble();
    rig.Play (SynthRig::HeldNote (1, 50, 50.0f, 100.0f, 0, 20), 0, 20);
    // Makes sure the counter has moved; otherwise the zero after preparing again would prove
    // nothing.
    EXPECT_GT (Bow (rig).Ensemble()->renderedSamples, 0u);
    rig.Processor().PrepareModule (rate, 128);
    // The same pointer shows that the ensemble was kept and only reset.
    EXPECT_EQ (Bow (rig).Ensemble(), built);
    EXPECT_EQ (Bow (rig).Ensemble()->renderedSamples, 0u);
}

TEST (BowModule, ChairsEnterLaterAsTheSectionLoosens)
{
    // At 48000 Hz the loose delay is 0.018 * 48000 = 864 samples. The tight one is 103.68, rounded
    // to 104, so even full tightness leaves chair 5 a little behind chair 0, which never waits.
    for (const auto& [tight, expected] : { std::pair { 0.0f, 0.018 * rate }, std::pair { 1.0f, 0.00216 * rate } })
    {
        SynthRig rig ("Bow Section", {}, rate);
        SetKnob (rig, BowModule::lineup, 0.75f);
        SetKnob (rig, BowModule::players, 1.0f);
        SetKnob (rig, BowModule::tightness, tight);
        rig.Play (SynthRig::HeldNote (1, 72, 72.0f, 100.0f, 0, 4), 0, 4);
        const auto& e = *Bow (rig).Ensemble();
        EXPECT_EQ (e.activePlayers[5]->delaySamples, (int32_t) std::lround (expected)) << tight;
        EXPECT_EQ (e.activePlayers[0]->delaySamples, 0);
    }
}

TEST (BowModule, TheRoomReflectsAtItsFourTaps)
{
    BowEnsemble ensemble (48000.0);
    ensemble.roomGain = 1.0f;
    // 2400 samples, or 50 ms, just long enough to hold the last tap at 43 ms, sample 2064.
    const int n = 48000 / 20;
    std::vector<float> left ((size_t) n), right ((size_t) n);
    // A single unit impulse, so each later sample reads directly as the gain of the reflection
    // that lands there.
    left[0] = 1.0f;
    ensemble.AddRoom (left.data(), right.data(), n, 1.0f);
    // Left: 0.1 at 11 ms, 0.035 at 43 ms; right: 0.07 of the left at 29 ms.
    const auto at = [] (double ms) { return (size_t) (48000 * ms / 1000.0); };
    EXPECT_FLOAT_EQ (left[at (11)], 0.1f);
    EXPECT_FLOAT_EQ (left[at (43)], 0.035f);
    EXPECT_FLOAT_EQ (right[at (29)], 0.07f);
    float elsewhere = 0.0f;
    // Starts at 1 to leave out the impulse itself.
    for (size_t i = 1; i < left.size(); ++i)
        if (i != at (11) && i != at (43))
            elsewhere = std::max (elsewhere, std::abs (left[i]));
    EXPECT_LT (elsewhere, 0.01f + 1e-6f); // second reflections only: 0.1·0.1
    // A fresh ensemble, since the first still holds echoes of the left impulse. The gains differ
    // by side, 0.07 from left to right but 0.065 back, so exchanged channels would show.
    BowEnsemble other (48000.0);
    std::vector<float> l2 ((size_t) n), r2 ((size_t) n);
    r2[0] = 1.0f;
    other.AddRoom (l2.data(), r2.data(), n, 1.0f);
    EXPECT_FLOAT_EQ (r2[at (17)], 0.09f);
    EXPECT_FLOAT_EQ (l2[at (29)], 0.065f);
    EXPECT_FLOAT_EQ (r2[at (43)], 0.04f);
}

TEST (BowModule, TheHalfBandUpsamplerPassesDcAndRejectsImages)
{
    BowHalfRateState dc;
    std::vector<float> ones (64, 1.0f), out (256);
    int32_t written = 0;
    // The state carries over between the calls while the output is overwritten, so what is checked
    // comes from the fourth call, after the filter has filled with ones.
    for (int b = 0; b < 4; ++b)
        written = dc.Upsample (ones.data(), 64, out.data(), 128);
    EXPECT_EQ (written, 128);
    for (int i = 64; i < 128; ++i)
        EXPECT_NEAR (out[(size_t) i], 1.0, 1e-5);

    // A tone at a tenth of the half rate leaves its image, mirrored about the half rate's Nyquist, far below.
    const double half = 24000.0, f = 2400.0;
    BowHalfRateState up;
    std::vector<float> input (4096), output (8192);
    AudioMeasurement::FillSine (input.data(), (int) input.size(), 1.0, f, half);
    int32_t at = 0;
    for (int32_t s = 0; s < (int32_t) input.size(); s += 64)
    {
        // 4096 inputs in steps of 64 make 64 calls of 128 outputs, which fill the 8192 exactly.
        // The minimum keeps a call from writing past the end.
        const int32_t length = std::min<int32_t> (128, (int32_t) output.size() - at);
        at += up.Upsample (input.data() + s, up.InputsFor (length), output.data() + at, length);
    }
    // Skips the first 1024 outputs, where the filter is still starting up.
    const double wanted = AudioMeasurement::GoertzelAmplitude (output.data() + 1024, 4096, f, 2 * half);
    // The image of 2400 Hz lies at 24000 - 2400 = 21600 Hz. The limit of -60 dB leaves it less
    // than a thousandth of the tone.
    const double image = AudioMeasurement::GoertzelAmplitude (output.data() + 1024, 4096, half - f, 2 * half);
    EXPECT_NEAR (wanted, 1.0, 0.01);
    EXPECT_LT (AudioMeasurement::Db (image / wanted), -60.0);
}

TEST (BowModule, DivisiCellosGiveEachChordNoteAChair)
{
    SynthRig rig ("Bow Section", {}, rate);
    SetKnob (rig, BowModule::lineup, 0.25f);
    SetKnob (rig, BowModule::players, 3.0f / 7.0f);
    rig.Play (Chord ({ 48.0f, 52.0f, 55.0f }, 10), 0, 10);
    const auto notes = ChairNotes (Bow (rig));
    ASSERT_EQ (notes.size(), 4u);
    // Four chairs share three notes, so one note is doubled; which one is left open here.
    for (const int32_t nid : { 100, 101, 102 })
        EXPECT_GE (std::count (notes.begin(), notes.end(), nid), 1) << nid;
    // Exactly three different ids, so no chair is idle or holds an id from outside the chord.
    EXPECT_EQ (std::set<int32_t> (notes.begin(), notes.end()).size(), 3u);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (BowModule, AMixedQuartetSeatsBassViolaAndViolinAndLeavesTheCelloSilent)
{
    SynthRig rig ("Bow Section", {}, rate);
    const int32_t blocks = Blocks (3.0);
    // No knob is set, because the defaults already give the mixed lineup and four players.
    rig.Play (Chord ({ 33.0f, 52.0f, 69.0f }, blocks), 0, blocks);
    auto& bow = Bow (rig);
    const auto& e = *bow.Ensemble();
    ASSERT_EQ (e.playerCount, 4);
    const auto notes = ChairNotes (bow);
    // Chairs: cello, violin, viola, bass.
    EXPECT_EQ (notes, (std::vector<int32_t> { 0, 102, 101, 100 }));
    // Leaves out the first second, so the attacks don't blur the pitch reading.
    const std::vector<float> mix (rig.Left().begin() + (long) (1.0 * rate), rig.Left().end());
    for (const double pitch : { 33.0, 52.0, 69.0 })
    {
        const double f = PitchNear (mix, 0, (int) mix.size(), EqualTempered (pitch), rate);
        // At key 33, 55 Hz, 15 cents is only about 0.48 Hz, which is why the chord is held for so
        // long.
        EXPECT_NEAR (Cents (f, EqualTempered (pitch)), 0.0, 15.0) << pitch;
    }
    const auto& view = bow.ReadSnapshot();
    EXPECT_EQ (view.lineup, 4);
    EXPECT_EQ (view.playerCount, 4);
    // Chair 0 is the cello; a string of -1 marks a voice that isn't playing.
    EXPECT_EQ (view.players[0].voices[0].string, -1);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (BowModule, SwitchingOffSilencesTheSectionOnceThenPassesTheInput)
{
    SynthRig rig ("Bow Section", {}, rate);
    rig.SetInputLevel (0.25f);
    rig.Play (Held (1, 55.0f, 0, Blocks (0.4)), 0, Blocks (0.4));
    EXPECT_GT (AudioMeasurement::Rms (rig.Left().data(), (int) rig.Left().size()), 1e-3);
    SetKnob (rig, BowModule::enable, 0.0f);
    const auto start = rig.Left().size();
    // Goes on with the same note id from the block where the last call stopped, so the section is
    // switched off in the middle of a held note.
    rig.Play (Held (1, 55.0f, 0, Blocks (0.6)), Blocks (0.4), 4);
    for (size_t i = start; i < rig.Left().size(); ++i)
        ASSERT_EQ (rig.Left()[i], 0.25f) << i;
    EXPECT_EQ (Bow (rig).Ensemble()->renderedSamples, 0u);
    // Goes through the whole pool, not just the seated players, so none can come back later with a
    // leftover level.
    for (const BowPlayer& player : Bow (rig).Ensemble()->players)
        EXPECT_EQ (player.level, 0.0f);
}

TEST (BowModule, ADuetTurnedSoloReturnsToTheDryPathOnceTheRoomHasFaded)
{
    SynthRig rig ("Bow Section", {}, rate);
    SetKnob (rig, BowModule::lineup, 0.25f);
    SetKnob (rig, BowModule::players, 1.0f / 7.0f);
    // The rows reach block 120 but only 40 blocks are played, so the note is still held when the
    // players knob moves.
    rig.Play (Held (1, 50.0f, 0, 120), 0, 40);
    EXPECT_NE (rig.Left(), rig.Right());
    SetKnob (rig, BowModule::players, 0.0f);
    rig.Play (Held (1, 50.0f, 0, 120), 40, 80);
    // The room and the second cello fade within 22 ms; from then on the solo path plays, left and right alike.
    const auto& e = *Bow (rig).Ensemble();
    EXPECT_EQ (e.roomGain, 0.0f);
    EXPECT_EQ (e.activePlayers[0]->level, 1.0f);
    // Read from the pool, because this player no longer has an active chair once the section is
    // solo.
    EXPECT_EQ (e.players[1].level, 0.0f); // the cello of seat 1
    const size_t tail = (size_t) (0.1 * rate);
    const std::vector<float> left (rig.Left().end() - (long) tail, rig.Left().end());
    const std::vector<float> right (rig.Right().end() - (long) tail, rig.Right().end());
    EXPECT_EQ (left, right);
    // Two silent channels would also be equal, so the solo cello must be heard as well.
    EXPECT_GT (AudioMeasurement::Rms (left.data(), (int) left.size()), 1e-3);
    EXPECT_EQ (rig.Allocations(), 0);
}

TEST (BowModule, TwoNotesInDivisiAlternateOverTheChairsAndAnEmptyFrameLetsThemRelease)
{
    SynthRig rig ("Bow Section", {}, rate);
    SetKnob (rig, BowModule::lineup, 0.25f);
    rig.Play (Chord ({ 48.0f, 55.0f }, 20), 0, 20);
    auto& bow = Bow (rig);
    // The chairs take the notes in turn, starting with the higher: key 55 is id 101 and key 48 is
    // id 100.
    EXPECT_EQ (ChairNotes (bow), (std::vector<int32_t> { 101, 100, 101, 100 }));
    EXPECT_EQ (bow.Ensemble()->chordLatch, 0);

    // Plays four blocks without any note rows, which is how the section learns that both notes
    // have ended.
    rig.Idle (4);
    const auto& e = *bow.Ensemble();
    for (int32_t k = 0; k < 4; ++k)
    {
        // The note id clears at once while the level stays up. A chair's id therefore can't tell
        // whether its player has gone quiet.
        EXPECT_EQ (e.chairState[(size_t) k].nid, 0) << k;
        EXPECT_GT (e.activePlayers[(size_t) k]->level, 0.0f) << k; // still seated, releasing
    }
    const auto& view = bow.ReadSnapshot();
    EXPECT_EQ (view.playerCount, 4);
    for (int32_t k = 0; k < 4; ++k)
    {
        // The snapshot still shows the seated cellos during the release, but with no string in
        // play.
        EXPECT_EQ (view.players[(size_t) k].family, (int32_t) BowFamily::Cello);
        EXPECT_EQ (view.players[(size_t) k].voices[0].string, -1) << k;
    }
    EXPECT_EQ (rig.Allocations(), 0);
}
