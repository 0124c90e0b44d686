/*
 * These tests feed samples into trial::AuditionAnalysis and check what it derives from them at the
 * end of a 128-sample hop: a power spectrum per window length and the hop's energy. Results live
 * in a ring of hop slots; HopSlot names the newest slot, SlotAgo steps back from it, and Spectrum
 * and HopEnergy are read by slot. Expected values come from a direct double-precision transform,
 * from the known power of sines and constants, or from a second analysis fed equivalent input.
 * Input lengths are whole numbers of hops, so the newest slot describes the samples just pushed.
 */
#include "tracker_engine/stages/trial/AuditionAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
    // Samples go in one at a time and the analysis closes a hop by itself after 128 of them, so a
    // vector whose length is not a multiple of 128 would leave its tail outside the newest slot.
    void Push (trial::AuditionAnalysis& analysis, const std::vector<float>& samples)
    {
        for (const float x : samples)
            analysis.PushSample (x);
    }

    // The fixed seed makes a test see the same samples on every run; the values lie within half of
    // full scale.
    std::vector<float> Noise (size_t length, uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        std::vector<float> samples (length);
        for (auto& x : samples)
            x = uniform (random);
        return samples;
    }

    std::vector<float> Sine (size_t length, double frequency, double amplitude, int32_t rate)
    {
        std::vector<float> samples (length);
        // The phase of 0.3 radians makes the first sample amplitude · sin 0.3, about 0.3 ·
        // amplitude, rather than zero.
        for (size_t i = 0; i < length; ++i)
            samples[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / rate + 0.3));
        return samples;
    }

    // The pointer leads into the analysis itself, so it is read before more samples are pushed.
    const float* NewestPowers (const trial::AuditionAnalysis& analysis, int32_t resolution)
    {
        return analysis.Spectrum (resolution).Powers (analysis.HopSlot());
    }
}

TEST (AuditionAnalysis, RateDecidesHopsPer20msAndOthersAreRefused)
{
    // 20 ms is 882 samples or 6.89 hops at 44.1 kHz, and 960 samples or 7.5 hops at 48 kHz; both
    // go up to the next whole hop.
    EXPECT_EQ (trial::AuditionAnalysis (44100).HopsPer20ms(), 7);
    EXPECT_EQ (trial::AuditionAnalysis (48000).HopsPer20ms(), 8);
    // 44099 shows that the rate must match exactly, not merely lie near a supported one.
    for (const int32_t rate : { 0, 22050, 44099, 96000 })
    {
        try
        {
            trial::AuditionAnalysis analysis (rate);
            ADD_FAILURE() << rate << " accepted";
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_STREQ (error.what(), "Expected 44.1 or 48 kHz");
        }
    }
}

// Powers are 4·|X_k|² of the windowed newest N samples zero-padded to 2N, Nyquist left out of bin 0, at every
// resolution; the windows sum to 1.
TEST (AuditionAnalysis, SpectraMatchADoublePrecisionTransform)
{
    const int32_t rate = 48000;
    trial::AuditionAnalysis analysis (rate);
    // 4736 samples are exactly 37 hops, so the last hop ends on the last sample and the newest
    // windows are the tail of this vector. Hop 37 has also passed the end of a 32-slot ring.
    auto samples = Noise (4096 + 640, 7);
    // A strong Nyquist term shows whether it leaks into bin 0.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] += (i % 2 == 0 ? 0.4f : -0.4f) + 0.05f;
    Push (analysis, samples);

    for (int32_t r = 0; r < trial::AuditionAnalysis::kResolutions; ++r)
    {
        const auto& spectrum = analysis.Spectrum (r);
        const int32_t n = spectrum.Length();
        ASSERT_EQ (n, 512 << r);
        double windowSum = 0.0;
        for (int32_t i = 0; i < n; ++i)
            windowSum += spectrum.Window()[i];
        EXPECT_NEAR (windowSum, 1.0, 1e-5) << n;

        // The frame is taken from the end of the input, because at each resolution the window
        // covers the newest n samples.
        const float* frame = samples.data() + samples.size() - static_cast<size_t> (n);
        const float* powers = NewestPowers (analysis, r);
        double largest = 0.0;
        std::vector<double> expected (static_cast<size_t> (n));
        for (int32_t k = 0; k < n; ++k)
        {
            std::complex<double> x = 0.0;
            for (int32_t i = 0; i < n; ++i)
            {
                // A raised cosine taken at half-sample offsets: the cosine terms cancel over a
                // full turn and dividing by n leaves a sum of 1.
                const double w = (1.0 - std::cos (2.0 * std::numbers::pi * (i + 0.5) / n)) / n;
                // The divisor 2n in the exponent is what zero-padding to twice the length amounts
                // to: bin k lies at k · rate / 2n, half the spacing of an unpadded transform.
                x += frame[i] * w * std::polar (1.0, -2.0 * std::numbers::pi * k * i / (2.0 * n));
            }
            // A sine of amplitude A reaches |X| = A/2 under a window that sums to 1, so the factor
            // 4 turns its peak into A².
            expected[static_cast<size_t> (k)] = 4.0 * std::norm (x);
            largest = std::max (largest, expected[static_cast<size_t> (k)]);
        }
        // The tolerance is relative to the largest bin, since single-precision rounding error
        // scales with the strongest term and would swamp a relative check on the weak bins.
        for (int32_t k = 0; k < n; ++k)
            ASSERT_NEAR (powers[k], expected[static_cast<size_t> (k)], 1e-5 * largest) << "N " << n << " bin " << k;
    }
}

