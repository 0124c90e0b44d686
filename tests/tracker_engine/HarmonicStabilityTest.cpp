/*
 * Feeds synthetic harmonic tones with known pitch, level and growth to the harmonic stability
 * analysis, and checks the list of interfering partials that it works with. A tone is rendered
 * into a ring buffer, a view of that ring goes to the analysis with a window, and the resulting
 * record is compared with values worked out from the tone's formula. Other tests use the windows,
 * rings and slots of a real LearnedAdmissionScorer, so that its read order and its choice of
 * interferers are covered too.
 */
#include "tests/support/tracker_engine/StockTrackerConfig.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/HarmonicStability.h"
#include "tracker_engine/scorer/InterferenceList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
    double Frequency (double pitch) { return 440.0 * std::exp2 ((pitch - 69.0) / 12.0); }
    float Pitch (double frequency) { return static_cast<float> (69.0 + 12.0 * std::log2 (frequency / 440.0)); }

    ProjectionWindow Window (double rate)
    {
        ProjectionWindow window;
        window.Configure (rate, 12.0);
        return window;
    }

    // The analysis ring of the stock configuration filled with harmonic tones: each tone's partials 1..8 (those
    // below 0.45 of the rate) at amplitude level/h and a fixed phase, the whole scaled by 2^(t / doublingSamples).
    struct ToneRing
    {
        struct Tone
        {
            double frequency;
            double level;
        };

        // The length is 64 ms rounded to whole blocks of 128 samples: 2816 at 44.1 kHz, where
        // 22.05 blocks round to 22, and 3072 at 48 kHz.
        ToneRing (double rate, const std::vector<Tone>& tones, double doublingSeconds = 0.0)
            : samples (static_cast<size_t> (std::lround (rate * 0.064 / 128.0) * 128))
        {
            const auto length = static_cast<int64_t> (samples.size());
            // This is not a multiple of either ring length, so the newest sample lies in the
            // middle of the buffer and a reader has to wrap: the write position is 299 in a ring
            // of 2816 and 1579 in one of 3072.
            const int64_t written = 20011;
            for (int64_t t = written - length; t < written; ++t)
            {
                // The age is negative for each sample in the ring, so the envelope rises towards 1
                // at the newest end. With a doubling time of 0.024 s, a sample 24 ms before the
                // end is scaled by 0.5.
                const double age = static_cast<double> (t - written) / rate;
                const double envelope = doublingSeconds > 0.0 ? std::exp2 (age / doublingSeconds) : 1.0;
                double x = 0.0;
                for (const auto& tone : tones)
                    for (int h = 1; h <= 8 && h * tone.frequency < 0.45 * rate; ++h)
                        x += tone.level / h * std::cos (2.0 * std::numbers::pi * h * tone.frequency * t / rate + 0.7 * h);
                samples[static_cast<size_t> (t % length)] = static_cast<float> (envelope * x);
            }
            // The third value is the next slot to write, which in a full ring is also the oldest
            // sample. The view points into samples, so the ring has to outlive every use of it.
            view = { samples.data(), static_cast<int32_t> (length), static_cast<int32_t> (written % length) };
        }

        std::vector<float> samples;
        SampleRingView view;
    };

    HarmonicStabilityRecord Analyse (double rate, const ToneRing& ring, float pitch, std::vector<float> others = {},
                                     double referenceLevel = 0.0)
    {
        HarmonicStabilityRecord record;
        AnalyseHarmonicStability (record, Window (rate), ring.view, others.data(), static_cast<int32_t> (others.size()),
                                  pitch, referenceLevel);
        return record;
    }
}

TEST (InterferenceListTest, CollectsThePartialsInTheLobeOrAbandons)
{
    struct Case
    {
        const char* name;
        double fundamental;
        int32_t harmonic;
        std::vector<float> others;
        bool kept;
        std::vector<double> list;
    };
    const double e2 = Frequency (40.0);
    // The expected lists start with the analysed harmonic, followed by neighbours from the nearest
    // outwards, the lower one first on equal gaps. Partials 165 Hz away are still listed, those
    // 200 Hz away are not. A partial 34 Hz away or a third distinct neighbour makes the build give
    // up, while 1050 and 1051.5 Hz count as one.
    const Case cases[] {
        { "high note alone", 1000.0, 1, {}, true, { 1000.0 } },
        { "low note alone: own partials 2 and 3", e2, 1, {}, true, { e2, 2 * e2, 3 * e2 } },
        { "own neighbours of harmonic 2, equal gaps by frequency", 128.0, 2, {}, true, { 256.0, 128.0, 384.0 } },
        { "octave above a held note", Frequency (57.0), 1, { 45.0f }, false, {} },
        { "third partial 60 Hz away", 1000.0, 1, { Pitch (1060.0 / 3.0) }, true, { 1000.0, 1060.0 } },
        { "partial 34 Hz away", 1000.0, 1, { Pitch (966.0) }, false, {} },
        { "three distinct partials", 1000.0, 1, { Pitch (1050.0), Pitch (1100.0), Pitch (950.0) }, false, {} },
        { "two within 2 Hz count once", 1000.0, 1, { Pitch (1050.0), Pitch (1051.5), Pitch (950.0) }, true,
          { 1000.0, 950.0, 1050.0 } },
        { "partials outside the lobe", 1000.0, 1, { Pitch (1200.0), Pitch (800.0) }, true, { 1000.0 } },
    };
    const auto window = Window (48000.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ReferenceFrequencyList list;
        const bool kept = BuildReferenceFrequencyList (list, window, c.fundamental, c.harmonic, c.others.data(),
                                                       static_cast<int32_t> (c.others.size()));
        ASSERT_EQ (kept, c.kept);
        if (! kept)
            continue;
        ASSERT_EQ (list.count, static_cast<int32_t> (c.list.size()));
        for (size_t i = 0; i < c.list.size(); ++i)
            EXPECT_NEAR (list.frequencies[i], c.list[i], 0.01) << i;
    }
}

