/*
 * Writes synthetic signals into a sample ring and checks what two least-squares sinusoid fits
 * recover from a window of it. PartialsRing sets time 0 at the first sample of that window, so the
 * phases put in can be compared directly with those that come out. Several tests run both fits
 * through kForms; the two share a signature but give up at different pivot floors. Random signals
 * are checked against a slow reference solution in long double, and two shorter tests cover the
 * windowed phasor sum and the sorting of gap pairs.
 */
#include "tracker_engine/scorer/InterferenceList.h"
#include "tracker_engine/scorer/SinusoidFit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    ProjectionWindow FitWindow (double rate)
    {
        ProjectionWindow window;
        window.Configure (rate, 12.0);
        return window;
    }

    // A ring of length slots that has been written up to (not including) sample `written`; the signal is given as a
    // function of the sample's time relative to `origin`.
    struct Ring
    {
        std::vector<float> samples;
        // Points into samples, so it sees later edits of them, but samples must neither be resized
        // nor go away while it is in use.
        SampleRingView view;

        Ring (int32_t length, int64_t written, int64_t origin, const std::function<double (int64_t)>& signal)
            : samples (static_cast<size_t> (length))
        {
            // written must be at least length, since a negative t would give a negative remainder
            // and a wild index. With 10007 written into 3072 slots the write index is 791, so the
            // oldest sample lies at 791 and the newest at 790.
            for (int64_t t = written - length; t < written; ++t)
                samples[static_cast<size_t> (t % length)] = static_cast<float> (signal (t - origin));
            view = { samples.data(), length, static_cast<int32_t> (written % length) };
        }
    };

    struct Partial
    {
        double frequency, amplitude, phase;
    };

    // Time 0 is the oldest sample of the window that ends delay samples before the newest.
    Ring PartialsRing (const ProjectionWindow& window, const std::vector<Partial>& partials, double offset,
                       int32_t delay, int32_t length = 3072, int64_t written = 10007)
    {
        // For a delay of 0 the window ends at sample written - 1. The delay plus the window length
        // has to fit in length, or the ring no longer holds the window's start.
        return Ring (length, written, written - delay - window.length, [&] (int64_t t)
                     {
                         double x = offset;
                         for (const auto& p : partials)
                             x += p.amplitude * std::cos (2.0 * std::numbers::pi * p.frequency * t / window.rate + p.phase);
                         return x;
                     });
    }

    using Fit = void (*) (SinusoidFitResult&, const ProjectionWindow&, const SampleRingView&, const double*, int32_t, int32_t);
    const std::array<std::pair<const char*, Fit>, 2> kForms { { { "capture ring", &FitSinusoidsLeastSquares },
                                                                { "analysis ring", &FitSinusoidsOnRing } } };

    // Weighted least squares with the normal equations summed over the window's samples in long double.
    std::vector<long double> BruteForceFit (const ProjectionWindow& window, const std::vector<float>& x,
                                            const std::vector<double>& frequencies)
    {
        // One offset, then a cosine and a sine for each frequency in turn: three frequencies give
        // 7 unknowns. The extra column of m holds the right-hand side.
        const auto unknowns = 1 + 2 * frequencies.size();
        std::vector<std::vector<long double>> m (unknowns, std::vector<long double> (unknowns + 1, 0.0L));
        std::vector<long double> basis (unknowns);
        for (int32_t n = 0; n < window.length; ++n)
        {
            basis[0] = 1.0L;
            for (size_t k = 0; k < frequencies.size(); ++k)
            {
                const long double angle = 2.0L * std::numbers::pi_v<long double> * frequencies[k] * n / window.rate;
                basis[1 + 2 * k] = std::cos (angle);
                basis[2 + 2 * k] = std::sin (angle);
            }
            const long double w = window.weights[static_cast<size_t> (n)];
            for (size_t r = 0; r < unknowns; ++r)
            {
                for (size_t c = 0; c < unknowns; ++c)
                    m[r][c] += w * basis[r] * basis[c];
                m[r][unknowns] += w * basis[r] * x[static_cast<size_t> (n)];
            }
        }
        for (size_t j = 0; j < unknowns; ++j)
        {
            // Takes the largest remaining entry of the column as pivot, which keeps rounding
            // errors small. The frequencies must be distinct, as equal ones give equal columns and
            // no pivot to divide by.
            size_t best = j;
            for (size_t r = j + 1; r < unknowns; ++r)
                if (std::abs (m[r][j]) > std::abs (m[best][j]))
                    best = r;
            std::swap (m[best], m[j]);
            // Clears the column above the pivot as well as below it, so the matrix ends up
            // diagonal and each unknown takes one division, without back substitution.
            for (size_t r = 0; r < unknowns; ++r)
                if (r != j)
                {
                    const long double factor = m[r][j] / m[j][j];
                    for (size_t c = j; c <= unknowns; ++c)
                        m[r][c] -= factor * m[j][c];
                }
        }
        std::vector<long double> theta (unknowns);
        for (size_t r = 0; r < unknowns; ++r)
            theta[r] = m[r][unknowns] / m[r][r];
        return theta;
    }
}

