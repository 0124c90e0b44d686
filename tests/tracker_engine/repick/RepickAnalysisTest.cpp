#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/repick/RepickAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using octave_test::Partial;
using octave_test::RenderPartials;
using repick::RepickAnalysis;

namespace
{
    constexpr int64_t kHopSamples = live::kHopLength;

    void FeedHops (RepickAnalysis& analysis, const std::vector<float>& samples, int64_t from, int64_t to,
                   bool withBroadband = false)
    {
        for (int64_t hop = from; hop < to; ++hop)
        {
            for (int64_t i = hop * kHopSamples; i < (hop + 1) * kHopSamples; ++i)
                analysis.PushSample (samples[static_cast<size_t> (i)]);
            analysis.AnalyseHop (withBroadband);
        }
    }

    std::vector<float> Noise (int64_t length, float amplitude, uint32_t seed)
    {
        std::minstd_rand random (seed);
        std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
        std::vector<float> samples (static_cast<size_t> (length));
        for (auto& x : samples)
            x = uniform (random);
        return samples;
    }

    bool SameRecords (const RepickAnalysis& a, const RepickAnalysis& b)
    {
        for (int32_t k = 0; k < RepickAnalysis::kHopSlots; ++k)
            if (std::memcmp (&a.HopBack (k), &b.HopBack (k), sizeof (RepickAnalysis::HopSpectrum)) != 0)
                return false;
        return a.AnalysedHops() == b.AnalysedHops();
    }
}

TEST (RepickAnalysis, SizesItsWindowsAndProbesByRate)
{
    const RepickAnalysis at44 (44100);
    const RepickAnalysis at48 (48000);
    EXPECT_EQ (at44.LengthA(), 88);
    EXPECT_EQ (at44.LengthB(), 198);
    EXPECT_EQ (at48.LengthA(), 96);
    EXPECT_EQ (at48.LengthB(), 216);

    // A4 at 48 kHz: 440 Hz is 18.7733 bins of the decimated 512-point spectrum, and turns by 2π·440·128/48000 a hop.
    const auto& a4 = at48.ProbesOf (69);
    EXPECT_EQ (a4.frameStep, 2);
    EXPECT_EQ (a4.harmonic[0].bin, 18);
    EXPECT_NEAR (a4.harmonic[0].fraction, 0.77333f, 1e-4f);
    EXPECT_NEAR (a4.interharmonic[0].frequency, 220.0f, 1e-3f);
    EXPECT_NEAR (a4.harmonic[2].frequency, 1320.0f, 1e-3f);
    const double turn = 2.0 * std::numbers::pi * 440.0 * 128.0 / 48000.0;
    EXPECT_NEAR (std::arg (a4.harmonic[0].rotation[1]), std::remainder (turn, 2.0 * std::numbers::pi), 1e-5);
    EXPECT_NEAR (std::arg (a4.harmonic[0].rotation[3]), std::remainder (3.0 * turn, 2.0 * std::numbers::pi), 1e-5);
    EXPECT_EQ (a4.harmonic[0].rotation[0], std::complex<float> (1.0f, 0.0f));

    EXPECT_EQ (at44.ProbesOf (51).frameStep, 3);
    EXPECT_EQ (at44.ProbesOf (52).frameStep, 2);

    // E5's harmonics 1..7 lie in the stored spectrum at both rates; from the 8th on they are out of reach.
    for (const auto* analysis : { &at44, &at48 })
    {
        const auto& e5 = analysis->ProbesOf (76);
        EXPECT_LE (e5.harmonic[6].bin, RepickAnalysis::kHighestProbeBin);
        EXPECT_GT (e5.harmonic[7].bin, RepickAnalysis::kHighestProbeBin);
    }
}

