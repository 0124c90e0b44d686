/*
 * Plays rendered tones through SustainCanceller and compares the residual it returns with its
 * low-passed input. RunCanceller fixes the order: push a sample, record both outputs, and after
 * each full hop hand over a frame of notes, so an analysis can only affect later samples. Sound
 * and note frames are set independently, which shows what the canceller takes from each. Levels
 * are compared as energy ratios, while timing and state are checked by exact equality.
 */
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/octave/SustainCanceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

using octave::SustainCanceller;
using octave_test::Frame;
using octave_test::Partial;
using octave_test::RenderPartials;

namespace
{
    // Both vectors hold one value per input sample at the same index, so they can be compared
    // directly.
    struct CancellerRun
    {
        std::vector<float> residual;
        std::vector<float> filtered;
    };

    // Pushes the samples hop by hop; frameOf(hop index from 1) gives the frame analysed after each hop.
    template <typename FrameOf>
    CancellerRun RunCanceller (SustainCanceller& canceller, const std::vector<float>& samples, FrameOf frameOf)
    {
        CancellerRun run;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            run.residual.push_back (canceller.PushSample (samples[i]));
            run.filtered.push_back (canceller.Filtered());
            // The frame's time is the number of samples pushed so far. A remainder shorter than a
            // hop is pushed but not analysed.
            if ((i + 1) % live::kHopLength == 0)
                canceller.AnalyseHop (frameOf (static_cast<int32_t> ((i + 1) / live::kHopLength), i + 1));
        }
        return run;
    }

    // Sums the squares of samples from..to-1, in double so that tens of thousands of small terms
    // keep their precision.
    double Energy (const std::vector<float>& x, size_t from, size_t to)
    {
        double e = 0.0;
        for (size_t i = from; i < to; ++i)
            e += static_cast<double> (x[i]) * x[i];
        return e;
    }

    // Expects a ratio of energies, not amplitudes, hence the factor 10: a tenth of the energy is
    // -10 dB.
    double Decibels (double ratio) { return 10.0 * std::log10 (ratio); }

    TrackerFrame NoNotes (int32_t, size_t time) { return Frame (time, {}); }
}

TEST (SustainCanceller, AcceptsOnlyTheTwoRatesAndSizesItsWindowsByRate)
{
    // The inner catch checks the message and throws again, because EXPECT_THROW sees only what
    // leaves the block.
    EXPECT_THROW (
        {
            try
            {
                SustainCanceller canceller (22050, 0);
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ (e.what(), "Sustain analysis requires 44.1 or 48 kHz.");
                throw;
            }
        },
        std::invalid_argument);

    struct Case
    {
        int32_t rate, analysis, projection, upperBin;
    };
    // At a quarter of the rate, 871 and 948 samples are both 79 ms, and 485 and 528 both 44 ms.
    // The upper bin falls as the rate rises: 404 * 44100 is about 371 * 48000, so it marks the
    // same frequency.
    for (const auto c : { Case { 44100, 871, 485, 404 }, Case { 48000, 948, 528, 371 } })
    {
        SustainCanceller canceller (c.rate, 0);
        EXPECT_EQ (canceller.AnalysisLength(), c.analysis) << c.rate;
        EXPECT_EQ (canceller.ProjectionLength(), c.projection) << c.rate;
        EXPECT_EQ (canceller.UpperBin(), c.upperBin) << c.rate;
    }
}

