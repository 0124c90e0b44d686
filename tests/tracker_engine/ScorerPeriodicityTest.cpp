/*
 * Checks the scorer's periodicity measurements on synthetic harmonic tones: windowed DFT pairs and
 * the shift fit, the half-period odd-part fit, the neighbour check on a spectrum, the comb
 * correlation, and the pitch confirmation. The lower-level functions get arrays built here and are
 * compared with direct sums or known shifts and gains. The comb and the confirmation read a
 * capture ring through a view, and the last test does the same through the scorer's own ring.
 * PitchConfirmation keeps its answer for a hop, so BeginHop has to come before a new question.
 */
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/CombCorrelation.h"
#include "tracker_engine/scorer/HalfPeriodFit.h"
#include "tracker_engine/scorer/HarmonicShift.h"
#include "tracker_engine/scorer/NeighbourSpectrumCheck.h"
#include "tracker_engine/scorer/PitchConfirmation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    constexpr double kPi = std::numbers::pi;

    // Equal temperament from note 69 at 440 Hz, fractions allowed: 57 gives 220 Hz and 45 gives
    // 110 Hz.
    double MidiFrequency (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

    // Harmonics of frequency (Hz) at amplitude/h with fixed phases, sample t at rate; only the harmonic numbers in
    // the mask's set bits (bit h-1) sound.
    double Harmonics (double frequency, double t, double rate, uint32_t mask = 0x3f, double amplitude = 0.3)
    {
        // The default mask 0x3f sounds harmonics 1 to 6. The phase 0.7 * h depends on the harmonic
        // alone, so two calls at the same t agree exactly.
        double v = 0.0;
        for (int h = 1; h <= 16; ++h)
            if ((mask >> (h - 1)) & 1u)
                v += amplitude / h * std::sin (2.0 * kPi * h * frequency * t / rate + 0.7 * h);
        return v;
    }

    // The symmetric form, dividing by n - 1, so the first and last weights are 0. It needs n of at
    // least 2, as n = 1 would divide zero by zero.
    std::vector<double> HannWindow (int32_t n)
    {
        std::vector<double> w (static_cast<size_t> (n));
        for (int32_t j = 0; j < n; ++j)
            w[static_cast<size_t> (j)] = 0.5 - 0.5 * std::cos (2.0 * kPi * j / (n - 1));
        return w;
    }

    // A capture ring whose newest sample, at write - 1, is input sample total - 1.
    struct Ring
    {
        std::vector<float> samples = std::vector<float> (CaptureRingView::kLength, 0.0f);
        // Counts all samples ever appended and is not reduced when the ring wraps; its remainder
        // by kLength is the next place to write.
        uint64_t total = 0;

        // The source gets the running sample number, not an index within this call, so a tone
        // appended in two parts keeps its phase across the join.
        template <typename Source>
        void Append (int32_t count, Source source)
        {
            for (int32_t i = 0; i < count; ++i, ++total)
                samples[total % CaptureRingView::kLength] = static_cast<float> (source (static_cast<double> (total)));
        }
        // Borrows the samples without copying. A view taken before an Append keeps the old write
        // position, so take a new one after it.
        CaptureRingView View() const
        {
            return { samples.data(), static_cast<int32_t> (total % CaptureRingView::kLength) };
        }
    };
}

// ---- Windowed harmonic DFT pairs and the shift fit ----

TEST (HarmonicShiftTest, WindowedDftPairIsTheDirectWindowedSum)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> a (300), b (300);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = uniform (random);
        b[i] = uniform (random);
    }
    const auto window = HannWindow (242);
    // The window has 242 weights, so a case may count no more than that; the data have 300 samples
    // because start moves the stretch along them.
    const DecimatedFrame frame { a.data(), b.data(), window.data(), 242, 11025.0 };

    // An empty stretch must give exact zeros for both signals.
    const auto none = WindowedDftPair (frame, 5, 0, 0.1);
    EXPECT_EQ (none[0], std::complex<double> {});
    EXPECT_EQ (none[1], std::complex<double> {});

    struct Case
    {
        int32_t start, count;
        double f;
    };
    for (const Case c : { Case { 0, 1, 0.13 }, Case { 17, 1, 0.21 }, Case { 3, 2, 0.05 }, Case { 9, 7, 0.31 },
                          Case { 0, 242, 0.0123 }, Case { 51, 241, 0.4 } })
    {
        SCOPED_TRACE (testing::Message() << "start " << c.start << " count " << c.count);
        std::complex<double> sa, sb;
        for (int32_t k = 0; k < c.count; ++k)
        {
            // The phase follows the absolute index start + k while the window is read from k = 0:
            // moving the stretch moves the window but not the phase origin. With count 1 the only
            // weight is 0, so both sums must vanish.
            const std::complex<double> e = std::polar (1.0, 2.0 * kPi * c.f * (c.start + k));
            sa += window[static_cast<size_t> (k)] * static_cast<double> (a[static_cast<size_t> (c.start + k)]) * e;
            sb += window[static_cast<size_t> (k)] * static_cast<double> (b[static_cast<size_t> (c.start + k)]) * e;
        }
        const auto pair = WindowedDftPair (frame, c.start, c.count, c.f);
        // The tolerance grows with the sum and has a floor of 1e-10, which keeps the test
        // meaningful when the sum is 0.
        EXPECT_NEAR (std::abs (pair[0] - sa), 0.0, 1e-10 * (1.0 + std::abs (sa)));
        EXPECT_NEAR (std::abs (pair[1] - sb), 0.0, 1e-10 * (1.0 + std::abs (sb)));
    }
}

