#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include "tests/recognition/support/RecognitionFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace RecognitionFixtures;

namespace
{
    // A note of fundamental 20 bins whose harmonics stand at `ratio` over a floor of 1 in the magnitude spectrum,
    // over an envelope of 0.5. Every contrast then measures `ratio`; the half-comb ratios are 2r / (r + 1) and the
    // third-comb ratios 3r / (r + 2).
    std::unique_ptr<SalienceAnalysis> CleanNote (int32_t note, float ratio)
    {
        auto analysis = EmptyRecord();
        SetCleanNote (*analysis, note, 20.0f, ratio, 1.0f);
        std::fill (std::begin (analysis->envelope), std::end (analysis->envelope), 0.5f);
        return analysis;
    }

    // Strong magnitude on one comb point between harmonics 1 and 2: bin 30 lies half-way, bin 33 a third of the way
    // from harmonic 2 down. Each moves only one or two of the contrasts' medians' ratios.
    void Raise (SalienceAnalysis& analysis, int32_t bin)
    {
        analysis.magnitude[bin] = 6.0f;
        analysis.sharpened[bin] = 6.0f;
    }

    // Gives the note the level of the note `interval` below on every one of its regions.
    void ExplainFromBelow (SalienceAnalysis& analysis, int32_t note, int32_t interval)
    {
        const int32_t lower = note - interval;
        for (int32_t k = 0; k < 12; ++k)
        {
            analysis.harmonicBin[lower][k] = analysis.harmonicBin[note][k];
            analysis.regionLevel[lower][k] = analysis.regionLevel[note][k];
        }
    }

    struct Verdicts
    {
        bool top;
        bool other;
        bool chordMiddle;
    };

    Verdicts Check (const SalienceAnalysis& analysis, int32_t note)
    {
        return { analysis.CheckNoteSpectrum (note, true, false), analysis.CheckNoteSpectrum (note, false, false),
                 analysis.CheckNoteSpectrum (note, false, true) };
    }

    // A record on which note 60 passes the spectral test at every level and is the accepted candidate with an onset,
    // without being dominant enough for quick acceptance.
    std::unique_ptr<SalienceAnalysis> Admissible (float ratio = 1.3f)
    {
        auto analysis = CleanNote (60, ratio);
        analysis->candidates = { { 14.3f, 60 }, { 14.0f, 50 } };
        analysis->acceptedCandidates = { { 14.3f, 60 } };
        analysis->onsetScore[60] = 0.75f;
        analysis->regionPeakTotal = 20.0f;
        return analysis;
    }

    NoteMask Notes (std::initializer_list<int32_t> notes)
    {
        NoteMask mask = 0;
        for (const int32_t note : notes)
            mask |= NoteBit (note);
        return mask;
    }
}

TEST (CheckNoteSpectrum, StrictnessLevels)
{
    struct Case
    {
        const char* name;
        int32_t note;
        float ratio;
        std::function<void (SalienceAnalysis&)> change;
        Verdicts expected;
    };
    const auto none = [] (SalienceAnalysis&) {};
    const std::vector<Case> cases {
        { "clean", 60, 1.3f, none, { true, true, true } },
        // Contrasts of 1.15 lie between the lenient 1.1 and the strict 1.2.
        { "moderate contrast", 60, 1.15f, none, { false, true, true } },
        { "weak contrast", 60, 1.05f, none, { false, false, false } },
        // Half-comb ratios a(1), a(2) fall below 1, a(3..5) keep the median up.
        { "half-way point", 60, 1.3f, [] (SalienceAnalysis& a) { Raise (a, 30); }, { false, false, true } },
        { "half-way point below note 52", 51, 1.3f, [] (SalienceAnalysis& a) { Raise (a, 30); },
          { true, true, true } },
        { "half-way point at note 52", 52, 1.3f, [] (SalienceAnalysis& a) { Raise (a, 30); },
          { false, false, true } },
        { "third point below note 59", 58, 1.3f, [] (SalienceAnalysis& a) { Raise (a, 33); },
          { true, true, true } },
        { "third point at note 59", 59, 1.3f, [] (SalienceAnalysis& a) { Raise (a, 33); },
          { false, false, true } },
        // The note adds nothing to the octave below it: only the top level asks.
        { "explained by the octave below", 60, 1.3f, [] (SalienceAnalysis& a) { ExplainFromBelow (a, 60, 12); },
          { false, true, true } },
        { "no fundamental", 60, 1.3f, [] (SalienceAnalysis& a) { a.harmonicBin[60][1] = 0; },
          { false, false, false } },
        { "harmonic 2 dominates the odd ones", 60, 1.3f,
          [] (SalienceAnalysis& a) { a.sharpened[a.harmonicBin[60][2]] = 10.0f; }, { false, false, false } },
    };
    for (const auto& c : cases)
    {
        auto analysis = CleanNote (c.note, c.ratio);
        c.change (*analysis);
        const auto verdicts = Check (*analysis, c.note);
        EXPECT_EQ (verdicts.top, c.expected.top) << c.name;
        EXPECT_EQ (verdicts.other, c.expected.other) << c.name;
        EXPECT_EQ (verdicts.chordMiddle, c.expected.chordMiddle) << c.name;
    }
}