TEST (AuditionAnalysis, ABinCentredSinePeaksAtItsSquaredAmplitudeAtEveryResolution)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        trial::AuditionAnalysis analysis (rate);
        const double amplitude = 0.6;
        // Resolution r has a padded length of 1024 << r, so bin 23 there becomes bin 23 << r. The
        // frequency is 23 · 44100 / 1024 = 990.5 Hz at 44.1 kHz and 1078.1 Hz at 48 kHz.
        const int32_t bin = 23; // of the coarsest resolution; every finer one has a bin there too
        Push (analysis, Sine (8192, bin * rate / 1024.0, amplitude, rate));
        for (int32_t r = 0; r < trial::AuditionAnalysis::kResolutions; ++r)
        {
            const float* powers = NewestPowers (analysis, r);
            EXPECT_NEAR (powers[bin << r], amplitude * amplitude, 0.005 * amplitude * amplitude)
                << rate << " Hz, N " << (512 << r);
            // Zero hops ago is the newest slot, and on a bin's own frequency PowerAt must agree
            // with that bin: within 0.00036 for the expected 0.36.
            EXPECT_NEAR (analysis.PowerAt (r, static_cast<float> (bin * rate / 1024.0), 0), powers[bin << r],
                         1e-3 * amplitude * amplitude);
        }
        // Hop energy is the mean square, A²/2 = 0.18 here. A hop holds 2.875 cycles of the sine,
        // not a whole number, so the mean lands slightly off and needs the wider tolerance.
        EXPECT_NEAR (analysis.HopEnergy (analysis.HopSlot()), amplitude * amplitude / 2, 0.02 * amplitude * amplitude);
    }
}

// The ring keeps each sample twice, so a window over its end reads in time order like one that is not.
TEST (AuditionAnalysis, AWindowAcrossTheRingsEndReadsLikeOneThatIsNot)
{
    // The lead-ins of 640 and 4096 samples end the same noise at different places, after 37 and 64
    // hops. They also differ in sign, so a window that reached back into one would give itself
    // away.
    const auto samples = Noise (4096, 11);
    trial::AuditionAnalysis across (44100);
    Push (across, std::vector<float> (640, 0.25f));
    Push (across, samples);
    trial::AuditionAnalysis straight (44100);
    Push (straight, std::vector<float> (4096, -0.25f));
    Push (straight, samples);

    // Exact equality is fair here: both analyses transform the same floats in the same order, so
    // even the rounding must agree.
    for (int32_t r = 0; r < trial::AuditionAnalysis::kResolutions; ++r)
        for (int32_t k = 0; k < (512 << r); ++k)
            ASSERT_EQ (NewestPowers (across, r)[k], NewestPowers (straight, r)[k]) << "N " << (512 << r) << " bin " << k;
    EXPECT_EQ (across.HopEnergy (across.HopSlot()), straight.HopEnergy (straight.HopSlot()));
}