TEST (HarmonicShiftTest, SearchFindsTheShiftAndGainThatMapThePredictionOntoTheSignal)
{
    // Entry i stands for the odd harmonic 2i + 1, which is why a shift of u periods turns it by
    // (2i + 1) * u turns.
    const std::vector<std::complex<double>> x { { 1.0, 0.5 }, { -0.3, 0.4 }, { 0.2, -0.1 }, { 0.05, 0.08 } };
    // The prediction as the signal shifted by u periods and scaled by 1/gain.
    const auto shifted = [&x] (double u, double gain)
    {
        std::vector<HarmonicPair> pairs;
        for (size_t i = 0; i < x.size(); ++i)
            pairs.push_back ({ x[i], x[i] * std::polar (1.0 / gain, -2.0 * kPi * (2.0 * i + 1.0) * u) });
        return pairs;
    };
    struct Case
    {
        const char* name;
        // Shift in periods. 3/64 lies on the coarse grid; 13/256 is 3.25/64 and needs the finer
        // steps. The gain is what the prediction must be multiplied by to give the signal.
        double shift, gain, expectedGain;
    };
    for (const Case c : { Case { "prediction is the signal", 0.0, 1.0, 1.0 },
                          Case { "coarse step", 3.0 / 64.0, 1.0, 1.0 },
                          Case { "fine step", 13.0 / 256.0, 1.2, 1.2 },
                          Case { "negative", -10.0 / 64.0, 0.8, 0.8 } })
    {
        SCOPED_TRACE (c.name);
        const auto pairs = shifted (c.shift, c.gain);
        const auto fit = SearchHarmonicShift (pairs.data(), static_cast<int32_t> (pairs.size()));
        // These shifts are exact binary fractions on the search grid, so the result can be asked
        // for without a tolerance.
        EXPECT_DOUBLE_EQ (fit.shift, c.shift);
        EXPECT_NEAR (fit.gain, c.expectedGain, 1e-9);
        EXPECT_NEAR (fit.fitResidual, 0.0, 1e-9);
        double ey = 0.0;
        for (const auto& p : pairs)
            ey += std::norm (p.y);
        EXPECT_DOUBLE_EQ (fit.energyY, ey);
    }

    // A prediction a third of the signal needs gain 3: the gain stops at 1.65 and leaves a misfit.
    const auto weak = shifted (0.0, 3.0);
    // At gain 1.65 a prediction of x / 3 gives 0.55 x. The missing 0.45, squared, leaves a
    // residual of 0.2025 of the signal's energy.
    const auto clamped = SearchHarmonicShift (weak.data(), 4);
    EXPECT_DOUBLE_EQ (clamped.gain, 1.65);
    EXPECT_NEAR (clamped.fitResidual, (1.0 - 1.65 / 3.0) * (1.0 - 1.65 / 3.0), 1e-9);

    // Without pairs no shift beats another, so the search must still return defined values: shift
    // -0.25, gain 0.45 and no energy. A null pointer is accepted along with the count 0.
    const auto empty = SearchHarmonicShift (nullptr, 0);
    EXPECT_DOUBLE_EQ (empty.shift, -0.25);
    EXPECT_DOUBLE_EQ (empty.gain, 0.45);
    EXPECT_EQ (empty.energyY, 0.0);
}

