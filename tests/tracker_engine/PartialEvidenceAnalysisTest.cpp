/*
 * Feeds sines through the partial analysis hop by hop and checks the evidence it gives for each
 * note, along with the decimator that lowers the sample rate to a quarter. Both keep history
 * between calls, so the tests depend on how many samples went in before and use Reset or a new
 * object for a fresh start. A null sample pointer has to count as that many zeros.
 */
#include "tracker_engine/evidence/PartialEvidenceAnalysis.h"
#include "tracker_engine/evidence/QuarterRateDecimator.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using agreement57::PartialEvidence;
using agreement57::PartialEvidenceAnalysis;
using agreement57::QuarterRateDecimator;

namespace
{
    std::vector<float> Sine (double frequency, int32_t rate, size_t length, float amplitude = 0.3f)
    {
        std::vector<float> out (length);
        for (size_t t = 0; t < length; ++t)
            out[t] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * frequency * static_cast<double> (t) / rate + 0.4));
        return out;
    }

    // Hop by hop through the analysis; the rows of every hop.
    std::vector<std::array<PartialEvidence, PartialEvidenceAnalysis::kNotes>>
    Analyse (PartialEvidenceAnalysis& analysis, const float* samples, size_t hops, const TrackerFrame& frame = {})
    {
        // Samples go in before the hop is analysed. The analysis keeps its state between calls, so
        // a second call continues the same stream unless it was reset.
        std::vector<std::array<PartialEvidence, PartialEvidenceAnalysis::kNotes>> rows (hops);
        for (size_t hop = 0; hop < hops; ++hop)
        {
            analysis.PushSamples (samples != nullptr ? samples + 128 * hop : nullptr, 128);
            analysis.AnalyseHop (frame, rows[hop].data());
        }
        return rows;
    }
}

TEST (QuarterRateDecimatorTest, UnitGainAtZeroHertzAndNullSamplesAreZeros)
{
    QuarterRateDecimator decimator;
    float sum = 0.0f;
    // The taps must add up to 1 for a constant input to come out unchanged, which the run of ones
    // then confirms.
    for (int32_t j = 0; j < QuarterRateDecimator::kTaps; ++j)
        sum += decimator.Tap (j);
    EXPECT_NEAR (sum, 1.0f, 1e-6f);
    const std::vector<float> ones (400, 1.0f);
    decimator.Push (ones.data(), ones.size());
    EXPECT_NEAR (decimator.Newest (1)[0], 1.0f, 1e-5f);
    EXPECT_EQ (decimator.Newest (2)[1], decimator.Newest (1)[0]) << "the newest sample ends every run";

    QuarterRateDecimator withNull, withZeros;
    const std::vector<float> zeros (7, 0.0f);
    // Six ones come first so that both filters hold some signal when the zeros arrive; skipping
    // the null samples would then show in the output.
    for (auto* d : { &withNull, &withZeros })
        d->Push (ones.data(), 6);
    withNull.Push (nullptr, 7);
    withZeros.Push (zeros.data(), 7);
    // 6 + 7 = 13 samples, and 13 modulo 4 leaves 1.
    EXPECT_EQ (withNull.Phase(), 1);
    EXPECT_EQ (withNull.Phase(), withZeros.Phase());
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ (withNull.Newest (4)[i], withZeros.Newest (4)[i]);
}

TEST (PartialEvidenceAnalysisTest, SizesAtBothRates)
{
    struct Case
    {
        int32_t rate, window, lag;
    };
    // The window lasts 34 ms at a quarter of the rate: 11025 * 0.034 = 374.85 gives 375, and 12000
    // * 0.034 = 408.
    for (const auto c : { Case { 44100, 375, 7 }, Case { 48000, 408, 8 } })
    {
        const auto analysis = std::make_unique<PartialEvidenceAnalysis> (c.rate);
        EXPECT_EQ (analysis->WindowLength(), c.window);
        EXPECT_EQ (analysis->RiseLag(), c.lag);
        // The sixth partial of MIDI 78 lies near 4440 Hz, still below half the reduced rate, 5512
        // Hz at the lower setting.
        for (int32_t l = 1; l <= 6; ++l)
            EXPECT_LT (analysis->Entry (78, l).upper, PartialEvidenceAnalysis::kBins) << c.rate << " partial " << l;
        // 220 Hz is the second harmonic of MIDI 45, the first of 57 itself (never its own rival).
        const auto rivals = analysis->Entry (57, 1).rivals;
        // Bit n - 36 stands for MIDI note n, so 45 is bit 9 and 57 is bit 21.
        EXPECT_NE (rivals & (uint64_t { 1 } << (45 - 36)), 0u);
        EXPECT_EQ (rivals & (uint64_t { 1 } << (57 - 36)), 0u);
    }
}

