/*
 * Checks the search for the notes that best explain a hop, from single hypotheses up to the
 * monophonic filter. A NoteHypothesis holds a set of notes with their ages, partials and score.
 * HypothesisSet::Evaluate derives one from a hypothesis of the previous hop and the salience
 * record, adds the peak level it explains to the earlier score and keeps the best entry per note
 * set. ExtendMonoHypothesis decides which note sets are tried for a given predecessor. Most tests
 * share a record of one clean note and build the predecessor with Silent or Holding.
 */
#include "trackers/recognition/search/HypothesisSet.h"
#include "trackers/recognition/search/MonophonicFilter.h"
#include "trackers/recognition/search/NoteHypothesis.h"

#include "tests/recognition/support/RecognitionFixtures.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    using namespace RecognitionFixtures;

    constexpr int32_t kNote = 52;
    // Note 52's fundamental in bins at 44.1 kHz; its eleven harmonics stand at level 1 over a floor of 0.01, each a
    // peak of its own. The odd harmonics own their regions; the even ones read the line between their owned
    // neighbours, which is 1 except at harmonic 10, halfway from harmonic 9 to the anchor of 0.01 at harmonic 11.
    constexpr float kFundamental = 30.6f;
    constexpr float kTenthPartial = (1.0f + 0.01f) / 2.0f;
    // Ten harmonics read 1 and the tenth 0.505, so a hypothesis that explains the whole note gains
    // 10.505.
    constexpr double kCleanNoteLevel = 10.0 + kTenthPartial;

    std::unique_ptr<SalienceAnalysis> CleanNoteRecord()
    {
        auto analysis = EmptyRecord();
        SetCleanNote (*analysis, kNote, kFundamental, 1.0f, 0.01f);
        return analysis;
    }

    // A new hypothesis holds no notes, so only the score it passes on needs setting.
    NoteHypothesis Silent (double score = 1.0)
    {
        NoteHypothesis silent;
        silent.score = score;
        return silent;
    }

    NoteHypothesis Holding (int32_t note, uint8_t age, float partial, double score = 1.0)
    {
        NoteHypothesis held;
        held.notes = NoteBit (note);
        // Ages are stored from note 28 upwards, so note 52 is at index 24, and a note below 28
        // must not be passed.
        held.age[note - 28] = age;
        held.score = score;
        // Partials are stored by the rank of the note within the set; a single note has row 0.
        for (float& level : held.notePartials[0])
            level = partial;
        return held;
    }
}

// A held note gets one hop older, 5 to 6, and 255 stays 255 instead of wrapping to 0. A lone note
// that moves one semitone either way inherits the age, but two semitones start again at 1. So does
// 61 after 60 and 64 together, and a note that is not held has age 0.
TEST (NoteHypothesis, AgesHeldNotesAndKeepsTheAgeOfASemitoneSlide)
{
    uint8_t previousAge[64] = {};
    previousAge[60 - 28] = 5;
    previousAge[64 - 28] = 255;

    struct Case
    {
        NoteMask previous;
        NoteMask current;
        int32_t note;
        uint8_t age;
    };
    const Case cases[] = {
        { NoteBit (60), NoteBit (60), 60, 6 },
        { NoteBit (60), NoteBit (61), 61, 6 },
        { NoteBit (60), NoteBit (59), 59, 6 },
        { NoteBit (60), NoteBit (62), 62, 1 },
        { NoteBit (60), NoteBit (62), 60, 0 },
        { NoteBit (60) | NoteBit (64), NoteBit (60) | NoteBit (64), 60, 6 },
        { NoteBit (60) | NoteBit (64), NoteBit (60) | NoteBit (64), 64, 255 },
        { NoteBit (60) | NoteBit (64), NoteBit (61), 61, 1 },
        { 0, NoteBit (45), 45, 1 },
    };
    for (const auto& c : cases)
    {
        NoteHypothesis hypothesis;
        // The leftover score shows that Init clears it along with setting the notes.
        hypothesis.score = 3.0;
        hypothesis.Init (7, c.previous, c.current, previousAge);
        EXPECT_EQ (hypothesis.AgeOf (c.note), c.age) << c.previous << " -> " << c.current << ", note " << c.note;
        EXPECT_EQ (hypothesis.frame, 7);
        EXPECT_EQ (hypothesis.previousNotes, c.previous);
        EXPECT_EQ (hypothesis.notes, c.current);
        EXPECT_EQ (hypothesis.score, 0.0);
    }
}