TEST (HarmonicShiftTest, ApplyingAFitMeasuresWhatItExplainsAtAnotherFrequency)
{
    HarmonicShiftFit fit;
    fit.shift = 0.07;
    fit.gain = 1.3;
    fit.energyY = 2.0;
    const double ratio = 2.0;
    const std::vector<std::complex<double>> x { { 0.8, 0.1 }, { -0.2, 0.5 }, { 0.3, 0.3 } };
    std::vector<HarmonicPair> explained;
    // Here entry i stands for harmonic i + 1, even ones included, unlike in the search above. The
    // ratio scales the shift: 0.07 at ratio 2 turns the first harmonic by 0.14 of a turn and the
    // second by 0.28.
    for (size_t i = 0; i < x.size(); ++i)
        explained.push_back ({ x[i], x[i] * std::polar (1.0 / fit.gain, -2.0 * kPi * fit.shift * ratio * (i + 1.0)) });

    const auto good = ApplyHarmonicShift (explained.data(), 3, ratio, fit);
    EXPECT_NEAR (good.residualToX, 0.0, 1e-12);
    EXPECT_NEAR (good.residualToDiff, 0.0, 1e-12);
    // The energy ratio has 1e-13 added to its denominator, so the reference starts from the same
    // floor. With no pairs the floor stands alone, and the ratio is 2 / 1e-13 instead of a
    // division by zero.
    double c = 1e-13;
    for (const auto& p : explained)
        c += std::norm (p.y);
    EXPECT_NEAR (good.energyRatio, 2.0 / c, 1e-12);
    EXPECT_EQ (good.shift, fit.shift);
    EXPECT_EQ (good.gain, fit.gain);

    // Under the opposite shift the prediction explains little.
    const auto wrong = ApplyHarmonicShift (explained.data(), 3, -ratio, fit);
    EXPECT_GT (wrong.residualToX, 0.3);

    const auto none = ApplyHarmonicShift (nullptr, 0, ratio, fit);
    EXPECT_EQ (none.residualToX, 0.0);
    EXPECT_DOUBLE_EQ (none.energyRatio, 2.0 / 1e-13);
}

// ---- Half-period odd-part regression ----

namespace
{
    // Builds a signal x and a pair u, v whose difference is the prediction to be fitted. All
    // arrays run back in time, index 0 being the newest sample.
    struct OddPartFixture
    {
        // Period in samples of the analysed fundamental at 11025 Hz.
        double period = 11025.0 / 110.0;
        int32_t n = 242;
        std::vector<float> x, u, v, residual;

        // x from harmonics of the fundamental (mask bits as in Harmonics); the prediction is x / predictedShare.
        OddPartFixture (uint32_t mask, double predictedShare, int32_t length = 242) : n (length)
        {
            // Leaves a period and four samples behind the n analysed ones, for reads at a delay:
            // with n = 242 and a period of 100.2 this gives 346.
            const auto size = static_cast<size_t> (n + period + 4);
            x.resize (size);
            u.resize (size);
            v.resize (size);
            // Filled with ones so that a residual of 0 afterwards shows that the fit really wrote
            // it.
            residual.assign (static_cast<size_t> (n), 1.0f);
            for (size_t j = 0; j < size; ++j)
            {
                x[j] = static_cast<float> (Harmonics (110.0, -static_cast<double> (j), 11025.0, mask));
                u[j] = x[j];
                // Makes u - v equal to x times predictedShare. A share of 1 leaves v at 0; a share
                // of 1/3 leaves it at two thirds of x, and matching x then takes a gain of 3.
                v[j] = static_cast<float> (x[j] - x[j] * predictedShare);
            }
        }
        HalfPeriodFit Fit()
        {
            // The frame carries no window, so the fit must work without reading one.
            const DecimatedFrame frame { u.data(), v.data(), nullptr, n, 11025.0 };
            return FitHalfPeriodOddPart (x.data(), frame, n, residual.data(), 11025.0, period);
        }
    };
}

TEST (HalfPeriodFitTest, APredictionEqualToTheSignalExplainsItsOddPartEntirely)
{
    // 242 and 264 are the lengths the pitch confirmation uses at 44.1 and 48 kHz; 4 tries a very
    // short stretch.
    for (const int32_t n : { 4, 242, 264 })
    {
        SCOPED_TRACE (n);
        OddPartFixture fixture (0x3f, 1.0, n);
        const auto fit = fixture.Fit();
        EXPECT_LT (fit.oddResidual, 1e-6);
        EXPECT_LT (fit.gainSpread, 1e-6);
        EXPECT_GT (fit.oddEnergy, 0.01);
        for (const float r : fixture.residual)
            EXPECT_NEAR (r, 0.0f, 1e-5f);
    }
}

TEST (HalfPeriodFitTest, OddEnergyTellsAToneFromItsMixtureWithTheOctaveBelow)
{
    // Measured against the period of 110 Hz: a 220 Hz tone has only even harmonics of it.
    OddPartFixture octaveOnly (0b10101010, 1.0);
    OddPartFixture withOctaveBelow (0b10101011, 1.0);
    const auto alone = octaveOnly.Fit();
    const auto mixture = withOctaveBelow.Fit();
    // Not exactly zero, since half of 100.2 samples is no whole number and the delayed value has
    // to be approximated.
    EXPECT_LT (alone.oddEnergy, 1e-4);
    EXPECT_GT (mixture.oddEnergy, 0.1);
}

