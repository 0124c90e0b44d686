#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/sustain/SustainAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using octave_test::Frame;
using octave_test::Partial;
using octave_test::RenderPartials;
using sustain::SustainAnalysis;

namespace
{
    constexpr int64_t kHopSamples = live::kHopLength;

    // Pushes hops from..to-1 of samples, analysing each with a frame holding notes (key = note number).
    void FeedHops (SustainAnalysis& analysis, const std::vector<float>& samples, int64_t from, int64_t to,
                   const std::vector<int32_t>& notes)
    {
        for (int64_t hop = from; hop < to; ++hop)
        {
            for (int64_t i = hop * kHopSamples; i < (hop + 1) * kHopSamples; ++i)
                analysis.PushSample (samples[static_cast<size_t> (i)]);
            std::vector<std::pair<uint64_t, float>> entries;
            for (const int32_t n : notes)
                entries.emplace_back (static_cast<uint64_t> (n), static_cast<float> (n));
            analysis.AnalyseHop (Frame (static_cast<uint64_t> ((hop + 1) * kHopSamples), entries));
        }
    }

    // The Hann-windowed, zero-phase 512-point spectrum of the latest 16 ms of the four-sample means of samples[0, end),
    // at a fractional bin, interpolated linearly between the two bins around it: worked out directly.
    std::complex<double> DirectSpectrum (const std::vector<float>& samples, int64_t end, int32_t rate, float bin)
    {
        const int32_t n = 2 * static_cast<int32_t> (std::lround (rate * 0.016 * 0.125));
        const auto at = [&] (int32_t k) {
            std::complex<double> sum;
            for (int32_t j = 0; j < n; ++j)
            {
                const int64_t group = end / 4 - n + j;
                double mean = 0.0;
                for (int64_t i = 4 * group; i < 4 * group + 4; ++i)
                    mean += samples[static_cast<size_t> (i)] * 0.25;
                const double w = (1.0 - std::cos ((j + 0.5) * 2.0 * std::numbers::pi / n)) / n;
                sum += w * mean * std::polar (1.0, -2.0 * std::numbers::pi * k * (j - n / 2) / 512.0);
            }
            return sum;
        };
        const auto whole = static_cast<int32_t> (bin);
        const double t = bin - whole;
        return at (whole) * (1.0 - t) + at (whole + 1) * t;
    }
}

TEST (SustainAnalysis, SizesItsWindowAndInterfererLimitByRate)
{
    EXPECT_EQ (SustainAnalysis (44100).WindowLength(), 176);
    EXPECT_NEAR (SustainAnalysis (44100).InterfererLimit(), 109.62f, 0.005f);
    EXPECT_EQ (SustainAnalysis (48000).WindowLength(), 192);
    EXPECT_NEAR (SustainAnalysis (48000).InterfererLimit(), 109.375f, 0.005f);
}

TEST (SustainAnalysis, MeasuresNoFreshEnergyInASteadyPartialAndAllOfAPartialStartedAtTheOnset)
{
    // Harmonic 1 of A3 at its template frequency. Lag 12 reads the 8 hops before a point 1536 samples back; two post
    // hops read windows that lie wholly after an onset 1000 samples back.
    constexpr int64_t hops = 40;
    constexpr int64_t end = hops * kHopSamples;
    for (const int32_t rate : { 44100, 48000 })
        for (const bool fromOnset : { false, true })
        {
            SustainAnalysis analysis (rate);
            const auto& h = analysis.Template (57).harmonics[0];
            const auto samples
                = RenderPartials ({ Partial { h.frequency, 0.5, fromOnset ? end - 1000 : 0, 0.3 } }, end, rate);
            FeedHops (analysis, samples, 0, hops, { 57 });
            const auto m = analysis.MeasureHarmonic (h, nullptr, 12, 2);

            const double expected = std::norm (DirectSpectrum (samples, end, rate, h.bin + h.binFraction));
            EXPECT_EQ (m.separability, 1.0f);
            if (fromOnset)
            {
                EXPECT_LT (m.priorPower, 1e-6 * expected) << rate;
                EXPECT_NEAR (m.newEnergy, expected / 1.035, 0.02 * expected) << rate;
            }
            else
            {
                EXPECT_NEAR (m.priorPower, expected, 0.02 * expected) << rate;
                EXPECT_LT (m.newEnergy, 1e-3 * expected) << rate;
                EXPECT_LT (m.priorResidual, 1e-3 * expected) << rate;
            }
        }
}

