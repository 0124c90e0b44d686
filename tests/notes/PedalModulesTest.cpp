// The chord shifter, whammy and vibrato modules through their rack processors: the keys and pitches of the notes
// they pass, the string requests they leave on eight-channel audio, and their saved settings.
#include "modules/notes/ChordShifterModule.h"
#include "modules/notes/HalvekWhammyModule.h"
#include "modules/notes/VibratoModule.h"

#include "tests/notes/NoteProcessorHarness.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    // Every processor, API and parameter write in these tests must use the same host number; a
    // write under another number would not reach the module being tested.
    constexpr int pedalHost = 6;

    // A module API whose instrument setting the test chooses.
    class PedalTestAPI : public CabledModuleAPI
    {
    public:
        // The default instrument lets the chord shifter move notes without any argument. The one
        // test that wants them left alone passes 1 instead.
        explicit PedalTestAPI (int32_t instrumentNumber = ChordShifterModule::separatedGuitar)
            : CabledModuleAPI (pedalHost), instrument (instrumentNumber) {}
        int32_t GetInstrument() override { return instrument; }
        int32_t instrument;
    };

    // Knob value of a chord shifter interval: -13 is off.
    float IntervalKnob (int interval)
    {
        // There are 26 positions, from -13 to 12, so 25 steps span the knob: -13 gives 0.0, 0
        // gives 13/25 = 0.52 and 12 gives 1.0.
        return (float) (interval + 13) / 25.0f;
    }

    // Sets the three pedal positions of one string, each kept in a bank of parameters indexed by
    // string number. Intervals must lie in -13..12 or the knob value leaves 0..1;
    // ChordShifterModule::off may be passed as an interval too.
    void SetPositions (CabledModuleAPI& api, int32_t string, int heel, int middle, int toe)
    {
        api.SetParameterValue (pedalHost, ChordShifterModule::firstHeelParameter + string, IntervalKnob (heel));
        api.SetParameterValue (pedalHost, ChordShifterModule::firstMiddleParameter + string, IntervalKnob (middle));
        api.SetParameterValue (pedalHost, ChordShifterModule::firstToeParameter + string, IntervalKnob (toe));
    }

    // A note held on one string for blocks 0..length-1.
    std::vector<NoteRow> HeldNote (int32_t nid, int32_t string, int32_t key, float pitch, int32_t length,
                                   float strike = 80.0f)
    {
        // The third field is the note's age and runs from 1, so block 0 is where the note starts
        // and later blocks show it held. Pressure stays at 40, apart from the strike, so a test
        // can tell which of the two was scaled.
        std::vector<NoteRow> rows;
        for (int32_t b = 0; b < length; ++b)
            rows.push_back ({ b, nid, b + 1, string, key, pitch, 40.0f, strike });
        return rows;
    }
}

TEST (ChordShifter, ThePedalMovesNewKeysBetweenTheDefaultChords)
{
    struct Case
    {
        float pedal;
        int32_t keyMove;
    };
    // Defaults: heel -8, middle 0, toe +5; 0.4 to 0.6 all act as the middle.
    const Case cases[] = { { 0.0f, -8 }, { 1.0f, 5 }, { 0.2f, -4 }, { 0.4f, 0 }, { 0.5f, 0 }, { 0.6f, 0 }, { 0.8f, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pedal);
        PedalTestAPI api;
        ChordShifterProcessor processor (api, pedalHost, LoadData {});
        api.SetParameterValue (pedalHost, ChordShifterModule::pedalParameter, c.pedal);
        const auto rows = HeldNote (1, 2, 50, 50.0f, 1);
        const auto& out = Notes (processor, rows, 0);
        ASSERT_EQ (out.count, 1);
        EXPECT_EQ (out.voices[0].key, 50 + c.keyMove);
        // At the default positions no string is faded, so the strike comes through unscaled.
        EXPECT_FLOAT_EQ (out.voices[0].strike, 80.0f);
    }
}

