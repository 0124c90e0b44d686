#include "tests/bass_tracker/BassSpectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    const float a1 = NoteHz (33);
    const float e2 = NoteHz (40);
    const float g2 = NoteHz (43);
    const float a2 = NoteHz (45);
    const float d3 = NoteHz (50);

    struct DecisionFixture : ::testing::Test
    {
        DecisionFixture()
        {
            analysis->BuildResonatorBanks (28, 44100.0);
            // Every template bin has risen since the hops before.
            analysis->wideTemplate.fill (1.0f);
            analysis->prominence = 1.0f;
        }

        void SetSpectra (const BassSpectrum& both)
        {
            analysis->wideSpectrum = both;
            analysis->narrowSpectrum = both;
        }

        void Sound (float f)
        {
            for (auto& slot : analysis->noteSlots)
                if (! slot.Sounding())
                {
                    slot = { f, 5.0f };
                    return;
                }
        }

        void Candidates (const std::vector<Level1Analysis::Candidate>& list)
        {
            analysis->candidates.clear();
            for (const auto& c : list)
                analysis->candidates.push_back (c);
        }

        std::vector<float> SoundingSlots() const
        {
            std::vector<float> out;
            for (const auto& slot : analysis->noteSlots)
                if (slot.Sounding())
                    out.push_back (slot.frequency);
            return out;
        }

        std::unique_ptr<Level1Analysis> analysis = std::make_unique<Level1Analysis>();
    };
}