TEST (SustainAnalysis, ChoosesLagAndPostHopsFromTheTimeSinceTheOnset)
{
    struct Case
    {
        uint32_t elapsed;
        int32_t lag;
        int32_t postHops;
    };
    for (const auto c : { Case { 0, 2, 2 }, Case { 128, 2, 2 }, Case { 129, 2, 2 }, Case { 257, 3, 2 },
                          Case { 352 + 255, 5, 2 }, Case { 352 + 256, 5, 2 }, Case { 352 + 640, 8, 5 },
                          Case { 352 + 768, 9, 6 }, Case { 2944, 23, 6 }, Case { 2945, 24, 6 },
                          Case { 4000000000u, 24, 6 } })
    {
        const auto spans = SustainAnalysis::SpansFor (c.elapsed, 176);
        EXPECT_EQ (spans.lag, c.lag) << c.elapsed;
        EXPECT_EQ (spans.postHops, c.postHops) << c.elapsed;
    }
}

TEST (SustainAnalysis, MeasuresNotes32To90AfterTwentyFourHopsAndOnlyPastOnsets)
{
    constexpr int32_t rate = 44100;
    constexpr int64_t hops = 30;
    constexpr uint64_t onset = 26 * kHopSamples;
    for (const int32_t note : { 31, 32, 90, 91 })
    {
        std::vector<Partial> partials;
        octave_test::AddHarmonics (partials, note, 1, 3, 0.3, static_cast<int64_t> (onset));
        const auto samples = RenderPartials (partials, hops * kHopSamples, rate);
        SustainAnalysis analysis (rate);
        FeedHops (analysis, samples, 0, 23, { note });
        EXPECT_EQ (analysis.MeasureCandidate (note, 0, false).onsetScore, 0.0f);
        FeedHops (analysis, samples, 23, hops, { note });
        const bool inRange = note >= 32 && note <= 90;
        const auto measured = analysis.MeasureCandidate (note, onset, false);
        EXPECT_EQ (measured.onsetScore > 1.0f, inRange) << note;
        EXPECT_EQ (measured.rivalNote, -1);
        const auto future = analysis.MeasureCandidate (note, hops * kHopSamples + 1, false);
        EXPECT_EQ (future.onsetScore, 0.0f);
        EXPECT_EQ (future.priorClarity, 0.0f);
    }
}

TEST (SustainAnalysis, IgnoresHarmonicsAboveItsStoredBins)
{
    // At 44.1 kHz harmonic 6 of note 78 (4440 Hz) lies at bin 206 and harmonic 7 (5180 Hz) at bin 240.
    constexpr int32_t rate = 44100;
    SustainAnalysis analysis (rate);
    const auto& harmonics = analysis.Template (78).harmonics;
    ASSERT_LE (harmonics[5].bin, SustainAnalysis::kHighestMeasuredBin);
    ASSERT_GT (harmonics[6].bin, SustainAnalysis::kHighestMeasuredBin);

    // Over the note's own steady harmonics 1..6, a partial rising softly at the onset, at harmonic 6 or 7.
    float scores[2] {};
    for (const int32_t h : { 6, 7 })
    {
        std::vector<Partial> partials;
        octave_test::AddHarmonics (partials, 78, 1, 6, 0.1, 0);
        Partial fresh { harmonics[static_cast<size_t> (h - 1)].frequency, 0.3, 26 * kHopSamples, 0.2 };
        fresh.attackSeconds = 0.004;
        partials.push_back (fresh);
        SustainAnalysis measured (rate);
        FeedHops (measured, RenderPartials (partials, 30 * kHopSamples, rate), 0, 30, { 78 });
        scores[h - 6] = measured.MeasureCandidate (78, 26 * kHopSamples, false).onsetScore;
        const auto direct = measured.MeasureHarmonic (harmonics[static_cast<size_t> (h - 1)], nullptr, 4, 2);
        EXPECT_EQ (direct.priorPower == 0.0f && direct.newEnergy == 0.0f, h == 7);
    }
    EXPECT_GT (scores[0], 1.0f);
    EXPECT_LT (scores[1], 0.05f * scores[0]);
}

