/*
 * Runs the whole salience analysis on spectra built by hand and on synthetic guitar tones. Data
 * goes from power spectrum to magnitudes, from there to peaks with their regions and masks, then
 * to sharpened levels, clipped harmonics and note strengths, and ends in a ranked candidate list
 * with a gate for acceptance. The early tests pin down one stage at a time with spectra of a few
 * bins; the later ones check the notes found, the rate limits and bad input. The last two reuse
 * one record, because an analysis must not depend on what the record held before.
 */
#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include "tests/recognition/support/RecognitionFixtures.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

using namespace RecognitionFixtures;

namespace
{
    // Far above any strength the hand-made spectra reach, so the acceptance gate stays shut in
    // tests that look only at the earlier stages.
    constexpr float kHighThreshold = 1.0e9f;

    // A spectrum whose square roots are the given magnitudes.
    std::vector<float> FromMagnitudes (const std::vector<float>& magnitudes)
    {
        std::vector<float> spectrum (magnitudes.size());
        std::transform (magnitudes.begin(), magnitudes.end(), spectrum.begin(), [] (float m) { return m * m; });
        return spectrum;
    }

    std::unique_ptr<SalienceAnalysis> Analysed (const std::vector<float>& spectrum, int32_t rate = 44100,
                                                float threshold = kHighThreshold)
    {
        // Each call starts from a new record, so no test sees leftovers of another. The analysis
        // gets only a pointer, so the spectrum must hold all 1024 bins.
        auto analysis = EmptyRecord();
        analysis->Analyse (spectrum.data(), rate, 8, threshold);
        return analysis;
    }

    // Checks what a valid set of regions looks like: each region is a half-open range that
    // contains its peak, the next one starts where it ends, and the bin map agrees with the
    // ranges. An ASSERT that fails in here leaves only this helper, and the calling test goes on.
    void ExpectRegionsValid (const SalienceAnalysis& analysis)
    {
        const auto count = analysis.peakBins.size();
        // The three lists are parallel and are indexed together below, so unequal lengths have to
        // stop the check first.
        ASSERT_EQ (analysis.peakRegionStart.size(), count);
        ASSERT_EQ (analysis.peakRegionEnd.size(), count);
        for (size_t k = 0; k < count; ++k)
        {
            EXPECT_LE (analysis.peakRegionStart[k], analysis.peakBins[k]);
            EXPECT_LT (analysis.peakBins[k], analysis.peakRegionEnd[k]);
            if (k + 1 < count)
            {
                EXPECT_EQ (analysis.peakRegionEnd[k], analysis.peakRegionStart[k + 1]);
            }
            for (int32_t b = analysis.peakRegionStart[k]; b < analysis.peakRegionEnd[k]; ++b)
                ASSERT_EQ (analysis.peakRegion[b], static_cast<int32_t> (k)) << b;
        }
    }
}

TEST (SalienceAnalysis, SilenceGivesNoPeaksAndAllCandidatesAtZero)
{
    const auto analysis = Analysed (std::vector<float> (1024, 0.0f), 44100, 0.01f);
    EXPECT_TRUE (analysis->peakBins.empty());
    EXPECT_TRUE (analysis->peakRegionStart.empty());
    EXPECT_TRUE (analysis->peakRegionEnd.empty());
    for (int32_t b = 0; b < 1024; ++b)
    {
        ASSERT_EQ (analysis->masked[b], 0.0f);
        // The map reads 0 for bins without a region as well, so a 0 means region 0 only if there
        // are peaks.
        ASSERT_EQ (analysis->peakRegion[b], 0);
        ASSERT_EQ (analysis->sharpened[b], 0.0f);
    }
    std::set<int32_t> notes;
    for (const auto& candidate : analysis->candidates)
    {
        EXPECT_EQ (candidate.strength, 0.0f);
        notes.insert (candidate.note);
    }
    // A set drops duplicates, so 64 entries from 28 to 91 prove that each note is listed exactly
    // once even when nothing sounds.
    EXPECT_EQ (notes.size(), 64u);
    EXPECT_EQ (*notes.begin(), 28);
    EXPECT_EQ (*notes.rbegin(), 91);
    for (int32_t note = 36; note <= 88; ++note)
        EXPECT_EQ (analysis->salience[note], 0.0f);
    EXPECT_TRUE (analysis->acceptedCandidates.empty());
    EXPECT_EQ (analysis->leadingNote, 0);
    EXPECT_EQ (analysis->regionPeakTotal, 0.0f);
}

