// Auto Bassist, Auto Melody, the Scale Filter and Legato through their rack processors: which notes they keep or
// tie together, under which ids and pitches, and their saved settings.
#include "modules/notes/BassFilterModule.h"
#include "modules/notes/LegatoModule.h"
#include "modules/notes/ScaleFilterModule.h"

#include "modules/notes/ChordWheelProcessor.h"
#include "tests/notes/NoteProcessorHarness.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/CabledModuleAPI.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    constexpr int selectionHost = 6;

    // Voices starting together in block 0, listed in the given order.
    std::vector<NoteRow> Chord (const std::vector<int32_t>& keys)
    {
        std::vector<NoteRow> rows;
        // Ids count up from 1 in list order and every voice has age 1. The string index wraps
        // after six voices, so a seventh voice is on string 0 again.
        for (size_t i = 0; i < keys.size(); ++i)
            rows.push_back ({ 0, 1 + (int32_t) i, 1, (int32_t) i % 6, keys[i], (float) keys[i], 40.0f, 80.0f });
        return rows;
    }

    // The keys come in output order, which the tests compare as well. A voice's key is the one it
    // started with and does not follow a later bend; the bent value is read through NewestPitch.
    std::vector<int32_t> Keys (const SkelmorFrame& frame)
    {
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < frame.count; ++i)
            keys.push_back (frame.voices[i].key);
        return keys;
    }
}

TEST (AutoBassist, KeepsTheLowestCandidateUnderItsOwnId)
{
    struct Case
    {
        bool melody;
        std::vector<int32_t> chord;
        std::vector<int32_t> kept;
        int32_t idsTaken;
    };
    // The voices of a chord are taken in list order, and each better one replaces the last under a
    // fresh id. For the bass, 52, 47, 40 takes three ids, while 40, 47, 52, 64 takes one because
    // nothing after 40 is lower. The split key 57 itself belongs to both sides: the bass keeps 57
    // and the melody accepts it before 60 replaces it. A chord wholly on the wrong side keeps
    // nothing and uses no id.
    const Case cases[] = {
        { false, { 40, 47, 52, 64 }, { 40 }, 1 },
        { false, { 52, 47, 40 }, { 40 }, 3 },
        { false, { 57, 58 }, { 57 }, 1 },
        { false, { 60, 64 }, {}, 0 },
        { true, { 57, 60 }, { 60 }, 2 },
        { true, { 60, 57, 40 }, { 60 }, 1 },
        { true, { 56 }, {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.melody ? "melody" : "bass") << " chord of " << c.chord.size());
        CabledModuleAPI api { selectionHost };
        std::unique_ptr<ModuleHostProcessor> processor;
        if (c.melody)
            processor = std::make_unique<MelodyFilterProcessor> (api, selectionHost, LoadData {});
        else
            processor = std::make_unique<BassFilterProcessor> (api, selectionHost, LoadData {});
        // The id counter is shared with whatever ran earlier in the program, so the test measures
        // how far it moves instead of expecting fixed ids.
        const int32_t first = NextNoteId.load();
        const auto& out = Notes (*processor, Chord (c.chord), 0);
        EXPECT_EQ (Keys (out), c.kept);
        EXPECT_EQ (NextNoteId.load() - first, c.idsTaken);
        if (! c.kept.empty())
        {
            // The voice that remains carries the last id taken: with three ids taken it is first +
            // 2.
            EXPECT_EQ (out.voices[0].nid, first + c.idsTaken - 1);
            EXPECT_EQ (out.voices[0].age, 1);
        }
    }
}

