// The transposer, string retuning and chromatic modules through their rack processors: keys and pitches of the notes
// they let through, the string requests they leave on eight-channel audio, and their saved settings.
#include "modules/notes/ChromaticModule.h"
#include "modules/notes/StringRetuningModule.h"
#include "modules/notes/TransposeModule.h"

#include "tests/notes/NoteProcessorHarness.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // The API, the processors and the parameter writes all have to agree on this number.
    constexpr int transformerHost = 6;

    // Knob values for the transposer's steps: semitones -12..12, cents -50..50, octaves -2..2.
    void SetTransposer (CabledModuleAPI& api, bool on, int semitones, int cents, int octaves)
    {
        // Parameter 0 is the on switch. The steps map evenly onto 0..1, so zero semitones and zero
        // cents both lie at 0.5, and one octave down lies at 1/4 = 0.25.
        api.SetParameterValue (transformerHost, 0, on ? 1.0f : 0.0f);
        api.SetParameterValue (transformerHost, TransposeModule::semitonesParameter, (float) (semitones + 12) / 24.0f);
        api.SetParameterValue (transformerHost, TransposeModule::centsParameter, (float) (cents + 50) / 100.0f);
        api.SetParameterValue (transformerHost, TransposeModule::octavesParameter, (float) (octaves + 2) / 4.0f);
    }

    void SetString (CabledModuleAPI& api, int32_t string, int semitones, int cents)
    {
        // Each string has its own semitone and cent knob, found by adding the string number to the
        // first of each bank. Semitones span -24..24 here, twice the transposer's range: -2 gives
        // 22/48, about 0.458.
        api.SetParameterValue (transformerHost, StringRetuningModule::firstSemitonesParameter + string,
                               (float) (semitones + 24) / 48.0f);
        api.SetParameterValue (transformerHost, StringRetuningModule::firstCentsParameter + string,
                               (float) (cents + 50) / 100.0f);
    }
}

// The interval is semitones plus cents / 100 plus 12 per octave. Keys take it rounded, with halves
// going up, while pitches take it as it is.
TEST (Transposer, KeysMoveByTheRoundedIntervalAndPitchesByTheInterval)
{
    struct Case
    {
        int semitones, cents, octaves;
        int32_t keyMove;
        float pitchMove;
    };
    // 12 + 0.5 + 24 = 36.5 moves the key by 37. An interval of -0.5 rounds up to 0, so the key
    // stays while the pitch falls, and 5 - 0.49 = 4.51 rounds to 5.
    const Case cases[] = {
        { 12, 50, 2, 37, 36.5f },
        { 0, -50, 0, 0, -0.5f },
        { 0, 0, -1, -12, -12.0f },
        { 5, -49, 0, 5, 4.51f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.semitones << " semitones, " << c.cents << " cents, " << c.octaves
                                         << " octaves");
        CabledModuleAPI api { transformerHost };
        TransposeProcessor processor (api, transformerHost, LoadData {});
        SetTransposer (api, true, c.semitones, c.cents, c.octaves);
        // The second note lands above 127 when moved up by 37 and is refused.
        const NoteRow rows[] = { { 0, 1, 1, 2, 60, 60.0f, 50.0f, 80.0f }, { 0, 2, 1, 3, 100, 100.0f, 50.0f, 80.0f } };
        const auto& out = Notes (processor, rows, 0);
        // The second note has key 100, so any move above 27 takes it past 127 and only the first
        // note is left.
        ASSERT_EQ (out.count, c.keyMove > 27 ? 1 : 2);
        EXPECT_EQ (out.voices[0].key, 60 + c.keyMove);
        EXPECT_NEAR (out.voices[0].NewestPitch(), 60.0f + c.pitchMove, 1e-4f);
    }
}