TEST (SalienceAnalysis, OnePeakMakesOneRegionToTheTop)
{
    std::vector<float> magnitudes (1024, 0.0f);
    const float shape[] = { 1.0f, 2.0f, 4.0f, 2.0f, 1.0f };
    std::copy (std::begin (shape), std::end (shape), magnitudes.begin() + 100);
    const auto result = Analysed (FromMagnitudes (magnitudes));

    ASSERT_EQ (result->peakBins, std::vector<int32_t> { 102 });
    // The region begins at the foot of the slope, bin 100, and with no second peak to end it runs
    // to the top of the spectrum.
    EXPECT_EQ (result->peakRegionStart, std::vector<int32_t> { 100 });
    EXPECT_EQ (result->peakRegionEnd, std::vector<int32_t> { 1024 });
    EXPECT_EQ (result->sharpened[102], 4.0f);
    // A flank at half the maximum keeps magnitude · 0.5^8.
    EXPECT_FLOAT_EQ (result->sharpened[101], 2.0f / 256.0f);
    for (int32_t b = 0; b < 1024; ++b)
        ASSERT_EQ (result->masked[b], 0.0f);
}

TEST (SalienceAnalysis, MasksDominatedNeighboursButNeverTheLowestPeak)
{
    // Peaks at 100 (weak), 105 (strong) and 110 (weak): 4 · 9 / 5 exceeds 1 on both sides.
    std::vector<float> magnitudes (1024, 0.0f);
    magnitudes[100] = 1.0f;
    magnitudes[105] = 9.0f;
    magnitudes[110] = 1.0f;
    const auto result = Analysed (FromMagnitudes (magnitudes));

    ASSERT_EQ (result->peakBins, (std::vector<int32_t> { 100, 105, 110 }));
    ExpectRegionsValid (*result);
    // The lowest peak stays although the strong one outweighs it just as much as it does the peak
    // at 110; without this exception a weak fundamental would vanish under its second harmonic.
    EXPECT_EQ (result->masked[100], 0.0f);
    EXPECT_EQ (result->masked[105], 0.0f);
    // Masking covers the whole region of the weak peak, here up to the last bin, and not only the
    // peak's own bin.
    for (int32_t b = result->peakRegionStart[2]; b < 1024; ++b)
        ASSERT_EQ (result->masked[b], 1.0f) << b;
    // The masked weak peak drops out of the region peak total; the unmasked regions keep their maxima.
    EXPECT_FLOAT_EQ (result->regionPeakTotal, 1.0f + 9.0f);
}

TEST (SalienceAnalysis, KeepsTheLowest199PeaksAndLeavesTheRestUnnormalised)
{
    // Magnitude 2 on every odd bin: a peak at every odd bin, each region starting at its own peak (the first at 0).
    std::vector<float> magnitudes (1024, 0.0f);
    for (int32_t b = 1; b < 1024; b += 2)
        magnitudes[b] = 2.0f;
    const auto result = Analysed (FromMagnitudes (magnitudes));

    ASSERT_EQ (result->peakBins.size(), 199u);
    ExpectRegionsValid (*result);
    // The peaks kept are bins 1, 3, 5 and so on, and the 199th is 1 + 2 · 198 = 397. Its region
    // ends where the first dropped peak, 399, begins.
    EXPECT_EQ (result->peakBins.back(), 397);
    EXPECT_EQ (result->peakRegionEnd.back(), 399);
    // Bins past the last region read 0 in the map although they do not belong to region 0.
    EXPECT_EQ (result->peakRegion[399], 0);
    // Inside a region a peak keeps its magnitude; above the last region 2 · 2^8.
    EXPECT_EQ (result->sharpened[397], 2.0f);
    // Without a region there is no maximum to divide by, so the power of 8 is applied to the
    // magnitude itself: 2 · 2^8 = 512.
    EXPECT_EQ (result->sharpened[401], 512.0f);
}