TEST (AutoBassist, TheKeptNoteMovesInSemitonesAndFollowsTheNearestNote)
{
    CabledModuleAPI api { selectionHost };
    BassFilterProcessor processor (api, selectionHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x100020100u);
    EXPECT_EQ (processor.GetDisplayName(), "Auto Bassist");
    // A slide from 45 to 47.9; a higher note joins in block 1; the slide's own note ends in block 4 while a note
    // at 49 has sounded near it since block 3.
    std::vector<NoteRow> rows;
    // Each pitch is rounded to a whole semitone: 45.9 gives 46, 46.9 gives 47 and 47.9 gives 48.
    const float slide[] = { 45.0f, 45.9f, 46.9f, 47.9f };
    for (int32_t b = 0; b < 4; ++b)
        rows.push_back ({ b, 1, b + 1, 0, 45, slide[b], 40.0f, 80.0f });
    for (int32_t b = 1; b < 6; ++b)
        rows.push_back ({ b, 2, b, 3, 55, 55.0f, 40.0f, 80.0f });
    for (int32_t b = 3; b < 6; ++b)
        rows.push_back ({ b, 3, b - 2, 1, 49, 49.0f, 40.0f, 80.0f });
    std::vector<float> pitches;
    int32_t nid = 0;
    for (int32_t b = 0; b < 4; ++b)
    {
        const auto& out = Notes (processor, rows, b);
        ASSERT_EQ (out.count, 1) << b;
        // The key stays at the starting note while the pitch moves on to 48.
        EXPECT_EQ (out.voices[0].key, 45);
        // The id of block 0 is remembered; the later blocks must repeat it, since a slide is still
        // one note.
        nid = b == 0 ? out.voices[0].nid : nid;
        EXPECT_EQ (out.voices[0].nid, nid);
        pitches.push_back (out.voices[0].NewestPitch());
    }
    EXPECT_EQ (pitches, (std::vector<float> { 45.0f, 46.0f, 47.0f, 48.0f }));
    // The kept note carries on with the note at 49, which lies within reach.
    const auto& carried = Notes (processor, rows, 4);
    ASSERT_EQ (carried.count, 1);
    EXPECT_EQ (carried.voices[0].nid, nid);
    // The kept pitch was 48, so 49 is one semitone away while the note at 55 is seven away.
    EXPECT_FLOAT_EQ (carried.voices[0].NewestPitch(), 49.0f);

    // Switched off: nothing new is taken, and the kept note ends once it has nothing to follow.
    api.SetParameterValue (selectionHost, BassFilterModule::enableParameter, 0.0f);
    // The note at 49 still sounds in block 5, so the kept note has something to follow even with
    // the module off.
    EXPECT_EQ (Notes (processor, rows, 5).count, 1);
    // 41 is below the split and would be taken by a module that is on. Here it is eight semitones
    // from the kept 49, too far to follow, so the output is empty.
    const NoteRow lone[] = { { 6, 9, 1, 0, 41, 41.0f, 40.0f, 80.0f } };
    EXPECT_EQ (Notes (processor, lone, 6).count, 0);

    // A note between two semitones is kept at the upper one.
    CabledModuleAPI halfApi { selectionHost };
    BassFilterProcessor half (halfApi, selectionHost, LoadData {});
    const NoteRow between[] = { { 0, 1, 1, 0, 45, 45.5f, 40.0f, 80.0f } };
    const auto& kept = Notes (half, between, 0);
    ASSERT_EQ (kept.count, 1);
    EXPECT_EQ (kept.voices[0].key, 46);
    EXPECT_FLOAT_EQ (kept.voices[0].NewestPitch(), 46.0f);
}

TEST (AutoBassist, WhenTheKeptNoteEndsTheFirstSoundingCandidateStartsAnew)
{
    CabledModuleAPI api { selectionHost };
    BassFilterProcessor processor (api, selectionHost, LoadData {});
    // In block 1 both remaining notes are below the split of 57 and both have age 2. The row order
    // decides: 50 is listed ahead of 45, and the lower 45 does not replace it the way a lower note
    // does when a chord starts.
    const NoteRow rows[] = {
        { 0, 1, 1, 0, 40, 40.0f, 40.0f, 80.0f }, { 0, 2, 1, 1, 50, 50.0f, 40.0f, 80.0f },
        { 0, 3, 1, 2, 45, 45.0f, 40.0f, 80.0f }, { 1, 2, 2, 1, 50, 50.0f, 40.0f, 80.0f },
        { 1, 3, 2, 2, 45, 45.0f, 40.0f, 80.0f },
    };
    // The id is copied out at once, because the next step may rewrite the frame behind the
    // returned reference.
    const int32_t first = Notes (processor, rows, 0).voices[0].nid;
    // Note 1 (40) ended; 45 is 5 semitones away, too far to follow: the first candidate, 50, starts with a new id.
    const auto& out = Notes (processor, rows, 1);
    ASSERT_EQ (out.count, 1);
    EXPECT_EQ (out.voices[0].key, 50);
    EXPECT_EQ (out.voices[0].age, 1);
    EXPECT_GT (out.voices[0].nid, first);
}