TEST (AuditionAnalysis, NonFiniteSamplesReadAsZeros)
{
    // 4352 samples are 34 hops, enough to write each of 32 slots at least once, so the comparison
    // below does not rest on slots still at their initial value.
    auto clean = Noise (4096 + 256, 5);
    auto dirty = clean;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (size_t i = 3; i < clean.size(); i += 501)
    {
        dirty[i] = bad[i % 3];
        clean[i] = 0.0f;
    }
    trial::AuditionAnalysis fromClean (48000);
    trial::AuditionAnalysis fromDirty (48000);
    Push (fromClean, clean);
    Push (fromDirty, dirty);
    // A NaN that got into a sum would fail these checks too, because NaN compares unequal even to
    // itself.
    for (int32_t slot = 0; slot < trial::AuditionAnalysis::kHopSlots; ++slot)
    {
        ASSERT_EQ (fromClean.HopEnergy (slot), fromDirty.HopEnergy (slot)) << slot;
        for (int32_t r = 0; r < trial::AuditionAnalysis::kResolutions; ++r)
            for (int32_t k = 0; k < (512 << r); ++k)
                ASSERT_EQ (fromClean.Spectrum (r).Powers (slot)[k], fromDirty.Spectrum (r).Powers (slot)[k]);
    }
}

// Hops of known energy: the three-hop mean and "j hops ago" read across the ring's wrap; Reset forgets it all and
// the next hop lands in slot 1; silence analyses to zeros.
TEST (AuditionAnalysis, HopEnergiesReadBackAcrossTheWrapAndResetClearsThem)
{
    trial::AuditionAnalysis analysis (44100);
    const int32_t hops = 40;
    for (int32_t hop = 1; hop <= hops; ++hop)
        Push (analysis, std::vector<float> (128, 0.01f * static_cast<float> (hop)));
    // Hop 40 lands in slot 40 mod 32 = 8, so reading back more than 8 hops crosses the wrap.
    ASSERT_EQ (analysis.HopSlot(), hops % 32);
    // The ring still holds hops 9 to 40. The three-hop mean reaches two hops further back than j,
    // so j = 29 reads hops 11, 10 and 9, and j = 30 would need one already overwritten.
    for (int32_t j = 0; j < 30; ++j)
    {
        // The hop j ago was a constant 0.01 · (40 - j), whose mean square is its square: 0.16,
        // 0.1521 and 0.1444 for the newest three, with a mean of 0.1522.
        const auto level = [&] (int32_t ago) { return std::pow (0.01 * (hops - ago), 2.0); };
        EXPECT_NEAR (analysis.HopEnergy (analysis.SlotAgo (j)), level (j), 1e-6) << j;
        EXPECT_NEAR (analysis.ThreeHopEnergy (analysis.SlotAgo (j)), (level (j) + level (j + 1) + level (j + 2)) / 3,
                     1e-6)
            << j;
    }

    analysis.Reset();
    Push (analysis, std::vector<float> (128, 0.0f));
    EXPECT_EQ (analysis.HopSlot(), 1);
    analysis.Reset();
    Push (analysis, Sine (128, 1000.0, 0.5, 44100));
    ASSERT_EQ (analysis.HopSlot(), 1);
    // One hop after a Reset, slot 1 alone may hold anything; energy or power in another slot would
    // be left over from the 40 hops before.
    for (int32_t slot = 0; slot < trial::AuditionAnalysis::kHopSlots; ++slot)
    {
        const bool newest = slot == 1;
        EXPECT_EQ (analysis.HopEnergy (slot) > 0.0f, newest) << slot;
        for (int32_t r = 0; r < trial::AuditionAnalysis::kResolutions; ++r)
        {
            float most = 0.0f;
            for (int32_t k = 0; k < (512 << r); ++k)
                most = std::max (most, analysis.Spectrum (r).Powers (slot)[k]);
            EXPECT_EQ (most > 0.0f, newest) << "slot " << slot << " N " << (512 << r);
        }
    }

    // A reading at a frequency that is not finite stays inside the ring.
    for (const float f : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -50.0f })
        EXPECT_TRUE (std::isfinite (analysis.PowerAt (3, f, 0)));
}
