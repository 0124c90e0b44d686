/*
 * Tests the signal analysis behind the chord stage against synthetic sines whose amplitude and
 * pitch are known. HarmonicAnalysis takes samples one by one and is analysed once a hop; its
 * estimates compare two successive hops, so the tests control closely which hops are analysed and
 * with which window. The ResidualComb is judged by its gain at single frequencies. The
 * PitchSyncDemodulator reads its signal from a comb, so samples pass through Step before each
 * Demodulate.
 */
#include "tests/support/AudioThreadAllocations.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/chord/HarmonicAnalysis.h"
#include "tracker_engine/stages/chord/PitchSyncDemodulator.h"
#include "tracker_engine/stages/chord/ResidualComb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

using chord::HarmonicAnalysis;

namespace
{
    std::vector<float> Sine (double frequency, double amplitude, int32_t rate, size_t length)
    {
        std::vector<float> x (length);
        for (size_t n = 0; n < length; ++n)
            x[n] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * n / rate + 0.3));
        return x;
    }

    // Pushes the signal hop by hop and analyses every hop up to (not including) the last, which the caller decides.
    void Feed (HarmonicAnalysis& analysis, const std::vector<float>& x, uint64_t firstTime, bool withLong)
    {
        for (size_t n = 0; n < x.size(); ++n)
        {
            analysis.PushSample (x[n]);
            // Every whole hop is analysed, the last one included. The time passed is the count of
            // samples up to the end of the hop, so a second call on the same analysis must
            // continue firstTime from where the first stopped.
            if ((n + 1) % 128 == 0)
                analysis.AnalyseHop (firstTime + n + 1, withLong);
        }
    }
}

TEST (HarmonicAnalysisTest, WindowsSpanEighteenAndThirtyMilliseconds)
{
    const HarmonicAnalysis at44 (44100);
    const HarmonicAnalysis at48 (48000);
    // The lengths are twice the named spans: 18 ms at 44100 are 793.8 samples, and 1588 is twice
    // 794; 30 ms are 1323, and 2646 is twice that. Window 0 is the short one, 1 the long one.
    EXPECT_EQ (at44.WindowLength (0), 1588);
    EXPECT_EQ (at44.WindowLength (1), 2646);
    EXPECT_EQ (at48.WindowLength (0), 1728);
    EXPECT_EQ (at48.WindowLength (1), 2880);
}

TEST (HarmonicAnalysisTest, SteadySineGivesItsAmplitudeAndPitch)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int32_t window : { 0, 1 })
        {
            // Between bins the interpolation loses a little more in the narrower main lobe of the long window.
            const float tolerance = rate == 44100 && window == 0 ? 0.0005f : 0.01f;
            HarmonicAnalysis analysis (rate);
            // The 5120 samples exceed the longest window, 2880, so it is filled with the tone by
            // the last hop.
            Feed (analysis, Sine (440.0, 0.5, rate, 40 * 128), 0, window == 1);
            const auto direct = analysis.EstimateHarmonic (window, 1, 440.0f);
            EXPECT_NEAR (direct.magnitude, 0.5f, tolerance) << rate << " window " << window;
            EXPECT_NEAR (direct.pitch, 69.0f, 0.001f) << rate << " window " << window;
            // The same partial seen as the second harmonic of 220 Hz implies that fundamental.
            const auto second = analysis.EstimateHarmonic (window, 2, 220.0f);
            // The magnitude is that of the partial, but the pitch is that of the fundamental it
            // implies: 440 Hz as second harmonic gives 220 Hz, which is 57.
            EXPECT_NEAR (second.magnitude, 0.5f, tolerance);
            EXPECT_NEAR (second.pitch, 57.0f, 0.001f);
            // Asked for a fundamental 30 cents off, the phase advance still tells where the partial sounds.
            const auto off = analysis.EstimateHarmonic (window, 1, 440.0f * std::exp2 (0.3f / 12.0f));
            EXPECT_NEAR (off.pitch, 69.0f, 0.002f);
        }
}