TEST (InterferenceListTest, NewPitchTakesHeldAndAdmittedNotesAsInterferers)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (StockConfig (48000.0), true);
    const int32_t p = 83;
    scorer->measuredPitch[p] = 83.0f;
    ReferenceFrequencyList list;
    ASSERT_TRUE (scorer->BuildNewPitchInterferenceList (p, list));
    EXPECT_EQ (list.count, 1);
    EXPECT_NEAR (list.frequencies[0], Frequency (83.0), 1e-9);

    // A pitch neither held nor admitted is ignored; a held note counts while not admitted.
    scorer->measuredPitch[71] = 71.0f;
    ASSERT_TRUE (scorer->BuildNewPitchInterferenceList (p, list));
    EXPECT_EQ (list.count, 1);
    // The slot now counts as held. Pitch 71 is an octave below 83, so its second partial falls on
    // the analysed fundamental and no list can be built.
    scorer->slots[71].noteKey = 3;
    scorer->slots[71].pitch = 71.0f;
    EXPECT_FALSE (scorer->BuildNewPitchInterferenceList (p, list)) << "an octave above a held note";

    // An admitted pitch contributes its measured pitch: a third partial 60 Hz above the new fundamental.
    scorer->slots[71] = {};
    // The interferer is 349.26 Hz, which rounds to pitch 65. Using the integer pitch instead of
    // the measured one would put its third partial about 0.08 Hz lower, outside the 0.01 tolerance
    // below.
    const float interferer = Pitch ((Frequency (83.0) + 60.0) / 3.0);
    const auto q = static_cast<size_t> (std::lround (interferer));
    scorer->pitchScores.admitted[q] = true;
    scorer->measuredPitch[q] = interferer;
    ASSERT_TRUE (scorer->BuildNewPitchInterferenceList (p, list));
    ASSERT_EQ (list.count, 2);
    EXPECT_NEAR (list.frequencies[1], Frequency (83.0) + 60.0, 0.01);
}

TEST (HarmonicStabilityTest, SteadyToneAtThePitchIsSteadyThroughTheScorersWindowsAtBothRates)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StockConfig (rate), true);
        for (const auto* window : { &scorer->fitWindow, &scorer->secondFitWindow })
            for (const float pitch : { 52.0f, 100.0f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, pitch " << pitch);
                const double f0 = Frequency (pitch);
                HarmonicStabilityRecord record;
                // The temporary ring lives until the end of this statement, which covers the whole
                // call that reads its view.
                AnalyseHarmonicStability (record, *window, ToneRing (rate, { { f0, 0.4 } }).view, nullptr, 0, pitch, 0.0);
                int32_t expected = 0;
                // At most six harmonics count, and only below 0.35 of the sample rate. Pitch 100
                // is 2637 Hz, so it gets five at 44.1 kHz, where the limit is 15435 Hz, and six at
                // 48 kHz, where it is 16800 Hz.
                while (expected < 6 && (expected + 1) * f0 < 0.35 * rate)
                    ++expected;
                EXPECT_EQ (record.analysedCount, expected);
                EXPECT_EQ (record.growingCount, 0);
                EXPECT_EQ (record.unsteadyCount, 0);
                EXPECT_EQ (record.fadingCount, 0);
                EXPECT_NEAR (record.meanGrowthRatio, 1.0, 0.01);
                EXPECT_LT (record.meanUnsteadiness, 0.01);
                for (int32_t h = 1; h <= 6; ++h)
                {
                    const auto i = static_cast<size_t> (h - 1);
                    if (h > expected)
                    {
                        EXPECT_EQ (record.newestPower[i], 0.0);
                        continue;
                    }
                    EXPECT_NEAR (record.growthRatio[i], 1.0, 0.01) << h;
                    EXPECT_LT (record.unsteadiness[i], 0.02) << h;
                    // The record stores squared amplitudes, so the root returns the rendered level
                    // 0.4 / h.
                    EXPECT_NEAR (std::sqrt (record.newestPower[i]), 0.4 / h, 0.01 * 0.4 / h) << h;
                }
                EXPECT_NEAR (record.newestPowerSum, record.oldestPowerSum, 0.01 * record.newestPowerSum);
                EXPECT_GT (record.blockEnergy, 0.0);
            }
    }
}

