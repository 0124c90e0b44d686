/*
 * Pins down the last stages of the evidence analysis: 27 note scores are ranked into a top three,
 * the selection strikes out or lifts those entries and may swap in a note from the model rows, and
 * the selected notes then extend timed runs in the base analysis. A separate test follows the
 * limit on how many hops a held note is analysed. Candidate arrays are indexed by note - 52,
 * covering MIDI 52 to 78, while the tables in the base analysis are indexed by the MIDI note
 * itself.
 */
#include "tracker_engine/evidence/BaseAnalysis.h"
#include "tracker_engine/evidence/CandidateKeys.h"
#include "tracker_engine/evidence/EvidenceHop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using agreement57::EvidenceHop;
using agreement57::ScoredNote;

namespace
{
    // Minus infinity is not greater than any float, so it can never win a slot that asks for a
    // strictly better score.
    constexpr float kNone = -std::numeric_limits<float>::infinity();

    // Index 0 is MIDI 52 and index 26 is MIDI 78; the index is not checked, so list only notes in
    // that range. Notes left out get -10, below every score the cases list, and so cannot reach a
    // top three.
    std::vector<float> Scores (std::initializer_list<std::pair<int32_t, float>> set)
    {
        std::vector<float> scores (27, -10.0f);
        for (const auto& [note, score] : set)
            scores[static_cast<size_t> (note - 52)] = score;
        return scores;
    }

    // A hop whose top three are given, with the rows' salience and onset-sustain scores for the model pass.
    struct SelectionFixture
    {
        explicit SelectionFixture (std::array<ScoredNote, 3> top) : chord { *hop }, upper { chord }
        {
            // This runs after chord and upper are built, yet the selection sees these entries: the
            // layers refer to the hop, and tests may go on changing it through f.hop.
            hop->topThree = top;
        }

        // Must stay declared ahead of chord and upper: members are initialised in declaration
        // order, and chord is built from *hop.
        std::unique_ptr<EvidenceHop> hop = std::make_unique<EvidenceHop>();
        agreement57::ChordLayer chord;
        agreement57::UpperLayer upper;
        std::array<agreement57::EvidenceRow, 22> rows {};
    };
}

TEST (EvidenceCombinationTest, TheTopThreeAreRankedBestFirst)
{
    struct Case
    {
        std::vector<float> scores;
        std::array<ScoredNote, 3> expected;
    };
    // The second case scores both ends of the range: 78 at index 26 wins with 4.0, and 52 at index
    // 0 is the one of four that drops out.
    const Case cases[] {
        { Scores ({ { 60, 3.0f }, { 55, 2.0f }, { 70, 1.0f } }), { { { 60, 3.0f }, { 55, 2.0f }, { 70, 1.0f } } } },
        { Scores ({ { 52, 1.0f }, { 53, 2.0f }, { 54, 3.0f }, { 78, 4.0f } }), { { { 78, 4.0f }, { 54, 3.0f }, { 53, 2.0f } } } },
        // Ties keep the earlier note ahead.
        { Scores ({ { 60, 2.0f }, { 61, 2.0f }, { 62, 2.0f }, { 63, 2.0f } }), { { { 60, 2.0f }, { 61, 2.0f }, { 62, 2.0f } } } },
        // All equal: the first three notes.
        { std::vector<float> (27, -1.0f), { { { 52, -1.0f }, { 53, -1.0f }, { 54, -1.0f } } } },
    };
    for (const auto& c : cases)
    {
        // Only a bare pointer is passed, without a length, so each vector must hold all 27 scores.
        const auto top = agreement57::RankTopThree (c.scores.data());
        for (size_t j = 0; j < 3; ++j)
        {
            EXPECT_EQ (top[j].note, c.expected[j].note) << j;
            EXPECT_EQ (top[j].score, c.expected[j].score) << j;
        }
    }
    // Scores that never beat the empty slot leave it empty.
    const std::vector<float> nothing (27, kNone);
    for (const auto& slot : agreement57::RankTopThree (nothing.data()))
        EXPECT_EQ (slot.note, -1);
}