TEST (SustainAnalysis, KeepsThisHopsNotesThenTheMostRecentInTheRecentList)
{
    SustainAnalysis analysis (44100);
    const auto hop = [&] (uint64_t time, const std::vector<std::pair<uint64_t, float>>& notes) {
        analysis.AnalyseHop (Frame (time, notes));
        const auto& r = analysis.Recent();
        return std::vector<int32_t> (r.notes.begin(), r.notes.begin() + r.count);
    };
    EXPECT_EQ (analysis.HopsSinceSeen (50), 1000);
    EXPECT_EQ (hop (128, { { 1, 50.2f }, { 2, 49.8f }, { 3, 31.0f }, { 4, 91.0f } }), std::vector<int32_t> { 50 });
    EXPECT_EQ (hop (256, { { 5, 60.0f } }), (std::vector<int32_t> { 60, 50 }));
    EXPECT_EQ (hop (384, { { 6, 45.0f }, { 7, 40.0f } }), (std::vector<int32_t> { 45, 40, 60, 50 }));
    for (uint64_t t = 512; t < 512 + 6 * 128; t += 128)
        hop (t, {});
    // 50 was last seen 9 hops ago, 60 eight, 45 and 40 seven.
    EXPECT_EQ (hop (512 + 6 * 128, {}), (std::vector<int32_t> { 40, 45, 60 }));
    EXPECT_EQ (analysis.HopsSinceSeen (50), 9);

    for (int32_t i = 0; i < 1100; ++i)
        hop (2048 + 128 * static_cast<uint64_t> (i), {});
    EXPECT_EQ (analysis.HopsSinceSeen (50), 1000);
    EXPECT_EQ (hop (500000, { { 8, 50.0f } }), std::vector<int32_t> { 50 });
    EXPECT_EQ (analysis.HopsSinceSeen (50), 0);

    // Nine entries at most, this hop's first.
    hop (500128, { { 1, 32 }, { 2, 33 }, { 3, 34 }, { 4, 35 }, { 5, 36 }, { 6, 37 } });
    EXPECT_EQ (hop (500256, { { 1, 80 }, { 2, 81 } }), (std::vector<int32_t> { 80, 81, 32, 33, 34, 35, 36, 37, 50 }));
}

TEST (SustainAnalysis, TellsANeighboursAttackOnSharedHarmonicsFromAFreshPluck)
{
    // A2 rings on; A4, whose first two harmonics are harmonics 4 and 8 of A2, is struck at the onset. Without context
    // A2 seems plucked again; with A4 in the recent list the shared harmonics are set aside, A2 keeps little fresh
    // energy, and A4, fresh on harmonics of its own, is named as the rival.
    constexpr int32_t rate = 44100;
    constexpr int64_t hops = 36;
    constexpr int64_t onset = 32 * kHopSamples;
    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 45, 1, 8, 0.3, 0, 2.0);
    octave_test::AddHarmonics (partials, 69, 1, 6, 0.3, onset);
    const auto samples = RenderPartials (partials, hops * kHopSamples, rate);
    SustainAnalysis analysis (rate);
    FeedHops (analysis, samples, 0, 32, { 45 });
    FeedHops (analysis, samples, 32, hops, { 45, 69 });

    const auto alone = analysis.MeasureCandidate (45, onset, false);
    const auto withContext = analysis.MeasureCandidate (45, onset, true);
    EXPECT_GT (alone.onsetScore, 2.0f);
    EXPECT_EQ (alone.rivalNote, -1);
    EXPECT_LT (withContext.onsetScore, 0.3f * alone.onsetScore);
    EXPECT_EQ (withContext.rivalNote, 69);
    EXPECT_GT (withContext.rivalOnsetScore, 2.0f * withContext.onsetScore);

    // A real re-pluck of A2 under a ringing A4: its own harmonics carry the fresh energy, and it outscores A4.
    std::vector<Partial> repluck;
    octave_test::AddHarmonics (repluck, 45, 1, 8, 0.3, 0, 2.0);
    octave_test::AddHarmonics (repluck, 69, 1, 6, 0.3, 0, 2.0);
    for (size_t h = 0; h < 8; h += 2)
    {
        repluck[h].stepAt = onset;
        repluck[h].stepAmplitude = 3 * repluck[h].amplitude;
    }
    const auto replucked = RenderPartials (repluck, hops * kHopSamples, rate);
    SustainAnalysis second (rate);
    FeedHops (second, replucked, 0, hops, { 45, 69 });
    const auto real = second.MeasureCandidate (45, onset, true);
    EXPECT_GT (real.onsetScore, 2.0f);
    EXPECT_GT (real.onsetScore, 2.0f * real.rivalOnsetScore);
}

