/*
 * Checks the tables that NoteGridAnalyser and DecisionAnalysisCore build in their constructors,
 * then the starting state of a new core, then the wrap-around of SampleRing. Expected values are
 * worked out in double precision from closed formulas, so the tolerances measure the rounding of
 * the stored single-precision tables. Each test builds its own object on the heap and shares
 * nothing with the others, so they can run in any order. Both 44100 and 48000 Hz matter for the
 * sizes, because tap counts and spans change with the rate.
 */
#include "tests/tracker_engine/decision/KernelChecks.h"
#include "tracker_engine/decision/DecisionAnalysisCore.h"
#include "tracker_engine/decision/NoteGridAnalyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

using namespace kernel_checks;

namespace
{
}

TEST (NoteGridAnalyserTest, HannWindowAndItsResponse)
{
    struct Case
    {
        // At both rates the span is four input samples per tap (4·177 = 708, 4·193 = 772) and
        // twentyMs is rate / 50. The grid and the analyser that owns it each hold a span, and the
        // two must agree.
        int rate, taps, spanSamples, twentyMs, analyserSpan;
        // A whole number of hertz at or next to the window's second null (two bins of its even length).
        double secondNullHz;
    };
    // The even length is taps - 1. At 44100 Hz two bins are 2·44100 / (4·176), about 125.28 Hz,
    // which falls between two table entries. At 48000 Hz they are 2·48000 / (4·192), exactly 125
    // Hz.
    const Case cases[] { { 44100, 177, 708, 882, 708, 2.0 * 44100 / 704 }, { 48000, 193, 772, 960, 772, 125.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto analyser = std::make_unique<decision73::NoteGridAnalyser> (c.rate, 16);
        const auto& grid = analyser->grid;
        EXPECT_EQ (analyser->spanSamples, c.analyserSpan);
        EXPECT_EQ (grid.taps, c.taps);
        EXPECT_EQ (grid.spanSamples, c.spanSamples);
        EXPECT_EQ (grid.twentyMsSamples, c.twentyMs);
        EXPECT_EQ (grid.kind, 2);
        EXPECT_FLOAT_EQ (grid.width, 1.4f);

        // The window is symmetric with a zero at both ends, so 177 taps make 176 intervals and the
        // peak sits on tap 88. Scaling to a sum of 1 makes that peak 2 / 176.
        const int length = c.taps - 1;
        const int centre = length / 2;
        EXPECT_EQ (grid.Centre(), centre);
        EXPECT_EQ (grid.window[0], 0.0f);
        EXPECT_NEAR (grid.window[static_cast<size_t> (c.taps - 1)], 0.0f, 1e-12);
        EXPECT_FLOAT_EQ (grid.window[static_cast<size_t> (centre)], 2.0f / static_cast<float> (length));
        double sum = 0.0;
        // The loop runs over the whole array, not just the taps in use, because the array has room
        // beyond them and that tail has to stay zero at either rate.
        for (size_t i = 0; i < grid.window.size(); ++i)
        {
            if (i >= static_cast<size_t> (c.taps))
            {
                EXPECT_EQ (grid.window[i], 0.0f);
            }
            sum += grid.window[i];
        }
        EXPECT_NEAR (sum, 1.0, 1e-6);
        EXPECT_NEAR (grid.response[0], sum, 1e-6);

        // The window spans length taps four samples apart: its response falls to its half a bin in, to zero at two
        // bins and changes sign there.
        const double binHz = c.rate / (4.0 * length);
        // The response table is indexed by whole hertz. One bin is about 62.6 Hz at 44100 Hz, so
        // 30 Hz probes roughly half a bin and 1200 Hz the far side lobes. The magnitude is
        // compared here because the stored value is signed.
        for (const int hz : { 10, 30, 60, 100, 300, 700, 1200 })
            EXPECT_NEAR (std::abs (grid.response[static_cast<size_t> (hz)]), HannLeakage (hz / binHz), 2e-3) << hz;
        // These pick the nearest whole hertz strictly on either side of the null. For 125.28 they
        // give 125 and 126; for exactly 125 they give 124 and 126, so the zero itself is never
        // tested for a sign.
        const auto before = static_cast<size_t> (std::ceil (c.secondNullHz) - 1.0);
        const auto after = static_cast<size_t> (std::floor (c.secondNullHz) + 1.0);
        EXPECT_GT (grid.response[before], 0.0f);
        EXPECT_LT (grid.response[after], 0.0f);
        // Only a null on a whole hertz has a table entry of its own, which here is the 48000 Hz
        // case.
        if (c.secondNullHz == std::floor (c.secondNullHz))
        {
            EXPECT_NEAR (grid.response[static_cast<size_t> (c.secondNullHz)], 0.0, 1e-6);
        }
    }
}

TEST (NoteGridAnalyserTest, RotationsAndPhaseSteps)
{
    const auto analyser = std::make_unique<decision73::NoteGridAnalyser> (44100, 16);
    const auto& grid = analyser->grid;

    // Dividing by the true frequency makes the tolerance relative, so low and high notes are held
    // to the same precision.
    for (int n = 0; n < 91; ++n)
        EXPECT_NEAR (grid.noteHz[static_cast<size_t> (n)] / TrueNoteHz (n), 1.0, 1e-6) << n;

    // Each harmonic's step is its advance over four samples, and the start turned on by the step to the centre tap
    // comes back to 1.
    EXPECT_NEAR (std::arg (grid.partialRotations[69][0].step), 0.25076, 1e-5);
    for (const int n : { 0, 40, 69, 90 })
        for (const int h : { 1, 7, 30 })
        {
            SCOPED_TRACE (::testing::Message() << n << "/" << h);
            const auto& rotation = grid.partialRotations[static_cast<size_t> (n)][static_cast<size_t> (h - 1)];
            // std::arg folds its result into one turn, while the true advance can be several:
            // harmonic 30 of note 90 advances by about 25 rad. The two are therefore compared as
            // angles, not as plain numbers.
            EXPECT_NEAR (AngleBetween (std::arg (rotation.step), 8.0 * std::numbers::pi * h * TrueNoteHz (n) / 44100), 0.0, 1e-6);
            // The start value has to be the inverse of Centre() steps, so that the phasor is real
            // at the window's peak. The looser 1e-4 leaves room for the rounding that builds up
            // over 88 single-precision products.
            std::complex<float> phasor = rotation.start;
            for (int j = 0; j < grid.Centre(); ++j)
                phasor *= rotation.step;
            EXPECT_NEAR (std::abs (phasor - std::complex<float> (1.0f, 0.0f)), 0.0, 1e-4);
        }

    // Grid note 20 is A4: its fundamental turns 2π·440·708/44100 over a span, and its weight is capped.
    const auto& a4 = analyser->phaseSteps[20][0];
    // The phase is stored unwrapped: 440·708/44100 is about 7.06 turns, kept as 44.384 rad. The
    // weight needs the full value, since 44.384·0.032 = 1.42 reaches the 1.18 cap while the
    // wrapped angle would not.
    EXPECT_NEAR (a4.phase, 2.0 * std::numbers::pi * 440 * 708 / 44100, 1e-4);
    EXPECT_NEAR (a4.phase, 44.384, 1e-3);
    EXPECT_FLOAT_EQ (a4.weight, 1.18f);
    for (int q = 0; q < 30; ++q)
        for (int k = 1; k <= 6; ++k)
        {
            const auto& step = analyser->phaseSteps[static_cast<size_t> (q)][static_cast<size_t> (k - 1)];
            const double phase = 2.0 * std::numbers::pi * k * TrueNoteHz (49 + q) * 708 / 44100;
            EXPECT_NEAR (step.phase / phase, 1.0, 1e-6);
            // The weight grows with the phase until 1.18 / 0.032, about 36.9 rad. The fundamental
            // of row 0 turns about 13.98 rad and so gets about 0.447.
            EXPECT_FLOAT_EQ (step.weight, std::min (step.phase * 0.032f, 1.18f));
            // The tolerance grows with the phase because a single-precision phase has a rounding
            // error in proportion to its size, and that error passes straight into the rotation.
            EXPECT_NEAR (AngleBetween (std::arg (step.rotation), phase), 0.0, 1e-6 * phase);
        }
    // C#3's fundamental stays under the cap.
    EXPECT_LT (analyser->phaseSteps[0][0].weight, 1.18f);
}

// Row h - 1 of the pitch kernel picks harmonic h out of 160 points that hold two periods of a fundamental.
TEST (NoteGridAnalyserTest, PitchKernelRowsSeparateHarmonics)
{
    const auto analyser = std::make_unique<decision73::NoteGridAnalyser> (48000, 16);
    const auto& kernel = analyser->grid.pitchKernel;
    for (int row = 0; row < 16; ++row)
    {
        EXPECT_EQ (kernel[static_cast<size_t> (row)][0], std::complex<float> (0.0f, 0.0f));
        for (int harmonic = 1; harmonic <= 16; ++harmonic)
        {
            // The cosine makes 2·harmonic cycles in 160 points, so neighbouring harmonics lie two
            // cycles apart. The offset of 0.4 rad shows that the magnitude does not rely on the
            // tone starting at a peak. A real cosine of amplitude 1 has half its level at the
            // positive frequency, hence 0.5 on the matching row.
            std::complex<double> sum;
            for (int j = 0; j < 160; ++j)
                sum += std::conj (std::complex<double> (kernel[static_cast<size_t> (row)][static_cast<size_t> (j)]))
                       * std::cos (2.0 * std::numbers::pi * 2 * harmonic * j / 160.0 + 0.4);
            const double expected = harmonic == row + 1 ? 0.5 : 0.0;
            EXPECT_NEAR (std::abs (sum), expected, 1e-6) << row << " " << harmonic;
        }
    }
}

TEST (DecisionAnalysisCoreTest, ConstructedLevelsTablesAndRecords)
{
    for (const int rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const auto core = std::make_unique<decision73::DecisionAnalysisCore> (rate, 5);
        EXPECT_EQ (core->sampleRate, rate);
        EXPECT_EQ (core->mode, 5);
        EXPECT_EQ (core->ringAnalysis.sampleRate, rate);
        // The mode passed to the core stays with the core: the nested ring analysis and its short
        // analysis both start in mode 0, while the sample rate reaches all of them.
        EXPECT_EQ (core->ringAnalysis.mode, 0);
        EXPECT_EQ (core->ringAnalysis.shortAnalysis.sampleRate, rate);
        EXPECT_EQ (core->ringAnalysis.shortAnalysis.mode, 0);
        EXPECT_EQ (core->noteGrid.spanSamples, rate == 44100 ? 708 : 772);
        EXPECT_EQ (core->harmonicKernels.taps, rate == 44100 ? 353 : 384);
        EXPECT_EQ (core->longSampleRingB.written, 0u);
        EXPECT_EQ (core->ringAnalysis.longSampleRingA.written, 0u);
        EXPECT_EQ (core->ringAnalysis.shortAnalysis.shortSampleRing.written, 0u);

        for (const auto& candidate : core->candidates)
        {
            EXPECT_EQ (candidate.key, 0u);
            EXPECT_EQ (candidate.pitch, -1);
            EXPECT_EQ (candidate.nearNeighbour, -1);
            EXPECT_EQ (candidate.farNeighbour, -1);
            // A candidate's neighbour count starts at -1, unlike that of a ring track further
            // down, which starts at 0. The two are not interchangeable as an empty mark.
            EXPECT_EQ (candidate.neighbourCount, -1);
            EXPECT_EQ (candidate.gridFit.position, 0u);
            for (const auto& watch : candidate.variantWatch)
                EXPECT_FALSE (watch.veto);
        }
        for (const auto& cells : core->trackCells)
            for (const auto& cell : cells)
            {
                // An unused cell is marked by usable being 0. Its other fields start at non-zero
                // values, so they cannot be read as a sign that the cell is empty.
                EXPECT_EQ (cell.usable, 0);
                EXPECT_EQ (cell.projection, 1.0f);
                EXPECT_EQ (cell.residual, 2.0f);
                EXPECT_EQ (cell.absProjection, 2.0f);
            }
        for (const auto& block : core->ringAnalysis.shortAnalysis.blocks)
        {
            EXPECT_EQ (block.key, 0u);
            EXPECT_EQ (block.pitch, -1);
        }
        for (const auto& track : core->ringAnalysis.ringTracks)
        {
            EXPECT_EQ (track.pitch, -1);
            EXPECT_EQ (track.nearNeighbour, -1);
            EXPECT_EQ (track.farNeighbour, -1);
            EXPECT_EQ (track.neighbourCount, 0);
        }

        // Lag rotations: row 0 unturned, then ±0.16, ±0.32 and ±0.52 rad per harmonic number.
        const double turns[] { 0.0, 0.16, -0.16, 0.32, -0.32, 0.52, -0.52 };
        for (size_t row = 0; row < 7; ++row)
            for (int k = 1; k <= 6; ++k)
                EXPECT_NEAR (AngleBetween (std::arg (core->lagRotations[row][static_cast<size_t> (k - 1)]), turns[row] * k), 0.0, 1e-6);
        // Row 0 must be exactly 1, not merely close, so that multiplying by it leaves a value
        // unchanged to the last bit.
        for (const auto& value : core->lagRotations[0])
            EXPECT_EQ (value, std::complex<float> (1.0f, 0.0f));
        EXPECT_NEAR (core->lagRotations[1][0].real(), 0.9872273f, 1e-7);
        EXPECT_NEAR (core->lagRotations[1][0].imag(), 0.1593182f, 1e-7);
        // Row 5, harmonic 6 turns by 0.52·6 = 3.12 rad, just short of half a turn. The small
        // positive imaginary part shows that it has not passed π.
        EXPECT_NEAR (core->lagRotations[5][5].real(), -0.9997669f, 1e-7);
        EXPECT_NEAR (core->lagRotations[5][5].imag(), 0.0215911f, 1e-7);
    }
}

TEST (DecisionAnalysisCoreTest, SampleRingKeepsTheNewestSamplesByRunningIndex)
{
    auto ring = std::make_unique<decision73::SampleRing<8192>>();
    EXPECT_EQ (ring->Index (8192), 0u);
    EXPECT_EQ (ring->Index (8191), 8191u);

    // Sample i holds i + 1, so a value tells its own running index and none can be mistaken for
    // the zeros of an empty ring.
    std::vector<float> input (8200);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float> (i + 1);
    // The second append starts at 5000 and runs to 8200, so it crosses the end of the 8192
    // positions and has to be split: its last 8 samples land at positions 0 to 7.
    ring->Append (input.data(), 5000);
    ring->Append (input.data() + 5000, 3200);
    EXPECT_EQ (ring->written, 8200u);
    // Running index 8192 overwrote array position 0; the oldest sample still held is 8.
    EXPECT_EQ (ring->samples[0], 8193.0f);
    EXPECT_EQ (ring->At (8192), 8193.0f);
    EXPECT_EQ (ring->At (8199), 8200.0f);
    EXPECT_EQ (ring->At (8), 9.0f);

    // Absent input is silence and still counts.
    ring->Append (nullptr, 3);
    // The three silent samples replace positions 8 to 10. Index 8203 has not been written yet and
    // maps to position 11, so it still reads the 12 stored at running index 11: At does not check
    // its argument against written.
    EXPECT_EQ (ring->written, 8203u);
    EXPECT_EQ (ring->At (8200), 0.0f);
    EXPECT_EQ (ring->At (8202), 0.0f);
    EXPECT_EQ (ring->At (8203), 12.0f);

    ring->Clear();
    EXPECT_EQ (ring->written, 0u);
    // The same index read 12 before the call, so Clear has to zero the stored samples as well as
    // the counter.
    EXPECT_EQ (ring->At (8203), 0.0f);
}