// A key is chosen once, when the note starts, while its pitch follows the pedal in every block.
// The blocks must therefore run in order: block 0 fixes the key at the middle position, and block
// 1 then sees the same note held with the pedal moved.
TEST (ChordShifter, HeldNotesGlideWithThePedalWhileTheirKeysStay)
{
    PedalTestAPI api;
    ChordShifterProcessor processor (api, pedalHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x101020200u);
    EXPECT_EQ (api.states[0], 3);
    auto rows = HeldNote (1, 0, 40, 40.0f, 4);
    // String -1 means the note lies on no string, so there is no interval to look up for it.
    const auto off = HeldNote (2, -1, 60, 60.3f, 4, 33.0f);
    rows.insert (rows.end(), off.begin(), off.end());
    EXPECT_EQ (Notes (processor, rows, 0).voices[0].key, 40);
    // ZoneLit takes the position first (0 heel, 1 middle, 2 toe) and the string second. With the
    // pedal at its default 0.5, only the middle of the sounding string is lit.
    EXPECT_TRUE (processor.GetChordShifter().ZoneLit (1, 0));
    EXPECT_FALSE (processor.GetChordShifter().ZoneLit (0, 0));

    // 0.2 is halfway between heel and middle, so the shift is -4: the held pitch drops from 40.0
    // to 36.0 and the key stays 40.
    api.SetParameterValue (pedalHost, ChordShifterModule::pedalParameter, 0.2f);
    const auto& out = Notes (processor, rows, 1);
    ASSERT_EQ (out.count, 2);
    EXPECT_EQ (out.voices[0].key, 40);
    EXPECT_FLOAT_EQ (out.voices[0].NewestPitch(), 36.0f);
    // A note on no string passes unshifted with its own strike.
    EXPECT_EQ (out.voices[1].key, 60);
    EXPECT_FLOAT_EQ (out.voices[1].NewestPitch(), 60.3f);
    EXPECT_FLOAT_EQ (out.voices[1].strike, 33.0f);
    // Between two positions both of them light up, the toe stays dark, and string 1, which has no
    // note, lights nothing.
    EXPECT_TRUE (processor.GetChordShifter().ZoneLit (0, 0));
    EXPECT_TRUE (processor.GetChordShifter().ZoneLit (1, 0));
    EXPECT_FALSE (processor.GetChordShifter().ZoneLit (2, 0));
    EXPECT_FALSE (processor.GetChordShifter().ZoneLit (0, 1));
}

// Checks the shift and the level separately, first from Pedal directly and then through a note.
// The level falls towards 0 as the pedal nears a position that is off.
TEST (ChordShifter, AnOffPositionFadesTheStringWithoutGliding)
{
    struct Case
    {
        int heel, middle, toe;
        float pedal;
        float shift, gain;
    };
    constexpr int off = ChordShifterModule::off;
    // In the first case 0.3 is three quarters of the way from the heel at 0.0 to the middle at
    // 0.4, leaving a quarter of the heel: shift -8 * 0.25 = -2 and gain 0.25. With heel and middle
    // both off, the shift at the heel is the toe's 5 at gain 0. In the fourth case 0.8 is halfway
    // from 0.6 to 1.0, so the gain is 0.5. The last case has nothing off: 12 - 24 * 0.25 = 6 at
    // full gain.
    const Case cases[] = {
        { -8, off, 5, 0.3f, -2.0f, 0.25f },
        { off, off, 5, 0.0f, 5.0f, 0.0f },
        { -8, off, 5, 0.5f, 0.0f, 0.0f },
        { -8, 0, off, 0.8f, 0.0f, 0.5f },
        { 12, -12, 7, 0.1f, 6.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.heel << "/" << c.middle << "/" << c.toe << " at " << c.pedal);
        PedalTestAPI api;
        ChordShifterProcessor processor (api, pedalHost, LoadData {});
        SetPositions (api, 3, c.heel, c.middle, c.toe);
        api.SetParameterValue (pedalHost, ChordShifterModule::pedalParameter, c.pedal);
        const PedalShift pedal = processor.GetChordShifter().Pedal (3);
        EXPECT_NEAR (pedal.shift, c.shift, 1e-5f);
        EXPECT_NEAR (pedal.gain, c.gain, 1e-5f);

        // A new note's strike and its pressure scale by the root of the level, held at 1 at the least.
        const auto rows = HeldNote (1, 3, 50, 50.0f, 1);
        const auto& out = Notes (processor, rows, 0);
        ASSERT_EQ (out.count, 1);
        // Adding 0.5 before the floor rounds to the nearest key for negative shifts as well: -2.0
        // becomes floor(-1.5) = -2, so key 50 moves to 48.
        EXPECT_EQ (out.voices[0].key, 50 + (int32_t) std::floor (c.shift + 0.5f));
        // A gain of 0.25 has the root 0.5, so strike 80 becomes 40 and pressure 40 becomes 20. A
        // gain of 0 would give 0 for both, and the lower limit turns that into 1.
        EXPECT_NEAR (out.voices[0].strike, std::max (80.0f * std::sqrt (c.gain), 1.0f), 1e-3f);
        EXPECT_NEAR (out.voices[0].NewestPressure(), std::max (40.0f * std::sqrt (c.gain), 1.0f), 1e-3f);
    }
}