TEST (Transposer, AFreshModuleIsOffAndAnOctaveDownOnceSwitchedOn)
{
    CabledModuleAPI api { transformerHost };
    TransposeProcessor processor (api, transformerHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x2020200u);
    EXPECT_EQ (api.states[0], 4);
    // Note 1 is held through blocks 0 and 1, and note 2 starts in block 2, after the switch has
    // been turned on.
    const NoteRow rows[] = { { 0, 1, 1, 0, 50, 50.0f, 50.0f, 80.0f }, { 1, 1, 2, 0, 50, 50.3f, 50.0f, 80.0f },
                             { 2, 2, 1, 0, 52, 52.0f, 50.0f, 80.0f } };
    EXPECT_EQ (Notes (processor, rows, 0).voices[0].key, 50);
    EXPECT_FALSE (AudioRequest (processor, AudioBlock::eightChannels, nullptr).pending);

    // Switched on while the note is held: its pitch moves at once, its key stays; the next note starts lower.
    api.SetParameterValue (transformerHost, 0, 1.0f);
    const auto& held = Notes (processor, rows, 1);
    EXPECT_EQ (held.voices[0].key, 50);
    // The default octave knob of 0.25 means one octave down: 50.3 - 12 = 38.3 for the held note,
    // and 52 - 12 = 40 for the next key.
    EXPECT_FLOAT_EQ (held.voices[0].NewestPitch(), 38.3f);
    EXPECT_EQ (Notes (processor, rows, 2).voices[0].key, 40);
    EXPECT_EQ (Saved (processor), "enable : 1.00\nsemitones : 0.50\ncents : 0.50\noctaves : 0.25\n");
}

TEST (Transposer, OnlyEightChannelAudioCarriesTheIntervalToTheStrings)
{
    CabledModuleAPI api { transformerHost };
    TransposeProcessor processor (api, transformerHost, LoadData {});
    SetTransposer (api, true, 7, 25, 0);
    const auto eight = AudioRequest (processor, AudioBlock::eightChannels, nullptr);
    EXPECT_TRUE (eight.pending);
    // 7 semitones and 25 cents make 7.25. It applies to all strings alike, so it goes out as the
    // common shift and the string shifts stay 0.
    EXPECT_FLOAT_EQ (eight.shift, 7.25f);
    EXPECT_EQ (eight.stringShifts, std::vector<float> (6, 0.0f));
    for (const int32_t layout : { AudioBlock::mono, AudioBlock::stereo, AudioBlock::sixStrings })
    {
        const auto other = AudioRequest (processor, layout, nullptr);
        EXPECT_FALSE (other.pending) << layout;
        EXPECT_EQ (other.shift, 0.0f) << layout;
    }
}

TEST (Transposer, SettingsRoundTrip)
{
    CabledModuleAPI api { transformerHost };
    // The line with an unknown name is skipped on loading and is not written back.
    auto loaded = Loaded<TransposeProcessor> (api, "enable : 1.00\nsemitones : 1.00\ncents : 0.25\noctaves : 0.75\n"
                                                   "unknown : 3\n");
    EXPECT_EQ (Saved (*loaded), "enable : 1.00\nsemitones : 1.00\ncents : 0.25\noctaves : 0.75\n");
    // A semitone knob of 1.0 means +12, cents at 0.25 mean -25 cents, and octaves at 0.75 mean one
    // octave up, 23.75 in all.
    EXPECT_DOUBLE_EQ (loaded->GetTranspose().Interval (true), 12.0 - 0.25 + 12.0);
}

