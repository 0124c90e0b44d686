/*
 * Tests the spectral analysis of the bass tracker one stage at a time. Most tests leave the
 * resonators out: they write invented spectra, or a finished template curve, into the analysis
 * object's arrays and call the single stage that reads them. The stages build on each other, from
 * spectra to template curves to candidates, so a test has to fill whatever its stage would have
 * received from the one before. Only the silence test sends samples through a whole hop.
 */
#include "tests/bass_tracker/BassSpectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    using Spectrum = BassSpectrum;

    // GoogleTest makes a new fixture for each test, but the loops inside a test reuse one
    // analysis, so a case must overwrite what the previous one left.
    struct AnalysisFixture : ::testing::Test
    {
        AnalysisFixture() { analysis->BuildResonatorBanks (28, 44100.0); }

        // With the same values in both spectra a peak has equal height in each, which a comparison
        // between the two accepts.
        void SetSpectra (const Spectrum& both)
        {
            analysis->wideSpectrum = both;
            analysis->narrowSpectrum = both;
        }

        std::unique_ptr<Level1Analysis> analysis = std::make_unique<Level1Analysis>();
    };
}

TEST (Level1Grid, ConversionsAndLatencyLimit)
{
    EXPECT_NEAR (Level1Analysis::BinFrequency (0), 30.8677, 1e-4);
    // 42 bins make an octave, so a semitone is 3.5 bins. Bin 0 is note 23, and 55 Hz, note 33,
    // falls on (33 - 23) * 3.5 = 35.
    EXPECT_NEAR (Level1Analysis::BinFrequency (42), 2.0 * 30.86770632850807, 1e-9);
    EXPECT_EQ (Level1Analysis::Bin (55.0f), 35);
    EXPECT_FLOAT_EQ (Level1Analysis::Note (440.0f), 69.0f);
    // The plain formula would give about -48 here; the result stops at 0.
    EXPECT_EQ (Level1Analysis::Note (0.5f), 0.0f);
    // 446 Hz is 0.23 semitones above 440 Hz, 455 Hz is 0.58.
    EXPECT_TRUE (Level1Analysis::SameNote (440.0f, 446.0f));
    EXPECT_FALSE (Level1Analysis::SameNote (440.0f, 455.0f));
    // Zero has no logarithm, so the index must come out far below the grid, where a range check
    // such as AddComb's drops it.
    EXPECT_LT (Level1Analysis::Bin (0.0f), -1000);
    // The limit lies 15 semitones above the lowest note: (28 + 15 - 23) * 3.5 = 70, and for note
    // 40 it is 112.
    EXPECT_EQ (Level1Analysis::LatencyLimitBin (28), 70);
    EXPECT_EQ (Level1Analysis::LatencyLimitBin (40), 112);
}

// Bins below the latency limit take its lengths: the narrow bank's bandwidth is 4.5 bin spacings of that bin, the
// wide bank's 9; above it each bin keeps its own.
TEST_F (AnalysisFixture, LowBinsShareTheLatencyLimitsBandwidth)
{
    for (const int lowest : { 28, 40 })
    {
        SCOPED_TRACE (lowest);
        analysis->BuildResonatorBanks (lowest, 48000.0);
        const int limit = lowest == 28 ? 70 : 112;
        // The subtraction uses frequencies rounded to float, as binFrequency holds them; unrounded
        // ones would differ by more than the 1e-9 allowed below.
        const auto spacing = [] (int k) { return (double) ((float) Level1Analysis::BinFrequency (k + 1) - (float) Level1Analysis::BinFrequency (k)); };
        for (const int k : { 0, limit - 1, limit })
        {
            // Rate over length is the bandwidth. For limit 70, at 98 Hz, the spacing is 1.63 Hz,
            // so the narrow length is 48000 / 7.34, about 6541 samples, and the wide one half of
            // that.
            EXPECT_NEAR (48000.0 / analysis->narrowLength[(size_t) k], 4.5 * spacing (limit), 1e-9);
            EXPECT_NEAR (48000.0 / analysis->wideLength[(size_t) k], 9.0 * spacing (limit), 1e-9);
        }
        EXPECT_NEAR (48000.0 / analysis->narrowLength[(size_t) limit + 1], 4.5 * spacing (limit + 1), 1e-9);
        EXPECT_EQ (analysis->binFrequency[(size_t) 10], (double) (float) Level1Analysis::BinFrequency (10));
    }
}