// Notes and audio are decided separately: the instrument setting governs whether notes move, while
// the string requests depend on the audio layout.
TEST (ChordShifter, OnlyTheSeparatedGuitarMovesNotesButEightChannelsAlwaysGetStringRequests)
{
    PedalTestAPI api (1);
    ChordShifterProcessor processor (api, pedalHost, LoadData {});
    api.SetParameterValue (pedalHost, ChordShifterModule::pedalParameter, 0.0f);
    // Only string 5 has its heel off, so with the pedal at the heel it must differ from the other
    // five in both shift and gain.
    SetPositions (api, 5, ChordShifterModule::off, 0, 5);
    SkelmorFrame input = ScriptedFrame (HeldNote (1, 2, 50, 50.0f, 1), 0);
    // The very frame passed in comes back, which shows that the module hands it on instead of
    // answering with a frame of its own.
    EXPECT_EQ (processor.ProcessNotes (&input), &input);
    EXPECT_EQ (input.voices[0].key, 50);

    // No note frame is given, so the requests have to come from the knobs alone.
    const auto eight = AudioRequest (processor, AudioBlock::eightChannels, nullptr);
    EXPECT_TRUE (eight.pending);
    // Strings 0 to 4 take the default heel of -8 at full gain. String 5 is silenced with gain 0,
    // and its shift is the middle's 0.
    EXPECT_EQ (eight.stringShifts, (std::vector<float> { -8.0f, -8.0f, -8.0f, -8.0f, -8.0f, 0.0f }));
    EXPECT_EQ (eight.stringGains, (std::vector<float> { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f }));
    // The shift common to all strings stays 0, because the intervals travel per string; setting
    // both would move the audio twice.
    EXPECT_EQ (eight.shift, 0.0f);
    for (const int32_t layout : { AudioBlock::mono, AudioBlock::stereo, AudioBlock::sixStrings })
        EXPECT_FALSE (AudioRequest (processor, layout, nullptr).pending) << layout;
}

// Saving writes intervals, not knob values, so -13 appears in the text for a position that is off.
TEST (ChordShifter, SettingsRoundTrip)
{
    PedalTestAPI api;
    ChordShifterProcessor processor (api, pedalHost, LoadData {});
    EXPECT_EQ (Saved (processor), "morph : 0.50\nheel : [-8,-8,-8,-8,-8,-8]\nmiddle : [0,0,0,0,0,0]\n"
                                  "toe : [5,5,5,5,5,5]\n");
    // Covers the ends of the range and a bad list length. 20 is held at 12 and -20 at -13. The
    // middle list has three entries instead of six and none of them is taken, which leaves six
    // zeros.
    const std::string settings = "morph : 0.25\nheel : [-13,-12,0,3,12,20]\nmiddle : [1,2,3]\ntoe : [7,7,7,7,7,-20]\n";
    PedalTestAPI loadedApi;
    const auto loaded = Loaded<ChordShifterProcessor> (loadedApi, settings);
    EXPECT_EQ (Saved (*loaded), "morph : 0.25\nheel : [-13,-12,0,3,12,12]\nmiddle : [0,0,0,0,0,0]\n"
                                "toe : [7,7,7,7,7,-13]\n");
}