TEST (NoteHypothesis, FloorsAndCapsAgainstTheSameNotesRowOfThePreviousHop)
{
    NoteHypothesis previous;
    previous.notes = NoteBit (50) | NoteBit (57);
    for (int32_t j = 0; j < 11; ++j)
    {
        // Note 50 has row 0 and note 57 row 1. The 9.0 gives a wrong row away: flooring by it
        // would lift the levels to 9, and capping by it would leave them at 1.
        previous.notePartials[0][j] = 9.0f;
        previous.notePartials[1][j] = 0.5f;
    }

    float row[12];
    std::fill (std::begin (row), std::end (row), 1.0f);
    // The argument counts harmonics from 1 while the stored row counts from 0, so row[3] is held
    // against notePartials[1][2]: 0.25 rises to 0.5.
    row[3] = 0.25f;
    previous.FloorPartials (57, row);
    EXPECT_EQ (row[0], 1.0f) << "entry 0 is not a harmonic";
    EXPECT_EQ (row[3], 0.5f);
    EXPECT_EQ (row[4], 1.0f);

    previous.CapPartials (57, row);
    EXPECT_EQ (row[0], 1.0f);
    for (int32_t j = 1; j <= 11; ++j)
        EXPECT_EQ (row[j], 0.5f) << j;

    float untouched[12];
    std::fill (std::begin (untouched), std::end (untouched), 1.0f);
    // Note 52 is not in the previous set and note 20 lies below the first stored note, so neither
    // has a row to compare with.
    previous.CapPartials (52, untouched);
    previous.FloorPartials (20, untouched);
    for (const float level : untouched)
        EXPECT_EQ (level, 1.0f);
}

TEST (HypothesisSet, ScoresANoteByThePeakLevelItExplains)
{
    auto analysis = CleanNoteRecord();
    HypothesisSet set;
    const auto previous = Silent (1.0);

    const auto* note = set.Evaluate (3, 0, NoteBit (kNote), previous, *analysis, true, 0);
    ASSERT_NE (note, nullptr);
    // The predecessor brings 1.0 and the note explains 10.505, which makes 11.505.
    EXPECT_NEAR (note->score, 1.0 + kCleanNoteLevel, 1e-5);
    EXPECT_EQ (note->AgeOf (kNote), 1);
    EXPECT_EQ (note->frame, 3);
    EXPECT_FLOAT_EQ (note->notePartials[0][0], 1.0f);

    const auto* silence = set.Evaluate (3, 0, 0, previous, *analysis, true, 0);
    ASSERT_NE (silence, nullptr);
    EXPECT_DOUBLE_EQ (silence->score, 1.0) << "the silent hypothesis carries its score";
    EXPECT_EQ (set.count, 2);
    // Evaluate returns a pointer into the set, so the best entry can be compared by address.
    EXPECT_EQ (&set.Best(), note);
}

// A null result means that nothing was stored. Only a strictly better score replaces an entry, and
// it does so in place: a predecessor of 4.0 gives 14.505 in the same slot.
TEST (HypothesisSet, KeepsOneEntryPerNoteSetWithItsBestScore)
{
    auto analysis = CleanNoteRecord();
    HypothesisSet set;
    ASSERT_NE (set.Evaluate (1, 0, NoteBit (kNote), Silent (1.0), *analysis, true, 0), nullptr);
    EXPECT_EQ (set.Evaluate (1, 0, NoteBit (kNote), Silent (1.0), *analysis, true, 0), nullptr) << "an equal score";
    EXPECT_EQ (set.Evaluate (1, 0, NoteBit (kNote), Silent (0.5), *analysis, true, 0), nullptr) << "a lower score";

    const auto* better = set.Evaluate (1, 0, NoteBit (kNote), Silent (4.0), *analysis, true, 0);
    ASSERT_NE (better, nullptr);
    EXPECT_EQ (better, &set.entries[0]);
    EXPECT_NEAR (better->score, 4.0 + kCleanNoteLevel, 1e-5);
    EXPECT_EQ (set.count, 1);
}

TEST (HypothesisSet, DropsEvaluationsOnceSixNoteSetsAreKept)
{
    auto analysis = CleanNoteRecord();
    HypothesisSet set;
    for (int32_t note = 60; note < 66; ++note)
        ASSERT_NE (set.Evaluate (1, 0, NoteBit (note), Silent(), *analysis, true, 0), nullptr) << note;
    EXPECT_EQ (set.count, 6);
    // The seventh set is the very note the record was built from, and it is still turned away.
    // Room counts here and not score, so the order in which note sets are offered matters.
    EXPECT_EQ (set.Evaluate (1, 0, NoteBit (kNote), Silent(), *analysis, true, 0), nullptr);
    EXPECT_EQ (set.count, 6);
}

TEST (HypothesisSet, EvaluatesAFarTooWeakSecondNoteAsTheLouderNoteAlone)
{
    auto analysis = CleanNoteRecord();
    // Note 66's harmonics fall between note 52's peaks, on the floor, but for one.
    SetHarmonicRow (*analysis, 66, 68.7f);
    HypothesisSet set;
    const auto* result = set.Evaluate (1, 0, NoteBit (66) | NoteBit (kNote), Silent(), *analysis, true, 0);
    ASSERT_NE (result, nullptr);
    // The entry is filed under the reduced set, so the pair itself takes up no slot.
    EXPECT_EQ (result->notes, NoteBit (kNote));
    EXPECT_EQ (set.count, 1);
}