TEST (HarmonicStabilityTest, FitsReadTheScorersRingsOldestFirst)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (StockConfig (rate), true);
        const double frequency = 1000.0;
        std::vector<float> tone (6000);
        for (size_t t = 0; t < tone.size(); ++t)
            tone[t] = static_cast<float> (0.5 * std::cos (2.0 * std::numbers::pi * frequency * static_cast<double> (t) / rate));
        scorer->Process (tone.data(), tone.size(), nullptr, nullptr);

        // The window ending delay samples before the newest starts at sample 6000 - delay - N.
        const auto expectedPhase = [&] (int32_t delay, int32_t length)
        { return 2.0 * std::numbers::pi * frequency * static_cast<double> (6000 - delay - length) / rate; };
        const auto delay = static_cast<int32_t> (std::lround (0.024 * rate));
        for (const int32_t d : { 0, delay })
        {
            SinusoidFitResult analysis;
            SinusoidFitResult capture;
            FitSinusoidsOnRing (analysis, scorer->secondFitWindow, scorer->AnalysisRing(), &frequency, 1, d);
            FitSinusoidsLeastSquares (capture, scorer->fitWindow, scorer->CaptureRing(), &frequency, 1, d);
            for (const auto* fit : { &analysis, &capture })
            {
                ASSERT_TRUE (fit->ok);
                // Both fits are compared with a phase derived from fitWindow's length, so this
                // check relies on secondFitWindow being equally long.
                const double phase = expectedPhase (d, scorer->fitWindow.length);
                // A fit is expressed relative to the first sample of its window. Reading a ring
                // from the wrong position or in reverse would keep the amplitude 0.5 but change
                // the phase, which these two values expose.
                EXPECT_NEAR (fit->re, 0.5 * std::cos (phase), 1e-6);
                EXPECT_NEAR (fit->im, 0.5 * std::sin (phase), 1e-6);
            }
        }
    }
}

TEST (HarmonicStabilityTest, ToneSixtyCentsOffFailsTheFrequencyCheck)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // All partials scale with the fundamental, so each lies the same 60 cents from the
        // harmonic expected for pitch 52, and none is accepted.
        const auto record = Analyse (rate, ToneRing (rate, { { Frequency (52.6), 0.4 } }), 52.0f);
        EXPECT_EQ (record.analysedCount, 0);
        EXPECT_EQ (record.newestPowerSum, 0.0);
    }
}

TEST (HarmonicStabilityTest, AmplitudeDoublingOver24MsGrows)
{
    const double rate = 48000.0;
    const auto record = Analyse (rate, ToneRing (rate, { { Frequency (57.0), 0.3 } }, 0.024), 57.0f);
    EXPECT_EQ (record.analysedCount, 6);
    EXPECT_EQ (record.growingCount, 6);
    EXPECT_EQ (record.fadingCount, 0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR (record.growthRatio[i], 2.0, 0.05) << i + 1;
    // Power is amplitude squared, so a doubled amplitude appears as a ratio of 4.
    EXPECT_NEAR (record.newestPowerSum / record.oldestPowerSum, 4.0, 0.2);
}

TEST (HarmonicStabilityTest, AnotherNotesPartialNearAHarmonicLeavesItOut)
{
    // The other note's third partial lies 20 Hz below the candidate's second harmonic.
    const double rate = 48000.0;
    const double f0 = Frequency (64.0);
    // Pitch 64 is 329.6 Hz, which puts the other note at 213.1 Hz and its third partial at 639.3
    // Hz, against 659.3 Hz for the second harmonic. Its sixth partial is 40 Hz from harmonic 4,
    // far enough for that harmonic to stay in the analysis.
    const double other = (2.0 * f0 - 20.0) / 3.0;
    const ToneRing ring (rate, { { f0, 0.4 }, { other, 0.3 } });
    const auto record = Analyse (rate, ring, 64.0f, { Pitch (other) });
    EXPECT_EQ (record.newestPower[1], 0.0);
    EXPECT_EQ (record.growthRatio[1], 0.0);
    for (const size_t i : { 0u, 2u, 3u, 4u, 5u })
        EXPECT_GT (record.newestPower[i], 0.0) << i + 1;
    EXPECT_EQ (record.analysedCount, 5);
    EXPECT_EQ (record.unsteadyCount, 0);
}

TEST (HarmonicStabilityTest, ReferenceLevelAboveTheToneSkipsEveryHarmonic)
{
    const double rate = 44100.0;
    const ToneRing ring (rate, { { Frequency (60.0), 0.01 } });
    EXPECT_EQ (Analyse (rate, ring, 60.0f, {}, 0.0).analysedCount, 6);
    EXPECT_EQ (Analyse (rate, ring, 60.0f, {}, 0.1).analysedCount, 0);
}