TEST (SinusoidFitTest, RecoversAmplitudePhaseAndOffsetOfKnownPartials)
{
    struct Case
    {
        const char* name;
        double rate;
        std::vector<Partial> partials;
        double offset;
        int32_t delay;
    };
    const Case cases[] {
        { "pure cosine", 48000.0, { { 440.0, 0.5, 0.0 } }, 0.0, 0 },
        { "phase, delay and offset", 48000.0, { { 1234.5, 0.2, 1.1 } }, 0.05, 1152 },
        { "constant", 48000.0, { { 300.0, 0.0, 0.0 } }, 0.25, 576 },
        { "three partials in one lobe", 48000.0, { { 700.0, 0.3, -0.4 }, { 820.0, 0.5, 2.0 }, { 580.0, 0.4, 0.7 } }, 0.0, 17 },
        { "two partials at 44.1 kHz", 44100.0, { { 196.0, 0.1, 2.5 }, { 98.0, 0.3, -2.0 } }, -0.01, 1058 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto window = FitWindow (c.rate);
        const auto ring = PartialsRing (window, c.partials, c.offset, c.delay);
        std::vector<double> frequencies;
        for (const auto& p : c.partials)
            frequencies.push_back (p.frequency);
        // The result describes the first frequency in the list, whatever its rank: 700 Hz comes
        // before 580 and 196 before 98. The others are fitted so that they do not distort it.
        const auto& first = c.partials[0];
        for (const auto& [form, fit] : kForms)
        {
            SCOPED_TRACE (form);
            SinusoidFitResult result;
            fit (result, window, ring.view, frequencies.data(), static_cast<int32_t> (frequencies.size()), c.delay);
            ASSERT_TRUE (result.ok);
            // Samples are stored as floats, so the model holds to single precision.
            EXPECT_NEAR (result.amplitude, first.amplitude, 1e-6);
            // A cos(wt + p) splits into A cos p times the cosine minus A sin p times the sine, and
            // im carries A sin p. For 0.2 at phase 1.1 that is re 0.0907 and im 0.1782.
            EXPECT_NEAR (result.re, first.amplitude * std::cos (first.phase), 1e-6);
            EXPECT_NEAR (result.im, first.amplitude * std::sin (first.phase), 1e-6);
            EXPECT_NEAR (result.offset, c.offset, 1e-6);
            EXPECT_NEAR (result.residual, 0.0, 1e-12);
            EXPECT_GT (result.energy, 0.0);
            EXPECT_GE (result.smallestPivot, 0.15);
            EXPECT_LE (result.smallestPivot, 1.0);
            EXPECT_EQ (result.frequencyCount, static_cast<int32_t> (frequencies.size()));
            // The plain projection does not separate out an offset or neighbours, so a close match
            // is asked just of the pure cosine, the one case with neither.
            if (c.partials.size() == 1 && c.offset == 0.0)
                EXPECT_NEAR (result.transformAmplitude, first.amplitude, 1e-3 * first.amplitude);
            if (c.partials.size() == 3)
                EXPECT_GT (std::abs (result.transformAmplitude - first.amplitude), 0.01) << "neighbours leak into the plain projection";
        }
    }
}

TEST (SinusoidFitTest, RefusedArgumentsLeaveAZeroRecord)
{
    struct Case
    {
        const char* name;
        std::array<double, 3> frequencies;
        int32_t count;
        int32_t delay;
    };
    // In the case with the third frequency close to the second, it lies 300 Hz from the first, so
    // a check against the first alone would let it pass.
    const Case cases[] {
        { "zero", { 0.0 }, 1, 0 },
        { "negative", { -440.0 }, 1, 0 },
        { "NaN", { kNaN }, 1, 0 },
        { "infinite", { std::numeric_limits<double>::infinity() }, 1, 0 },
        { "0.45 of the rate", { 0.45 * 48000.0 }, 1, 0 },
        { "second within 1e-6 Hz", { 1000.0, 1000.0 + 1e-7 }, 2, 0 },
        { "third within 1e-6 Hz of the second", { 1000.0, 1300.0, 1300.0 - 5e-7 }, 3, 0 },
        { "NaN third", { 1000.0, 1300.0, kNaN }, 3, 0 },
        { "no frequency", { 1000.0 }, 0, 0 },
        { "four frequencies", { 1000.0, 1300.0, 1600.0 }, 4, 0 },
        { "negative delay", { 1000.0 }, 1, -1 },
    };
    const auto window = FitWindow (48000.0);
    const auto ring = PartialsRing (window, { { 1000.0, 0.5, 0.3 } }, 0.1, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& [form, fit] : kForms)
        {
            SCOPED_TRACE (form);
            SinusoidFitResult result;
            // A leftover value shows that a refused call clears the record instead of just
            // returning.
            result.energy = 7.0;
            // The fourth entry is in range and distinct from the others, so a count of 4 stays
            // inside the array and can be refused just for the count.
            std::array<double, 4> frequencies { c.frequencies[0], c.frequencies[1], c.frequencies[2], 1900.0 };
            fit (result, window, ring.view, frequencies.data(), c.count, c.delay);
            EXPECT_FALSE (result.ok);
            EXPECT_EQ (result.frequencyCount, c.count);
            for (const double value : { result.re, result.im, result.amplitude, result.transformAmplitude, result.offset,
                                        result.smallestPivot, result.residual, result.energy })
                EXPECT_EQ (value, 0.0);
        }
    }

    SinusoidFitResult justBelow;
    // The limit itself, 21600 Hz, is refused above; the nearest double below it must be accepted,
    // so the bound is strict.
    const double below = std::nextafter (0.45 * 48000.0, 0.0);
    FitSinusoidsOnRing (justBelow, window, ring.view, &below, 1, 0);
    EXPECT_TRUE (justBelow.ok);
}