TEST (SustainAnalysis, TakesNonFiniteSamplesAsZero)
{
    constexpr int32_t rate = 48000;
    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 52, 1, 6, 0.3, 20 * kHopSamples);
    auto clean = RenderPartials (partials, 32 * kHopSamples, rate);
    auto dirty = clean;
    for (const size_t i : { 2000, 3001, 3500 })
        clean[i] = 0.0f;
    dirty[2000] = std::numeric_limits<float>::quiet_NaN();
    dirty[3001] = std::numeric_limits<float>::infinity();
    dirty[3500] = -std::numeric_limits<float>::infinity();

    SustainAnalysis a (rate);
    SustainAnalysis b (rate);
    FeedHops (a, clean, 0, 32, { 52 });
    FeedHops (b, dirty, 0, 32, { 52 });
    const auto x = a.MeasureCandidate (52, 20 * kHopSamples, true);
    const auto y = b.MeasureCandidate (52, 20 * kHopSamples, true);
    EXPECT_GT (x.onsetScore, 0.0f);
    EXPECT_EQ (x.onsetScore, y.onsetScore);
    EXPECT_EQ (x.freshShare, y.freshShare);
    EXPECT_EQ (x.orthogonalScore, y.orthogonalScore);

    // A reset forgets the signal: the next 23 hops measure nothing.
    b.Reset();
    EXPECT_EQ (b.HopsAnalysed(), 0);
    EXPECT_EQ (b.Recent().count, 0);
    FeedHops (b, clean, 0, 23, { 52 });
    EXPECT_EQ (b.MeasureCandidate (52, 0, true).onsetScore, 0.0f);
}

TEST (SustainAnalysis, MeasuresSeveralCandidatesAsEachAlone)
{
    // Four notes, two of them struck again at the onset; measured together and one by one, with and without context,
    // with a note outside the recent list and one outside 32..90 among them.
    constexpr int32_t rate = 44100;
    constexpr int64_t onset = 30 * kHopSamples;
    std::vector<Partial> partials;
    for (const int32_t note : { 40, 47, 52, 59 })
        octave_test::AddHarmonics (partials, note, 1, 8, 0.2, 0, 1.5);
    octave_test::AddHarmonics (partials, 47, 1, 8, 0.3, onset);
    octave_test::AddHarmonics (partials, 59, 1, 8, 0.3, onset);
    SustainAnalysis analysis (rate);
    FeedHops (analysis, RenderPartials (partials, 34 * kHopSamples, rate), 0, 34, { 40, 47, 52, 59 });

    const int32_t notes[] = { 47, 40, 64, 59, 95 };
    for (const bool useContext : { true, false })
    {
        sustain::SustainCandidateMeasure together[5];
        analysis.MeasureCandidates (notes, 5, onset, useContext, together);
        for (size_t i = 0; i < 5; ++i)
        {
            const auto alone = analysis.MeasureCandidate (notes[i], onset, useContext);
            EXPECT_EQ (together[i].onsetScore, alone.onsetScore) << notes[i];
            EXPECT_EQ (together[i].freshShare, alone.freshShare) << notes[i];
            EXPECT_EQ (together[i].spread, alone.spread) << notes[i];
            EXPECT_EQ (together[i].freshFraction, alone.freshFraction) << notes[i];
            EXPECT_EQ (together[i].rivalOnsetScore, alone.rivalOnsetScore) << notes[i];
            EXPECT_EQ (together[i].orthogonalScore, alone.orthogonalScore) << notes[i];
            EXPECT_EQ (together[i].priorClarity, alone.priorClarity) << notes[i];
            EXPECT_EQ (together[i].rivalNote, alone.rivalNote) << notes[i];
        }
        EXPECT_GT (together[0].onsetScore, 0.0f);
        EXPECT_EQ (together[0].rivalNote >= 0, useContext);
        EXPECT_EQ (together[4].rivalNote, -1);
    }
}