TEST (HalfPeriodFitTest, AGainBeyondTheLimitStopsAtItAndLeavesResidue)
{
    OddPartFixture needsThree (0x3f, 1.0 / 3.0);
    const auto fit = needsThree.Fit();
    // Every stretch stops at the same limit; what the gain leaves cannot all be taken up by the slope term.
    EXPECT_LT (fit.gainSpread, 1e-9);
    EXPECT_GT (fit.oddResidual, 0.01);
    // The gain stops at 2.3 where 3 is needed, leaving 1 - 2.3 / 3 = 0.233 of the signal and 0.054
    // of its energy. The slope term may lower that further, so this is an upper bound.
    const double left = 1.0 - 2.3 / 3.0;
    EXPECT_LE (fit.oddResidual, left * left + 1e-9);
}

// ---- Residual spectrum neighbour check ----

namespace
{
    struct NeighbourFixture
    {
        static constexpr double kRate = 12000.0;
        // 22 ms at 12 kHz.
        static constexpr int32_t kLength = 264;
        std::unique_ptr<SpectralPeakScratch> scratch = std::make_unique<SpectralPeakScratch>();
        std::vector<double> window = HannWindow (kLength);
        std::vector<float> signal = std::vector<float> (kLength, 0.0f);

        // Adds to the signal, so tones mix over several calls, and a new fixture is needed to
        // start from silence.
        void Add (double frequency, uint32_t mask, double amplitude)
        {
            for (int32_t j = 0; j < kLength; ++j)
            {
                const double value = Harmonics (frequency, -j, kRate, mask, amplitude);
                signal[static_cast<size_t> (j)] += static_cast<float> (value);
            }
        }
        // Harmonics 1..8 at equal amplitude.
        void AddEqual (double frequency)
        {
            // One call per harmonic with mask 1, because Harmonics would otherwise divide the
            // amplitude by the harmonic number.
            for (int h = 1; h <= 8; ++h)
                Add (h * frequency, 1u, 0.2);
        }
        bool Check (int32_t note, NeighbourRule rule = NeighbourRule::strict)
        {
            return CheckNoteAgainstNeighbours (*scratch, signal.data(), window.data(), kLength, note, kRate, rule);
        }
    };
}

TEST (NeighbourSpectrumCheckTest, TheTransformIsTheDiscreteFourierTransform)
{
    NeighbourFixture fixture;
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (auto& s : fixture.signal)
        s = uniform (random);
    // Called for the transform it leaves in the scratch buffer; the answer about note 60 does not
    // matter for noise.
    fixture.Check (60);
    constexpr int32_t size = SpectralPeakScratch::kSize;
    double largest = 0.0, worst = 0.0;
    for (int32_t k = 0; k < size; ++k)
    {
        std::complex<double> sum;
        // The sum stops at the 264 samples while the frequency grid has kSize points: the rest of
        // the transform's input must count as zeros, not as leftovers in the buffer.
        for (int32_t j = 0; j < NeighbourFixture::kLength; ++j)
            sum += static_cast<double> (fixture.signal[static_cast<size_t> (j)])
                   * fixture.window[static_cast<size_t> (j)]
                   * std::polar (1.0, -2.0 * kPi * k * j / size);
        largest = std::max (largest, std::abs (sum));
        const std::complex<double> transformed = fixture.scratch->work[static_cast<size_t> (k)];
        worst = std::max (worst, std::abs (sum - transformed));
    }
    // The error is measured against the largest bin, since a float transform spreads rounding over
    // all bins and small ones have no relative accuracy of their own.
    EXPECT_LT (worst, 1e-5 * largest);
}

TEST (NeighbourSpectrumCheckTest, ThePeakListKeepsTheLargestMaximaInOrder)
{
    // 30 isolated maxima, every fourth bin from bin 20 at 12 kHz, over a flat floor, in 15 pairs of equal amplitude
    // (1, 1, 3, 3, ..., 29, 29): the eight smallest drop and each pair ranks its lower bin first.
    const double rate = 12000.0;
    auto scratch = std::make_unique<SpectralPeakScratch>();
    scratch->work.fill ({ 1e-3f, 0.0f });
    // Writes the spectrum straight into the buffer, so the peak search is tested without a
    // transform. m = 0 and 1 both get amplitude 1 at bins 20 and 24, and m = 28 and 29 both get 29
    // at bins 132 and 136.
    for (size_t m = 0; m < 30; ++m)
        scratch->work[20 + 4 * m] = { 1.0f + static_cast<float> (m - m % 2), 0.0f };
    const auto peaks = FindResidualPeaks (*scratch, rate);
    for (size_t r = 0; r < peaks.size(); ++r)
    {
        SCOPED_TRACE (r);
        // Ranks 0 and 1 come from the pair at m = 28, with amplitude 29. Rank 21, the last, comes
        // from m = 9, with amplitude 9, so the amplitudes 1 to 7 are what drops out.
        const size_t lowerOfPair = 28 - 2 * (r / 2);
        EXPECT_FLOAT_EQ (static_cast<float> (peaks[r].amplitude), 1.0f + static_cast<float> (lowerOfPair));
        // A symmetric peak sits on its bin.
        const double bin = 20.0 + 4.0 * static_cast<double> (lowerOfPair + r % 2);
        EXPECT_NEAR (peaks[r].frequency, bin * rate / SpectralPeakScratch::kSize, 1e-9);
    }

    // Two equal bins: the interpolated peak lies half a bin up, no further.
    scratch->work.fill ({ 1e-3f, 0.0f });
    scratch->work[100] = { 0.5f, 0.0f };
    scratch->work[101] = scratch->work[102] = { 2.0f, 0.0f };
    scratch->work[103] = { 0.5f, 0.0f };
    const auto halfway = FindResidualPeaks (*scratch, rate);
    EXPECT_NEAR (halfway[0].frequency, 101.5 * rate / SpectralPeakScratch::kSize, 1e-6);
    EXPECT_LE (halfway[0].frequency, 101.5 * rate / SpectralPeakScratch::kSize);
    // The plateau counts as one peak, and unused places in the list hold amplitude 0.
    EXPECT_EQ (halfway[1].amplitude, 0.0);
}