// A steady tone at a bin of the decimated spectrum shows in both windows with its amplitude, halved by the two-sided
// spectrum and scaled by the four-sample mean, and with its phase at the middle of the window: also in hops where the
// decimated ring wraps around.
TEST (RepickAnalysis, SpectraHoldAToneWithItsAmplitudeAndItsPhaseAtTheWindowCentre)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        constexpr int32_t bin = 40;
        const double frequency = bin * rate / 2048.0;
        const double amplitude = 0.3;
        const double phase = 0.7;
        Partial tone { frequency, amplitude, 0, phase };
        const auto samples = RenderPartials ({ tone }, 60 * kHopSamples, rate);

        RepickAnalysis analysis (rate);
        const double omega = 2.0 * std::numbers::pi * frequency / rate;
        const double meanGain = std::sin (2.0 * omega) / (4.0 * std::sin (0.5 * omega));
        for (int64_t hop = 0; hop < 60; ++hop)
        {
            FeedHops (analysis, samples, hop, hop + 1);
            if (hop < 20)
                continue;
            const double end = static_cast<double> ((hop + 1) * kHopSamples);
            for (const auto window : { RepickAnalysis::Window::a, RepickAnalysis::Window::b })
            {
                const int32_t length = window == RepickAnalysis::Window::a ? analysis.LengthA() : analysis.LengthB();
                const auto& record = analysis.HopBack (0);
                const auto x = window == RepickAnalysis::Window::a ? record.a[bin] : record.b[bin];
                const std::complex<double> expected
                    = std::polar (0.5 * amplitude * meanGain, omega * (end - 2.0 * length + 1.5) + phase);
                EXPECT_NEAR (std::abs (std::complex<double> (x) - expected), 0.0, 0.01 * std::abs (expected))
                    << rate << " Hz, hop " << hop << ", window length " << length;
            }
        }
    }
}

// The roughness of a hop is the RMS of its second differences; its novelty compares it with the quietest of the
// recent hops, so that a hop after silence stands out by a factor of 1/3e-6.
TEST (RepickAnalysis, RoughnessAndNoveltyFollowTheSecondDifferences)
{
    constexpr int32_t rate = 44100;
    auto samples = Noise (48 * kHopSamples, 0.2f, 5);
    // Silence in hops 0..7, 20..23 and 30..32; a quiet stretch in hops 40..47.
    const auto silence = [&] (int64_t from, int64_t to, float gain) {
        for (int64_t i = from * kHopSamples; i < to * kHopSamples; ++i)
            samples[static_cast<size_t> (i)] *= gain;
    };
    silence (0, 8, 0.0f);
    silence (20, 24, 0.0f);
    silence (30, 33, 0.0f);
    silence (40, 48, 0.1f);

    std::vector<float> roughness;
    double previous = 0.0;
    double previousDifference = 0.0;
    for (int64_t hop = 0; hop < 48; ++hop)
    {
        double energy = 0.0;
        for (int64_t i = hop * kHopSamples; i < (hop + 1) * kHopSamples; ++i)
        {
            const double d = samples[static_cast<size_t> (i)] - previous;
            energy += (d - previousDifference) * (d - previousDifference);
            previous = samples[static_cast<size_t> (i)];
            previousDifference = d;
        }
        roughness.push_back (static_cast<float> (std::sqrt (energy / 128.0)));
    }

    RepickAnalysis analysis (rate);
    for (int64_t hop = 0; hop < 48; ++hop)
    {
        FeedHops (analysis, samples, hop, hop + 1);
        const auto r = [&] (int64_t back) { return hop - back >= 0 ? roughness[static_cast<size_t> (hop - back)] : 0.0f; };
        const float baseline = std::min ({ r (2), (r (2) + r (3)) / 2, (r (3) + r (4)) / 2, (r (4) + r (5)) / 2,
                                           (r (5) + r (6)) / 2 });
        const float novelty = std::max (0.0f, (r (0) - baseline) / (baseline + 3e-6f));
        const auto& record = analysis.HopBack (0);
        EXPECT_NEAR (record.roughness, r (0), 1e-5f * r (0) + 1e-9f) << "hop " << hop;
        EXPECT_NEAR (record.novelty, novelty, 1e-3f * novelty + 1e-6f) << "hop " << hop;
        if (hop < 8)
        {
            EXPECT_EQ (record.roughness, 0.0f);
            EXPECT_EQ (record.novelty, 0.0f);
            EXPECT_EQ (record.a[5], std::complex<float> {});
        }
    }

    // Hop 35: the silent hops 31 and 32 lie 3 and 4 hops back, so the baseline is silence.
    RepickAnalysis replay (rate);
    FeedHops (replay, samples, 0, 36);
    EXPECT_NEAR (replay.HopBack (0).novelty, roughness[35] / 3e-6f, 1e-3f * roughness[35] / 3e-6f);
    EXPECT_GT (replay.HopBack (0).novelty, 1.0e4f);
}