TEST (HarmonicAnalysisTest, EstimatesNeedTwoSuccessiveAnalysesOfTheWindow)
{
    const auto tone = Sine (440.0, 0.5, 44100, 40 * 128);
    HarmonicAnalysis analysis (44100);
    for (size_t n = 0; n < 128; ++n)
        analysis.PushSample (tone[n]);
    // Both windows are analysed here, but a single hop has no earlier one to measure a phase
    // advance against, so the estimate stays 0.
    analysis.AnalyseHop (128, true);
    EXPECT_EQ (analysis.EstimateHarmonic (0, 1, 440.0f).magnitude, 0.0f) << "first hop after construction";

    // These 19 hops carry on from sample 128 with the short window only, which leaves the long
    // window's last analysis far behind.
    Feed (analysis, std::vector<float> (tone.begin() + 128, tone.begin() + 20 * 128), 128, false);
    EXPECT_GT (analysis.EstimateHarmonic (0, 1, 440.0f).magnitude, 0.4f);
    EXPECT_EQ (analysis.EstimateHarmonic (1, 1, 440.0f).magnitude, 0.0f) << "long window last analysed at hop 1";

    // Long window on one hop only, then on the next as well.
    for (size_t n = 20 * 128; n < 21 * 128; ++n)
        analysis.PushSample (tone[n]);
    // The long window starts again here, so this hop serves only as the earlier half of a pair,
    // and hop 22 completes it.
    analysis.AnalyseHop (21 * 128, true);
    EXPECT_EQ (analysis.EstimateHarmonic (1, 1, 440.0f).magnitude, 0.0f);
    for (size_t n = 21 * 128; n < 22 * 128; ++n)
        analysis.PushSample (tone[n]);
    analysis.AnalyseHop (22 * 128, true);
    EXPECT_NEAR (analysis.EstimateHarmonic (1, 1, 440.0f).magnitude, 0.5f, 0.01f);

    // A hop left out breaks the chain.
    for (size_t n = 22 * 128; n < 24 * 128; ++n)
        analysis.PushSample (tone[n]);
    // Two hops were pushed since the last analysis, so hop 23 is missing between 22 and 24 and the
    // short window has no direct predecessor.
    analysis.AnalyseHop (24 * 128, false);
    EXPECT_EQ (analysis.EstimateHarmonic (0, 1, 440.0f).magnitude, 0.0f);

    // Reset also lets the time start again from 0.
    analysis.Reset();
    Feed (analysis, std::vector<float> (tone.begin(), tone.begin() + 128), 0, false);
    EXPECT_EQ (analysis.EstimateHarmonic (0, 1, 440.0f).magnitude, 0.0f) << "first hop after Reset";
    EXPECT_EQ (analysis.SpectrumAt (0, 10.0f), std::complex<float>()) << "below bin 2";
    EXPECT_EQ (analysis.SpectrumAt (0, 22050.0f), std::complex<float>()) << "from bin 2046";
}

TEST (HarmonicAnalysisTest, AHarmonicTooWeakInEitherHopGivesNoEstimate)
{
    HarmonicAnalysis analysis (44100);
    // Thirty hops at 1e-5 come first, followed by a single hop at 0.5, so the loud tone is present
    // only in the later of the two hops compared.
    auto signal = Sine (440.0, 1e-5, 44100, 30 * 128);
    const auto loud = Sine (440.0, 0.5, 44100, 31 * 128);
    std::copy (loud.begin() + 30 * 128, loud.end(), std::back_inserter (signal));
    Feed (analysis, signal, 0, false);
    EXPECT_EQ (analysis.EstimateHarmonic (0, 1, 440.0f).magnitude, 0.0f) << "quiet hop before a loud one";
    // This hop repeats an early piece of the tone and doesn't continue its phase, so only the
    // magnitude is checked and not the pitch.
    Feed (analysis, std::vector<float> (loud.begin() + 128, loud.begin() + 256), 31 * 128, false);
    EXPECT_GT (analysis.EstimateHarmonic (0, 1, 440.0f).magnitude, 3e-5f) << "two hops with the tone";
}

TEST (HarmonicAnalysisTest, NonFiniteSamplesCountAsZeroAndLoudOnesAsSixteen)
{
    struct Case
    {
        float in;
        float out;
    };
    const Case cases[] { { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                         { std::numeric_limits<float>::infinity(), 0.0f },
                         { -std::numeric_limits<float>::infinity(), 0.0f },
                         { 100.0f, 16.0f },
                         { -100.0f, -16.0f },
                         { 15.5f, 15.5f } };
    auto raw = Sine (300.0, 0.3, 44100, 20 * 128);
    auto clean = raw;
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // The samples altered are 1000, 1097 and so on to 1485. All of them lie within the last
        // 1588 of the 2560 samples, so they still count in the final short window.
        raw[1000 + 97 * i] = cases[i].in;
        clean[1000 + 97 * i] = cases[i].out;
        EXPECT_EQ (HarmonicAnalysis::CleanSample (cases[i].in), cases[i].out);
    }
    HarmonicAnalysis a (44100);
    HarmonicAnalysis b (44100);
    Feed (a, raw, 0, true);
    Feed (b, clean, 0, true);
    for (const float f : { 300.0f, 777.0f, 5000.0f })
        for (const int32_t w : { 0, 1 })
        {
            // Exact equality shows that cleaning happens before a sample enters the analysis. A
            // NaN that got through would fail here as well, since it equals nothing, not even
            // itself.
            EXPECT_EQ (a.SpectrumAt (w, f), b.SpectrumAt (w, f));
            EXPECT_TRUE (std::isfinite (a.EstimateHarmonic (w, 1, f).pitch));
        }

    chord::ResidualComb comb;
    // No delay has been set on this comb. The step applies the same cleaning as CleanSample, so
    // both must agree on every case.
    for (const auto& c : cases)
        EXPECT_EQ (comb.Step (c.in), c.out) << "a comb of delay 0 passes the clamped input";
}

TEST (HarmonicAnalysisTest, AFailedTransformSetUpIsReported)
{
    AudioThreadAllocations::FailNextAllocationOfSize (sizeof (FFT));
    try
    {
        HarmonicAnalysis analysis (48000);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Could not allocate harmonic analysis.");
    }
    AudioThreadAllocations::FailNextAllocationOfSize (0);
}