TEST_F (AnalysisFixture, SilenceGivesNothing)
{
    const std::vector<float> silence (128, 0.0f);
    // Several hops, so that anything building up from one hop to the next would show.
    for (int hop = 0; hop < 3; ++hop)
        analysis->AnalyseHop (silence.data(), 128, 28, 2, 0.028f);
    EXPECT_EQ (analysis->prominence, 0.0f);
    EXPECT_EQ (analysis->templateLevel, 0.0f);
    EXPECT_TRUE (analysis->candidates.empty());
    for (const float v : analysis->combinedTemplate)
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (analysis->outputFrame.count, 0);
    EXPECT_FLOAT_EQ (analysis->onsetEvidence, 0.0f);
}

// The chain is the best single run of peaks minus the valleys between them; plateaus are no peaks.
TEST_F (AnalysisFixture, ChainProminence)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> bins;
        float prominence;
    };
    // A height of 16 counts as 0.4 and one of 4 as 0.2. The two-peak case gives 0.4 + 0.4 - 0.2 =
    // 0.6: the valley is seven bins wide but is subtracted once.
    const float r16 = 0.4f;
    for (const Case& c : { Case { "no peak", {}, 0.0f },
                           Case { "plateau", { { 40, 16.0f }, { 41, 16.0f } }, 0.0f },
                           Case { "one peak", { { 40, 16.0f } }, r16 },
                           Case { "two peaks over a flat valley of 4",
                                  { { 40, 16.0f }, { 41, 4.0f }, { 42, 4.0f }, { 43, 4.0f }, { 44, 4.0f }, { 45, 4.0f },
                                    { 46, 4.0f }, { 47, 4.0f }, { 48, 16.0f } },
                                  r16 + r16 - 0.2f } })
    {
        SCOPED_TRACE (c.name);
        Spectrum w {};
        for (const auto& [bin, value] : c.bins)
            w[(size_t) bin] = value;
        analysis->wideSpectrum = w;
        EXPECT_NEAR (analysis->ChainProminence(), c.prominence, 2e-5f);
    }
}

// The template curves peak at the pitch of a harmonic series, not an octave above or below; the range starts two
// semitones below the lowest note.
TEST_F (AnalysisFixture, TemplateCurvesPeakAtTheFundamental)
{
    for (const int note : { 28, 33, 40, 45 })
    {
        SCOPED_TRACE (note);
        Spectrum s {};
        AddComb (s, NoteHz (note), 400.0f);
        SetSpectra (s);
        analysis->FindCandidates (28, 2);
        ASSERT_FALSE (analysis->candidates.empty());
        // Compared as notes because a pitch need not sit on a bin: note 28 falls at 17.5, half a
        // bin from its neighbours.
        EXPECT_TRUE (Level1Analysis::SameNote (analysis->candidates[0].frequency, NoteHz (note)))
            << analysis->candidates[0].frequency;
        EXPECT_GT (analysis->templateLevel, 0.0f);
        for (int c = 0; c < Level1Analysis::FirstCandidateBin (28); ++c)
            EXPECT_EQ (analysis->combinedTemplate[(size_t) c], 0.0f);
    }
}