TEST (CheckNoteSpectrum, AsksTheOctaveAndTwelfthAboveBelowNote73Only)
{
    // The octave and twelfth above ring strongly on bins 240 to 320, beyond the note's own eleven harmonics.
    for (const auto& [note, passes] : { std::pair { 72, false }, { 73, true } })
    {
        auto analysis = CleanNote (note, 1.3f);
        if (note + 19 <= 91)
        {
            SetHarmonicRow (*analysis, note + 12, 40.0f);
            SetHarmonicRow (*analysis, note + 19, 60.0f);
        }
        for (const int32_t bin : { 240, 280, 300, 320 })
            analysis->magnitude[bin] = 30.0f;
        const auto verdicts = Check (*analysis, note);
        EXPECT_EQ (verdicts.top, passes) << note;
        EXPECT_EQ (verdicts.chordMiddle, passes) << note;
    }
}

TEST (AdmitNote, QuickAcceptanceNeedsNoSpectralEvidence)
{
    auto analysis = EmptyRecord();
    analysis->noteStrength[60] = 10.0f;
    analysis->regionPeakTotal = 20.0f;

    analysis->candidates = { { 10.0f, 60 }, { 6.0f, 50 } };
    EXPECT_TRUE (analysis->AdmitNote (60, 0, false));
    // A lone candidate compares with a second strength of 0.
    analysis->candidates = { { 10.0f, 60 } };
    EXPECT_TRUE (analysis->AdmitNote (60, 0, false));
    for (const auto& row : analysis->noteMemo)
        for (const int32_t verdict : row)
            EXPECT_EQ (verdict, 0);

    // Not dominant enough, not alone, relaxed, or too small a share of the peak total: the onset test follows.
    analysis->candidates = { { 10.0f, 60 }, { 7.0f, 50 } };
    EXPECT_FALSE (analysis->AdmitNote (60, 0, false));
    analysis->candidates = { { 10.0f, 60 } };
    EXPECT_FALSE (analysis->AdmitNote (60, NoteBit (40), false));
    EXPECT_FALSE (analysis->AdmitNote (60, 0, true));
    analysis->regionPeakTotal = 60.0f;
    EXPECT_FALSE (analysis->AdmitNote (60, 0, false));
}

TEST (AdmitNote, AdmitsAnAcceptedCleanNoteWithAnOnset)
{
    auto analysis = Admissible();
    EXPECT_TRUE (analysis->AdmitNote (60, 0, false));
    EXPECT_EQ (analysis->noteMemo[1][60], 1);

    auto noOnset = Admissible();
    noOnset->onsetScore[60] = 0.04f;
    EXPECT_FALSE (noOnset->AdmitNote (60, 0, false));
    EXPECT_TRUE (noOnset->AdmitNote (60, 0, true));

    // Steps 6 and 7 end in the semitone comparison, which needs the note among the accepted candidates.
    auto notAccepted = Admissible();
    notAccepted->acceptedCandidates.clear();
    EXPECT_FALSE (notAccepted->AdmitNote (60, 0, false));
    EXPECT_FALSE (notAccepted->AdmitNote (60, NoteBit (61), false));
}

TEST (AdmitNote, RemembersSpectralVerdictsPerRow)
{
    auto analysis = Admissible();
    // Note 67 has no harmonics, so it explains no level above 60 (P = 0), which does not reject.
    EXPECT_TRUE (analysis->AdmitNote (60, NoteBit (67), false));
    EXPECT_EQ (analysis->noteMemo[0][60], 1);
    EXPECT_EQ (analysis->noteMemo[1][60], 0);
    EXPECT_TRUE (analysis->AdmitNote (60, 0, false));
    EXPECT_EQ (analysis->noteMemo[1][60], 1);

    auto remembered = Admissible();
    remembered->noteMemo[1][60] = -1;
    EXPECT_FALSE (remembered->AdmitNote (60, 0, false));
    EXPECT_TRUE (remembered->AdmitNote (60, NoteBit (67), false));
}

TEST (AdmitNote, WeighsTheNoteAgainstTheOthersStrengths)
{
    struct Case
    {
        std::vector<std::pair<int32_t, float>> others;
        bool admitted;
    };
    // Note 60's harmonic sum is 14.3: at least 0.45 of the weakest other and 0.33 of the strongest.
    const std::vector<Case> cases {
        { { { 45, 30.0f } }, true },
        { { { 45, 32.0f } }, false },
        { { { 45, 10.0f }, { 50, 43.0f } }, true },
        { { { 45, 10.0f }, { 50, 44.0f } }, false },
    };
    for (const auto& c : cases)
    {
        auto analysis = Admissible();
        NoteMask others = 0;
        for (const auto& [note, sum] : c.others)
        {
            analysis->harmonicSum[note] = sum;
            others |= NoteBit (note);
        }
        EXPECT_EQ (analysis->AdmitNote (60, others, false), c.admitted) << c.others.back().second;
    }
}