TEST (SustainCanceller, WithoutNotesTheResidualIsTheLowPassedSignalHeldBetweenDecimationPoints)
{
    constexpr int32_t rate = 44100;
    const auto length = static_cast<int64_t> (rate / 2);
    // Well inside the quarter-rate band, and far above it.
    const std::vector<float> low = RenderPartials ({ Partial { 500.0, 0.5 } }, length, rate);
    // This is 9702 Hz. Taking every fourth sample without a filter would fold it down to 11025 -
    // 9702 = 1323 Hz, so the test also guards against aliasing.
    const std::vector<float> high = RenderPartials ({ Partial { 0.22 * rate, 0.5 } }, length, rate);

    SustainCanceller canceller (rate, 0);
    const auto run = RunCanceller (canceller, low, NoNotes);
    EXPECT_EQ (canceller.PeakCount(), 0);
    // Until the first decimation point, at index 3, the output is 0.
    float held = 0.0f;
    for (size_t i = 0; i < run.residual.size(); ++i)
    {
        if (i % 4 == 3)
            held = run.filtered[i];
        ASSERT_EQ (run.residual[i], held) << i;
    }
    // Leaves out the first tenth of a second, so that the filter's start does not count.
    const double passed = Decibels (Energy (run.residual, rate / 10, run.residual.size()) / Energy (low, rate / 10, low.size()));
    EXPECT_NEAR (passed, 0.0, 0.5);

    canceller.Reset();
    const auto stopped = RunCanceller (canceller, high, NoNotes);
    EXPECT_LT (Decibels (Energy (stopped.residual, rate / 10, high.size()) / Energy (high, rate / 10, high.size())), -30.0);
}

TEST (SustainCanceller, CapturesPartialsOnlyOfNotesReportedForFourHops)
{
    constexpr int32_t rate = 48000;
    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 45, 1, 6, 0.4, 0);
    // The tone sounds from the first sample in both cases, so only the age of the report differs.
    // 33 hops are 1056 quarter-rate samples, more than the analysis length of 948.
    const std::vector<float> samples = RenderPartials (partials, 33 * live::kHopLength, rate);

    // The partial capture runs every third hop; the one at hop 33 sees the note reported from firstHop on.
    struct Case
    {
        int32_t firstHop;
        bool captured;
    };
    // Hops 31 to 33 make three reports, one too few; from hop 30 on there are four.
    for (const auto c : { Case { 31, false }, Case { 30, true } })
    {
        SustainCanceller canceller (rate, 0);
        RunCanceller (canceller, samples, [&] (int32_t hop, size_t time)
                      { return hop >= c.firstHop ? Frame (time, { { 1, 45.0f } }) : Frame (time, {}); });
        EXPECT_EQ (canceller.PeakCount() > 0, c.captured) << c.firstHop;
    }
}

TEST (SustainCanceller, UsesAContinuationOnlyFromTheAnalysisAfterTheOneThatMadeIt)
{
    // The note is reported from the first hop: the capture at hop 3 finds it too young, the one at hop 6 makes the
    // first continuation, and the one at hop 9 starts fading it in. Quarter-rate sample 288 is the first after hop 9.
    constexpr int32_t rate = 44100;
    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 45, 1, 6, 0.4, 0);
    SustainCanceller canceller (rate, 0);
    const auto run = RunCanceller (canceller, RenderPartials (partials, 12 * live::kHopLength, rate),
                                   [] (int32_t, size_t time) { return Frame (time, { { 1, 45.0f } }); });
    size_t firstDifference = 0;
    // Compares every sample, so the filtered output has to be held between decimation points just
    // as the residual is. If nothing were subtracted, the loop would stop at the signal's end and
    // the check below would fail.
    while (firstDifference < run.residual.size() && run.residual[firstDifference] == run.filtered[firstDifference])
        ++firstDifference;
    // Quarter-rate sample n appears at input index 4n + 3. Sample 288 still comes out unchanged,
    // as at the zero point of a fade, so the first change is at 289, index 1159.
    EXPECT_EQ (firstDifference, 4 * 289 + 3);
}

