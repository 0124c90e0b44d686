/*
 * Drives a spectrum analyser that works in hops of 128 samples. Each hop is pushed, then analysed,
 * and then turned into feature rows, and RunHops keeps that order for the two tests that use a
 * signal. The first test needs no signal: it checks the tables derived from the sample rate. The
 * others read one feature row per candidate note, with row 0 at MIDI 52, and compare the sounding
 * note's row with those of other notes.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/FftAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using agreement57::FftAnalyser;

namespace
{
    const std::vector<float> kModel (57, 0.0f);

    // Runs a signal hop by hop; the feature rows of the last hop.
    std::vector<float> RunHops (FftAnalyser& analyser, const std::vector<float>& samples)
    {
        // Each hop overwrites the same buffer, so what is left is the last hop's rows. A signal
        // shorter than 128 samples would leave it zero.
        std::vector<float> rows (FftAnalyser::kCandidates * FftAnalyser::kFeatures);
        // A tail of less than one hop is dropped, so callers render whole multiples of 128.
        for (size_t first = 0; first + 128 <= samples.size(); first += 128)
        {
            analyser.PushSamples (samples.data() + first, 128);
            analyser.AnalyseHop();
            analyser.ComputeFeatures (rows.data());
        }
        return rows;
    }
}

TEST (FftAnalyserTest, LagsWindowsAndHarmonicTablesAtBothRates)
{
    struct Case
    {
        int32_t rate, shortLag, longLag, window0, window1;
    };
    // The window lengths equal 4.25 ms and 8.5 ms rounded to whole samples: 187.4 and 374.9 at
    // 44.1 kHz, 204 and 408 at 48 kHz.
    for (const auto c : { Case { 44100, 3, 7, 187, 375 }, Case { 48000, 3, 8, 204, 408 } })
    {
        const auto analyser = std::make_unique<FftAnalyser> (c.rate, kModel.data());
        EXPECT_EQ (analyser->ShortLag(), c.shortLag);
        EXPECT_EQ (analyser->LongLag(), c.longLag);
        EXPECT_EQ (analyser->WindowLength (0), c.window0);
        EXPECT_EQ (analyser->WindowLength (1), c.window1);
        for (int32_t bank = 0; bank < 2; ++bank)
            for (int32_t row = 0; row < 98; ++row)
            {
                double norm = 0.0;
                for (int32_t k = 0; k < FftAnalyser::kBins; ++k)
                    norm += std::pow (analyser->Template (bank, row, k), 2.0);
                EXPECT_NEAR (norm, 1.0, 1e-5) << "row " << row;
            }
    }
    // At 44.1 kHz MIDI 78's 7th and 8th harmonics fall outside the used bins; its 6th counts.
    const auto analyser = std::make_unique<FftAnalyser> (44100, kModel.data());
    // MIDI 78 is 739.99 Hz. With bins 44100 / 2048 = 21.53 Hz apart, its 6th harmonic lies at
    // 206.2, and the valleys half a harmonic higher, at 6.5, 7.5 and 8.5 times the fundamental, at
    // 223.4, 257.7 and 292.1.
    EXPECT_EQ (analyser->HarmonicBin (78, 6), 206);
    EXPECT_EQ (analyser->ValleyBin (78, 6), 223);
    EXPECT_EQ (analyser->ValleyBin (78, 7), 258);
    EXPECT_EQ (analyser->ValleyBin (78, 8), 292);
    EXPECT_FLOAT_EQ (analyser->Tilt (2), 0.726986229f);
}

TEST (FftAnalyserTest, ASteadyToneIsPredictedAndFoundAtItsNote)
{
    auto analyser = std::make_unique<FftAnalyser> (44100, kModel.data());
    const auto samples = RenderHarmonicTones ({ { 57, 0.3f, 0, 5.0f } }, 128 * 40, 44100);
    const auto rows = RunHops (*analyser, samples);

    // The predicted value of the fundamental's bin follows the bin's value.
    const int32_t bin = analyser->HarmonicBin (57, 1);
    for (int32_t bank = 0; bank < 2; ++bank)
    {
        const auto& pair = analyser->Pair (bank, bin);
        EXPECT_LT (std::abs (pair.x - pair.y), 0.05f * std::abs (pair.x)) << "bank " << bank;
        for (const int32_t low : { 0, 1 })
        {
            EXPECT_EQ (analyser->OnsetSpectrum (bank, low), 0.0f);
            EXPECT_EQ (std::abs (analyser->Pair (bank, low).x), 0.0f);
        }
    }
    // Feature 8 (the magnitudes at the note's harmonics) in both banks: highest for the note itself.
    for (const int32_t offset : { 0, FftAnalyser::kFeaturesPerBank })
    {
        // A row holds the features of both banks one after the other, so the bank offset is added
        // within the row of the note.
        const auto feature = [&] (int32_t note) { return rows[(note - 52) * FftAnalyser::kFeatures + offset + 8]; };
        for (int32_t note = 52; note <= 78; ++note)
            if (note != 57)
            {
                EXPECT_GT (feature (57), feature (note)) << "note " << note << ", bank offset " << offset;
            }
    }
}

TEST (FftAnalyserTest, ANewNoteShowsInTheOnsetFeaturesAndResetForgetsIt)
{
    auto analyser = std::make_unique<FftAnalyser> (48000, kModel.data());
    auto samples = RenderHarmonicTones ({ { 64, 0.3f, 128 * 20 } }, 128 * 22, 48000);
    const auto rows = RunHops (*analyser, samples);
    const auto onset = [&] (const std::vector<float>& r, int32_t note) { return r[(note - 52) * FftAnalyser::kFeatures]; };
    EXPECT_GT (onset (rows, 64), 0.0f);
    EXPECT_GT (onset (rows, 64), onset (rows, 66));

    // After the reset, spectra kept from the tone would still show up as a change against the
    // silence, so the onset feature must be exactly zero.
    analyser->Reset();
    const std::vector<float> silence (128 * 3, 0.0f);
    const auto quiet = RunHops (*analyser, silence);
    for (const float value : quiet)
        EXPECT_TRUE (std::isfinite (value));
    EXPECT_EQ (onset (quiet, 64), 0.0f);
}