TEST (HypothesisSet, GainsNothingOnANearlySilentHop)
{
    auto analysis = CleanNoteRecord();
    // The peaks stay in place and only their total is lowered, so it is the total that stops the
    // gain. The hypothesis is still stored, with its score of 2.0 carried over.
    analysis->regionPeakTotal = 0.000005f;
    HypothesisSet set;
    const auto* note = set.Evaluate (1, 0, NoteBit (kNote), Silent (2.0), *analysis, true, 0);
    ASSERT_NE (note, nullptr);
    EXPECT_DOUBLE_EQ (note->score, 2.0);
}

// The limit lies between the new ages 9 and 10. At 9 the measured levels stand and the score is
// 11.505; at 10 all eleven are cut to 0.5, which adds 5.5 and gives 6.5.
TEST (HypothesisSet, LetsYoungNotesGrowTowardsAndOldNotesOnlyDecayFromTheirPartials)
{
    auto analysis = CleanNoteRecord();
    // Last hop the note's partials were half what is measured now: a young note keeps what is measured, an old one
    // is held to last hop's level.
    for (const auto& [previousAge, capped] : { std::pair { uint8_t { 8 }, false }, std::pair { uint8_t { 9 }, true } })
    {
        SCOPED_TRACE (previousAge);
        HypothesisSet set;
        const auto previous = Holding (kNote, previousAge, 0.5f, 1.0);
        const auto* note = set.Evaluate (2, previous.notes, previous.notes, previous, *analysis, true, 0);
        ASSERT_NE (note, nullptr);
        EXPECT_EQ (note->AgeOf (kNote), previousAge + 1);
        for (int32_t j = 0; j < 11; ++j)
            EXPECT_FLOAT_EQ (note->notePartials[0][j], capped ? 0.5f : j == 9 ? kTenthPartial : 1.0f) << j;
        EXPECT_NEAR (note->score, 1.0 + (capped ? 5.5 : kCleanNoteLevel), 1e-5);
    }
}

// The silent entry gives the first hop a predecessor to extend. Advance turns the set that Next
// returned into the newest one, so a hop's results belong in Next before Advance is called.
TEST (MonophonicFilter, StartsEverySetWithTheSilentHypothesis)
{
    auto filter = std::make_unique<MonophonicFilter>();
    for (const auto& set : filter->hypothesisSets)
    {
        ASSERT_EQ (set.count, 1);
        EXPECT_EQ (set.entries[0].notes, 0u);
        EXPECT_EQ (set.entries[0].score, 1.0);
    }
    EXPECT_EQ (&filter->Next(), &filter->hypothesisSets[1]);
    filter->Advance();
    EXPECT_EQ (&filter->Newest(), &filter->hypothesisSets[1]);
    EXPECT_EQ (filter->hopCounter, 1);
}

TEST (MonophonicFilter, OnAWeakHopOnlyContinuesThePreviousNotes)
{
    auto analysis = CleanNoteRecord();
    analysis->candidates = { { 9.0f, 64 } };
    // Note 64 is offered both as a candidate and by its onset score, yet neither set below may
    // contain it.
    analysis->onsetScore[64] = 1.0f;
    auto filter = std::make_unique<MonophonicFilter>();
    const auto previous = Holding (kNote, 4, 1.0f);

    HypothesisSet kept;
    ExtendMonoHypothesis (*filter, kept, *analysis, previous, 0, true);
    ASSERT_EQ (kept.count, 1);
    EXPECT_EQ (kept.entries[0].notes, NoteBit (kNote));

    HypothesisSet suppressed;
    // Naming note 52 in the mask does not remove it; it adds silence as a second choice, after the
    // continued note.
    ExtendMonoHypothesis (*filter, suppressed, *analysis, previous, NoteBit (kNote), true);
    ASSERT_EQ (suppressed.count, 2);
    EXPECT_EQ (suppressed.entries[0].notes, NoteBit (kNote));
    EXPECT_EQ (suppressed.entries[1].notes, 0u);
}

// Note 45 is still held and 52 is an accepted candidate on a strong hop, so the pair would be the
// obvious set to try. Each entry may still have one bit at most.
TEST (MonophonicFilter, NeverJoinsNotes)
{
    auto analysis = CleanNoteRecord();
    analysis->candidates = { { 11.0f, kNote } };
    analysis->acceptedCandidates = analysis->candidates;
    analysis->regionPeakTotal = 11.0f;
    auto filter = std::make_unique<MonophonicFilter>();
    const auto previous = Holding (45, 30, 0.1f);

    HypothesisSet set;
    ExtendMonoHypothesis (*filter, set, *analysis, previous, 0, false);
    // An empty set would let the loop below pass without checking anything.
    ASSERT_GE (set.count, 1);
    for (int32_t i = 0; i < set.count; ++i)
        EXPECT_LE (CountBits64 (set.entries[i].notes), 1) << i;
}