TEST (SinusoidFitTest, FrequenciesTooCloseForTheWindowFailTheElimination)
{
    const auto window = FitWindow (48000.0);
    const auto ring = PartialsRing (window, { { 1000.0, 0.5, 0.3 }, { 1001.0, 0.2, 0.0 } }, 0.0, 0);
    // 1 Hz passes the 1e-6 Hz test on the arguments, but over so short a window the two are nearly
    // the same function, and the second leaves almost no pivot.
    const std::array<double, 2> close { 1000.0, 1001.0 };
    SinusoidFitResult capture;
    SinusoidFitResult analysis;
    FitSinusoidsLeastSquares (capture, window, ring.view, close.data(), 2, 0);
    FitSinusoidsOnRing (analysis, window, ring.view, close.data(), 2, 0);
    EXPECT_FALSE (capture.ok);
    EXPECT_FALSE (analysis.ok);
    // Unlike refused arguments, a failed elimination still reports its pivot and the energy.
    EXPECT_GT (analysis.smallestPivot, 0.0);
    EXPECT_LT (analysis.smallestPivot, 0.12);
    EXPECT_GT (analysis.energy, 0.0);

    // Between the two pivot floors only the analysis-ring form keeps the fit.
    bool betweenFloors = false;
    for (double separation = 1.0; separation < 200.0; separation += 1.0)
    {
        const std::array<double, 2> pair { 1000.0, 1000.0 + separation };
        FitSinusoidsLeastSquares (capture, window, ring.view, pair.data(), 2, 0);
        FitSinusoidsOnRing (analysis, window, ring.view, pair.data(), 2, 0);
        // A form that stops at its own floor need not reach a later, smaller pivot. The capture
        // form has the higher floor, so on failure its pivot may be the larger; when it succeeds,
        // both must report the same one.
        EXPECT_GE (capture.smallestPivot, analysis.smallestPivot);
        if (capture.ok)
            EXPECT_EQ (capture.smallestPivot, analysis.smallestPivot);
        EXPECT_EQ (analysis.ok, analysis.smallestPivot >= 0.12) << separation;
        EXPECT_EQ (capture.ok, capture.smallestPivot >= 0.15) << separation;
        betweenFloors = betweenFloors || (analysis.ok && ! capture.ok);
    }
    // Without this the sweep could step over the band from 0.12 to 0.15 and pass with no case that
    // tells the forms apart.
    EXPECT_TRUE (betweenFloors);
}