// Strings 0, 1 and 5 are retuned, string 3 has a note but no interval, and one note lies on no
// string. The last two must pass unchanged.
TEST (StringRetuning, EachStringMovesItsOwnNotes)
{
    CabledModuleAPI api { transformerHost };
    StringRetuningProcessor processor (api, transformerHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x101020200u);
    api.SetParameterValue (transformerHost, 0, 1.0f);
    SetString (api, 0, 24, 50);
    SetString (api, 1, -1, 50);
    SetString (api, 5, -2, 0);
    const NoteRow rows[] = {
        { 0, 1, 1, 0, 40, 40.0f, 50.0f, 80.0f },
        { 0, 2, 1, 1, 45, 45.0f, 50.0f, 80.0f },
        { 0, 3, 1, 5, 64, 64.2f, 50.0f, 80.0f },
        { 0, 4, 1, -1, 70, 70.0f, 50.0f, 80.0f },
        { 0, 5, 1, 3, 55, 55.0f, 50.0f, 80.0f },
    };
    const auto& out = Notes (processor, rows, 0);
    ASSERT_EQ (out.count, 5);
    // String 0 adds 24.5, so key 40 moves by 25 to 65 and its pitch to 64.5. String 1 adds -0.5,
    // which rounds to 0: the key stays 45 while the pitch falls to 44.5.
    const int32_t keys[] = { 65, 45, 62, 70, 55 };
    const float pitches[] = { 64.5f, 44.5f, 62.2f, 70.0f, 55.0f };
    for (int32_t v = 0; v < 5; ++v)
    {
        EXPECT_EQ (out.voices[v].key, keys[v]) << v;
        EXPECT_NEAR (out.voices[v].NewestPitch(), pitches[v], 1e-4f) << v;
    }
    auto* module = &processor.GetRetuning();
    // A string counts as in use when a note sounds on it, whatever its knobs say: string 3 is in
    // use with no retuning, while 2 and 4 have no notes.
    for (int32_t s = 0; s < 6; ++s)
        EXPECT_EQ (module->StringInUse (s), s != 2 && s != 4) << s;

    const auto eight = AudioRequest (processor, AudioBlock::eightChannels, nullptr);
    EXPECT_TRUE (eight.pending);
    // The audio gets the exact intervals, not the rounded key moves.
    EXPECT_EQ (eight.stringShifts, (std::vector<float> { 24.5f, -0.5f, 0.0f, 0.0f, 0.0f, -2.0f }));
    EXPECT_EQ (eight.shift, 0.0f);
    EXPECT_EQ (eight.gain, 1.0f);
    EXPECT_FALSE (AudioRequest (processor, AudioBlock::stereo, nullptr).pending);

    // A pitch pushed above 127 is held there; a key pushed above 127 refuses the note.
    const NoteRow high[] = { { 0, 9, 1, 0, 100, 103.0f, 50.0f, 80.0f }, { 0, 10, 1, 0, 103, 103.0f, 50.0f, 80.0f } };
    StringRetuningProcessor other (api, transformerHost, LoadData {});
    SetString (api, 0, 24, 50);
    const auto& clamped = Notes (other, high, 0);
    // String 0 moves keys by 25 and pitches by 24.5. Key 100 becomes 125 and its pitch of 127.5 is
    // held at 127, while key 103 would become 128, so that note is dropped.
    ASSERT_EQ (clamped.count, 1);
    EXPECT_EQ (clamped.voices[0].key, 125);
    EXPECT_FLOAT_EQ (clamped.voices[0].NewestPitch(), 127.0f);
}

TEST (StringRetuning, SwitchedOffNothingMovesAndNoStringIsInUse)
{
    CabledModuleAPI api { transformerHost };
    StringRetuningProcessor processor (api, transformerHost, LoadData {});
    SetString (api, 2, 5, 0);
    api.SetParameterValue (transformerHost, 0, 0.0f);
    const NoteRow rows[] = { { 0, 1, 1, 2, 50, 50.0f, 50.0f, 80.0f } };
    const auto& out = Notes (processor, rows, 0);
    EXPECT_EQ (out.voices[0].key, 50);
    EXPECT_FLOAT_EQ (out.voices[0].NewestPitch(), 50.0f);
    // The note on string 2 still passes through, but with the module off its string is not
    // reported as in use.
    EXPECT_FALSE (processor.GetRetuning().StringInUse (2));
    EXPECT_FALSE (AudioRequest (processor, AudioBlock::eightChannels, nullptr).pending);
}