TEST (SalienceAnalysis, EnvelopeAveragesThreeWindowsClippedAtBothEnds)
{
    // Magnitude b in bin b. At bin 0 the windows are bins 0..9, 0..35 and 0..75; at 1020 they sit at the top:
    // 1005..1023, 954..1023 and 874..1023.
    std::vector<float> magnitudes (1024);
    for (int32_t b = 0; b < 1024; ++b)
        magnitudes[b] = static_cast<float> (b);
    const auto result = Analysed (FromMagnitudes (magnitudes));

    // Since each bin holds its own index, a window's mean is its midpoint. At the bottom the
    // windows are cut short, to 10, 36 and 76 bins, and the mean is taken over what is left: 2.25
    // + 4.375 + 9.375 = 16.
    EXPECT_FLOAT_EQ (result->Envelope (0), 0.5f * 4.5f + 0.25f * 17.5f + 0.25f * 37.5f);
    // Inside, the two wider windows reach one bin further up than down.
    EXPECT_FLOAT_EQ (result->Envelope (500), 0.5f * 500.0f + 0.25f * 500.5f + 0.25f * 500.5f);
    // At the top the windows are not cut but moved down, and keep their full 19, 70 and 150 bins.
    // That is why bins 1020 and 1023 get the same envelope.
    EXPECT_FLOAT_EQ (result->Envelope (1020), 0.5f * 1014.0f + 0.25f * 988.5f + 0.25f * 948.5f);
    EXPECT_FLOAT_EQ (result->Envelope (1023), result->Envelope (1020));
}

// If the fundamental is the strongest of the first three harmonics nothing is clipped; otherwise
// no harmonic may exceed the median of the three. The second case shows the difference: its median
// is 2, but the fundamental keeps its 3.
TEST (SalienceAnalysis, ClipsHarmonicsToTheMedianOfTheFirstThree)
{
    // Note 57 at 44.1 kHz with single-bin peaks on its harmonics at multiples of 40 bins.
    struct Case
    {
        const char* name;
        float first, second, third;
        // Index 0 is unused so that the index is the harmonic number.
        float clipped[4];
    };
    const Case cases[] = {
        { "fundamental strongest", 3.0f, 2.0f, 1.0f, { 0.0f, 3.0f, 2.0f, 1.0f } },
        { "fundamental strongest, third above second", 3.0f, 1.0f, 2.0f, { 0.0f, 3.0f, 1.0f, 2.0f } },
        { "second strongest", 1.5f, 3.0f, 2.0f, { 0.0f, 1.5f, 2.0f, 2.0f } },
        { "fundamental in the middle", 2.0f, 3.0f, 1.0f, { 0.0f, 2.0f, 2.0f, 1.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> magnitudes (1024, 0.0f);
        magnitudes[40] = c.first;
        magnitudes[80] = c.second;
        magnitudes[120] = c.third;
        for (int32_t k = 4; k <= 11; ++k)
            magnitudes[40 * k] = 1.0f;
        const auto result = Analysed (FromMagnitudes (magnitudes));

        // The fundamental is read back from harmonic 11: 440 / 11 = 40.
        ASSERT_EQ (result->fundamentalBin[57], 40.0f);
        for (int32_t k = 1; k <= 3; ++k)
            EXPECT_FLOAT_EQ (result->clippedLevel[57][k], c.clipped[k]) << k;
        // A flat upper harmonic is no stronger than the median.
        EXPECT_FLOAT_EQ (result->clippedLevel[57][4], 1.0f);
        EXPECT_EQ (result->harmonicBin[57][11], 440);
    }
}

TEST (SalienceAnalysis, HarmonicsSharingARegionBothCountTheHigherOnesLevel)
{
    // Harmonics 2 (bin 80) and 3 (bin 120) of note 57 on one rising slope: one region whose peak is bin 120.
    std::vector<float> magnitudes (1024, 0.0f);
    magnitudes[40] = 2.0f;
    // The ramp climbs from 1 at bin 80 to 3 at bin 120 without a break, so no peak can form at
    // harmonic 2.
    for (int32_t b = 80; b <= 120; ++b)
        magnitudes[b] = 1.0f + 0.05f * static_cast<float> (b - 80);
    for (int32_t k = 4; k <= 11; ++k)
        magnitudes[40 * k] = 1.0f;
    const auto result = Analysed (FromMagnitudes (magnitudes));

    ASSERT_EQ (result->fundamentalBin[57], 40.0f);
    ASSERT_EQ (result->peakRegion[80], result->peakRegion[120]);
    // Levels 2, ~0 and 3 have the median 2: harmonic 3 is clipped to 2, which harmonic 2 then shares.
    EXPECT_FLOAT_EQ (result->clippedLevel[57][3], 2.0f);
    // The sharpening leaves almost nothing of harmonic 2: 1 · (1 / 3)^8 is about 0.00015.
    EXPECT_LT (result->clippedLevel[57][2], 0.01f);
    EXPECT_FLOAT_EQ (result->regionLevel[57][2], 2.0f);
    EXPECT_FLOAT_EQ (result->regionLevel[57][3], 2.0f);
    // The strength adds up region levels, not clipped levels, so harmonic 2 counts in full and the
    // total is 14.
    EXPECT_FLOAT_EQ (result->noteStrength[57], 2.0f + 2.0f + 2.0f + 8.0f * 1.0f);
}

TEST (SalienceAnalysis, HarmonicTonesLeadWithTheirOwnNote)
{
    struct Shape
    {
        const char* name;
        std::vector<double> amplitudes;
    };
    auto weakFundamental = FallingHarmonics (12, 0.03);
    // Index 0 is the fundamental, here ten times weaker than harmonic 2. Such a tone is easily
    // taken for the note an octave higher, while the strong third invites the twelfth.
    weakFundamental[0] = 0.003;
    weakFundamental[1] = 0.03;
    auto strongThird = FallingHarmonics (12, 0.03);
    strongThird[0] = 0.01;
    strongThird[2] = 0.03;
    const std::vector<Shape> shapes { { "1/k", FallingHarmonics (12, 0.03) },
                                      { "weak fundamental", weakFundamental },
                                      { "strong third", strongThird } };
    for (const int32_t rate : { 44100, 48000 })
    {
        for (const auto& shape : shapes)
        {
            for (int32_t note = 40; note <= 84; note += 4)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << shape.name << ", note " << note);
                const auto spectrum = GuitarSpectrum (HarmonicTone (NoteFrequency (note), rate, 8192,
                                                                    shape.amplitudes),
                                                      rate);
                const auto result = Analysed (spectrum, rate, 1.5f);
                EXPECT_EQ (result->candidates.front().note, note);
                EXPECT_EQ (result->leadingNote, note);
                ASSERT_FALSE (result->acceptedCandidates.empty());
                EXPECT_EQ (result->acceptedCandidates.front().note, note);
                // All harmonics of a tone also fit the note an octave below, so that note is the
                // likeliest false one and must not pass the gate.
                for (const auto& accepted : result->acceptedCandidates)
                    EXPECT_NE (accepted.note, note - 12);
            }
        }
    }
}