TEST (SinusoidFitTest, ANonFiniteSampleInTheWindowFailsTheFit)
{
    const auto window = FitWindow (48000.0);
    auto ring = PartialsRing (window, { { 1000.0, 0.5, 0.3 } }, 0.0, 0);
    const double frequency = 1000.0;
    // One slot outside the newest window, then one inside it.
    const auto slot = [&] (int32_t back) { return static_cast<size_t> ((ring.view.writeIndex - 1 - back + 3072) % 3072); };
    // Back 0 is the newest sample, so window.length is the slot just before the window. A fit that
    // read one sample too many would fail here.
    ring.samples[slot (window.length)] = std::numeric_limits<float>::quiet_NaN();
    SinusoidFitResult result;
    FitSinusoidsOnRing (result, window, ring.view, &frequency, 1, 0);
    EXPECT_TRUE (result.ok);
    ring.samples[slot (100)] = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [form, fit] : kForms)
    {
        SCOPED_TRACE (form);
        fit (result, window, ring.view, &frequency, 1, 0);
        EXPECT_FALSE (result.ok);
        // A comparison with NaN is false, so this also demands an energy that the bad sample has
        // not turned into NaN.
        EXPECT_GT (result.energy, 0.0);
        EXPECT_EQ (result.amplitude, 0.0);
    }
}