TEST (AutoBassist, SettingsRoundTripAndAnUnreadableSplitIsZero)
{
    CabledModuleAPI api { selectionHost };
    BassFilterProcessor processor (api, selectionHost, LoadData {});
    EXPECT_EQ (Saved (processor), "enabled : 1.00\nto : 57\n");
    auto& filter = processor.GetFilter();
    // Item n stands for key 28 + n: item 0 is key 28, item 32 is key 60 and item 71 is key 99, the
    // last one with a name. Item 72 is past the end and shows a question mark.
    EXPECT_EQ (filter.splitSelector.ItemText (0), "E 1");
    EXPECT_EQ (filter.splitSelector.ItemText (32), "C 4");
    EXPECT_EQ (filter.splitSelector.ItemText (71), "D#7");
    EXPECT_EQ (filter.splitSelector.ItemText (72), "?");
    // Choosing item 12 sets the split to 28 + 12 = 40, and Current maps it back to 12.
    filter.splitSelector.DoAction (12);
    EXPECT_EQ (filter.SplitKey(), 40);
    EXPECT_EQ (filter.splitSelector.Current(), 12);

    CabledModuleAPI loadedApi { selectionHost };
    EXPECT_EQ (Saved (*Loaded<BassFilterProcessor> (loadedApi, "enabled : 0.00\nto : 64\n")), "enabled : 0.00\nto : 64\n");
    // Both processors use the same host number, under which an API stores parameter values, so
    // each gets an API of its own.
    CabledModuleAPI bassApi { selectionHost }, melodyApi { selectionHost };
    auto bass = Loaded<BassFilterProcessor> (bassApi, "to : x\n");
    auto melody = Loaded<MelodyFilterProcessor> (melodyApi, "to : []\n");
    EXPECT_EQ (bass->GetFilter().SplitKey(), 0);
    // With the split at 0, both 30 and 40 are above it, so the bass finds no candidate, while the
    // melody accepts both and ends with the higher.
    EXPECT_EQ (Notes (*bass, Chord ({ 30, 40 }), 0).count, 0);
    EXPECT_EQ (Keys (Notes (*melody, Chord ({ 30, 40 }), 0)), (std::vector<int32_t> { 40 }));
}