// Only the twelve highest curve peaks are examined; a spurious peak does not block a weaker valid one; in
// monophonic mode only the strongest valid peak survives. Spurious peaks sit low, where neither they nor their
// harmonics find any energy; valid ones sit high, over three harmonics of their own.
TEST_F (AnalysisFixture, CandidatePeaksCutAndChoice)
{
    struct Case
    {
        const char* name;
        int spuriousPeaks;
        std::vector<int> validBins;
        int polyphony;
        std::vector<int> expectedBins;
    };
    for (const Case& c : { Case { "12th of 12 is examined", 11, { 200 }, 2, { 200 } },
                           Case { "13th of 13 is cut", 12, { 200 }, 2, {} },
                           Case { "duophonic keeps every valid one", 1, { 196, 206 }, 2, { 196, 206 } },
                           Case { "monophonic keeps the strongest valid one", 1, { 196, 206 }, 1, { 196 } } })
    {
        SCOPED_TRACE (c.name);
        analysis->combinedTemplate.fill (0.0f);
        // Each peak is 1 lower than the one before, so the order of the calls sets the rank.
        // Eleven spurious peaks take 100 to 90 and leave the valid one twelfth at 89; a twelfth
        // spurious peak pushes it to 88 and out.
        float height = 100.0f;
        const auto peakAt = [this, &height] (int bin) {
            analysis->combinedTemplate[(size_t) bin - 1] = height - 0.5f;
            analysis->combinedTemplate[(size_t) bin] = height;
            analysis->combinedTemplate[(size_t) bin + 1] = height - 0.5f;
            height -= 1.0f;
        };
        // Peaks two bins apart share a shoulder. The later call overwrites it with a lower value,
        // 98.5 between 100 and 99, so both remain peaks.
        for (int i = 0; i < c.spuriousPeaks; ++i)
            peakAt (20 + 2 * i);
        Spectrum s {};
        for (const int bin : c.validBins)
        {
            peakAt (bin);
            AddComb (s, (float) Level1Analysis::BinFrequency (bin), 400.0f, 3);
        }
        SetSpectra (s);
        // Called directly, because FindCandidates would compute its own curve over the one written
        // here.
        analysis->PickCandidates (28, c.polyphony);
        // Must stop the test on a mismatch, since the loop below indexes by the expected count.
        ASSERT_EQ (analysis->candidates.size(), (int) c.expectedBins.size());
        for (size_t i = 0; i < c.expectedBins.size(); ++i)
            EXPECT_NEAR (analysis->candidates[(int) i].frequency, Level1Analysis::BinFrequency (c.expectedBins[i]),
                         1e-3 * Level1Analysis::BinFrequency (c.expectedBins[i]));
    }
}

TEST_F (AnalysisFixture, PeakTestsAreStrictAndNoteBound)
{
    Spectrum s {};
    s[100] = 5.0f;
    s[99] = 2.0f;
    s[101] = 2.0f;
    const auto f = (float) Level1Analysis::BinFrequency (100);
    EXPECT_TRUE (Level1Analysis::HasPeakOnSameNote (s.data(), f));
    // Bin 101 is 0.29 semitones from the peak and still the same note; bin 104 is 1.14 away.
    EXPECT_TRUE (Level1Analysis::HasPeakOnSameNote (s.data(), (float) Level1Analysis::BinFrequency (101)));
    EXPECT_FALSE (Level1Analysis::HasPeakOnSameNote (s.data(), (float) Level1Analysis::BinFrequency (104)));
    // Equal neighbours form a plateau, and neither bin is then strictly higher than both sides.
    s[101] = 5.0f;
    EXPECT_FALSE (Level1Analysis::HasPeakOnSameNote (s.data(), f));

    // Equal heights in both spectra compare; a peak of the wide spectrum below bin 20 never does.
    Spectrum narrow {};
    // The narrow peak is the wide one times 1.08, shoulders included, and ratio is narrow over
    // wide: 5.4 / 5.0.
    narrow[100] = 5.4f;
    narrow[99] = 2.16f;
    narrow[101] = 2.16f;
    // Turns the plateau back into a peak; without one there is no height to compare.
    s[101] = 2.0f;
    const auto compared = Level1Analysis::ComparePeakHeights (s.data(), narrow.data(), f);
    EXPECT_TRUE (compared.equal);
    EXPECT_NEAR (compared.ratio, 1.08f, 1e-4f);
    // 9.0 / 5.0 = 1.8 is too far apart to count as equal.
    narrow[100] = 9.0f;
    EXPECT_FALSE (Level1Analysis::ComparePeakHeights (s.data(), narrow.data(), f).equal);

    Spectrum low {};
    low[15] = 5.0f;
    low[14] = 2.0f;
    low[16] = 2.0f;
    // The same spectrum is passed twice, so the heights match exactly and only the low bin can
    // make this false.
    EXPECT_FALSE (Level1Analysis::ComparePeakHeights (low.data(), low.data(), (float) Level1Analysis::BinFrequency (15)).equal);
}