TEST (SinusoidFitTest, AgreesWithABruteForceWeightedLeastSquares)
{
    std::mt19937 random (59);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto window = FitWindow (rate);
        for (int trial = 0; trial < 12; ++trial)
        {
            SCOPED_TRACE (trial);
            const double f1 = 100.0 + 8000.0 * unit (random);
            // f2 falls 120 to 620 Hz to either side of f1, and f3 at least 150 Hz above the higher
            // one. The gaps keep the basis functions apart, and f1, whose result is reported, may
            // have neighbours on both sides.
            const double f2 = f1 + (unit (random) < 0.5 ? -1.0 : 1.0) * (120.0 + 500.0 * unit (random));
            const double f3 = std::max (f1, f2) + 150.0 + 3000.0 * unit (random);
            const std::vector<double> frequencies { f1, f2, f3 };
            std::vector<Partial> partials;
            for (const double f : frequencies)
                partials.push_back ({ f, unit (random), 6.0 * unit (random) });
            // A fourth, unmodelled partial and noise leave a residual.
            partials.push_back ({ 50.0 + 9000.0 * unit (random), 0.2 * unit (random), 0.0 });
            const int32_t delay = static_cast<int32_t> (2000.0 * unit (random));
            auto ring = PartialsRing (window, partials, 0.3 * unit (random) - 0.15, delay);
            std::normal_distribution<float> noise (0.0f, 0.05f);
            // Noise is added before the frame is copied, so the fit and the reference work on
            // identical floats. That is why the tolerance can be 1e-9 here against 1e-6 for known
            // partials.
            for (auto& s : ring.samples)
                s += noise (random);

            std::vector<float> frame (static_cast<size_t> (window.length));
            // Copies the window oldest sample first. Two ring lengths are added because a write
            // index of 791 less a delay of up to 1999 is already negative.
            for (int32_t n = 0; n < window.length; ++n)
                frame[static_cast<size_t> (n)] = ring.samples[static_cast<size_t> ((ring.view.writeIndex - delay - window.length + n + 3072 * 2) % 3072)];
            const auto theta = BruteForceFit (window, frame, frequencies);
            long double energy = 0.0L;
            long double explained = 0.0L;
            for (int32_t n = 0; n < window.length; ++n)
                energy += window.weights[static_cast<size_t> (n)] * static_cast<long double> (frame[static_cast<size_t> (n)]) * frame[static_cast<size_t> (n)];
            // With the normal equations solved, the explained energy is the model's weighted energy.
            for (int32_t n = 0; n < window.length; ++n)
            {
                long double model = theta[0];
                for (size_t k = 0; k < frequencies.size(); ++k)
                {
                    const long double angle = 2.0L * std::numbers::pi_v<long double> * frequencies[k] * n / rate;
                    model += theta[1 + 2 * k] * std::cos (angle) + theta[2 + 2 * k] * std::sin (angle);
                }
                explained += window.weights[static_cast<size_t> (n)] * model * model;
            }

            SinusoidFitResult result;
            FitSinusoidsOnRing (result, window, ring.view, frequencies.data(), 3, delay);
            ASSERT_TRUE (result.ok);
            EXPECT_NEAR (result.offset, static_cast<double> (theta[0]), 1e-9);
            EXPECT_NEAR (result.re, static_cast<double> (theta[1]), 1e-9);
            // The reference gives the coefficient of the sine, which is -A sin p, while im is A
            // sin p.
            EXPECT_NEAR (result.im, static_cast<double> (-theta[2]), 1e-9);
            EXPECT_NEAR (result.amplitude, static_cast<double> (std::hypot (theta[1], theta[2])), 1e-9);
            EXPECT_NEAR (result.energy, static_cast<double> (energy), 1e-12);
            // The error of the solved fit is orthogonal to the model under the window's weights,
            // so the cross term vanishes and the difference of the energies is the weighted
            // squared error.
            EXPECT_NEAR (result.residual, static_cast<double> (energy - explained), 1e-9);
            EXPECT_GT (result.residual, 0.0);
        }
    }
}

TEST (SinusoidFitTest, HannPhasorSumMatchesTheWeightedSum)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto window = FitWindow (rate);
        // At 0 the phasors are all 1 and the sum is that of the weights. The negative frequency
        // must give the conjugate of its positive twin, as the weights are real.
        for (const double frequency : { 0.0, 37.0, 1000.0, 0.45 * rate, -2500.0 })
        {
            SCOPED_TRACE (frequency);
            std::complex<long double> direct;
            for (int32_t n = 0; n < window.length; ++n)
                direct += static_cast<long double> (window.weights[static_cast<size_t> (n)])
                          * std::polar (1.0L, 2.0L * std::numbers::pi_v<long double> * frequency * n / rate);
            const auto sum = HannPhasorSum (window, frequency);
            EXPECT_NEAR (sum.real(), static_cast<double> (direct.real()), 1e-12);
            EXPECT_NEAR (sum.imag(), static_cast<double> (direct.imag()), 1e-12);
        }
    }
}

TEST (SinusoidFitTest, GapPairsSortByGapThenFrequency)
{
    std::array<GapPair, 3> pairs { { { 2.0, 5.0 }, { 1.0, 9.0 }, { 2.0, 3.0 } } };
    SortGapPairs (pairs.data(), pairs.data() + pairs.size());
    // Two pairs share the gap 2.0; the one with 3.0 goes before the one with 5.0, although it came
    // later in the input.
    const std::array<std::pair<double, double>, 3> expected { { { 1.0, 9.0 }, { 2.0, 3.0 }, { 2.0, 5.0 } } };
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        EXPECT_EQ (pairs[i].gap, expected[i].first);
        EXPECT_EQ (pairs[i].frequency, expected[i].second);
    }
    // Equal pointers mean an empty range, which must be accepted and leave the array as it was.
    SortGapPairs (pairs.data(), pairs.data());
    EXPECT_EQ (pairs[0].gap, 1.0);
}