TEST (NeighbourSpectrumCheckTest, ANotesOwnSeriesPassesAndTheSemitoneAboveFails)
{
    // At note 45 the semitone above is only 6.5 Hz away at the fundamental, far less than 22 ms of
    // signal can separate. By the eighth harmonic the gap is 52 Hz, so the upper harmonics have to
    // decide.
    for (int32_t note = 45; note <= 69; ++note)
    {
        SCOPED_TRACE (note);
        NeighbourFixture own;
        own.AddEqual (MidiFrequency (note));
        EXPECT_TRUE (own.Check (note));
        NeighbourFixture above;
        above.AddEqual (MidiFrequency (note + 1));
        EXPECT_FALSE (above.Check (note));
    }
    NeighbourFixture silence;
    // With no peaks at all the note must fail for lack of support, not pass for lack of rivals.
    EXPECT_FALSE (silence.Check (57));
}

TEST (NeighbourSpectrumCheckTest, OnlyHarmonicNumbersUpToTwelveSupportANote)
{
    // A lone partial at 12 times the note's frequency supports it; at 13 times it supports only the neighbours.
    for (const auto& [harmonic, expected] : { std::pair { 12, true }, std::pair { 13, false } })
    {
        SCOPED_TRACE (harmonic);
        NeighbourFixture fixture;
        // Note 45 is 110 Hz, so the lone partial lies at 1320 Hz for 12 and at 1430 Hz for 13.
        fixture.Add (harmonic * MidiFrequency (45), 1u, 0.3);
        EXPECT_EQ (fixture.Check (45), expected);
    }
}

TEST (NeighbourSpectrumCheckTest, TheLenientRuleFailsOnlyOnOddSupportBelowAndStrongerRivals)
{
    const double f0 = MidiFrequency (57);
    NeighbourFixture own;
    own.AddEqual (f0);
    EXPECT_TRUE (own.Check (57, NeighbourRule::lenient));

    // The odd harmonics of the octave below, with the series a semitone above on top.
    NeighbourFixture rivalled;
    // Sounds 110, 330, 550 and 770 Hz, which lie halfway between the harmonics of 220 Hz and so
    // speak for the octave below.
    for (int k = 1; k <= 7; k += 2)
        rivalled.Add (k * 0.5 * f0, 1u, 0.2);
    rivalled.AddEqual (MidiFrequency (58));
    EXPECT_FALSE (rivalled.Check (57, NeighbourRule::lenient));
    EXPECT_FALSE (rivalled.Check (57));
}

// ---- Comb correlation of the capture ring ----

TEST (CombCorrelationTest, TheBestPeriodTrialGivesTheToneOffset)
{
    const double rate = 48000.0;
    struct Case
    {
        double frequencyScale;
        float cents;
        // The trial periods lie 18 cents apart, so a tone on a trial correlates almost fully. The
        // last case, 30 cents flat, falls between -18 and -36; the nearer -36 wins, with a lower
        // correlation to be expected.
        float correlation = 0.98f;
    };
    // A tone whose period is the note's period times a trial ratio wins that ratio.
    for (const Case c : { Case { 1.0 / 0.9794203, 36.0f }, Case { 1.0 / 0.9896572, 18.0f }, Case { 1.0, 0.0f },
                          Case { 1.0 / 1.0104514, -18.0f }, Case { 1.0 / 1.0210121, -36.0f },
                          Case { std::exp2 (-30.0 / 1200.0), -36.0f, 0.9f } })
    {
        SCOPED_TRACE (c.cents);
        Ring ring;
        // Wraps the write position past the ring's end.
        ring.Append (3 * CaptureRingView::kLength + 1234,
                     [&] (double t) { return Harmonics (MidiFrequency (52) * c.frequencyScale, t, rate); });
        const auto result = MeasureCombCorrelation (ring.View(), rate, 52.0f);
        EXPECT_NEAR (result.cents, c.cents, 0.05f);
        EXPECT_GT (result.correlation, c.correlation);
    }
}