namespace
{
    // The gain of the comb at frequency, projected from its steady output; exact when the 4800 samples after the
    // first 2048 hold whole periods.
    double CombGain (float delay, double frequency, int32_t rate)
    {
        chord::ResidualComb comb;
        comb.SetDelay (delay);
        const auto x = Sine (frequency, 0.5, rate, 2048 + 4800);
        double c = 0.0;
        double s = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            const float y = comb.Step (x[n]);
            // The first 2048 samples let the delay line fill. The longest delay used here, for
            // pitch 37 at 48000, is about 693 samples.
            if (n >= 2048)
            {
                const double phase = 2.0 * std::numbers::pi * frequency * n / rate;
                c += y * std::cos (phase);
                s += y * std::sin (phase);
            }
        }
        const double count = static_cast<double> (x.size() - 2048);
        // The projection on cosine and sine gives the output amplitude as 2 / count times their
        // length, whatever the phase. Dividing by the input's 0.5 makes it a gain.
        return 2.0 * std::hypot (c, s) / count / 0.5;
    }
}

TEST (ResidualCombTest, IntegerDelayGainIsTwiceTheSineOfTheFrequencyRatio)
{
    const int32_t rate = 48000;
    const float delay = 400.0f;
    // Subtracting the input of 400 samples ago gives zeros at multiples of 120 Hz. At 80 Hz the
    // delay is two thirds of a period, so the gain is 2 sin(120°), about 1.73. The steps are
    // multiples of 10 Hz, so 4800 samples hold whole periods.
    const double fc = rate / delay;
    for (double f = 50.0; f < 2000.0; f += 30.0)
        EXPECT_NEAR (CombGain (delay, f, rate), 2.0 * std::fabs (std::sin (std::numbers::pi * f / fc)), 0.002) << f;
}

TEST (ResidualCombTest, FractionalDelaysNullTheBassHarmonics)
{
    // Linear interpolation leaves at harmonic h a residual of about r(1 - r)·ω²/2 of the input: below 1 % up to the
    // tenth harmonic of the highest bass.
    for (const int32_t rate : { 44100, 48000 })
    {
        double worst = 0.0;
        for (float bass = 37.0f; bass <= 53.0f; bass += 0.37f)
        {
            const auto fc = live::NoteFrequency (bass);
            // The delay is one period of the bass, rarely a whole number of samples, so the comb
            // has to interpolate. The worst case is r = 0.5: harmonic 10 of pitch 53 is about 1746
            // Hz, ω at 44100 is 0.249, and the residual is 0.25 · 0.062 / 2, about 0.0077.
            const auto delay = static_cast<float> (rate / fc);
            for (int h = 1; h <= 10; ++h)
                worst = std::max (worst, CombGain (delay, h * fc, rate));
        }
        EXPECT_LT (worst, 0.01) << rate;
        RecordProperty ("worst_null_gain_db_" + std::to_string (rate), std::to_string (20.0 * std::log10 (worst)));
        std::printf ("deepest-harmonic null at %d Hz: worst gain %.1f dB over bass 37-53, harmonics 1-10\n", rate,
                     20.0 * std::log10 (worst));
    }
}

TEST (PitchSyncDemodulatorTest, ASteadyNoteKeepsItsMagnitudeHopAfterHop)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const float pitch : { 40.0f, 47.5f, 55.0f })
            for (const int32_t harmonic : { 1, 2 })
        {
            chord::ResidualComb comb;
            chord::PitchSyncDemodulator demodulator (64, 2);
            demodulator.SetPitch (pitch, rate);
            const double f = live::NoteFrequency (pitch);
            std::vector<float> x (30 * 128);
            for (size_t n = 0; n < x.size(); ++n)
                x[n] = static_cast<float> (0.4 * std::cos (2.0 * std::numbers::pi * harmonic * f * n / rate + 1.0));
            float lowest = 1e9f;
            float highest = 0.0f;
            for (size_t n = 0; n < x.size(); ++n)
            {
                // The output is ignored; the call only puts the sample into the history that
                // Demodulate reads.
                comb.Step (x[n]);
                // The first hop end used is sample 2176, by which time the history holds well over
                // 2048 samples of the tone.
                if ((n + 1) % 128 == 0 && n > 2048)
                {
                    // A real cosine consists of two halves at plus and minus its frequency, and
                    // demodulation keeps one, so 0.4 becomes 0.2. The tone's phase differs at each
                    // hop end, so whatever remains of the other half would show as ripple between
                    // the lowest and highest magnitude.
                    const float magnitude = std::abs (demodulator.Demodulate (comb, harmonic));
                    lowest = std::min (lowest, magnitude);
                    highest = std::max (highest, magnitude);
                }
            }
            EXPECT_NEAR (highest, 0.2f, 0.01f) << "half the partial's amplitude, harmonic " << harmonic << " at " << pitch;
            EXPECT_LT (highest / lowest, 1.03f) << "harmonic " << harmonic << " at " << pitch << ", " << rate;
        }
}