TEST (SustainAnalysis, SeesAPluckedStringPluckedAgainButNotAnOctaveStruckBesideIt)
{
    // The low E string rings; 0.4 s later either it is plucked again or E3 is plucked on the A string. Measured with
    // context three hops after the onset, the re-pluck gives E2 fresh energy with no rival; the octave's pluck lends E2
    // some (its pick noise and its fundamental, within a window's resolution of E2's), but E3 outscores it.
    constexpr int32_t rate = 48000;
    const auto onset = static_cast<int64_t> (0.4 * rate);
    const int64_t hops = onset / kHopSamples + 4;
    float scores[2] {};
    float rivalScores[2] {};
    int32_t rivals[2] {};
    for (const bool again : { true, false })
    {
        PluckedGuitar guitar (rate, 11);
        guitar.Add ({ .onset = 0.0, .duration = 2.0, .string = 0, .pitch = 40.0, .sound = {} });
        guitar.Add (
            { .onset = 0.4, .duration = 2.0, .string = again ? 0 : 1, .pitch = again ? 40.0 : 52.0, .sound = {} });
        const auto recording = guitar.Play (static_cast<double> (hops * kHopSamples) / rate + 0.01);
        SustainAnalysis analysis (rate);
        const int64_t onsetHop = onset / kHopSamples;
        FeedHops (analysis, recording.mono, 0, onsetHop, { 40 });
        FeedHops (analysis, recording.mono, onsetHop, hops, again ? std::vector<int32_t> { 40 }
                                                                   : std::vector<int32_t> { 40, 52 });
        const auto measure = analysis.MeasureCandidate (40, static_cast<uint64_t> (onset), true);
        scores[again ? 0 : 1] = measure.onsetScore;
        rivals[again ? 0 : 1] = measure.rivalNote;
        rivalScores[again ? 0 : 1] = measure.rivalOnsetScore;
    }
    EXPECT_GT (scores[0], 2.0f);
    EXPECT_EQ (rivals[0], -1);
    EXPECT_LT (scores[1], scores[0]);
    EXPECT_EQ (rivals[1], 52);
    EXPECT_GT (rivalScores[1], 1.5f * scores[1]);
}

TEST (SustainAnalysis, SeparatesAHarmonicFromAnInterfererByTheirBeatAcrossThePostHops)
{
    // Separability is what the interferer's beat cannot mimic over the post hops: 1 - |mean beat phasor|², which for
    // two hops a beat phase of phi apart is sin²(phi / 2); an interferer at the same frequency leaves nothing.
    constexpr int32_t rate = 44100;
    SustainAnalysis analysis (rate);
    const auto& a3 = analysis.Template (57).harmonics[0];
    for (const sustain::HarmonicTemplate* interferer :
         { &analysis.Template (45).harmonics[1], &analysis.Template (52).harmonics[0],
           &analysis.Template (62).harmonics[0], static_cast<const sustain::HarmonicTemplate*> (nullptr) })
    {
        const auto m = analysis.MeasureHarmonic (a3, interferer, 4, 2);
        double expected = 1.0;
        if (interferer != nullptr)
        {
            const double phi = 2.0 * std::numbers::pi * (a3.frequency - interferer->frequency) * 128.0 / rate;
            expected = std::pow (std::sin (phi / 2.0), 2.0);
        }
        EXPECT_NEAR (m.separability, expected, 1e-4);
    }
}