// The offset runs in a straight line from the FROM value to the TO value: -5 to 7 at 0.25 gives -5
// + 12 * 0.25 = -2, and at 0.3 it gives -1.4.
TEST (Whammy, ThePedalBendsEveryPitchBetweenFromAndTo)
{
    struct Case
    {
        int32_t from, to;
        float pedal;
        float offset;
    };
    const Case cases[] = {
        { -12, 12, 0.0f, -12.0f }, { -12, 12, 1.0f, 12.0f }, { -12, 12, 0.5f, 0.0f }, { -5, 7, 0.25f, -2.0f },
        { -5, 7, 0.3f, -1.4f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << ".." << c.to << " at " << c.pedal);
        CabledModuleAPI api { pedalHost };
        HalvekWhammyProcessor processor (api, pedalHost, LoadData {});
        auto& whammy = processor.GetWhammy();
        whammy.SetFrom (c.from);
        whammy.SetTo (c.to);
        // The first note is in its fourth block and the second in its first, so one frame shows
        // both a held key and a starting key.
        const NoteRow rows[] = { { 0, 1, 4, 0, 50, 50.5f, 40.0f, 80.0f }, { 0, 2, 1, 1, 60, 60.0f, 40.0f, 80.0f } };
        // A separate copy of the input is kept to compare each history entry with. Entries whose
        // pitch is 0 hold no pitch and are left out of the comparison.
        const SkelmorFrame input = ScriptedFrame (rows, 0);
        api.SetParameterValue (pedalHost, HalvekWhammyModule::pedalParameter, c.pedal);
        const auto& out = Notes (processor, rows, 0);
        ASSERT_EQ (out.count, 2);
        // The whole history moves, so a held note glides at once; only a starting note's key moves.
        for (int32_t v = 0; v < 2; ++v)
            for (int32_t e = 0; e < SkelmorFrame::historyLength; ++e)
                if (input.voices[v].pitch[e] > 0.0f)
                    EXPECT_NEAR (out.voices[v].pitch[e], input.voices[v].pitch[e] + c.offset, 1e-4f) << v << " " << e;
        EXPECT_EQ (out.voices[0].key, 50);
        // Rounds to the nearest key: an offset of -1.4 gives floor(-0.9) = -1, so key 60 becomes
        // 59.
        EXPECT_EQ (out.voices[1].key, 60 + (int32_t) std::floor (c.offset + 0.5f));
        const auto eight = AudioRequest (processor, AudioBlock::eightChannels, nullptr);
        EXPECT_TRUE (eight.pending);
        // The bend is equal for all strings, so it goes out as the one common shift and the six
        // string shifts stay 0.
        EXPECT_NEAR (eight.shift, c.offset, 1e-5f);
        EXPECT_EQ (eight.stringShifts, std::vector<float> (6, 0.0f));
    }
}

// Covers the limits at both ends of the note range, then the settings text, then the two reels.
TEST (Whammy, KeysPitchesAndLoadedRangesStayInBounds)
{
    CabledModuleAPI api { pedalHost };
    HalvekWhammyProcessor processor (api, pedalHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x2020200u);
    EXPECT_EQ (api.states[HalvekWhammyModule::pedalParameter], 3);
    EXPECT_EQ (Saved (processor), "from : -12\nto : 12\nwhammy : 0.50\n");
    api.SetParameterValue (pedalHost, HalvekWhammyModule::pedalParameter, 0.0f);
    const NoteRow low[] = { { 0, 1, 1, 0, 5, 5.0f, 40.0f, 80.0f }, { 0, 2, 1, 5, 125, 125.0f, 40.0f, 80.0f } };
    const auto& down = Notes (processor, low, 0);
    // At offset -12, key 5 would become -7 and is held at 2, while pitch 5.0 is held at 1.0: the
    // two have different lower limits. Key 125 has room and moves to 113.
    EXPECT_EQ (down.voices[0].key, 2);
    EXPECT_FLOAT_EQ (down.voices[0].NewestPitch(), 1.0f);
    EXPECT_EQ (down.voices[1].key, 113);
    api.SetParameterValue (pedalHost, HalvekWhammyModule::pedalParameter, 1.0f);
    const auto& up = Notes (processor, low, 0);
    // At offset +12 both the key and the pitch would reach 137 and are held at 127; the note is
    // kept, not refused.
    EXPECT_EQ (up.voices[1].key, 127);
    EXPECT_FLOAT_EQ (up.voices[1].NewestPitch(), 127.0f);

    struct Case
    {
        const char* settings;
        const char* saved;
    };
    // FROM accepts -12..0 and TO accepts 0..12, so 20 and -3 both end at 0, and -40 and 99 end at
    // the outer limits. A value that is no number loads as 0, not as the default of -12 or 12. A
    // missing whammy line leaves the pedal at 0.50.
    const Case cases[] = {
        { "from : -5\nto : 7\nwhammy : 0.25\n", "from : -5\nto : 7\nwhammy : 0.25\n" },
        { "from : 20\nto : -3\n", "from : 0\nto : 0\nwhammy : 0.50\n" },
        { "from : -40\nto : 99\n", "from : -12\nto : 12\nwhammy : 0.50\n" },
        { "from : []\nto : x\n", "from : 0\nto : 0\nwhammy : 0.50\n" },
    };
    for (const auto& c : cases)
    {
        CabledModuleAPI caseApi { pedalHost };
        EXPECT_EQ (Saved (*Loaded<HalvekWhammyProcessor> (caseApi, c.settings)), c.saved) << c.settings;
    }
    auto& whammy = processor.GetWhammy();
    // Reel items count away from 0: item n means -n on the FROM reel and +n on the TO reel. Valid
    // items are 0 to 12, so 13 has no text and shows a question mark.
    EXPECT_EQ (whammy.fromSelector.ItemText (12), "FROM -12");
    EXPECT_EQ (whammy.toSelector.ItemText (7), "TO +7");
    EXPECT_EQ (whammy.toSelector.ItemText (0), "TO 0");
    EXPECT_EQ (whammy.toSelector.ItemText (13), "?");
    // Picking an item works like turning the reel: item 3 sets FROM to -3, and Current maps that
    // back to 3.
    whammy.fromSelector.DoAction (3);
    EXPECT_EQ (whammy.From(), -3);
    EXPECT_EQ (whammy.fromSelector.Current(), 3);
    for (const int32_t layout : { AudioBlock::mono, AudioBlock::stereo, AudioBlock::sixStrings })
        EXPECT_FALSE (AudioRequest (processor, layout, nullptr).pending) << layout;
}