TEST (RepickAnalysis, BroadbandScoreRisesOnANewSoundAcrossTheBands)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        // Noise after silence: every band gains energy that nothing predicted, each to the cap of 8 × 16.
        auto samples = Noise (40 * kHopSamples, 0.1f, 9);
        std::fill (samples.begin(), samples.begin() + 10 * kHopSamples, 0.0f);
        RepickAnalysis analysis (rate);
        FeedHops (analysis, samples, 0, 10, true);
        EXPECT_EQ (analysis.HopBack (0).broadband, 0.0f);
        FeedHops (analysis, samples, 10, 11, true);
        EXPECT_FLOAT_EQ (analysis.HopBack (0).broadband, 128.0f) << rate;

        // A steady tone is predicted bin by bin.
        const auto tone = RenderPartials ({ Partial { 1234.5, 0.3, 0, 0.2 }, Partial { 3456.7, 0.2, 0, 1.0 },
                                            Partial { 6001.0, 0.2, 0, 2.0 }, Partial { 9100.0, 0.1, 0, 0.5 } },
                                          40 * kHopSamples, rate);
        RepickAnalysis steady (rate);
        FeedHops (steady, tone, 0, 20, true);
        for (int64_t hop = 20; hop < 40; ++hop)
        {
            FeedHops (steady, tone, hop, hop + 1, true);
            EXPECT_LT (steady.HopBack (0).broadband, 0.05f) << rate << " Hz, hop " << hop;
        }

        // The score needs four bands; bins from 16100 Hz up belong to none. Three tones rise out of a noise floor in
        // bands 0, 2 and 4 with a fourth either in band 6 or above it.
        const double binWidth = rate / 256.0;
        const auto largestScore = [&] (int32_t highBin) {
            std::vector<Partial> partials;
            for (const int32_t bin : { 6, 16, 36, highBin })
            {
                Partial p { bin * binWidth, 0.1, 20 * kHopSamples, 0.3 * bin };
                p.attackSeconds = 0.02;
                partials.push_back (p);
            }
            auto rising = RenderPartials (partials, 45 * kHopSamples, rate);
            const auto floor = Noise (45 * kHopSamples, 0.01f, 4);
            for (size_t i = 0; i < rising.size(); ++i)
                rising[i] += floor[i];
            RepickAnalysis a (rate);
            FeedHops (a, rising, 0, 20, true);
            float largest = 0.0f;
            for (int64_t hop = 20; hop < 45; ++hop)
            {
                FeedHops (a, rising, hop, hop + 1, true);
                largest = std::max (largest, a.HopBack (0).broadband);
            }
            return largest;
        };
        const int32_t firstIgnoredBin = static_cast<int32_t> (std::ceil (16100.0 / binWidth));
        EXPECT_EQ (firstIgnoredBin, rate == 48000 ? 86 : 94);
        EXPECT_GT (largestScore (firstIgnoredBin - 10), 40.0f) << rate;
        EXPECT_LT (largestScore (firstIgnoredBin + 4), 20.0f) << rate;
    }
}

TEST (RepickAnalysis, NonFiniteSamplesCountAsZeroAndResetForgetsEverything)
{
    constexpr int32_t rate = 48000;
    auto samples = Noise (50 * kHopSamples, 0.2f, 3);
    auto withZeros = samples;
    auto withBadSamples = samples;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (size_t i = 0; i < samples.size(); i += 101)
    {
        withZeros[i] = 0.0f;
        withBadSamples[i] = bad[(i / 101) % 3];
    }
    RepickAnalysis clean (rate, RepickAnalysis::kBroadbandDetector);
    RepickAnalysis dirty (rate, RepickAnalysis::kBroadbandDetector);
    FeedHops (clean, withZeros, 0, 50, true);
    FeedHops (dirty, withBadSamples, 0, 50, true);
    EXPECT_TRUE (SameRecords (clean, dirty));

    // Reset in mid-hop, then a second signal: the same as a fresh analysis of that signal.
    const auto second = RenderPartials ({ Partial { 300.0, 0.4, 0, 0.0 }, Partial { 2000.0, 0.1, 0, 1.0 } }, 40 * kHopSamples, rate);
    for (int i = 0; i < 77; ++i)
        dirty.PushSample (0.5f);
    dirty.Reset();
    RepickAnalysis fresh (rate, RepickAnalysis::kBroadbandDetector);
    FeedHops (dirty, second, 0, 40, true);
    FeedHops (fresh, second, 0, 40, true);
    EXPECT_TRUE (SameRecords (dirty, fresh));
}