TEST (SustainCanceller, RemovesASustainedNoteAndPassesANewOne)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto length = static_cast<int64_t> (1.4 * rate);
        const auto newStart = static_cast<int64_t> (0.8 * rate);
        std::vector<Partial> held;
        octave_test::AddHarmonics (held, 45, 1, 6, 0.4, 0, 1.5);
        // 275 Hz lies midway between harmonics 2 and 3 of the held note, 220 and 330 Hz, and no
        // frame reports it.
        const std::vector<Partial> fresh { Partial { 275.0, 0.1, newStart, 0.2 } };
        std::vector<Partial> both = held;
        both.insert (both.end(), fresh.begin(), fresh.end());

        const auto reported = [] (int32_t, size_t time) { return Frame (time, { { 1, 45.0f } }); };
        SustainCanceller canceller (rate, 0);
        const auto heldRun = RunCanceller (canceller, RenderPartials (held, length, rate), reported);
        canceller.Reset();
        const auto bothRun = RunCanceller (canceller, RenderPartials (both, length, rate), reported);
        canceller.Reset();
        const auto freshAlone = RunCanceller (canceller, RenderPartials (fresh, length, rate), NoNotes);

        const auto settled = static_cast<size_t> (0.4 * rate);
        const auto before = static_cast<size_t> (newStart);
        // Measured from 0.4 s, to give the cancelling time to settle, up to the new note's start.
        // Below -15 dB means that at most about 3.2% of the energy is left.
        const double reduction = Decibels (Energy (heldRun.residual, settled, before) / Energy (heldRun.filtered, settled, before));
        std::vector<float> added (bothRun.residual.size());
        // The difference between the two runs isolates what the new note adds, whatever remains of
        // the held one.
        for (size_t i = 0; i < added.size(); ++i)
            added[i] = bothRun.residual[i] - heldRun.residual[i];
        const auto after = before + static_cast<size_t> (0.05 * rate);
        // The reference is the new note's own residual without reported notes, so the loss in the
        // low-pass is in both and cancels out. The first 50 ms of the note are skipped.
        const double passed = Decibels (Energy (added, after, added.size()) / Energy (freshAlone.residual, after, added.size()));
        std::printf ("rate %d: sustained note %.1f dB, new note %.2f dB\n", rate, reduction, passed);
        EXPECT_LT (reduction, -15.0) << rate;
        // The new note's few partials leak a little into the projections of the held ones; most of it must pass.
        EXPECT_GT (passed, -3.0) << rate;
        // Bounded above too, since a wrong continuation would add energy instead of removing it.
        EXPECT_LT (passed, 1.0) << rate;
    }
}

TEST (SustainCanceller, TakesNonFiniteSamplesAsSilenceAndClampsLargeOnes)
{
    constexpr int32_t rate = 44100;
    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 40, 1, 5, 0.5, 0);
    const std::vector<float> clean = RenderPartials (partials, 40 * live::kHopLength, rate);
    std::vector<float> spoilt = clean;
    std::vector<float> expected = clean;
    const float inf = std::numeric_limits<float>::infinity();
    // The samples lie in the 24th of 40 hops, after cancelling has begun, so they pass through the
    // subtraction as well as the filter.
    const size_t at[] = { 3000, 3001, 3002, 3003 };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e6f };
    // Infinities count as 0 and not as the limit of 16; only the finite 1.0e6 is clamped.
    const float meant[] = { 0.0f, 0.0f, 0.0f, 16.0f };
    for (size_t k = 0; k < 4; ++k)
    {
        spoilt[at[k]] = bad[k];
        expected[at[k]] = meant[k];
    }
    const auto reported = [] (int32_t, size_t time) { return Frame (time, { { 1, 40.0f } }); };
    SustainCanceller a (rate, 0);
    SustainCanceller b (rate, 0);
    // Equality over the whole run also catches a NaN that lingers in the state, because NaN is
    // unequal even to itself.
    EXPECT_EQ (RunCanceller (a, spoilt, reported).residual, RunCanceller (b, expected, reported).residual);
}

TEST (SustainCanceller, ResetForgetsEverythingHeard)
{
    constexpr int32_t rate = 48000;
    std::vector<Partial> first;
    octave_test::AddHarmonics (first, 47, 1, 6, 0.5, 0);
    std::vector<Partial> second;
    octave_test::AddHarmonics (second, 52, 1, 6, 0.3, 0);
    const auto length = 60 * static_cast<int64_t> (live::kHopLength);
    // Both runs report the same two keys from the first hop, so a note age that outlived Reset
    // would allow a capture too early and change the residual.
    const auto reported = [] (int32_t, size_t time) { return Frame (time, { { 1, 47.0f }, { 2, 52.0f } }); };

    SustainCanceller used (rate, 0);
    RunCanceller (used, RenderPartials (first, length, rate), reported);
    used.Reset();
    SustainCanceller fresh (rate, 0);
    const auto signal = RenderPartials (second, length, rate);
    EXPECT_EQ (RunCanceller (used, signal, reported).residual, RunCanceller (fresh, signal, reported).residual);
}