namespace
{
    // The offset each block of a note held for the given number of blocks adds to its pitch.
    std::vector<float> VibratoOffsets (int32_t rate, int32_t blocks, float onset)
    {
        CabledModuleAPI api { pedalHost };
        VibratoProcessor processor (api, pedalHost, LoadData {});
        // The vibrato measures time in blocks, so it has to know the rate and block size before
        // the first frame is processed.
        processor.PrepareModule (rate, 128);
        api.SetParameterValue (pedalHost, VibratoModule::onsetParameter, onset);
        const auto rows = HeldNote (1, 0, 57, 57.2f, blocks);
        std::vector<float> offsets;
        // Blocks go through one processor in order, since the swing depends on how long the note
        // has been held. Subtracting the same float that went in makes an untouched pitch come out
        // as exactly 0.
        for (int32_t b = 0; b < blocks; ++b)
        {
            const auto& out = Notes (processor, rows, b);
            EXPECT_EQ (out.count, 1);
            offsets.push_back (out.voices[0].NewestPitch() - 57.2f);
        }
        return offsets;
    }
}

TEST (Vibrato, StartsAfterHalfASecondAndSwingsHalfASemitoneAtSixHertz)
{
    // Half a second is 172.27 blocks of 128 samples at 44100 Hz and 187.5 at 48000 Hz; to the
    // nearest block that is 172 and 188.
    for (const auto& [rate, onsetBlocks] : { std::pair { 44100, 172 }, std::pair { 48000, 188 } })
    {
        SCOPED_TRACE (rate);
        const double blockSeconds = 128.0 / rate;
        // Plays the plain blocks and then two full seconds of swing: at 44100 Hz that is 173 + 690
        // = 863 blocks.
        const auto offsets = VibratoOffsets (rate, onsetBlocks + 1 + (int32_t) std::ceil (2.0 / blockSeconds), 0.5f);
        // Blocks 0..d are plain; the swing starts in the block after.
        for (int32_t b = 0; b <= onsetBlocks; ++b)
            ASSERT_EQ (offsets[(size_t) b], 0.0f) << b;
        EXPECT_NE (offsets[(size_t) onsetBlocks + 1], 0.0f);
        float peak = 0.0f;
        int crossings = 0;
        // An offset of 0 counts as positive, so the step from the last plain block into a rising
        // swing adds no crossing. Reading b - 1 is in range because the loop starts at 173 or
        // later.
        for (size_t b = (size_t) onsetBlocks + 1; b < offsets.size(); ++b)
        {
            peak = std::max (peak, std::abs (offsets[b]));
            crossings += (offsets[b] >= 0.0f) != (offsets[b - 1] >= 0.0f) ? 1 : 0;
        }
        // The sine is sampled once a block, so its crest can be missed by up to half a block. At
        // 44100 Hz that is 0.055 radians, which still leaves a peak of about 0.4993, well within
        // the tolerance.
        EXPECT_NEAR (peak, 0.5f, 0.01f);
        // Two seconds at 6 Hz: 24 sign changes.
        EXPECT_NEAR (crossings, 24, 1);
    }
}