TEST (StringRetuning, SavesOneLineListsAndLoadsOnlySixEntries)
{
    CabledModuleAPI api { transformerHost };
    StringRetuningProcessor processor (api, transformerHost, LoadData {});
    api.SetParameterValue (transformerHost, 0, 1.0f);
    SetString (api, 5, -2, 0);
    const std::string saved = Saved (processor);
    EXPECT_EQ (saved, "enable : 1.00\nsemitones : [0,0,0,0,0,-2]\ncents : [0,0,0,0,0,0]\n");

    CabledModuleAPI reloadedApi { transformerHost };
    // Loading goes into a separate API, so the knob values can only come from the text.
    EXPECT_EQ (Saved (*Loaded<StringRetuningProcessor> (reloadedApi, saved)), saved);

    struct Case
    {
        const char* settings;
        const char* semitonesLine;
    };
    // A list that is not six entries long, or no list at all, leaves the whole line at 0. In a
    // list of six, one unreadable entry becomes 0 by itself, and numbers beyond 24 either way are
    // held at the limit.
    const Case cases[] = {
        { "semitones : [3,3,3]\n", "semitones : [0,0,0,0,0,0]" },
        { "semitones : [1,x,2,3,4,5]\n", "semitones : [1,0,2,3,4,5]" },
        { "semitones : [30,-30,0,0,0,0]\n", "semitones : [24,-24,0,0,0,0]" },
        { "semitones : 4\n", "semitones : [0,0,0,0,0,0]" },
    };
    for (const auto& c : cases)
    {
        CabledModuleAPI caseApi { transformerHost };
        const std::string text = Saved (*Loaded<StringRetuningProcessor> (caseApi, c.settings));
        // Searches for the one line, since the saved text also holds the switch and the cents.
        EXPECT_NE (text.find (c.semitonesLine), std::string::npos) << c.settings << "\n" << text;
    }
}

TEST (Chromatic, NotesStartOnTheGridAndStringsAreAskedToFollow)
{
    CabledModuleAPI api { transformerHost };
    ChromaticProcessor processor (api, transformerHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x101020200u);
    EXPECT_EQ (api.GetParameterValue (transformerHost, 0, true), 1.0f);
    processor.PrepareModule (48000, 128);
    NoteRow rows[] = { { 0, 1, 1, 4, 60, 60.4f, 50.0f, 80.0f }, { 0, 2, 1, -1, 50, 50.2f, 50.0f, 80.0f },
                       { 0, 3, 1, 1, 52, 52.3f, 50.0f, 80.0f } };
    SkelmorFrame input = ScriptedFrame (rows, 0);
    // The scripted frame is given input pitches by hand, because the string request is measured
    // from what was played to the grid. The third voice is then set to 0, meaning no input pitch.
    for (int32_t v = 0; v < input.count; ++v)
        input.voices[v].inputPitch = input.voices[v].NewestPitch();
    input.voices[2].inputPitch = 0.0f;
    SkelmorFrame* out = processor.ProcessNotes (&input);
    ASSERT_EQ (out->count, 3);
    EXPECT_EQ (out->voices[0].key, 60);
    EXPECT_FLOAT_EQ (out->voices[0].NewestPitch(), 60.0f);
    const auto eight = AudioRequest (processor, AudioBlock::eightChannels, out);
    EXPECT_TRUE (eight.pending);
    // String 4 was played at 60.4 and is asked to move by -0.4 to reach 60. String 1 gets 0
    // because its note has no input pitch, and the note on no string asks for nothing. The
    // difference is spelled out so that it matches the float result exactly.
    EXPECT_EQ (eight.stringShifts, (std::vector<float> { 0.0f, 0.0f, 0.0f, 0.0f, 60.0f - 60.4f, 0.0f }));
    // With the module on, eight-channel audio gets a request even when there is no note frame.
    EXPECT_TRUE (AudioRequest (processor, AudioBlock::eightChannels, nullptr).pending);
    EXPECT_FALSE (AudioRequest (processor, AudioBlock::mono, out).pending);
}