TEST (EvidenceCombinationTest, SelectionVetoesExplainedNotesAndAddsStrongModelNotes)
{
    // Vetoes of the top three.
    {
        // Each note falls to a different veto: 60 to its octave flag, 64 to a weak onset whose
        // rival 76 is its octave with a small odd share, 67 to a high residual beside a low upper
        // score. A vetoed entry keeps its slot and gets -100. The rows stay at their defaults, so
        // the model pass does not blur the result.
        SelectionFixture f ({ { { 60, 3.0f }, { 64, 2.9f }, { 67, 2.0f } } });
        f.hop->details[60 - 52].octaveFlag = 1;
        auto& octaveOnset = f.hop->details[64 - 52];
        octaveOnset.onsetPeak = 0.01f;
        octaveOnset.rival1 = 76;
        octaveOnset.oddShare = 0.1f;
        f.chord.verdicts[67 - 52].valid = 1;
        f.chord.verdicts[67 - 52].bestResidual.residualScore = 0.78f;
        f.upper.upper[67 - 52].score = 0.12f;
        const auto selection = agreement57::SelectEvidenceNotes (f.upper, f.rows);
        for (const auto& entry : selection)
            EXPECT_EQ (entry.score, -100.0f) << entry.note;
    }
    // Just short of each veto.
    {
        SelectionFixture f ({ { { 60, 3.0f }, { 64, 2.9f }, { 67, 2.0f } } });
        auto& octaveOnset = f.hop->details[64 - 52];
        octaveOnset.onsetPeak = 0.01f;
        octaveOnset.rival1 = 76;
        // The odd share spares the note at 0.19 but not at 0.1, with the same onset peak and
        // rival.
        octaveOnset.oddShare = 0.19f;
        f.chord.verdicts[67 - 52].valid = 1;
        f.chord.verdicts[67 - 52].bestResidual.residualScore = 0.77f;
        f.upper.upper[67 - 52].score = 0.5f;
        const auto selection = agreement57::SelectEvidenceNotes (f.upper, f.rows);
        EXPECT_EQ (selection[0].score, 3.0f);
        EXPECT_EQ (selection[1].score, 2.9f);
        EXPECT_EQ (selection[2].score, 2.0f);
    }
    // The model pass: a strong top-three note is raised; a new note replaces the weakest entry that was below 2.54.
    {
        // Only 64 and 70 pass. 60 has no row of its own and keeps 3.0, which is above 2.54 and so
        // not open to replacement.
        SelectionFixture f ({ { { 60, 3.0f }, { 64, 1.0f }, { 55, 0.5f } } });
        f.rows[64 - 52] = { 1.0f, 0.3f };       // strong: needs 0.9
        f.rows[70 - 52] = { 1.1f, 0.5f };       // not strong: needs 1.005 and partial evidence
        f.hop->partials[70 - 52] = { 2e-4f, 0.2f };
        f.rows[71 - 52] = { 1.1f, 0.5f };       // not strong, too little partial excess
        f.hop->partials[71 - 52] = { 1e-4f, 0.2f };
        f.rows[72 - 52] = { 2.0f, 0.27f };      // too little salience
        const auto selection = agreement57::SelectEvidenceNotes (f.upper, f.rows);
        EXPECT_EQ (selection[0].note, 60);
        EXPECT_EQ (selection[0].score, 3.0f);
        EXPECT_EQ (selection[1].note, 64);
        // 0.1 * 0.68 + 2.8 = 2.868. Raising 64 from 1.0 leaves 55, at 0.5, as the weakest entry.
        EXPECT_FLOAT_EQ (selection[1].score, (1.0f - 0.9f) * 0.68f + 2.8f);
        EXPECT_EQ (selection[2].note, 70);
        // 0.095 * 0.68 + 2.8 = 2.8646, in the slot that 55 held.
        EXPECT_FLOAT_EQ (selection[2].score, (1.1f - 1.005f) * 0.68f + 2.8f);
    }
}

TEST (EvidenceCombinationTest, EvidenceRunsSurviveShortGapsAndNotesAreMarkedSeen)
{
    // Each gap is 12 ms in whole samples: 48000 * 0.012 = 576, and 44100 * 0.012 = 529.2, cut to
    // 529.
    for (const auto& [rate, gap] : { std::pair { 44100, 529u }, std::pair { 48000, 576u } })
    {
        auto base = std::make_unique<agreement57::BaseAnalysis> (rate, 7, 2.5f);
        const auto hop = std::make_unique<EvidenceHop>();
        hop->frame.count = 2;
        // Rounds to 127, the highest MIDI note, so the last entry in use is reached without
        // stepping past it.
        hop->frame.notes[0].pitch = 127.4f;
        hop->frame.notes[1].pitch = 30.0f;
        const agreement57::EvidenceSelection selection { { { 60, 0.8f }, { 61, 0.75f }, { 79, 5.0f } } };
        // The sample count is the clock that runs and seen notes are stamped with, so it is set
        // before each call.
        const auto at = [&] (uint64_t count) {
            base->sampleCount = count;
            agreement57::RecordEvidenceRuns (*base, *hop, selection);
        };
        at (1000);
        at (1000 + gap);
        EXPECT_EQ (base->evidenceRuns[60].first, 1000u);
        EXPECT_EQ (base->evidenceRuns[60].last, 1000u + gap);
        // One sample beyond the allowed gap. At 44.1 kHz the last stamp is 1529 and this one 2059,
        // 530 later, so a new run starts at 2059.
        at (1000 + 2 * gap + 1);
        EXPECT_EQ (base->evidenceRuns[60].first, 1000u + 2 * gap + 1) << rate;
        // Values of 0.75 and less, and notes outside 52..78, start nothing.
        EXPECT_EQ (base->evidenceRuns[61].last, 0u);
        EXPECT_EQ (base->evidenceRuns[79].last, 0u);
        EXPECT_EQ (base->noteSeen[127], 1000u + 2 * gap + 1);
        EXPECT_EQ (base->noteSeen[30], 1000u + 2 * gap + 1);
    }
}

TEST (EvidenceCombinationTest, AHeldNoteIsAnalysedInItsFirstSixtyHops)
{
    agreement57::CandidateKeys keys;
    std::vector<int> analysed;
    for (int hop = 1; hop <= 70; ++hop)
    {
        if (keys.Advance (5, 4242))
            analysed.push_back (hop);
        // Marks the end of each hop, including those in which Advance refused the note.
        keys.EndHop();
    }
    ASSERT_EQ (analysed.size(), 60u);
    EXPECT_EQ (analysed.back(), 60);

    // A new key starts over; a hop without the note forgets the key but not the count.
    EXPECT_TRUE (keys.Advance (5, 4343));
    keys.EndHop();
    // The first EndHop closed the hop that saw the note; this one ends a hop without it.
    keys.EndHop();
    EXPECT_TRUE (keys.Advance (5, 4343));
}