TEST (SalienceAnalysis, AcceptsOnlyAboveTheWeightedGate)
{
    const auto spectrum = GuitarSpectrum (HarmonicTone (NoteFrequency (52), 44100, 8192, FallingHarmonics (12, 0.03)),
                                          44100);
    // An open gate first shows that note 52 is accepted at all; its strength then serves to place
    // the threshold 0.1 percent above and below the weighted value.
    const auto open = Analysed (spectrum, 44100, 0.0f);
    ASSERT_EQ (open->leadingNote, 52);
    ASSERT_FALSE (open->acceptedCandidates.empty());

    // At note 52, w = (11 / 11) · (0.7 + 0.3 · 12 / 47) · strength.
    const float weighted = static_cast<float> (0.7 + 0.3 * 12.0 / 47.0) * open->noteStrength[52];
    const auto justAbove = Analysed (spectrum, 44100, weighted * 1.001f);
    // The gate decides acceptance only; the leading note stays 52 even when it is not accepted.
    EXPECT_EQ (justAbove->leadingNote, 52);
    EXPECT_TRUE (std::none_of (justAbove->acceptedCandidates.begin(), justAbove->acceptedCandidates.end(),
                               [] (const SalienceCandidate& c) { return c.note == 52; }));
    const auto justBelow = Analysed (spectrum, 44100, weighted * 0.999f);
    EXPECT_EQ (justBelow->acceptedCandidates.front().note, 52);
}