TEST (Vibrato, NoOnsetSwingsFromTheSecondFrame)
{
    const auto offsets = VibratoOffsets (44100, 3, 0.0f);
    EXPECT_EQ (offsets[0], 0.0f);
    const double t = 128.0 / 44100.0;
    // The second frame lies one block, 2.9 ms, after the start: 0.5 * sin(0.109) is about 0.055
    // semitones.
    EXPECT_NEAR (offsets[1], 0.5 * std::sin (2.0 * M_PI * 6.0 * t), 1e-4);
}

TEST (Vibrato, ANoteAtASoundingPitchReplacesItAndRefusedNotesStayOut)
{
    CabledModuleAPI api { pedalHost };
    VibratoProcessor processor (api, pedalHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x2000200u);
    processor.PrepareModule (44100, 128);
    std::vector<NoteRow> rows;
    // Nine notes, 10 to 18, start together two semitones apart, one more than the output carries.
    // Note 10 plays for one block only, which frees a place in block 1.
    for (int32_t n = 0; n < 9; ++n)
        for (int32_t b = 0; b < 3; ++b)
            if (n != 0 || b == 0)
                rows.push_back ({ b, 10 + n, b + 1, n % 6, 50 + 2 * n, 50.0f + 2.0f * (float) n, 40.0f, 80.0f });
    // In block 2 a new note at 52.4 takes the place of the sounding note at 52.
    rows.push_back ({ 2, 30, 1, 1, 52, 52.4f, 40.0f, 80.0f });
    // This frame is built by hand because NoteRow has no field for the legato flag, which the
    // module is expected to clear on a starting note.
    SkelmorFrame first = ScriptedFrame (rows, 0);
    first.voices[3].legato = true;
    const auto& start = *processor.ProcessNotes (&first);
    EXPECT_EQ (NoteIds (start), (std::vector<int32_t> { 10, 11, 12, 13, 14, 15, 16, 17 }));
    EXPECT_FALSE (start.voices[3].legato);
    // Note 10 has ended, but note 18, refused at its start, never enters.
    EXPECT_EQ (NoteIds (Notes (processor, rows, 1)), (std::vector<int32_t> { 11, 12, 13, 14, 15, 16, 17 }));
    // Note 11 was sounding at 52, less than a semitone below the new 52.4, so it drops out and
    // note 30 joins at the end.
    EXPECT_EQ (NoteIds (Notes (processor, rows, 2)), (std::vector<int32_t> { 12, 13, 14, 15, 16, 17, 30 }));
}

TEST (Vibrato, KnobsAreReadPerNote)
{
    CabledModuleAPI api { pedalHost };
    VibratoProcessor processor (api, pedalHost, LoadData {});
    processor.PrepareModule (44100, 128);
    api.SetParameterValue (pedalHost, VibratoModule::onsetParameter, 0.0f);
    // With the amount driven by each note's strike, a single value read once per block would give
    // both notes an equal swing.
    api.own[VibratoModule::amountParameter] = NoteDrivenSource (ModulationSource::Strike);
    auto rows = HeldNote (1, 0, 50, 50.0f, 6, 20.0f);
    const auto loud = HeldNote (2, 1, 60, 60.0f, 6, 120.0f);
    rows.insert (rows.end(), loud.begin(), loud.end());
    // Both notes start in the same block and so stay at the same point of the sine; the difference
    // between the two peaks comes from the strikes of 20 and 120 alone.
    float soft = 0.0f, strong = 0.0f;
    for (int32_t b = 0; b < 6; ++b)
    {
        const auto& out = Notes (processor, rows, b);
        soft = std::max (soft, std::abs (out.voices[0].NewestPitch() - 50.0f));
        strong = std::max (strong, std::abs (out.voices[1].NewestPitch() - 60.0f));
    }
    EXPECT_GT (strong, 1.5f * soft);
    EXPECT_GT (soft, 0.0f);
}

