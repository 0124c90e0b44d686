/*
 * Checks the numeric parts behind the evidence model against values computed independently or
 * known from the signal. Fractional kernels are compared with a directly summed transform, and the
 * lag grid and harmonic bins with the sample rate. Salience and onset scores come from rendered
 * tones that pass hop by hop through the analyser, then the bin table or the model. Analyser and
 * model both carry state from hop to hop, so they are reset together between signals. Most checks
 * run at 44.1 and 48 kHz, because harmonics and lags fall on whole steps at the first rate and
 * between them at the second.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/EvidenceModel.h"
#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/evidence/FractionalBinKernel.h"
#include "tracker_engine/evidence/HarmonicBinTable.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <vector>

using agreement57::BinPair;
using agreement57::EvidenceModel;
using agreement57::FftAnalyser;
using agreement57::FractionalBinKernel;
using agreement57::HarmonicBinTable;

namespace
{
    // Handed over as a bare pointer, so its length is not checked; at namespace scope it outlives
    // every analyser built from it.
    const std::vector<float> kZeroModel (57, 0.0f);

    // The spectrum of a Hann-windowed cosine at `position` bins, read at bin x, computed directly.
    std::complex<double> WindowedCosineAt (double x, double position, int32_t length)
    {
        std::complex<double> sum {};
        for (int32_t n = 0; n < length; ++n)
        {
            // The window sums to 2 whatever its length, because the cosine term cancels over a
            // full period. A unit cosine splits between positive and negative frequency, so its
            // peak reads close to 1.
            const double window = 2.0 * (1.0 - std::cos (2.0 * M_PI * (n + 0.5) / length)) / length;
            // Positions count in steps of 1/512 cycle per sample even when the window is shorter,
            // as with zero padding. The 0.3 phase offset gives the result both a real and an
            // imaginary part, so a phase error cannot hide.
            sum += window * std::cos (2.0 * M_PI * position * n / 512.0 + 0.3) * std::polar (1.0, -2.0 * M_PI * x * n / 512.0);
        }
        return sum;
    }

    // Runs the analyser and the model hop by hop over samples with a fixed salience for every row; the last rows.
    std::array<agreement57::EvidenceRow, EvidenceModel::kNotes> RunModel (FftAnalyser& analyser, EvidenceModel& model,
                                                                          const std::vector<float>& samples, float salience)
    {
        // Receives the features of each hop but is not read here; Evaluate works from the analyser
        // itself.
        std::vector<float> rows (FftAnalyser::kCandidates * FftAnalyser::kFeatures);
        const std::vector<float> saliences (EvidenceModel::kNotes, salience);
        std::array<agreement57::EvidenceRow, EvidenceModel::kNotes> last {};
        // A tail shorter than 128 samples is dropped, and with no whole hop the result stays at
        // its default rows. Neither object is reset here, so a second call continues from the
        // first.
        for (size_t first = 0; first + 128 <= samples.size(); first += 128)
        {
            analyser.PushSamples (samples.data() + first, 128);
            analyser.AnalyseHop();
            analyser.ComputeFeatures (rows.data());
            last = model.Evaluate (analyser, saliences.data());
        }
        return last;
    }
}

TEST (EvidenceModelTest, KernelsReadTheSpectrumBetweenBinsAsTheTransformWould)
{
    // EXPECT_THROW checks the type alone, so the inner catch compares the message and rethrows for
    // the outer check.
    EXPECT_THROW (
        {
            try
            {
                FractionalBinKernel (240.0, 375);
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ (e.what(), "Frequency outside published spectrum");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_THROW (FractionalBinKernel (1.9, 375), std::invalid_argument);
    // A whole position reports its bin, and 239 is still accepted while 240 is refused. Positions
    // between bins report -1, as checked below.
    EXPECT_EQ (FractionalBinKernel (239.0, 375).ExactBin(), 239);

    struct Case
    {
        double position;
        double readAt;
        int32_t length;
        // A fraction of the tone's peak magnitude, not of the value being read.
        double tolerance;
    };
    // Near the top the nodes lie on one side of the position, and the interpolation is coarser.
    for (const auto c : { Case { 100.3, 100.3, 375, 0.01 }, Case { 100.3, 101.1, 375, 0.01 }, Case { 3.4, 3.4, 187, 0.01 },
                          Case { 57.77, 57.77, 204, 0.01 }, Case { 238.6, 238.6, 408, 0.02 }, Case { 238.6, 237.9, 408, 0.02 } })
    {
        // Bin k holds the directly computed value at position k, so the kernel gets exact input
        // and the error measured is that of its interpolation.
        std::vector<BinPair> bins (FftAnalyser::kBins);
        for (int32_t k = 0; k < FftAnalyser::kBins; ++k)
        {
            const auto value = WindowedCosineAt (k, c.position, c.length);
            bins[static_cast<size_t> (k)].x = { static_cast<float> (value.real()), static_cast<float> (value.imag()) };
        }
        const FractionalBinKernel kernel (c.readAt, c.length);
        EXPECT_EQ (kernel.ExactBin(), -1);
        const std::complex<float> read = kernel.Evaluate (bins.data());
        const auto expected = WindowedCosineAt (c.readAt, c.position, c.length);
        // Taken at the tone's own position, so a reading on the slope beside it, such as 101.1 for
        // a tone at 100.3, is not held to a tighter limit just because it is smaller.
        const double peak = std::abs (WindowedCosineAt (c.position, c.position, c.length));
        // The complex difference is compared, so phase has to match as well as magnitude.
        EXPECT_LT (std::abs (std::complex<double> (read.real(), read.imag()) - expected), c.tolerance * peak)
            << c.position << " read at " << c.readAt;
    }
}

TEST (EvidenceModelTest, GridAndLagsFollowTheRate)
{
    try
    {
        EvidenceModel (32000, 6);
        // Reached only if nothing was thrown; it fails the test and returns at once.
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ (e.what(), "Unsupported evidence rate");
    }

    // At 44.1 kHz every harmonic lies on a bin and the lags are whole hops.
    const auto at44 = std::make_unique<EvidenceModel> (44100, 6);
    EXPECT_EQ (at44->LagCount(), 30);
    for (int32_t i = 0; i < EvidenceModel::kNotes; ++i)
        for (int32_t h = 0; h < EvidenceModel::kOddHarmonics; ++h)
            EXPECT_GE (at44->ShortKernel (i, h).ExactBin(), 2) << i << " " << h;
    for (int32_t k = 1; k <= 30; ++k)
    {
        EXPECT_EQ (at44->LagWhole (k, false), k);
        // The true flag adds five hops to the lag, before the rate stretch: compare the 48 kHz
        // check of lag 30 below.
        EXPECT_EQ (at44->LagWhole (k, true), k + 5);
        EXPECT_EQ (at44->LagFraction (k, false), 0.0f);
    }

    // At 48 kHz the lags stretch by 48000 / 44100 and the snapped harmonics fall between bins.
    const auto at48 = std::make_unique<EvidenceModel> (48000, 6);
    EXPECT_EQ (at48->LagCount(), 30);
    EXPECT_NEAR (at48->RateScale(), 1.0884354f, 1e-6f);
    EXPECT_EQ (at48->LagWhole (1, false), 1);
    EXPECT_NEAR (at48->LagFraction (1, false), 0.0884354f, 1e-6f);
    // (30 + 5) * 1.0884354 = 38.095, whose whole part is 38. Stretching 30 first and then adding 5
    // would give 37.
    EXPECT_EQ (at48->LagWhole (30, true), 38);
    int32_t fractional = 0;
    for (int32_t i = 0; i < EvidenceModel::kNotes; ++i)
        for (int32_t h = 0; h < EvidenceModel::kOddHarmonics; ++h)
            fractional += at48->ShortKernel (i, h).ExactBin() < 0 ? 1 : 0;
    // More than 66 of the odd harmonics, over three for each of the 22 notes on average.
    EXPECT_GT (fractional, EvidenceModel::kNotes * 3);
}

TEST (EvidenceModelTest, SalienceComesFromTheEvenHarmonicsAndTheFrame)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        auto analyser = std::make_unique<FftAnalyser> (rate, kZeroModel.data());
        const HarmonicBinTable table (rate);
        // The nearest bin at a spacing of rate / 2048: 15.31 gives 15 at 44.1 kHz, and 14.06 gives
        // 14 at 48 kHz.
        EXPECT_EQ (table.Bin (64, 1), std::lroundf (329.627563f * 2048.0f / rate));

        // Silence: nothing is salient but the frame's notes (rounded; notes outside 64..85 ignored).
        TrackerFrame frame;
        frame.count = 3;
        // 69.4 rounds to 69, which is index 5 counted from 64. The other two notes lie one step
        // outside either end of the range.
        frame.notes[0].pitch = 69.4f;
        frame.notes[1].pitch = 63.0f;
        frame.notes[2].pitch = 86.0f;
        std::vector<float> rows (FftAnalyser::kCandidates * FftAnalyser::kFeatures);
        // A null pointer pushes 128 zero samples.
        analyser->PushSamples (nullptr, 128);
        analyser->AnalyseHop();
        analyser->ComputeFeatures (rows.data());
        const auto silent = table.Salience (*analyser, frame);
        for (int32_t i = 0; i < HarmonicBinTable::kNotes; ++i)
            EXPECT_EQ (silent[static_cast<size_t> (i)], i == 5 ? 1.0f : 0.0f) << i;

        // A tone of MIDI 57 gives its octave, MIDI 69, harmonic salience; a note a semitone off gets much less.
        const auto samples = RenderHarmonicTones ({ { 57, 0.3f, 0, 5.0f } }, 128 * 30, rate);
        for (size_t first = 0; first + 128 <= samples.size(); first += 128)
        {
            analyser->PushSamples (samples.data() + first, 128);
            analyser->AnalyseHop();
            analyser->ComputeFeatures (rows.data());
        }
        // The empty frame matters: a reported note would be given salience 1 and mask what the
        // harmonics yield. The 220 Hz tone has its even harmonics at 440, 880 and 1320 Hz, the
        // first three of MIDI 69.
        const auto salience = table.Salience (*analyser, TrackerFrame {});
        EXPECT_GT (salience[69 - 64], 0.8f) << rate;
        EXPECT_LT (salience[70 - 64], 0.2f) << rate;
    }
}

TEST (EvidenceModelTest, AnAttackSustainedOnTheOddHarmonicsScoresAtItsNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        auto analyser = std::make_unique<FftAnalyser> (rate, kZeroModel.data());
        auto model = std::make_unique<EvidenceModel> (rate, 6);

        // Five hops are too few, whatever the signal and the salience.
        const auto early = RenderHarmonicTones ({ { 57, 0.3f, 128 } }, 128 * 5, rate);
        // The tone starts in the second hop and salience is at its fullest, so the short history
        // alone keeps the score at 0. The salience still passes through to the row.
        for (const auto& row : RunModel (*analyser, *model, early, 1.0f))
        {
            EXPECT_EQ (row.onsetSustain, 0.0f);
            EXPECT_EQ (row.salience, 1.0f);
        }

        // Silence: nothing scores.
        model->Reset();
        analyser->Reset();
        for (const auto& row : RunModel (*analyser, *model, std::vector<float> (128 * 40, 0.0f), 1.0f))
            EXPECT_EQ (row.onsetSustain, 0.0f);

        // A tone that started some hops ago scores at its note, not at one without its harmonics, and only with
        // enough salience.
        const auto tone = RenderHarmonicTones ({ { 57, 0.3f, 128 * 20 } }, 128 * 32, rate);
        // 0.129 lies just under the 0.13 limit, below which every row must score exactly 0.
        for (const float salience : { 1.0f, 0.129f })
        {
            model->Reset();
            analyser->Reset();
            const auto rows = RunModel (*analyser, *model, tone, salience);
            if (salience < 0.13f)
            {
                for (const auto& row : rows)
                    EXPECT_EQ (row.onsetSustain, 0.0f);
                continue;
            }
            EXPECT_GT (rows[57 - 52].onsetSustain, 0.5f) << rate;
            EXPECT_LT (rows[58 - 52].onsetSustain, 0.5f * rows[57 - 52].onsetSustain) << rate;
            // Describes the latest evaluated hop, so it is read before the next round resets the
            // model.
            const auto& best = model->BestLag (57 - 52);
            // The attack it found lies within the tone.
            EXPECT_GT (best.lag, 0.0f);
            // The tone fills the last 12 of 32 hops. At 48 kHz the bound is 12 * 1.0884 = 13.06.
            EXPECT_LE (best.lag, 12.0f * model->RateScale()) << rate;
            EXPECT_NE (best.onsetHarmonic, best.sustainHarmonic);
        }
    }
}