TEST (Chromatic, BendsRestrikeBeyondTheRangeOrGlideWhenOff)
{
    struct Case
    {
        bool on;
        int32_t range;
        std::vector<int32_t> keys;
    };
    // With range 0 the key follows the nearest semitone: 60.6 restrikes at 61 and 61.6 at 62. With
    // range 1 the nearest semitone may be one away from the sounding key, so 61 is tolerated and
    // only 62 restrikes. Switched off, the key never changes.
    const Case cases[] = {
        { true, 0, { 60, 60, 61, 61, 62 } },
        { true, 1, { 60, 60, 60, 60, 62 } },
        { false, 0, { 60, 60, 60, 60, 60 } },
    };
    const float bend[] = { 60.0f, 60.4f, 60.6f, 61.2f, 61.6f };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.on ? "on" : "off") << ", range " << c.range);
        CabledModuleAPI api { transformerHost };
        ChromaticProcessor processor (api, transformerHost, LoadData {});
        api.SetParameterValue (transformerHost, 0, c.on ? 1.0f : 0.0f);
        processor.GetChromatic().SetMaxBendRange (c.range);
        std::vector<NoteRow> rows;
        // Pressure rises by 1 a block, so the strike of a restruck note shows which block it was
        // taken from: 32 for a restrike in block 2 and 34 in block 4.
        for (int32_t b = 0; b < 5; ++b)
            rows.push_back ({ b, 1, b + 1, 0, 60, bend[b], 30.0f + (float) b, 90.0f });
        std::vector<int32_t> keys;
        for (int32_t b = 0; b < 5; ++b)
        {
            const auto& out = Notes (processor, rows, b);
            ASSERT_EQ (out.count, 1);
            keys.push_back (out.voices[0].key);
            // A restruck note takes the note's current pressure as its strike.
            if (b > 0 && keys[(size_t) b] != keys[(size_t) b - 1])
                EXPECT_FLOAT_EQ (out.voices[0].strike, 30.0f + (float) b);
            if (! c.on)
                EXPECT_FLOAT_EQ (out.voices[0].NewestPitch(), bend[b]);
        }
        EXPECT_EQ (keys, c.keys);
    }
}

TEST (PitchTransformers, BlocksAllocateNothing)
{
    CabledModuleAPI api { transformerHost };
    TransposeProcessor transpose (api, transformerHost, LoadData {});
    StringRetuningProcessor retuning (api, transformerHost, LoadData {});
    ChromaticProcessor chromatic (api, transformerHost, LoadData {});
    // The three modules share a host number, so this one write switches all of them on.
    api.SetParameterValue (transformerHost, 0, 1.0f);
    std::vector<NoteRow> rows;
    for (int32_t b = 0; b < 20; ++b)
        rows.push_back ({ b, b / 5 + 1, b % 5 + 1, b % 6, 50, 50.0f + 0.3f * (float) (b % 5), 50.0f, 80.0f });
    AudioBlock block (AudioBlock::eightChannels, 128);
    block.EightChannelPlane()->count = 128;
    // Scripting the frames allocates, so it is done before the counter is reset.
    std::vector<SkelmorFrame> inputs;
    for (int32_t b = 0; b < 20; ++b)
        inputs.push_back (ScriptedFrame (rows, b));
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        // Each module is given the scripted frame itself, not the previous module's output. The
        // casts give the braced list the single element type it needs.
        for (auto& input : inputs)
            for (ModuleHostProcessor* processor : { (ModuleHostProcessor*) &transpose, (ModuleHostProcessor*) &retuning,
                                                    (ModuleHostProcessor*) &chromatic })
                processor->ProcessBlock (block, processor->ProcessNotes (&input), &extra);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
