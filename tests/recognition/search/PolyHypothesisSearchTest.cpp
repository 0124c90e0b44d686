/*
 * Builds small spectra around note 52 by hand and checks how note sets are scored, merged and
 * carried from one step to the next. The set tests offer one note set at a time through a small
 * harness and read the entries that result. The filter tests go through the full step, the key
 * suppression or the cutting of notes instead. Scores add up along a path: an entry starts from
 * the score of the hypothesis before it and gains the share of the spectrum that its notes
 * explain.
 */
#include "trackers/recognition/analysis/TemporalTracking.h"
#include "trackers/recognition/search/NonRealTimeFilter.h"
#include "trackers/recognition/search/PolyHypothesisSet.h"

#include "tests/recognition/support/RecognitionFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
    using namespace RecognitionFixtures;

    constexpr int32_t kCleanNote = 52;
    // Note 52's fundamental in bins at 44.1 kHz; its eleven harmonics stand at level 1 over a floor of 0.01, each a
    // peak of its own. Ten harmonics explain level 1 each, the tenth reads halfway to the anchor of 0.01.
    constexpr float kCleanFundamental = 30.6f;
    constexpr double kExplainedLevel = 10.0 + (1.0 + 0.01) / 2.0;
    constexpr float kPeakTotal = 11.0f;

    // The total of 11 is one level of 1 for each of the eleven harmonics, so the note explains
    // 10.505 / 11, about 0.955 of it.
    std::unique_ptr<SalienceAnalysis> CleanNoteWithPeakTotal()
    {
        auto analysis = EmptyRecord();
        SetCleanNote (*analysis, kCleanNote, kCleanFundamental, 1.0f, 0.01f);
        analysis->regionPeakTotal = kPeakTotal;
        return analysis;
    }

    // Relies on a default-constructed hypothesis holding no notes, so a note evaluated after it
    // counts as new and gets age 1.
    NoteHypothesis SilentEntry (double score = 1.0)
    {
        NoteHypothesis silent;
        silent.score = score;
        return silent;
    }

    struct Search
    {
        TemporalTracking tracking;
        PolyHypothesisSet set;

        // The set is not cleared between calls, so successive calls compete for its entries. The 4
        // is the frame number the tests read back from an entry.
        void Evaluate (NoteMask notes, const NoteHypothesis& previous, SalienceAnalysis& analysis)
        {
            set.Evaluate (tracking, 4, previous.notes, notes, previous, analysis, true, 0);
        }
    };
}

TEST (PolyHypothesisSet, ScoresTheShareOfTheRegionPeakTotalANoteExplains)
{
    auto analysis = CleanNoteWithPeakTotal();
    Search search;
    search.Evaluate (NoteBit (kCleanNote), SilentEntry (1.0), *analysis);
    ASSERT_EQ (search.set.count, 1);
    const auto& note = search.set.entries[0];
    // With the numbers put in, 1 + 10.505 / 11 is about 1.955.
    EXPECT_NEAR (note.score, 1.0 + kExplainedLevel / kPeakTotal, 1e-5);
    EXPECT_EQ (note.AgeOf (kCleanNote), 1);
    EXPECT_EQ (note.frame, 4);

    // Without a region peak total the level is counted against 0.01.
    analysis->regionPeakTotal = 0.0f;
    Search unscaled;
    unscaled.Evaluate (NoteBit (kCleanNote), SilentEntry (1.0), *analysis);
    ASSERT_EQ (unscaled.set.count, 1);
    // The share is now 10.505 / 0.01 = 1050.5, hence the wider tolerance.
    EXPECT_NEAR (unscaled.set.entries[0].score, 1.0 + kExplainedLevel / 0.01, 1e-2);
}

TEST (PolyHypothesisSet, KeepsOneEntryPerNoteSetAndNothingOnceFull)
{
    auto analysis = CleanNoteWithPeakTotal();
    Search search;
    search.Evaluate (0, SilentEntry (2.0), *analysis);
    search.Evaluate (0, SilentEntry (2.0), *analysis);
    search.Evaluate (0, SilentEntry (1.5), *analysis);
    ASSERT_EQ (search.set.count, 1) << "silence with an equal or lower score changes nothing";
    EXPECT_DOUBLE_EQ (search.set.entries[0].score, 2.0);
    search.Evaluate (0, SilentEntry (3.0), *analysis);
    EXPECT_EQ (search.set.count, 1);
    EXPECT_DOUBLE_EQ (search.set.entries[0].score, 3.0) << "a higher score replaces the entry";

    // Silence already holds one entry. Starting at 60 keeps note 52 out of the set, so that it is
    // still a new note set when it is offered below. The loop ends only because each new note adds
    // an entry, even without harmonics in the record.
    for (int32_t note = 60; search.set.count < PolyHypothesisSet::kCapacity; ++note)
        search.Evaluate (NoteBit (note), SilentEntry(), *analysis);
    const auto before = search.set.entries[0].score;
    // A score of 9 would have replaced the silent entry earlier, as 3 did. Once the set is full,
    // neither a better score for a known note set nor a new note set changes it.
    search.Evaluate (0, SilentEntry (9.0), *analysis);
    search.Evaluate (NoteBit (kCleanNote), SilentEntry (9.0), *analysis);
    EXPECT_EQ (search.set.count, PolyHypothesisSet::kCapacity);
    EXPECT_DOUBLE_EQ (search.set.entries[0].score, before);
}

