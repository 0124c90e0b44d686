/*
 * Checks OddPartialAnalysis from the bottom up: the low-pass, the window lengths, the kernels that
 * turn a window into complex harmonic amplitudes, the cached projection of a block, and finally
 * the evidence that MeasureNote draws from windows one lag apart. Samples are pushed one by one
 * and counted in blocks of 64, so a block number stands for the sound up to 64 times that sample.
 * Tests share one analyser per rate, which is reset at each fetch. The last tests use mixed
 * partials and a plucked guitar to separate a low note's re-strike from its octave.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/oddpartial/OddPartialAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using octave_test::Frame;
using octave_test::Partial;
using octave_test::RenderPartials;
using oddpartial::OddPartialAnalysis;
using oddpartial::OddPartialEvidence;

namespace
{
    constexpr double kPi = std::numbers::pi;

    // Pushes samples from..to-1, so a test can stop at a block boundary, ask, and go on with the
    // same signal.
    void Push (OddPartialAnalysis& analysis, const std::vector<float>& samples, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            analysis.PushSample (samples[i]);
    }

    // Compares without tolerance, because exact zeros mark a question left unanswered, while a
    // very small value would be a measurement.
    bool AllZero (const OddPartialEvidence& e)
    {
        return e.fundamentalRatio == 0.0f && e.upperOddBest == 0.0f && e.upperOddSecond == 0.0f && e.evenBest == 0.0f
            && e.oddShare == 0.0f && e.fundamentalShare == 0.0f && e.upperOddShare == 0.0f;
    }

    // One analyser per rate, built once: the kernel design is the costly part.
    OddPartialAnalysis& Shared (int32_t rate)
    {
        // Both analysers are built at the first call, whichever rate it names. A rate other than
        // 44100 gets the one for 48000.
        static const auto at44 = std::make_unique<OddPartialAnalysis> (44100);
        static const auto at48 = std::make_unique<OddPartialAnalysis> (48000);
        auto& analysis = rate == 44100 ? *at44 : *at48;
        // Reset drops samples and cached blocks but keeps taps and kernels, which is what makes
        // sharing work. Fetching the analyser again discards what was pushed, so a test does it
        // before pushing and copies out results it needs later.
        analysis.Reset();
        return analysis;
    }
}

TEST (OddPartialAnalysis, DesignsAUnitGainLowPassCutOffAtElevenHundredthsOfTheRate)
{
    const auto& taps = Shared (44100).LowPass();
    double sum = 0.0;
    for (int32_t i = 0; i < 31; ++i)
    {
        sum += taps[static_cast<size_t> (i)];
        // Symmetric taps delay every frequency alike, here by 15 samples, the centre of 31. The
        // phases expected in the projection test rest on this.
        EXPECT_FLOAT_EQ (taps[static_cast<size_t> (i)], taps[static_cast<size_t> (30 - i)]);
    }
    EXPECT_NEAR (sum, 1.0, 1e-6);
    EXPECT_NEAR (taps[0], 0.0f, 1e-8f);
    // The array has a 32nd place, which must stay 0 or it would upset the symmetry.
    EXPECT_EQ (taps[31], 0.0f);
    // Magnitude of the taps' Fourier sum at a frequency given in cycles per input sample.
    const auto gain = [&] (double cycles) {
        std::complex<double> g;
        for (int32_t i = 0; i < 31; ++i)
            g += static_cast<double> (taps[static_cast<size_t> (i)]) * std::polar (1.0, -2.0 * kPi * cycles * i);
        return std::abs (g);
    };
    // Half the amplitude remains at 0.11 of the rate, 4851 Hz at 44.1 kHz, a little below the
    // 0.125 that a quarter of the rate can carry.
    EXPECT_NEAR (gain (0.11), 0.5, 0.02);
    EXPECT_NEAR (gain (0.02), 1.0, 0.002);
    EXPECT_LT (gain (0.2), 0.01);
}

TEST (OddPartialAnalysis, SizesItsLagAndWindowsByRate)
{
    struct Case
    {
        int32_t rate;
        int32_t note;
        int32_t window;
    };
    // The lengths are in quarter-rate samples and fit 2.8 periods held between 14 and 27 ms. Note
    // 45 at 44.1 kHz gives 2.8 / 110 * 11025 = 280.6, so 281. Note 40 would need 375 and is held
    // at 298; note 56 is raised to 154. Notes outside 40 to 66 have length 0.
    for (const auto c : { Case { 44100, 40, 298 }, Case { 44100, 43, 298 }, Case { 44100, 44, 297 },
                          Case { 44100, 45, 281 }, Case { 44100, 52, 187 }, Case { 44100, 56, 154 },
                          Case { 44100, 66, 154 }, Case { 48000, 40, 324 }, Case { 48000, 44, 324 },
                          Case { 48000, 52, 204 }, Case { 48000, 56, 168 }, Case { 48000, 66, 168 },
                          Case { 48000, 39, 0 }, Case { 48000, 67, 0 } })
        EXPECT_EQ (Shared (c.rate).WindowLength (c.note), c.window) << c.rate << " " << c.note;
    // In blocks of 64 samples these are 23.2 and 22.7 ms. Being whole blocks, the lag leads from
    // one block's window to another's.
    EXPECT_EQ (Shared (44100).LagBlocks(), 16);
    EXPECT_EQ (Shared (48000).LagBlocks(), 17);
}

TEST (OddPartialAnalysis, KernelsProjectAWindowBackOntoTheHarmonicsItWasMadeOf)
{
    // A window of chosen harmonic amplitudes (phase 0 at its last sample), an offset, and even partials 2 and 4 whose
    // level ramps across the window: every harmonic comes back within the ridge's small bias.
    std::mt19937 random (7);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    for (const int32_t rate : { 44100, 48000 })
        for (const int32_t note : { 40, 47, 52, 59, 66 })
        {
            const auto& analysis = Shared (rate);
            const int32_t length = analysis.WindowLength (note);
            const double f0 = live::NoteFrequency (note);
            std::vector<std::complex<double>> chosen (10);
            for (auto& a : chosen)
                a = { 0.5 * unit (random), 0.5 * unit (random) };
            std::vector<float> window (static_cast<size_t> (length));
            for (int32_t j = 0; j < length; ++j)
            {
                // The factor 4 converts to the quarter rate. The phase is 0 at j = length - 1 and
                // negative before it.
                const double phase = (j - length + 1) * 2.0 * kPi * f0 * 4.0 / rate;
                const double ramp = 2.0 * (j + 0.5) / length - 1.0;
                double x = 0.1;
                for (int32_t h = 1; h <= 10; ++h)
                    x += std::real (chosen[static_cast<size_t> (h - 1)] * std::polar (1.0, h * phase));
                // These ramped parts are not in chosen, so the kernels must keep them out of
                // harmonics 2 and 4; otherwise a level that changes within the window would pass
                // for a different amplitude.
                x += 0.2 * ramp * std::cos (2 * phase + 0.3) + 0.15 * ramp * std::cos (4 * phase - 1.0);
                window[static_cast<size_t> (j)] = static_cast<float> (x);
            }
            for (int32_t h = 1; h <= 10; ++h)
            {
                // The window does not hold a whole number of periods, so the harmonics overlap and
                // correlating with plain sinusoids would mix them. The kernels have to separate
                // them, one dot product for the real part and one for the imaginary part.
                double re = 0.0, im = 0.0;
                for (int32_t j = 0; j < length; ++j)
                {
                    re += window[static_cast<size_t> (j)] * analysis.Kernel (note, h, false)[j];
                    im += window[static_cast<size_t> (j)] * analysis.Kernel (note, h, true)[j];
                }
                const auto want = chosen[static_cast<size_t> (h - 1)];
                // The tolerance is 2% of the harmonic's own size plus 0.003, which leaves room for
                // the other harmonics when this one is near zero.
                EXPECT_NEAR (re, want.real(), 0.02 * std::abs (want) + 0.003) << rate << " " << note << " h" << h;
                EXPECT_NEAR (im, want.imag(), 0.02 * std::abs (want) + 0.003) << rate << " " << note << " h" << h;
            }
        }
}

TEST (OddPartialAnalysis, ProjectsAPushedPartialWithItsPhaseAtTheWindowsLastSample)
{
    // The 31-tap filter delays by 15 input samples, so the window ending with block a ends at input sample 64a - 16.
    for (const int32_t rate : { 44100, 48000 })
    {
        auto& analysis = Shared (rate);
        // The third harmonic of note 45 is 330 Hz and is found at index 2, since harmonic h is
        // stored at h - 1.
        const double frequency = 3.0 * live::NoteFrequency (45);
        const auto samples = RenderPartials ({ Partial { frequency, 0.4, 0, 0.7 } }, 64 * 40, rate);
        Push (analysis, samples, 0, samples.size());
        const auto& p = analysis.ProjectBlock (45, 40);
        // The last sample pushed is 2559; the delay of 15 puts the window's last value at 2544,
        // which is 64 * 40 - 16.
        const double at = 2.0 * kPi * frequency * (64 * 40 - 16) / rate + 0.7;
        const auto want = std::polar (0.4, at);
        EXPECT_NEAR (p.harmonics[2].real(), want.real(), 0.01) << rate;
        EXPECT_NEAR (p.harmonics[2].imag(), want.imag(), 0.01) << rate;
        EXPECT_NEAR (p.rms, 0.4 / std::sqrt (2.0), 0.01);
        // Harmonics 1, 2, 4 and 6 are not in the signal, so whatever appears there has leaked from
        // the third.
        for (const size_t other : { 0, 1, 3, 5 })
            EXPECT_LT (std::abs (p.harmonics[other]), 0.01) << rate << " " << other;
    }
}

TEST (OddPartialAnalysis, ComputesABlockOnceUntilItsSlotIsTakenOrReset)
{
    auto& analysis = Shared (44100);
    const auto samples = RenderPartials ({ Partial { 110.0, 0.4, 1200, 0.0 } }, 64 * 200, 44100);
    // Asked for before its window has arrived, block 30 keeps that answer once it has.
    Push (analysis, samples, 0, 64 * 20);
    // Block 30 ends at sample 1920, but only 1280 have been pushed. The answer is kept all the
    // same, so whoever asks too early goes on getting the early value until the slot is reused.
    const float early = analysis.ProjectBlock (45, 30).rms;
    Push (analysis, samples, 64 * 20, 64 * 40);
    EXPECT_EQ (analysis.ProjectBlock (45, 30).rms, early);
    EXPECT_EQ (analysis.ProjectBlock (45, 30).block, 30u);
    // Block 94 takes its slot; asked again, block 30 is computed afresh from the ring, which still holds its window.
    Push (analysis, samples, 64 * 40, 64 * 94);
    // The two numbers differ by 64, which makes the blocks meet in one slot.
    analysis.ProjectBlock (45, 94);
    const float again = analysis.ProjectBlock (45, 30).rms;
    // The tone starts at sample 1200, so the complete window, ending near 1904, holds far more of
    // it than the 80 samples heard at the first question.
    EXPECT_NE (again, early);
    analysis.Reset();
    // Requires Reset to clear the cached block and the ring alike; either one left over would give
    // a value above 0.
    EXPECT_EQ (analysis.ProjectBlock (45, 30).rms, 0.0f);
}

TEST (OddPartialAnalysis, GivesZerosOutside40To66AndUntilTheRingHoldsThreeWindows)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        auto& analysis = Shared (rate);
        const int32_t lag = analysis.LagBlocks();
        // 2 * 16 + 25 = 57 at 44.1 kHz and 2 * 17 + 25 = 59 at 48 kHz.
        const auto first = static_cast<uint64_t> (2 * lag + 25);
        EXPECT_EQ (analysis.FirstMeasuredBlock(), first);
        EXPECT_EQ (64 * first, rate == 44100 ? 3648u : 3776u);
        std::vector<Partial> partials;
        // All three notes start 700 samples before the first measured block ends, so they already
        // sound in the block before it. The zeros expected below are therefore refusals and not
        // silence.
        octave_test::AddHarmonics (partials, 45, 1, 10, 0.3, static_cast<int64_t> (64 * first - 700));
        octave_test::AddHarmonics (partials, 39, 1, 10, 0.3, static_cast<int64_t> (64 * first - 700));
        octave_test::AddHarmonics (partials, 67, 1, 10, 0.3, static_cast<int64_t> (64 * first - 700));
        const auto samples = RenderPartials (partials, static_cast<int64_t> (64 * first), rate);
        Push (analysis, samples, 0, samples.size());
        const auto frame = Frame (64 * first, { { 1, 45.0f }, { 2, 39.0f }, { 3, 67.0f } });
        EXPECT_TRUE (AllZero (analysis.MeasureNote (45, first - 1, frame))) << rate;
        EXPECT_FALSE (AllZero (analysis.MeasureNote (45, first, frame))) << rate;
        EXPECT_TRUE (AllZero (analysis.MeasureNote (39, first, frame))) << rate;
        EXPECT_TRUE (AllZero (analysis.MeasureNote (67, first, frame))) << rate;
    }
}

TEST (OddPartialAnalysis, PutsALowNotesRestrikeInItsOddPartialsAndItsOctavesOnsetInTheEvenOnes)
{
    // E2 rings with ten harmonics. Then either E2's odd harmonics are plucked afresh, or E3 (E2's even harmonics) is
    // struck, 1000 samples before the measured block's end: well inside its window, after the window one lag back.
    struct Result
    {
        OddPartialEvidence restrike;
        OddPartialEvidence octave;
    };
    for (const int32_t rate : { 44100, 48000 })
    {
        constexpr uint64_t block = 100;
        // At 44.1 kHz the window of block 100 ends at sample 6384 and reaches back 298 * 4 = 1192
        // samples to about 5192, so the onset at 5400 lies inside it. One lag back, the window of
        // block 84 ends at 5360, just before the onset.
        const auto onset = static_cast<int64_t> (64 * block - 1000);
        const auto frame = Frame (64 * block, { { 1, 40.0f }, { 2, 52.0f } });
        Result result;
        for (const bool restrike : { true, false })
        {
            std::vector<Partial> partials;
            octave_test::AddHarmonics (partials, 40, 1, 10, 0.3, 0, 3.0);
            if (restrike)
                for (const int32_t h : { 1, 3, 5, 7, 9 })
                    partials.push_back (
                        Partial { h * live::NoteFrequency (40), 0.4 / h, onset, 1.3 * h, -1, 0.0, 3.0, 0.002 });
            else
                octave_test::AddHarmonics (partials, 52, 1, 5, 0.4, onset, 3.0, 0.002);
            // The fetch resets the analyser, so the octave case does not hear the samples of the
            // re-strike case before it.
            auto& analysis = Shared (rate);
            const auto samples = RenderPartials (partials, static_cast<int64_t> (64 * block), rate);
            Push (analysis, samples, 0, samples.size());
            (restrike ? result.restrike : result.octave) = analysis.MeasureNote (40, block, frame);
        }
        const auto& r = result.restrike;
        const auto& o = result.octave;
        // The two cases mirror each other: the partials struck afresh must rise more than
        // fourfold, while the others, which only ring on, must stay below 1.5.
        EXPECT_GT (r.fundamentalRatio, 4.0f) << rate;
        EXPECT_GT (r.upperOddBest, 4.0f) << rate;
        EXPECT_GT (r.upperOddSecond, 2.0f) << rate;
        EXPECT_GT (r.oddShare, 0.9f) << rate;
        EXPECT_GT (r.fundamentalShare, 0.3f) << rate;
        EXPECT_LT (r.evenBest, 1.5f) << rate;

        EXPECT_GT (o.evenBest, 4.0f) << rate;
        EXPECT_LT (o.oddShare, 0.2f) << rate;
        EXPECT_LT (o.fundamentalRatio, 1.5f) << rate;
        EXPECT_LT (o.upperOddBest, 1.5f) << rate;
        // The shares combine as squares: those of the fundamental and of the upper odd partials
        // add up to that of all odd ones.
        const float odd = r.fundamentalShare * r.fundamentalShare + r.upperOddShare * r.upperOddShare;
        EXPECT_NEAR (r.oddShare * r.oddShare, odd, 1e-5f);
    }
}

TEST (OddPartialAnalysis, LetsAnotherNotesNearbyPartialMaskAHarmonic)
{
    // Harmonics 3, 6 and 9 of E2 lie within a fraction of a beat cycle of harmonics 2, 4 and 6 of B2. A fresh third
    // harmonic of E2 then counts for nothing while B2 is in the frame; E3, the octave, never masks.
    constexpr int32_t rate = 44100;
    constexpr uint64_t block = 100;
    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 40, 1, 10, 0.3, 0, 3.0);
    // The fresh partial has amplitude 0.3 against the 0.1 at which the ringing third harmonic
    // began.
    partials.push_back (Partial { 3 * live::NoteFrequency (40), 0.3, static_cast<int64_t> (64 * block - 1000), 2.0 });
    const auto samples = RenderPartials (partials, static_cast<int64_t> (64 * block), rate);
    auto& analysis = Shared (rate);
    Push (analysis, samples, 0, samples.size());
    // Both calls measure the same samples, and B2 is never rendered, so the frame alone decides
    // the masking. E2's third harmonic is at 247.2 Hz and B2's second at 246.9 Hz; over a window
    // of 27 ms they drift apart by less than 0.01 cycle.
    const auto open = analysis.MeasureNote (40, block, Frame (64 * block, { { 1, 40.0f }, { 2, 52.0f } }));
    const auto masked
        = analysis.MeasureNote (40, block, Frame (64 * block, { { 1, 40.0f }, { 2, 52.0f }, { 3, 47.0f } }));
    EXPECT_GT (open.upperOddBest, 4.0f);
    EXPECT_GT (open.upperOddShare, 0.5f);
    EXPECT_LT (masked.upperOddBest, 0.5f);
    EXPECT_LT (masked.upperOddShare, 0.1f);
}

TEST (OddPartialAnalysis, TakesNonFiniteSamplesAsZero)
{
    const auto samples = RenderPartials ({ Partial { 220.0, 0.4, 0, 0.0 } }, 64 * 80, 48000);
    auto clean = samples;
    auto dirty = samples;
    // At 48 kHz the lag is 17 blocks, so block 80 is measured against block 63, whose window ends
    // at 4016 and reaches back past sample 3000. The spoilt sample thus takes part in the result.
    clean[3000] = 0.0f;
    dirty[3000] = std::numeric_limits<float>::quiet_NaN();
    auto& analysis = Shared (48000);
    Push (analysis, clean, 0, clean.size());
    const auto frame = Frame (64 * 80, { { 1, 45.0f }, { 2, 57.0f } });
    const auto a = analysis.MeasureNote (45, 80, frame);
    analysis.Reset();
    Push (analysis, dirty, 0, dirty.size());
    const auto b = analysis.MeasureNote (45, 80, frame);
    // Equality also rules out NaN on either side, as NaN never equals itself.
    EXPECT_EQ (a.fundamentalRatio, b.fundamentalRatio);
    EXPECT_EQ (a.evenBest, b.evenBest);
    EXPECT_EQ (a.oddShare, b.oddShare);
    EXPECT_TRUE (std::isfinite (b.oddShare));
}

TEST (OddPartialAnalysis, FindsAPluckedLowStringsRestrikeInItsOddPartials)
{
    // The low E string rings; then either it is plucked again, or E3 is plucked on the A string. About 1000 samples
    // later the re-pluck shows in the fundamental and the upper odd partials, the octave only in the even ones.
    for (const int32_t rate : { 44100, 48000 })
    {
        constexpr uint64_t block = 150;
        const double onset = static_cast<double> (64 * block - 1000) / rate;
        OddPartialEvidence evidence[2];
        for (const bool again : { true, false })
        {
            PluckedGuitar guitar (rate, 5);
            guitar.Add ({ .onset = 0.0, .duration = 2.0, .string = 0, .pitch = 40.0, .sound = {} });
            // The re-pluck goes to the string that is already ringing, while E3 goes to another
            // one, so that the low string can ring on beneath it.
            guitar.Add ({ .onset = onset,
                          .duration = 2.0,
                          .string = again ? 0 : 1,
                          .pitch = again ? 40.0 : 52.0,
                          .sound = {} });
            // The extra 10 ms keep rounding from leaving the recording shorter than the 64 * block
            // samples that Push reads.
            const auto recording = guitar.Play (static_cast<double> (64 * block) / rate + 0.01);
            auto& analysis = Shared (rate);
            Push (analysis, recording.mono, 0, 64 * block);
            evidence[again ? 0 : 1]
                = analysis.MeasureNote (40, block, Frame (64 * block, { { 1, 40.0f }, { 2, 52.0f } }));
        }
        const auto& restrike = evidence[0];
        const auto& octave = evidence[1];
        // A real pluck renews even partials as well, so the limits are looser than for the
        // synthetic case: 2.5 instead of 4 for the fundamental and 0.5 instead of 0.9 for the odd
        // share. No limit is set on evenBest here.
        EXPECT_GT (restrike.fundamentalRatio, 2.5f) << rate;
        EXPECT_GT (restrike.upperOddBest, 4.0f) << rate;
        EXPECT_GT (restrike.oddShare, 0.5f) << rate;
        EXPECT_LT (octave.fundamentalRatio, 1.5f) << rate;
        EXPECT_GT (octave.evenBest, 4.0f) << rate;
        EXPECT_LT (octave.oddShare, 0.3f) << rate;
    }
}