TEST (CombCorrelationTest, ASteadyToneAtTheNoteLeavesNoResidualAndAFreshOneDoes)
{
    const double rate = 44100.0;
    const double f = MidiFrequency (45);
    Ring steady;
    steady.Append (CaptureRingView::kLength + 500, [&] (double t) { return Harmonics (f, t, rate); });
    const auto settled = MeasureCombCorrelation (steady.View(), rate, 45.0f);
    EXPECT_EQ (settled.cents, 0.0f);
    EXPECT_GT (settled.correlation, 0.999f);
    EXPECT_LT (settled.residualRatio, 1e-3f);

    // A second tone entering 5 ms ago is not cancelled by the comb of the first.
    Ring entering;
    // 5 ms are about 220 samples, so the second tone fills only the newest end of the ring. Before
    // it the comb leaves next to nothing, which makes the growth large.
    const double entry = CaptureRingView::kLength + 500 - 0.005 * rate;
    entering.Append (CaptureRingView::kLength + 500, [&] (double t)
                     { return Harmonics (f, t, rate) + (t >= entry ? Harmonics (f * 1.26, t, rate) : 0.0); });
    const auto fresh = MeasureCombCorrelation (entering.View(), rate, 45.0f);
    EXPECT_GT (fresh.residualRatio, 0.1f);
    EXPECT_GT (fresh.residualGrowth, 30.0f);
}

TEST (CombCorrelationTest, SilenceAndNotesBeyondTheRingAreNotPeriodic)
{
    Ring silent;
    // Puts the write position inside the ring while the samples stay zero.
    silent.total = 5000;
    const auto quiet = MeasureCombCorrelation (silent.View(), 48000.0, 60.0f);
    // Silence has no energy to divide by, and the answer must be a plain 0 instead of NaN.
    EXPECT_EQ (quiet.correlation, 0.0f);
    // Equal correlations keep the first ratio.
    EXPECT_NEAR (quiet.cents, 36.0f, 0.05f);
    EXPECT_NEAR (quiet.residualRatio, 1.0f, 1e-6f);

    // 26 Hz: the comb's second lag plus 71 ms reach past the oldest sample; even a periodic ring measures nothing.
    Ring low;
    low.Append (2 * CaptureRingView::kLength, [] (double t) { return Harmonics (MidiFrequency (20), t, 48000.0); });
    const auto skipped = MeasureCombCorrelation (low.View(), 48000.0, 20.0f);
    EXPECT_EQ (skipped.correlation, 0.0f);
    // A note too low to measure gets the same neutral ratio as silence, so nothing appears to be
    // explained.
    EXPECT_EQ (skipped.residualRatio, 1.0f);

    // The lowest string's note still fits.
    Ring lowE;
    lowE.Append (2 * CaptureRingView::kLength, [] (double t) { return Harmonics (MidiFrequency (40), t, 48000.0); });
    EXPECT_GT (MeasureCombCorrelation (lowE.View(), 48000.0, 40.0f).correlation, 0.99f);
}

// ---- Pitch confirmation by period correlation ----

namespace
{
    struct ConfirmationFixture
    {
        double rate = 44100.0;
        Ring ring;
        std::unique_ptr<PitchConfirmation> confirmation = std::make_unique<PitchConfirmation>();

        // A steady tone at fractional MIDI note, 0.3 s of it.
        void Tone (double note, int32_t length = 13230)
        {
            const double f = MidiFrequency (note);
            ring.Append (length, [&] (double t) { return Harmonics (f, t, rate); });
        }
        // A sampleRate of 0 stands for the fixture's rate. BeginHop comes first because Confirm
        // would otherwise return the answer stored for the current hop.
        bool Confirm (double pitch, double sampleRate = 0.0)
        {
            confirmation->BeginHop();
            return confirmation->Confirm (ring.View(), sampleRate == 0.0 ? rate : sampleRate, ring.total, pitch);
        }
    };

    // The gain resets to 1, not 0, because 1 is the value that changes nothing.
    bool IsReset (const HarmonicFeatureRecord& block)
    {
        return block.confirmedPitch == 0.0 && block.periodCorrelation == 0.0 && block.oddHarmonicGrowth == 0.0
               && block.shiftGain == 1.0;
    }
}