TEST (PartialEvidenceAnalysisTest, ASteadyPartialIsCoherentFromTheSecondHop)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        auto analysis = std::make_unique<PartialEvidenceAnalysis> (rate);
        const auto samples = Sine (220.0, rate, 128 * 30);
        const auto rows = Analyse (*analysis, samples.data(), 30);
        const auto note = 57 - PartialEvidenceAnalysis::kFirstNote;
        EXPECT_EQ (rows[0][note].coherence, 0.0f) << "nothing to compare with on the first hop";
        // While the 34-ms window fills, the partial's phase does not yet advance as a steady one would.
        const size_t full = static_cast<size_t> (std::ceil (4.0 * analysis->WindowLength() / 128.0));
        for (size_t hop = full; hop < rows.size(); ++hop)
            EXPECT_GT (rows[hop][note].coherence, 0.9f) << "hop " << hop;
        EXPECT_GT (rows[29][note].excess, 0.0f);
        EXPECT_NEAR (rows[29][note].spread, 0.0f, 0.05f) << "all of it in one partial";
    }
}

TEST (PartialEvidenceAnalysisTest, ReportedNotesExplainTheirHarmonics)
{
    auto analysis = std::make_unique<PartialEvidenceAnalysis> (44100);
    const auto samples = Sine (220.0, 44100, 128 * 20);
    const auto note = 57 - PartialEvidenceAnalysis::kFirstNote;
    const auto alone = Analyse (*analysis, samples.data(), 20);
    const auto& row = alone.back()[note];
    // The six stands for the number of partials, and the small constant keeps the share at 0 when
    // there is no excess.
    EXPECT_FLOAT_EQ (row.unexplainedShare, 6.0f * row.excess / (6.0f * row.excess + 1.5e-5f));

    analysis->Reset();
    TrackerFrame frame;
    frame.count = 1;
    // The reported note is near MIDI 45, and its second harmonic, 2 * 112 = 224 Hz, is close
    // enough to 220 Hz to explain the whole partial.
    frame.notes[0] = { 9, 45.2f, 112.0f };
    const auto explained = Analyse (*analysis, samples.data(), 20, frame);
    EXPECT_EQ (explained.back()[note].unexplainedShare, 0.0f);
    EXPECT_FLOAT_EQ (explained.back()[note].excess, row.excess) << "reset returns to the constructed state";
}

TEST (PartialEvidenceAnalysisTest, NullSamplesAndResetBehaveAsZerosAndAFreshStart)
{
    auto analysis = std::make_unique<PartialEvidenceAnalysis> (48000);
    const auto samples = Sine (330.0, 48000, 128 * 12);
    Analyse (*analysis, samples.data(), 12);
    analysis->Reset();
    const auto first = Analyse (*analysis, samples.data(), 1);
    // On a first hop there is no earlier level to subtract, so the rise depends on the excess
    // alone; an excess of 1.2e-4 would give 0.5. History surviving the reset would break this.
    for (const auto& row : first[0])
        EXPECT_FLOAT_EQ (row.rise, row.excess / (row.excess + 1.2e-4f));

    auto zeros = std::make_unique<PartialEvidenceAnalysis> (48000);
    auto nulls = std::make_unique<PartialEvidenceAnalysis> (48000);
    std::vector<float> signal = Sine (330.0, 48000, 128 * 10);
    std::fill (signal.begin() + 128 * 6, signal.end(), 0.0f);
    // Both analyses reach their eleventh hop: ten and one here, six and five below. That is why
    // row 0 is compared with row 4.
    Analyse (*zeros, signal.data(), 10);
    Analyse (*nulls, signal.data(), 6);
    const auto fromZeros = Analyse (*zeros, nullptr, 1);
    const auto fromNulls = Analyse (*nulls, nullptr, 5);
    for (int32_t note = 0; note < PartialEvidenceAnalysis::kNotes; ++note)
        EXPECT_EQ (fromZeros[0][note].excess, fromNulls[4][note].excess);
}