TEST (SalienceAnalysis, CandidatesAreRankedAndHarmonicSumsRead)
{
    const auto spectrum = GuitarSpectrum (HarmonicTone (NoteFrequency (45), 48000, 8192, FallingHarmonics (12, 0.03)),
                                          48000);
    const auto result = Analysed (spectrum, 48000, 1.5f);
    EXPECT_FLOAT_EQ (result->binWidthHz, 5.859375f);
    ASSERT_EQ (result->candidates.size(), 64u);
    for (size_t i = 1; i < result->candidates.size(); ++i)
        EXPECT_GE (result->candidates[i - 1].strength, result->candidates[i].strength);
    // The array by note must mirror the sorted list, since sorting changes only the order of the
    // list.
    for (const auto& candidate : result->candidates)
        EXPECT_EQ (result->candidateStrength[candidate.note], candidate.strength);
    for (int32_t note = 28; note <= 91; ++note)
    {
        float sum = 0.0f;
        // The sum reads the sharpened spectrum directly, before any clipping or sharing of region
        // levels.
        for (int32_t k = 1; k <= 11; ++k)
            sum += result->sharpened[result->harmonicBin[note][k]];
        EXPECT_FLOAT_EQ (result->harmonicSum[note], sum) << note;
    }
}

TEST (SalienceAnalysis, RatesOutsideThe48kFamilyUseThe44kMap)
{
    const std::vector<float> silence (1024, 0.0f);
    // The widths are 44100 / 8192 and 48000 / 8192. The lower limit is exclusive: 47800 still gets
    // the 44.1 kHz map and 47801 the other one.
    EXPECT_FLOAT_EQ (Analysed (silence, 47800)->binWidthHz, 5.383301f);
    EXPECT_FLOAT_EQ (Analysed (silence, 47801)->binWidthHz, 5.859375f);
    EXPECT_FLOAT_EQ (Analysed (silence, 48199)->binWidthHz, 5.859375f);
    EXPECT_FLOAT_EQ (Analysed (silence, 96000)->binWidthHz, 5.383301f);
    // Note 89 has candidates at 48 kHz only.
    EXPECT_EQ (Analysed (silence, 48000)->salience[89], 0.0f);
    // A salience of -10000 marks a note without candidates, which keeps it apart from one that was
    // examined and found silent at 0.
    EXPECT_EQ (Analysed (silence, 96000)->salience[89], -10000.0f);
}

TEST (SalienceAnalysis, ReadsBadBinsAsZero)
{
    std::vector<float> spectrum (1024, 0.0f);
    // The square root of a negative or NaN bin would be NaN, which would spread through sums and
    // maxima and leave the candidates without a valid order. With all other bins at 0, anything
    // let through would show up.
    spectrum[200] = std::numeric_limits<float>::quiet_NaN();
    spectrum[300] = std::numeric_limits<float>::infinity();
    spectrum[400] = -4.0f;
    const auto result = Analysed (spectrum, 44100, 0.01f);
    for (int32_t b = 0; b < 1024; ++b)
    {
        ASSERT_EQ (result->magnitude[b], 0.0f);
        ASSERT_EQ (result->sharpened[b], 0.0f);
    }
    EXPECT_EQ (result->candidates.size(), 64u);
}

TEST (SalienceAnalysis, ReanalysingARecordMatchesAFreshOneWithoutAllocating)
{
    const auto chord = [] {
        auto samples = HarmonicTone (NoteFrequency (45), 44100, 8192, FallingHarmonics (12, 0.03));
        const auto upper = HarmonicTone (NoteFrequency (57), 44100, 8192, FallingHarmonics (12, 0.03));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] += upper[i];
        return GuitarSpectrum (samples, 44100);
    }();
    const auto single = GuitarSpectrum (HarmonicTone (NoteFrequency (64), 44100, 8192, FallingHarmonics (12, 0.03)),
                                        44100);

    auto reused = EmptyRecord();
    reused->Analyse (chord.data(), 44100, 8, 0.5f);
    // These fields belong to later stages. Writing to them here shows that the next analysis
    // clears them and not just its own results.
    reused->onsetScore[45] = 0.75f;
    reused->noteMemo[1][45] = 1;
    {
        AudioThreadAllocations::Reset();
        // Only the second analysis is counted: by then the lists have to hold enough room for any
        // result. The fresh record for comparison is made outside the scope because creating it
        // allocates.
        AudioThreadAllocations::ScopedAudioThread audioThread;
        reused->Analyse (single.data(), 44100, 8, 0.5f);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);

    const auto fresh = Analysed (single, 44100, 0.5f);
    EXPECT_EQ (reused->leadingNote, fresh->leadingNote);
    EXPECT_EQ (reused->peakBins, fresh->peakBins);
    EXPECT_EQ (reused->peakRegionStart, fresh->peakRegionStart);
    EXPECT_EQ (reused->peakRegionEnd, fresh->peakRegionEnd);
    ASSERT_EQ (reused->candidates.size(), fresh->candidates.size());
    ASSERT_EQ (reused->acceptedCandidates.size(), fresh->acceptedCandidates.size());
    for (size_t i = 0; i < fresh->acceptedCandidates.size(); ++i)
        EXPECT_EQ (reused->acceptedCandidates[i].note, fresh->acceptedCandidates[i].note);
    for (int32_t note = 0; note < 92; ++note)
    {
        // Exact equality is intended: the same input through the same arithmetic has to give
        // identical floats, and any difference would come from the chord analysed before.
        EXPECT_EQ (reused->candidateStrength[note], fresh->candidateStrength[note]);
        EXPECT_EQ (reused->onsetScore[note], 0.0f);
        EXPECT_EQ (reused->noteMemo[1][note], 0);
        EXPECT_EQ (reused->noteStrength[note], fresh->noteStrength[note]);
    }
    EXPECT_EQ (reused->regionPeakTotal, fresh->regionPeakTotal);
}