TEST (PitchConfirmationTest, ASteadyToneConfirmsItsOwnPitch)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double note : { 40.3, 57.0, 71.6, 88.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, note " << note);
            ConfirmationFixture fixture;
            fixture.rate = rate;
            fixture.Tone (note);
            EXPECT_TRUE (fixture.Confirm (note));
            const auto& c = *fixture.confirmation;
            EXPECT_TRUE (c.confirmed);
            EXPECT_GE (c.confirmationBlock.periodCorrelation, 0.99);
            // 0.02 semitone is 2 cents, the same bound as for the fundamental below.
            EXPECT_NEAR (c.confirmationBlock.confirmedPitch, note, 0.02);
            EXPECT_NEAR (c.confirmationBlock.oddHarmonicGrowth, 1.0, 0.1);
            // The comb interpolates linearly between decimated samples: high notes leave a little more.
            EXPECT_LT (c.confirmationBlock.earlyResidualRatio, 0.03);
            EXPECT_LT (c.confirmationBlock.lateResidualRatio, 0.03);
            EXPECT_LT (c.confirmationBlock.oddResidualFraction, 0.01);
            EXPECT_EQ (c.confirmedNote, static_cast<int32_t> (std::round (note)));
            EXPECT_NEAR (1200.0 * std::log2 (c.confirmedFundamental / MidiFrequency (note)), 0.0, 2.0);
            // Both lengths are about 22 ms at a quarter of the input rate: 242 at 11025 Hz and 264
            // at 12000 Hz.
            EXPECT_EQ (c.hannLength, rate == 44100.0 ? 242 : 264);
            // The prediction of the odd harmonics is the signal itself: no shift, unit gain.
            EXPECT_GT (c.oddHarmonicCount, 0);
            EXPECT_NEAR (c.shiftFit.shift, 0.0, 1.0 / 256.0);
            EXPECT_NEAR (c.shiftFit.gain, 1.0, 0.05);
        }
}

// The result must be the pitch that was measured, not the one that was asked about.
TEST (PitchConfirmationTest, TheFineSearchFindsATuningOffset)
{
    // 30 cents sharp of the reported pitch, and 45 flat (inside the coarse range's end).
    for (const double offset : { 0.30, -0.45 })
    {
        SCOPED_TRACE (offset);
        ConfirmationFixture fixture;
        fixture.Tone (52.0 + offset);
        EXPECT_TRUE (fixture.Confirm (52.0));
        EXPECT_NEAR (fixture.confirmation->confirmationBlock.confirmedPitch, 52.0 + offset, 0.02);
    }
}

TEST (PitchConfirmationTest, TheWrongPitchOrAJumpInLevelIsNotConfirmed)
{
    // The fifth and the octave above are outside the period search and fail the correlation.
    for (const double reported : { 57.0, 62.0 })
    {
        SCOPED_TRACE (reported);
        ConfirmationFixture wrong;
        wrong.Tone (50.0);
        EXPECT_FALSE (wrong.Confirm (reported));
        EXPECT_LT (wrong.confirmation->confirmationBlock.periodCorrelation, 0.8);
    }

    // Ten times louder for the last 30 ms.
    ConfirmationFixture jump;
    jump.Tone (55.0);
    const double f = MidiFrequency (55.0);
    // The sample number runs on, so the phase is continuous across the join and the level alone
    // differs.
    jump.ring.Append (static_cast<int32_t> (0.03 * jump.rate),
                      [&] (double t) { return 10.0 * Harmonics (f, t, 44100.0); });
    EXPECT_FALSE (jump.Confirm (55.0));
    EXPECT_FALSE (jump.confirmation->confirmed);
}