TEST (Vibrato, StringAudioFollowsTheFirstNoteOfEachStringWhenSwitchedOn)
{
    CabledModuleAPI api { pedalHost };
    VibratoProcessor processor (api, pedalHost, LoadData {});
    processor.PrepareModule (44100, 128);
    api.SetParameterValue (pedalHost, VibratoModule::onsetParameter, 0.0f);
    // In block 1 string 2 carries two notes: note 1 in its second frame, already swinging, and
    // note 2 in its first, still plain. Note 3 swings as well but lies on no string.
    const NoteRow rows[] = { { 0, 1, 1, 2, 50, 50.0f, 40.0f, 80.0f }, { 1, 1, 2, 2, 50, 50.0f, 40.0f, 80.0f },
                             { 1, 2, 1, 2, 55, 55.0f, 40.0f, 80.0f }, { 0, 3, 1, -1, 60, 60.0f, 40.0f, 80.0f },
                             { 1, 3, 2, -1, 60, 60.0f, 40.0f, 80.0f } };
    // Block 0 has to pass through first so that the module sees notes 1 and 3 start; its output is
    // not needed.
    Notes (processor, rows, 0);
    SkelmorFrame input = ScriptedFrame (rows, 1);
    SkelmorFrame* out = processor.ProcessNotes (&input);
    // Parameter 0 switches the string audio. Notes were processed before it was touched, so the
    // same output frame serves both requests.
    api.SetParameterValue (pedalHost, 0, 0.0f);
    EXPECT_FALSE (AudioRequest (processor, AudioBlock::eightChannels, out).pending);
    api.SetParameterValue (pedalHost, 0, 1.0f);
    const auto eight = AudioRequest (processor, AudioBlock::eightChannels, out);
    EXPECT_TRUE (eight.pending);
    const float expected = processor.GetVibrato().Offset (out->voices[0], true, 0.0);
    EXPECT_NE (expected, 0.0f);
    // Only string 2 is shifted, and by note 1's offset. Had the later note 2 been used, the value
    // would be 0, and note 3 adds nothing.
    EXPECT_EQ (eight.stringShifts, (std::vector<float> { 0.0f, 0.0f, expected, 0.0f, 0.0f, 0.0f }));
    for (const int32_t layout : { AudioBlock::mono, AudioBlock::stereo, AudioBlock::sixStrings })
        EXPECT_FALSE (AudioRequest (processor, layout, out).pending) << layout;
}

TEST (PedalModules, BlocksAllocateNothing)
{
    PedalTestAPI api;
    ChordShifterProcessor shifter (api, pedalHost, LoadData {});
    HalvekWhammyProcessor whammy (api, pedalHost, LoadData {});
    VibratoProcessor vibrato (api, pedalHost, LoadData {});
    // All three modules share one host number, so this single write sets whatever each of them
    // keeps at parameter 0; for the vibrato that is its string audio switch.
    api.SetParameterValue (pedalHost, 0, 1.0f);
    // Notes here last five blocks, far less than the default onset of half a second, so without
    // this the vibrato would never reach its swing.
    api.SetParameterValue (pedalHost, VibratoModule::onsetParameter, 0.0f);
    ModuleHostProcessor* chain[] = { &shifter, &whammy, &vibrato };
    for (auto* processor : chain)
        processor->PrepareModule (44100, 128);
    std::vector<NoteRow> rows;
    // Gives four notes of five blocks each, so starts, held blocks and note changes are all
    // covered. The string changes from block to block and the pitch climbs by 0.3.
    for (int32_t b = 0; b < 20; ++b)
        rows.push_back ({ b, b / 5 + 1, b % 5 + 1, b % 6, 50, 50.0f + 0.3f * (float) (b % 5), 50.0f, 80.0f });
    // The frames are made ahead of the counted part, so that the allocations of the script itself
    // stay out of the result.
    std::vector<SkelmorFrame> inputs;
    for (int32_t b = 0; b < 20; ++b)
        inputs.push_back (ScriptedFrame (rows, b));
    AudioBlock block (AudioBlock::eightChannels, 128);
    block.EightChannelPlane()->count = 128;
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (auto& input : inputs)
        {
            SkelmorFrame* frame = &input;
            // Each module's output frame is the next one's input. ProcessNotes runs first because
            // its result is an argument of ProcessBlock, which reads the notes for the string
            // requests.
            for (auto* processor : chain)
                frame = processor->ProcessBlock (block, processor->ProcessNotes (frame), &extra);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