TEST (AdmitNote, ATopNoteMustStandOutOfRelatedNotesBelow)
{
    struct Case
    {
        int32_t below;
        float ratio;
        bool admitted;
    };
    // The related contrasts measure the ratio itself; 1.33 is needed.
    const Case cases[] = {
        { 59, 1.3f, false }, { 53, 1.3f, false }, { 48, 1.3f, false }, { 41, 1.3f, false },
        { 48, 1.4f, true },  { 50, 1.3f, true },
    };
    for (const auto& c : cases)
    {
        auto analysis = Admissible (c.ratio);
        EXPECT_EQ (analysis->AdmitNote (60, NoteBit (c.below), false), c.admitted) << c.below << " " << c.ratio;
    }
}

TEST (AdmitNote, AChordMiddleNoteSkipsBalanceAndUsesTheLenientSpectralTest)
{
    // A half-way comb point fails the top and other levels but not the chord-middle one.
    auto analysis = Admissible();
    Raise (*analysis, 30);
    analysis->harmonicSum[56] = 1000.0f;
    EXPECT_TRUE (analysis->AdmitNote (60, Notes ({ 56, 65 }), false));
    EXPECT_EQ (analysis->noteMemo[2][60], 1);

    // A major third below and a major sixth above are more than an octave apart: no chord-middle note.
    EXPECT_FALSE (analysis->AdmitNote (60, Notes ({ 56, 69 }), false));
    EXPECT_FALSE (analysis->AdmitNote (60, 0, false));
    // Relaxed callers never treat a note as chord-middle.
    analysis->harmonicSum[56] = 0.0f;
    EXPECT_FALSE (analysis->AdmitNote (60, Notes ({ 56, 65 }), true));
}

TEST (AdmitNote, SemitoneNeighboursAloneDecideByTheirUnclaimedHarmonics)
{
    // Note 61's single harmonic shares note 60's first region at a much higher level.
    const auto record = [] {
        auto analysis = Admissible();
        analysis->harmonicBin[61][1] = 20;
        analysis->regionLevel[61][1] = 100.0f;
        return analysis;
    };
    // With only the neighbour, the comparison decides and the unexplained-level check is skipped.
    EXPECT_TRUE (record()->AdmitNote (60, NoteBit (61), false));
    // With one more note the check applies: 61 explains 100 against 60's unexplained 1.3.
    EXPECT_FALSE (record()->AdmitNote (60, Notes ({ 61, 72 }), false));

    // An accepted neighbour with at least as much unclaimed level wins.
    auto louder = record();
    louder->acceptedCandidates.push_back ({ 5.0f, 59 });
    SetHarmonicRow (*louder, 59, 30.0f);
    for (int32_t k = 1; k <= 11; ++k)
        louder->harmonicLevel[59][k] = 2.0f;
    EXPECT_FALSE (louder->AdmitNote (60, NoteBit (61), false));
    for (int32_t k = 1; k <= 11; ++k)
        louder->harmonicLevel[59][k] = 1.0f;
    EXPECT_TRUE (louder->AdmitNote (60, NoteBit (61), false));
}

TEST (AdmitNote, PeakOwnerMapSharesRegionsClaimedTwice)
{
    // Harmonics 2 and 3 of a 250-bin fundamental fall into one region.
    auto analysis = EmptyRecord();
    SetHarmonicRow (*analysis, 80, 250.0f);
    SetPeaks (*analysis, { 250, 500, 1000 });
    PeakOwnerMap owner;
    const int32_t notes[] = { 80 };
    analysis->BuildPeakOwnerMap (notes, 1, owner);
    EXPECT_EQ (owner[0], 80);
    EXPECT_EQ (owner[499], 80);
    EXPECT_EQ (owner[500], -1);
    EXPECT_EQ (owner[999], -1);
    EXPECT_EQ (owner[1000], 80);
    EXPECT_EQ (owner[1023], 80);
}

TEST (AdmitNote, ANoteWithoutHarmonicsHasNothingUnclaimed)
{
    auto analysis = EmptyRecord();
    analysis->acceptedCandidates = { { 1.0f, 30 } };
    EXPECT_EQ (analysis->UnclaimedHarmonicSum (30, nullptr), 0.0f);
    EXPECT_FALSE (analysis->BeatsSemitoneNeighbours (30, 0));
}

TEST (AdmitNote, UnexplainedHarmonicRatioOfNoNotesIsOne)
{
    auto analysis = CleanNote (60, 1.3f);
    EXPECT_EQ (analysis->UnexplainedHarmonicRatio (0, 60), 1.0f);
    // Note 72 explains level 0.5 on the region of 60's second harmonic; 60's strongest unexplained level is 1.3.
    analysis->harmonicBin[72][1] = 40;
    analysis->regionLevel[72][1] = 0.5f;
    EXPECT_FLOAT_EQ (analysis->UnexplainedHarmonicRatio (NoteBit (72), 60), 1.3f / 0.5f);
}

TEST (CountBits64, CountsSetBits)
{
    EXPECT_EQ (CountBits64 (0), 0);
    EXPECT_EQ (CountBits64 (~uint64_t { 0 }), 64);
    EXPECT_EQ (CountBits64 (Notes ({ 28, 40, 91 })), 3);
}