// Which unmatched candidate of a hop is examined as a new note (it becomes the tracked new pitch): only the first
// or second of the list, only before any rejection, only one a hop, only above the gate and on a rising template,
// never below the lowest note and never as an overtone of a louder lower note.
TEST_F (DecisionFixture, WhichCandidateIsExamined)
{
    struct Case
    {
        const char* name;
        std::vector<float> combs;
        std::vector<float> sounding;
        std::vector<Level1Analysis::Candidate> candidates;
        int lowestNote;
        float gate;
        bool risen;
        float examined;
    };
    const Case cases[] = {
        { "a valid first candidate", { a2 }, {}, { { a2, 1.0f } }, 28, 0.0f, true, a2 },
        { "continuing a slot is no rejection", { a2, e2 }, { e2 }, { { e2, 1.0f }, { a2, 1.0f } }, 28, 0.0f, true, a2 },
        { "one new note a hop", { a2, d3 }, {}, { { a2, 1.0f }, { d3, 1.0f } }, 28, 0.0f, true, a2 },
        { "below the lowest note, then nothing more", { a1, a2 }, {}, { { a1, 9.0f }, { a2, 1.0f } }, 40, 0.0f, true, 0.0f },
        { "third in the list", { a2, e2, g2 }, { e2, g2 }, { { e2, 1.0f }, { g2, 1.0f }, { a2, 1.0f } }, 28, 0.0f, true, 0.0f },
        { "at the gate", { a2 }, {}, { { a2, 0.1f } }, 28, 0.1f, true, 0.0f },
        { "template not risen", { a2 }, {}, { { a2, 1.0f } }, 28, 0.0f, false, 0.0f },
        { "overtone of a louder lower note", {}, {}, { { a2, 1.0f } }, 28, 0.0f, true, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        analysis = std::make_unique<Level1Analysis>();
        analysis->BuildResonatorBanks (28, 44100.0);
        analysis->prominence = 1.0f;
        analysis->wideTemplate.fill (c.risen ? 1.0f : 0.0f);
        BassSpectrum s {};
        for (const float f : c.combs)
            AddComb (s, f, 400.0f);
        if (c.combs.empty())
            AddComb (s, a1, 400.0f);
        SetSpectra (s);
        for (const float f : c.sounding)
            Sound (f);
        Candidates (c.candidates);
        analysis->DecideNotes (c.lowestNote, c.gate);
        EXPECT_FLOAT_EQ (analysis->lastNewPitch, c.examined);
    }
}

// Evidence over consecutive hops: half a point starts a note alone, a whole one beside a sounding note; the start
// clears every other slot.
TEST_F (DecisionFixture, EvidenceGrowsUntilTheNoteStarts)
{
    BassSpectrum s {};
    AddComb (s, a2, 400.0f);
    AddComb (s, e2, 400.0f);
    SetSpectra (s);
    const float score = std::max (analysis->HarmonicTemplateScore (a2),
                                  analysis->TemplateScore (analysis->narrowSpectrum.data(), a2));
    ASSERT_GT (score, 0.0f);

    struct Case
    {
        bool beside;
        int hops;
    };
    for (const Case c : { Case { false, 2 }, Case { true, 4 } })
    {
        SCOPED_TRACE (c.beside);
        analysis->noteSlots = {};
        analysis->lastNewPitch = analysis->onsetEvidence = 0.0f;
        // Each hop adds 0.3.
        analysis->prominence = score / 0.3f;
        int started = 0;
        for (int hop = 1; hop <= 5 && started == 0; ++hop)
        {
            if (c.beside)
            {
                if (SoundingSlots().empty())
                    Sound (e2);
                Candidates ({ { e2, 1.0f }, { a2, 1.0f } });
            }
            else
                Candidates ({ { a2, 1.0f } });
            analysis->DecideNotes (28, 0.0f);
            const auto sounding = SoundingSlots();
            if (sounding.size() == 1 && sounding[0] == a2)
                started = hop;
        }
        EXPECT_EQ (started, c.hops);
    }

    // Another pitch clears the evidence and begins again a hop later.
    Candidates ({ { d3, 1.0f } });
    AddComb (s, d3, 400.0f);
    SetSpectra (s);
    analysis->noteSlots = {};
    analysis->DecideNotes (28, 0.0f);
    EXPECT_EQ (analysis->lastNewPitch, 0.0f);
    EXPECT_EQ (analysis->onsetEvidence, 0.0f);
}

// A zero chain prominence must neither stall nor poison the evidence.
TEST (Level1Evidence, ZeroProminenceNeverLeavesNonFiniteEvidence)
{
    struct Case
    {
        float evidence;
        float score;
        float prominence;
        float atLeast;
        float atMost;
    };
    const float nan = std::nanf ("");
    for (const Case c : { Case { 0.2f, 1.0f, 2.0f, 0.7f, 0.7f }, Case { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
                          Case { 0.0f, 2.0f, 0.0f, 1.0f, 1e30f }, Case { nan, 1.0f, 1.0f, 0.0f, 0.0f },
                          Case { 0.0f, 1.0f, nan, 1.0f, 1e30f } })
    {
        const float e = Level1Analysis::AddEvidence (c.evidence, c.score, c.prominence);
        EXPECT_TRUE (std::isfinite (e));
        EXPECT_GE (e, c.atLeast);
        EXPECT_LE (e, c.atMost);
    }
}

// The two current notes: a new note either hands over (the old one is held, fading, while its harmonics stand up to
// the new one's) or replaces; two notes within 3 % keep only the louder.
TEST_F (DecisionFixture, CurrentNotes)
{
    BassSpectrum flat;
    flat.fill (1.0f);
    BassSpectrum oldLoud {};
    AddComb (oldLoud, a1, 400.0f);
    AddComb (oldLoud, e2, 100.0f);
    BassSpectrum newOnly {};
    AddComb (newOnly, e2, 400.0f);

    struct Case
    {
        const char* name;
        BassSpectrum spectrum;
        Level1Analysis::NoteState one, two;
        Level1Analysis::Candidate slot;
        float expectOne, expectTwo;
    };
    const Case cases[] = {
        { "hand-over holds the old note", oldLoud, { a1, 1.0f }, {}, { e2, 1.0f }, a1, e2 },
        { "the old note has faded: replaced", newOnly, { a1, 1.0f }, {}, { e2, 1.0f }, e2, 0.0f },
        { "within 3 %, the held one louder", flat, { 100.0f, 5.0f }, { 102.5f, 9.0f }, { 100.0f, 5.0f }, 0.0f, 102.5f },
        { "within 3 %, the followed one louder", flat, { 100.0f, 5.0f }, { 102.5f, 9.0f }, { 100.0f, 10.0f }, 100.0f, 0.0f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        SetSpectra (c.spectrum);
        analysis->noteSlots = {};
        analysis->noteSlots[3] = { c.slot.frequency, 1.0f };
        analysis->noteOne = c.one;
        analysis->noteTwo = c.two;
        Candidates ({ c.slot });
        analysis->DecideNotes (28, 0.0f);
        EXPECT_FLOAT_EQ (analysis->noteOne.frequency, c.expectOne);
        EXPECT_FLOAT_EQ (analysis->noteTwo.frequency, c.expectTwo);
    }

    Candidates ({});
    analysis->DecideNotes (28, 0.0f);
    EXPECT_TRUE (SoundingSlots().empty());
    EXPECT_FALSE (analysis->noteOne.Present() || analysis->noteTwo.Present());
    EXPECT_TRUE (analysis->currentNotes.empty());
}