TEST (PolyHypothesisSet, EvaluatesANoteWhoseLoudestPartialIsFarWeakerAsTheLouderNoteAlone)
{
    auto analysis = CleanNoteWithPeakTotal();
    // Note 53's harmonics all lie between note 52's peaks, on the floor.
    SetHarmonicRow (*analysis, 53, kCleanFundamental * 1.0594631f);
    Search search;
    // Note 53 reads about 0.01 at its loudest against 1 for note 52, so the pair is stored under
    // note 52 alone.
    search.Evaluate (NoteBit (53) | NoteBit (kCleanNote), SilentEntry(), *analysis);
    ASSERT_EQ (search.set.count, 1);
    EXPECT_EQ (search.set.entries[0].notes, NoteBit (kCleanNote));
}

TEST (NonRealTimeFilter, StartsWithTheSilentHypothesisAndProposesANoteOnlyAfterAChange)
{
    auto analysis = CleanNoteWithPeakTotal();
    analysis->candidates = { { 5.0f, kCleanNote } };
    analysis->acceptedCandidates = { { 5.0f, kCleanNote } };
    analysis->noteStrength[kCleanNote] = 11.0f;
    analysis->onsetScore[kCleanNote] = 0.75f;
    // One slot per note from 28 to 91, so note 52 sits at index 24. A ratio of 1 is above the 0.3
    // limit and ends no note.
    float spectrumRatio[64];
    std::fill (std::begin (spectrumRatio), std::end (spectrumRatio), 1.0f);

    TemporalTracking tracking;
    NonRealTimeFilter filter (tracking, StringTuning::Standard());
    ASSERT_EQ (filter.hypotheses.count, 1);
    EXPECT_EQ (filter.hypotheses.entries[0].notes, 0u);
    EXPECT_DOUBLE_EQ (filter.hypotheses.entries[0].score, 1.0);

    EXPECT_EQ (filter.Step (*analysis, spectrumRatio, 0.0f, 6).notes, 0u) << "no change yet: silence only";
    EXPECT_EQ (filter.hypotheses.count, 1);
    EXPECT_EQ (filter.hopCounter, 1);

    // The same record now yields the note, since only the change value differs from the step
    // before. The silent hypothesis stays beside it, which makes two entries.
    const auto& best = filter.Step (*analysis, spectrumRatio, 0.01f, 6);
    EXPECT_EQ (best.notes, NoteBit (kCleanNote));
    EXPECT_EQ (best.frame, 1);
    EXPECT_EQ (filter.hypotheses.count, 2);

    // A note whose spectrum fell below 0.3 of what it was is not continued; silence wins.
    spectrumRatio[kCleanNote - 28] = 0.2f;
    analysis->acceptedCandidates.clear();
    EXPECT_EQ (filter.Step (*analysis, spectrumRatio, 0.0f, 6).notes, 0u);
}

TEST (NonRealTimeFilter, SuppressesKeysThatASemitoneNeighbourOutweighsTwice)
{
    auto analysis = EmptyRecord();
    analysis->harmonicSum[60] = 1.0f;
    analysis->harmonicSum[61] = 2.5f;
    analysis->harmonicSum[62] = 1.2f;
    analysis->harmonicSum[91] = 1.0f;
    float spectrumRatio[64];
    std::fill (std::begin (spectrumRatio), std::end (spectrumRatio), 1.0f);
    TemporalTracking tracking;
    const NonRealTimeFilter filter (tracking, StringTuning::Standard());
    // Key 60 falls because 2.5 exceeds 2 * 1.0, and key 62 because 2.5 exceeds 2 * 1.2 = 2.4. Key
    // 61 is louder than both its neighbours.
    const NoteMask suppressed = filter.SuppressedKeys (*analysis, spectrumRatio);
    EXPECT_TRUE (HasNote (suppressed, 60));
    EXPECT_FALSE (HasNote (suppressed, 61));
    EXPECT_TRUE (HasNote (suppressed, 62));
    EXPECT_FALSE (HasNote (suppressed, 91)) << "the key above 91 counts as 0";
}

TEST (NonRealTimeFilter, CuttingNotesKeepsEachRemainingNoteWithItsOwnPartials)
{
    TemporalTracking tracking;
    NonRealTimeFilter filter (tracking, StringTuning::Standard());
    auto& entry = filter.hypotheses.entries[0];
    entry.notes = NoteBit (40) | NoteBit (47) | NoteBit (52);
    // Rows follow the notes in ascending order: row 0 belongs to 40, row 1 to 47 and row 2 to 52.
    for (int32_t row = 0; row < 3; ++row)
        std::fill (std::begin (entry.notePartials[row]), std::end (entry.notePartials[row]), static_cast<float> (row + 1));
    entry.score = 2.5;

    // The argument names the notes to keep. Note 64 is not in the entry and is not added. Dropping
    // 40 must move the rows of 47 and 52 up by one, or each note would be read with its lower
    // neighbour's partials.
    filter.CutNotes (NoteBit (47) | NoteBit (52) | NoteBit (64));
    EXPECT_EQ (entry.notes, NoteBit (47) | NoteBit (52));
    EXPECT_FLOAT_EQ (entry.notePartials[0][0], 2.0f);
    EXPECT_FLOAT_EQ (entry.notePartials[1][10], 3.0f);
    EXPECT_DOUBLE_EQ (entry.score, 2.5);
}