TEST (SalienceAnalysis, SilentSpectraLeaveTheRecordOfAFreshSilentAnalysis)
{
    const auto tone
        = GuitarSpectrum (HarmonicTone (NoteFrequency (52), 44100, 8192, FallingHarmonics (12, 0.03)), 44100);
    const std::vector<float> silence (1024, 0.0f);
    // Compares the order of the candidates as well as the values, because with all strengths at 0
    // the order depends only on how ties are settled. A failed ASSERT leaves just the lambda.
    const auto expectSame = [] (const SalienceAnalysis& a, const SalienceAnalysis& b, const char* step) {
        SCOPED_TRACE (step);
        EXPECT_EQ (a.leadingNote, b.leadingNote);
        EXPECT_EQ (a.peakBins, b.peakBins);
        ASSERT_EQ (a.candidates.size(), b.candidates.size());
        for (size_t i = 0; i < a.candidates.size(); ++i)
            EXPECT_EQ (a.candidates[i].note, b.candidates[i].note);
        EXPECT_EQ (a.acceptedCandidates.size(), b.acceptedCandidates.size());
        EXPECT_EQ (a.regionPeakTotal, b.regionPeakTotal);
        for (int32_t note = 0; note < SalienceAnalysis::kNoteCount; ++note)
        {
            ASSERT_EQ (a.salience[note], b.salience[note]) << note;
            ASSERT_EQ (a.fundamentalBin[note], b.fundamentalBin[note]) << note;
            ASSERT_EQ (a.noteStrength[note], b.noteStrength[note]) << note;
            ASSERT_EQ (a.onsetScore[note], b.onsetScore[note]) << note;
            for (int32_t row = 0; row < 3; ++row)
                ASSERT_EQ (a.noteMemo[row][note], b.noteMemo[row][note]) << note;
        }
        for (int32_t bin = 0; bin < SalienceAnalysis::kBinCount; ++bin)
            ASSERT_EQ (a.sharpened[bin], b.sharpened[bin]) << bin;
    };

    const auto fresh = Analysed (silence, 44100, 0.5f);
    auto record = EmptyRecord();
    record->Analyse (silence.data(), 44100, 8, 0.5f);
    // What the processors write between hops must not outlive the next silent analysis.
    record->onsetScore[40] = 0.75f;
    record->noteMemo[0][40] = 1;
    record->Analyse (silence.data(), 44100, 8, 0.5f);
    expectSame (*record, *fresh, "silence after silence");

    // The tone leaves peaks, accepted candidates and a leading note behind, and all of them must
    // be gone after one silent hop.
    record->Analyse (tone.data(), 44100, 8, 0.5f);
    record->Analyse (silence.data(), 44100, 8, 0.5f);
    expectSame (*record, *fresh, "silence after a tone");

    // Other settings are analysed anew.
    record->Analyse (silence.data(), 48000, 8, 0.5f);
    expectSame (*record, *Analysed (silence, 48000, 0.5f), "silence at another rate");
}