TEST (PitchConfirmationTest, UnsupportedRatesAndPitchesAnswerFalseAndClearTheBlock)
{
    struct Case
    {
        double rate, pitch;
    };
    for (const Case c : { Case { 44100.5, 57.0 }, Case { 44100.0, 37.9 }, Case { 48000.0, 90.1 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, pitch " << c.pitch);
        ConfirmationFixture fixture;
        fixture.Tone (57.0);
        // A successful confirmation first fills the block. Without it the reset check below could
        // pass on a block that was never written.
        ASSERT_TRUE (fixture.Confirm (57.0));
        // The pitch comes first here, while the case lists the rate first. The ring still holds
        // its 44.1 kHz tone; only the rate passed on changes.
        EXPECT_FALSE (fixture.Confirm (c.pitch, c.rate));
        EXPECT_FALSE (fixture.confirmation->confirmed);
        EXPECT_TRUE (IsReset (fixture.confirmation->confirmationBlock));
    }
}

TEST (PitchConfirmationTest, AHopAsksOnceAndLaterAsksGetTheSameAnswer)
{
    ConfirmationFixture fixture;
    fixture.Tone (60.0);
    ASSERT_TRUE (fixture.Confirm (60.0));
    // Kept to show that the second ask does not overwrite the block. That ask goes to the
    // confirmation directly, since the fixture's Confirm would begin a new hop.
    const double correlation = fixture.confirmation->confirmationBlock.periodCorrelation;
    // Same hop: a pitch that would fail returns the stored answer and leaves the results alone.
    EXPECT_TRUE (fixture.confirmation->Confirm (fixture.ring.View(), 44100.0, fixture.ring.total, 37.0));
    EXPECT_EQ (fixture.confirmation->confirmationBlock.periodCorrelation, correlation);
    // The next hop computes again.
    EXPECT_FALSE (fixture.Confirm (37.0));
}

TEST (PitchConfirmationTest, TheDecimationKeepsLowFrequenciesInPlaceAndRemovesHighOnes)
{
    // Output sample K is centred 13 + 4K input samples before the newest.
    struct Case
    {
        // 10 and 16 kHz lie above half the decimated rate of 11025 Hz. Unfiltered they would fold
        // down to 1025 and 4975 Hz, where they could pass for partials of a note.
        double frequency, gain, tolerance;
    };
    for (const Case c : { Case { 150.0, 1.0, 1e-3 }, Case { 10000.0, 0.0, 1e-3 }, Case { 16000.0, 0.0, 1e-3 } })
    {
        SCOPED_TRACE (c.frequency);
        ConfirmationFixture fixture;
        const auto sine = [&] (double t) { return 0.5 * std::sin (2.0 * kPi * c.frequency * t / 44100.0); };
        fixture.ring.Append (CaptureRingView::kLength + 5, sine);
        fixture.Confirm (60.0);
        const auto newest = static_cast<double> (fixture.ring.total - 1);
        // Output 0 is the newest and each further one lies four input samples back, so 1687
        // outputs span 153 ms.
        for (size_t k = 0; k < 1687; k += 7)
            ASSERT_NEAR (fixture.confirmation->decimatedSamples[k], c.gain * sine (newest - 12.0 - 4.0 * k),
                         c.tolerance)
                << k;
    }
}

TEST (PitchConfirmationTest, IncrementalDecimationEqualsAFullOne)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        ConfirmationFixture fixture;
        fixture.rate = rate;
        std::mt19937 random (11);
        std::uniform_real_distribution<double> noise (-0.2, 0.2);
        fixture.ring.Append (CaptureRingView::kLength + 77, [&] (double) { return noise (random); });
        fixture.Confirm (60.0);
        // One hop of 128 samples yields 32 new outputs; the others can be carried over from the
        // first call if they are moved by 32 places.
        fixture.ring.Append (128, [&] (double) { return noise (random); });
        fixture.Confirm (60.0);

        // A fresh object has nothing to carry over and must decimate the whole span. Equality is
        // exact, so a reused output has to match a recomputed one to the last bit.
        PitchConfirmation full;
        full.Confirm (fixture.ring.View(), rate, fixture.ring.total, 60.0);
        const auto length = static_cast<size_t> (std::ceil (0.153 * rate / 4.0));
        EXPECT_EQ (length, rate == 44100.0 ? 1687u : 1836u);
        for (size_t k = 0; k < length; ++k)
            ASSERT_EQ (fixture.confirmation->decimatedSamples[k], full.decimatedSamples[k]) << k;
        // Noise makes an exact zero unlikely, so this shows that the last output was written, and
        // the next line that nothing was written beyond it.
        EXPECT_NE (full.decimatedSamples[length - 1], 0.0f);
        EXPECT_EQ (full.decimatedSamples[length], 0.0f);
    }
}

TEST (PitchConfirmationTest, TheScorerConfirmsOnItsCaptureRingOncePerHop)
{
    const double rate = 44100.0;
    const GuitarTrackerConfig config { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 };
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (config, true);
    struct Asks
    {
        int32_t hops = 0;
        int32_t confirmedFirst = 0;
        int32_t confirmedAgain = 0;
    } asks;
    // Asks at the tone's pitch first and then at one the gate refuses; both must give the first answer.
    scorer->hopStep = { [] (void* context, LearnedAdmissionScorer& s)
                        {
                            // The lambda captures nothing and reaches the counters through the
                            // context pointer, so asks has to live until Process returns.
                            auto& a = *static_cast<Asks*> (context);
                            ++a.hops;
                            a.confirmedFirst += s.ConfirmCandidatePitch (57.0) ? 1 : 0;
                            // Pitch 30 would be refused if computed, so a yes here can come only
                            // from the answer stored for the hop.
                            a.confirmedAgain += s.ConfirmCandidatePitch (30.0) ? 1 : 0;
                        },
                        &asks };
    std::vector<float> tone (static_cast<size_t> (0.5 * rate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float> (Harmonics (MidiFrequency (57.0), static_cast<double> (i), rate));
    // Half a second gives 172 hops. The bound below allows 55 of them, 160 ms, to pass before the
    // ring holds enough tone.
    scorer->Process (tone.data(), tone.size(), nullptr, nullptr);
    // Once the ring holds 153 ms of tone every hop confirms.
    EXPECT_GT (asks.confirmedFirst, asks.hops - static_cast<int32_t> (0.16 * rate / 128));
    EXPECT_EQ (asks.confirmedAgain, asks.confirmedFirst);
}