TEST (ScaleFilter, PassesTheNotesOfTheScale)
{
    struct Case
    {
        int32_t root;
        int32_t mode;
        std::vector<int32_t> passing;
        std::vector<int32_t> dropped;
    };
    // A key passes when its distance above the root, taken within an octave, is a step of the
    // mode. For root 9 in minor, 72 is 63 above, which leaves 3, a minor third, and passes; 73
    // leaves 4 and is dropped. Mode 7 has no scale here, so nothing passes.
    const Case cases[] = {
        { 0, ScaleFilterModule::major, { 60, 62, 64, 65, 67, 69, 71 }, { 61, 63, 66, 68, 70 } },
        { 9, ScaleFilterModule::minor, { 69, 72, 71, 64 }, { 73, 70 } },
        { 0, ScaleFilterModule::chromatic, { 60, 61, 62, 63, 64, 65, 66 }, {} },
        { 0, 7, {}, { 60, 62 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "root " << c.root << ", mode " << c.mode);
        // At most seven a frame, so no held frame gives a voice up.
        std::vector<int32_t> keys = c.passing;
        keys.insert (keys.end(), c.dropped.begin(), c.dropped.end());
        std::vector<int32_t> passing, dropped;
        // The first case has 12 keys and runs as batches of 7 and 5. The passing keys precede the
        // dropped ones in each list, so joining the batches gives back the expected order.
        for (size_t first = 0; first < keys.size(); first += 7)
        {
            CabledModuleAPI batchApi { selectionHost };
            // Every batch gets a new processor because Chord numbers its voices from 1 each time;
            // an old one could take them for notes it already knows.
            ScaleFilterProcessor batch (batchApi, selectionHost, LoadData {});
            batch.GetFilter().SetRoot (c.root);
            batch.GetFilter().SetMode (c.mode);
            const std::vector<int32_t> part (keys.begin() + (std::ptrdiff_t) first,
                                             keys.begin() + (std::ptrdiff_t) std::min (first + 7, keys.size()));
            const auto out = Keys (Notes (batch, Chord (part), 0));
            passing.insert (passing.end(), out.begin(), out.end());
            // Rejected notes are gathered in a frame of their own, so the test can tell a dropped
            // note from a lost one.
            const auto lost = Keys (batch.GetFilter().DroppedFrame());
            dropped.insert (dropped.end(), lost.begin(), lost.end());
        }
        EXPECT_EQ (passing, c.passing);
        EXPECT_EQ (dropped, c.dropped);
    }
}

TEST (ScaleFilter, ANoteThatBendsIntoTheScaleStartsToPass)
{
    CabledModuleAPI api { selectionHost };
    ScaleFilterProcessor processor (api, selectionHost, LoadData {});
    EXPECT_EQ (processor.GetCapabilities().ToWord(), 0x100020100u);
    // Root 0 major is the default. Note 1 starts on 61, outside the scale, and bends up until 61.5
    // rounds to 62, which is inside. Note 2 starts inside on 64 and bends down to 63, which is
    // outside.
    const NoteRow rows[] = {
        { 0, 1, 1, 0, 61, 61.0f, 40.0f, 80.0f }, { 0, 2, 1, 1, 64, 64.0f, 40.0f, 80.0f },
        { 1, 1, 2, 0, 61, 61.4f, 40.0f, 80.0f }, { 1, 2, 2, 1, 64, 63.4f, 40.0f, 80.0f },
        { 2, 1, 3, 0, 61, 61.5f, 50.0f, 80.0f }, { 2, 2, 3, 1, 64, 63.0f, 40.0f, 80.0f },
    };
    EXPECT_EQ (NoteIds (Notes (processor, rows, 0)), (std::vector<int32_t> { 2 }));
    // 61.4 is still C#; 63.4 rounds to D# but the note passed at its start and keeps passing.
    EXPECT_EQ (NoteIds (Notes (processor, rows, 1)), (std::vector<int32_t> { 2 }));
    const auto& out = Notes (processor, rows, 2);
    // Note 1 comes after note 2 although its row is listed first: a note that begins to pass is
    // added behind those already passing.
    ASSERT_EQ (NoteIds (out), (std::vector<int32_t> { 2, 1 }));
    // Age restarts at 1 although the input note is in its third block, and the strike is the 50 of
    // this block, not the 40 it began with. The key stays 61 while the pitch is 61.5.
    EXPECT_EQ (out.voices[1].age, 1);
    EXPECT_EQ (out.voices[1].key, 61);
    EXPECT_FLOAT_EQ (out.voices[1].strike, 50.0f);
    EXPECT_FLOAT_EQ (out.voices[1].NewestPitch(), 61.5f);

    // Switched off the input goes on untouched; on again every sounding in-scale note starts anew.
    api.SetParameterValue (selectionHost, ScaleFilterModule::enableParameter, 0.0f);
    SkelmorFrame input = ScriptedFrame (rows, 2);
    // Comparing addresses shows that the very same frame is returned, not an equal copy. The test
    // therefore builds its own input here instead of using Notes, which keeps its frame to itself.
    EXPECT_EQ (processor.ProcessNotes (&input), &input);
    api.SetParameterValue (selectionHost, ScaleFilterModule::enableParameter, 1.0f);
    const auto& again = Notes (processor, rows, 2);
    // Switching off forgot which notes were passing. Note 2 stands at 63 now and has to qualify
    // again, which it cannot; note 1 at 61.5 still rounds to 62 and starts with age 1.
    ASSERT_EQ (NoteIds (again), (std::vector<int32_t> { 1 }));
    EXPECT_EQ (again.voices[0].age, 1);
}

TEST (ScaleFilter, SettingsRoundTripWithTheRootTakenIntoAnOctave)
{
    CabledModuleAPI api { selectionHost };
    ScaleFilterProcessor processor (api, selectionHost, LoadData {});
    EXPECT_EQ (Saved (processor), "enabled : 1.00\nroot : 0\nmode : 1\n");
    struct Case
    {
        const char* settings;
        const char* saved;
    };
    // The root is brought into 0..11: 21 - 12 = 9, and -3 + 12 = 9, where a plain C++ remainder
    // would leave -3. The mode is stored as given, even 7. An unreadable value becomes 0, but a
    // missing line keeps its default, as the mode does beside root 21.
    const Case cases[] = {
        { "root : 9\nmode : 2\n", "enabled : 1.00\nroot : 9\nmode : 2\n" },
        { "root : 21\n", "enabled : 1.00\nroot : 9\nmode : 1\n" },
        { "root : -3\nmode : 7\n", "enabled : 1.00\nroot : 9\nmode : 7\n" },
        { "root : x\nmode : []\n", "enabled : 1.00\nroot : 0\nmode : 0\n" },
    };
    for (const auto& c : cases)
    {
        CabledModuleAPI caseApi { selectionHost };
        EXPECT_EQ (Saved (*Loaded<ScaleFilterProcessor> (caseApi, c.settings)), c.saved) << c.settings;
    }
    auto& filter = processor.GetFilter();
    EXPECT_EQ (filter.rootSelector.ItemText (6), "F#");
    EXPECT_EQ (filter.keySelector.ItemText (2), "MINOR");
    EXPECT_EQ (filter.keySelector.ItemText (3), "");
}

namespace
{
    // A legato module switched on with the stealing range and the extension time.
    struct LegatoRig
    {
        // The module starts switched off, so the rig turns it on before setting the two ranges.
        LegatoRig (int32_t stealing, int32_t extending)
        {
            api.SetParameterValue (selectionHost, LegatoModule::enableParameter, 1.0f);
            processor.GetLegato().SetStealing (stealing);
            processor.GetLegato().SetExtending (extending);
        }
        // One block of the script, each frame 128 samples at 44.1 kHz long.
        const SkelmorFrame& Block (std::span<const NoteRow> rows, int32_t block)
        {
            // ProcessNotes may return the input frame itself, so the frame has to outlive this
            // call. It is shared by all rigs, and a returned reference should be read before the
            // next Block.
            static SkelmorFrame input;
            input = ScriptedFrame (rows, block);
            // Extension times are in milliseconds, so this step, about 2.90 ms, decides how many
            // blocks a held note lasts.
            input.msPerStep = 128.0f * 1000.0f / 44100.0f;
            return *processor.ProcessNotes (&input);
        }
        // The API is declared before the processor because members are built in this order and the
        // processor's constructor receives it; it is also destroyed after the processor.
        CabledModuleAPI api { selectionHost };
        LegatoProcessor processor { api, selectionHost, LoadData {} };
    };
}

TEST (Legato, ANearNoteStealsAndTheStolenNoteReturnsWhileStillPlayed)
{
    LegatoRig rig (5, 0);
    EXPECT_EQ (rig.processor.GetCapabilities().ToWord(), 0u);
    std::vector<NoteRow> rows;
    for (int32_t b = 0; b < 5; ++b)
        rows.push_back ({ b, 1, b + 1, 0, 40, 40.0f, 30.0f, 80.0f });
    for (int32_t b = 1; b < 3; ++b)
        rows.push_back ({ b, 2, b, 1, 43, 43.0f, 55.0f, 90.0f });
    // A note six semitones away sounds beside them.
    for (int32_t b = 1; b < 5; ++b)
        rows.push_back ({ b, 3, b, 2, 49, 49.0f, 20.0f, 90.0f });
    EXPECT_EQ (NoteIds (rig.Block (rows, 0)), (std::vector<int32_t> { 1 }));
    const auto& stolen = rig.Block (rows, 1);
    // 43 is three semitones from 40, within the range of 5, so note 2 replaces note 1. Note 3 at
    // 49 is six away from 43 and stays an independent voice.
    ASSERT_EQ (NoteIds (stolen), (std::vector<int32_t> { 2, 3 }));
    EXPECT_TRUE (stolen.voices[0].legato);
    EXPECT_FLOAT_EQ (stolen.voices[0].strike, 55.0f);
    EXPECT_EQ (stolen.voices[0].age, 1);
    // The stealing note enters with its harmonics silenced in its first block.
    for (const auto& harmonic : stolen.voices[0].harmonics)
        EXPECT_EQ (harmonic.level, 0.0f);
    EXPECT_EQ (NoteIds (rig.Block (rows, 2)), (std::vector<int32_t> { 2, 3 }));
    const auto& back = rig.Block (rows, 3);
    // Note 2 has no row from block 3 on, while note 1 still has one. Note 1 comes back under its
    // old id at the end of the list, marked legato and with age 1 although its row says 4.
    ASSERT_EQ (NoteIds (back), (std::vector<int32_t> { 3, 1 }));
    EXPECT_TRUE (back.voices[1].legato);
    EXPECT_EQ (back.voices[1].key, 40);
    EXPECT_EQ (back.voices[1].age, 1);
}

TEST (Legato, OfTwoNotesInRangeTheQuieterIsStolenAndRangeZeroTakesOnlyTheSamePitch)
{
    struct Case
    {
        int32_t stealing;
        float pressureOf47;
        std::vector<int32_t> after;
    };
    // Note 1 always has pressure 30. At 40 for note 2 the quieter note 1 goes, at 20 note 2 goes,
    // and at an equal 30 the one listed first goes. With range 0 neither is at the new note's
    // pitch, so all three remain.
    const Case cases[] = {
        { 5, 40.0f, { 2, 3 } },
        { 5, 20.0f, { 1, 3 } },
        { 5, 30.0f, { 2, 3 } },
        { 0, 20.0f, { 1, 2, 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "range " << c.stealing << ", pressure of 47 " << c.pressureOf47);
        LegatoRig rig (c.stealing, 0);
        // Notes at 40 and 47 lie apart; a new note at 44 is within 5 semitones of both.
        const NoteRow rows[] = {
            { 0, 1, 1, 0, 40, 40.0f, 30.0f, 80.0f }, { 0, 2, 1, 1, 47, 47.0f, c.pressureOf47, 80.0f },
            { 1, 1, 2, 0, 40, 40.0f, 30.0f, 80.0f }, { 1, 2, 2, 1, 47, 47.0f, c.pressureOf47, 80.0f },
            { 1, 3, 1, 2, 44, 43.6f, 60.0f, 80.0f },
        };
        // 40 and 47 are seven semitones apart, beyond the range of 5, so neither steals from the
        // other at the start.
        EXPECT_EQ (NoteIds (rig.Block (rows, 0)), (std::vector<int32_t> { 1, 2 }));
        EXPECT_EQ (NoteIds (rig.Block (rows, 1)), c.after);
    }
}

TEST (Legato, AnEndedNoteIsHeldFlatUntilTheExtensionRunsOutOrANoteStarts)
{
    struct Case
    {
        int32_t milliseconds;
        int32_t blocksHeld;
    };
    // The counts equal the time divided by the 2.90 ms step, rounded to the nearest whole number,
    // less one. 13 ms is 4.48 steps, rounded to 4, so 3 blocks are held; 25 ms is 8.61 steps,
    // rounded to 9, so 8 are held. Zero holds nothing.
    const Case cases[] = { { 0, 0 }, { 8, 2 }, { 13, 3 }, { 25, 8 }, { 50, 16 }, { 100, 33 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.milliseconds);
        LegatoRig rig (5, c.milliseconds);
        std::vector<NoteRow> rows;
        // The pitch climbs by 0.1 a block and ends on 50.5, so a hold that continued the bend
        // would show in the pitch entries.
        for (int32_t b = 0; b < 6; ++b)
            rows.push_back ({ b, 1, b + 1, 0, 50, 50.0f + 0.1f * (float) b, 40.0f, 80.0f });
        int32_t held = 0;
        // The longest hold covers blocks 6 to 38, so 50 blocks are enough to see it end.
        for (int32_t b = 0; b < 50; ++b)
        {
            const auto& out = rig.Block (rows, b);
            if (b >= 6 && out.count == 1)
            {
                ++held;
                EXPECT_EQ (out.voices[0].nid, 1);
                for (const float entry : out.voices[0].pitch)
                    EXPECT_FLOAT_EQ (entry, out.voices[0].NewestPitch());
            }
        }
        EXPECT_EQ (held, c.blocksHeld);
    }

    // Ended at block 6; a new note in the second held block cuts the held one.
    LegatoRig rig (0, 13);
    std::vector<NoteRow> rows;
    for (int32_t b = 0; b < 6; ++b)
        rows.push_back ({ b, 1, b + 1, 0, 50, 50.0f, 40.0f, 80.0f });
    rows.push_back ({ 7, 2, 1, 0, 60, 60.0f, 40.0f, 80.0f });
    for (int32_t b = 0; b < 7; ++b)
        rig.Block (rows, b);
    // The loop has already run block 6 once, so this is the second held block of the three that 13
    // ms allows. Block 7 then comes while the hold would still have one block left.
    EXPECT_EQ (NoteIds (rig.Block (rows, 6)), (std::vector<int32_t> { 1 }));
    EXPECT_EQ (NoteIds (rig.Block (rows, 7)), (std::vector<int32_t> { 2 }));
}

TEST (Legato, OffPassesTheInputAndSettingsRoundTrip)
{
    CabledModuleAPI api { selectionHost };
    LegatoProcessor processor (api, selectionHost, LoadData {});
    EXPECT_EQ (api.states[0], 4);
    SkelmorFrame input = ScriptedFrame (Chord ({ 40, 43 }), 0);
    // 40 and 43 are close enough to steal with the default range of 5, yet the switched-off module
    // returns the same frame with both voices.
    EXPECT_EQ (processor.ProcessNotes (&input), &input);
    EXPECT_EQ (input.count, 2);
    EXPECT_EQ (Saved (processor), "enable : 0.00\nstealing : 5\nextending : 13\n");
    CabledModuleAPI loadedApi { selectionHost };
    EXPECT_EQ (Saved (*Loaded<LegatoProcessor> (loadedApi, "enable : 1.00\nstealing : 2\nextending : x\n")),
               "enable : 1.00\nstealing : 2\nextending : 0\n");
    auto& legato = processor.GetLegato();
    EXPECT_EQ (legato.legatoRangeSelector.ItemText (0), "No note stealing");
    EXPECT_EQ (legato.legatoRangeSelector.ItemText (1), "Steal notes within 1 semitone");
    EXPECT_EQ (legato.legatoRangeSelector.ItemText (12), "Steal notes within 12 semitones");
    EXPECT_EQ (legato.deferredMsSelector.ItemText (0), "No note extension");
    EXPECT_EQ (legato.deferredMsSelector.ItemText (5), "Extend notes up to 100ms.");
    // The default of 13 ms is item 2; item 4 below sets 50 ms and item 5 reads 100 ms.
    EXPECT_EQ (legato.deferredMsSelector.Current(), 2);
    legato.deferredMsSelector.DoAction (4);
    EXPECT_EQ (legato.Extending(), 50);
    legato.SetExtending (7);
    // 7 ms matches no item of the list, so the selector falls back to item 0.
    EXPECT_EQ (legato.deferredMsSelector.Current(), 0);
}

TEST (NoteSelection, BlocksAllocateNothing)
{
    CabledModuleAPI bassApi { selectionHost }, melodyApi { selectionHost }, scaleApi { selectionHost },
        legatoApi { selectionHost };
    BassFilterProcessor bass (bassApi, selectionHost, LoadData {});
    MelodyFilterProcessor melody (melodyApi, selectionHost, LoadData {});
    ScaleFilterProcessor scale (scaleApi, selectionHost, LoadData {});
    LegatoProcessor legato (legatoApi, selectionHost, LoadData {});
    ChordWheelProcessor wheel;
    legatoApi.SetParameterValue (selectionHost, LegatoModule::enableParameter, 1.0f);
    legato.GetLegato().SetExtending (100);
    // Each processor is fed the same input frame, not the output of the one before it, so the
    // order has no effect on what each one receives.
    VSTHostProcessor* chain[] = { &bass, &melody, &scale, &legato, &wheel };
    // Sixteen voices a block, notes starting, bending, stealing and ending.
    std::vector<NoteRow> rows;
    // Sixteen new ids begin every four blocks, and each note bends up by 0.2 a block. Neighbouring
    // keys are three semitones apart, within legato's default range, so steals occur. A note at 39
    // starts outside the default scale and reaches 39.6 in its fourth block, which rounds to 40
    // and begins to pass.
    for (int32_t b = 0; b < 40; ++b)
        for (int32_t i = 0; i < 16; ++i)
            rows.push_back ({ b, 1 + i + 16 * (b / 4), b % 4 + 1, i % 6, 36 + 3 * i, 36.0f + 3.0f * (float) i + 0.2f * (float) (b % 4),
                              20.0f + (float) i, 80.0f });
    // The frames are built beforehand because growing these vectors allocates, which must not
    // happen inside the counted section.
    std::vector<SkelmorFrame> inputs;
    for (int32_t b = 0; b < 40; ++b)
    {
        inputs.push_back (ScriptedFrame (rows, b));
        inputs.back().msPerStep = 2.9f;
    }
    AudioBlock block (AudioBlock::mono, 128);
    bool extra = false;
    AudioThreadAllocations::Reset();
    {
        // The inner scope ends before the count is compared, so the test framework's own work is
        // not done under the audio thread marker.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (auto& input : inputs)
            for (auto* processor : chain)
                processor->ProcessBlock (block, processor->ProcessNotes (&input), &extra);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
