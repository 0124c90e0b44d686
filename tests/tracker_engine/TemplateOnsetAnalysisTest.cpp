/*
 * Feeds silence and generated harmonic tones to an FftAnalyser in hops of 128 samples and checks
 * what its onset analysis reports. Driver runs the analyser's steps in a fixed order each hop,
 * then hands the candidates to the onset analysis, which fills in two fits per note and the state
 * of the capture. The tests follow the capture's age through start, end and restart, and compare
 * the two fits with and without a capture. History builds up inside the analyser, so each scenario
 * starts with a new Driver.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/evidence/TemplateOnsetAnalysis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <memory>
#include <vector>

using agreement57::FftAnalyser;
using agreement57::OnsetCandidates;

namespace
{
    // The analyser is given a bare pointer to these 57 values; at namespace scope they outlive
    // every Driver.
    const std::vector<float> kZeroModel (57, 0.0f);

    // Compares bytes, which is stricter than comparing floats: 0.0f and -0.0f count as different
    // here.
    bool SameFit (const agreement57::OnsetFit& a, const agreement57::OnsetFit& b)
    {
        return std::memcmp (&a, &b, sizeof a) == 0;
    }

    // The analyser and its onset analysis driven hop by hop, with every linear score low so that only band onsets
    // count.
    struct Driver
    {
        explicit Driver (int32_t rate) : analyser (std::make_unique<FftAnalyser> (rate, kZeroModel.data())) {}

        // The order matters: samples go in first, the hop is analysed, features are computed, and
        // the linear scores are overwritten before the onset step receives the candidates. The
        // result is a reference obtained from the analyser, so read it before the next call.
        const OnsetCandidates& Hop (const float* samples)
        {
            analyser->PushSamples (samples, 128);
            analyser->AnalyseHop();
            analyser->ComputeFeatures (rows.data());
            auto& candidates = analyser->Candidates();
            for (auto& candidate : candidates.candidates)
                candidate.linearScore = -20.0f;
            analyser->Onsets().AnalyseHop (*analyser, candidates);
            return candidates;
        }

        // Capture ages hop by hop over a signal.
        std::vector<int32_t> Ages (const std::vector<float>& samples)
        {
            std::vector<int32_t> ages;
            // A tail shorter than a hop is dropped: 300 samples give two hops and leave 44 unused.
            for (size_t first = 0; first + 128 <= samples.size(); first += 128)
            {
                const auto& candidates = Hop (samples.data() + first);
                // Pushed before the check below, so ages.size() - 1 in its message is the current
                // hop.
                ages.push_back (candidates.captureAge);
                if (candidates.captureAge == 0)
                {
                    // The 5 is not the position of the note, since MIDI 60 sits at 60 - 52 = 8. It
                    // equals the reference lag that HopCountsAtBothRates expects at both rates.
                    EXPECT_EQ (candidates.captureIndex, 5) << "hop " << ages.size() - 1;
                }
                const auto& c60 = candidates.candidates[60 - 52];
                strengths.push_back ({ c60.fit0.strength, c60.fit1.strength });
            }
            return ages;
        }

        std::unique_ptr<FftAnalyser> analyser;
        // Per hop, MIDI 60's strength in the first pass and in the second.
        std::vector<std::pair<float, float>> strengths;
        std::vector<float> rows = std::vector<float> (FftAnalyser::kCandidates * FftAnalyser::kFeatures);
    };

}

TEST (TemplateOnsetAnalysisTest, HopCountsAtBothRates)
{
    struct Case
    {
        int32_t rate, lag, length, guard;
    };
    // The length differs in hops but hardly in time: 12 * 128 / 44100 is 34.8 ms and 13 * 128 /
    // 48000 is 34.7 ms.
    for (const auto c : { Case { 44100, 5, 12, 6 }, Case { 48000, 5, 13, 6 } })
    {
        Driver driver (c.rate);
        const auto& onsets = driver.analyser->Onsets();
        EXPECT_EQ (onsets.ReferenceLag(), c.lag);
        EXPECT_EQ (onsets.CaptureLength(), c.length);
        EXPECT_EQ (onsets.RetriggerGuard(), c.guard);
        EXPECT_NEAR (onsets.Gram (0, 30, 30) + onsets.Gram (1, 30, 30), 1.0f, 1e-4f) << "unit templates, halves apart";
    }
}

TEST (TemplateOnsetAnalysisTest, SilenceExplainsNothing)
{
    Driver driver (44100);
    const std::vector<float> silence (128, 0.0f);
    // Twenty hops go past the first 16, in which no capture can start, so the -1 below is not just
    // a result of the early hops. The exact comparisons with zero would also fail on a NaN, such
    // as a division by zero energy would give.
    for (int hop = 0; hop < 20; ++hop)
    {
        const auto& candidates = driver.Hop (silence.data());
        for (const auto& candidate : candidates.candidates)
        {
            EXPECT_EQ (candidate.fit0.strength, 0.0f);
            EXPECT_EQ (candidate.fit0.normalisedStrength, 0.0f);
            EXPECT_EQ (candidate.fit0.soloEnergy, 0.0f);
            EXPECT_EQ (candidate.fit0.pairGain, 0.0f);
        }
        EXPECT_EQ (candidates.captureIndex, -1);
    }
}

TEST (TemplateOnsetAnalysisTest, ACaptureRunsItsLengthUnlessALaterOnsetRestartsIt)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        SCOPED_TRACE (rate);
        const int32_t length = rate == 44100 ? 12 : 13;
        {
            // A note after 16 quiet hops: ages 0..L, then idle.
            Driver driver (rate);
            // The note begins 20 samples into hop 16, and the capture is expected to start in that
            // same hop.
            const auto ages = driver.Ages (RenderHarmonicTones ({ { 60, 0.3f, 128 * 16 + 20 } }, 128 * 40, rate));
            for (int32_t hop = 0; hop < 16; ++hop)
                EXPECT_EQ (ages[static_cast<size_t> (hop)], -1) << "hop " << hop;
            // Both ends are included, so a capture covers length + 1 hops: 16 to 28 at 44100, with
            // idle hops from 29, and 16 to 29 at 48000, with idle hops from 30.
            for (int32_t age = 0; age <= length; ++age)
                EXPECT_EQ (ages[static_cast<size_t> (16 + age)], age);
            for (size_t hop = static_cast<size_t> (17 + length); hop < ages.size(); ++hop)
                EXPECT_EQ (ages[hop], -1) << "hop " << hop;
            // Against the silence captured before it, the note stays new for the whole capture, while the plain
            // per-bin prediction catches up with it once it has a few hops of history.
            for (int32_t age = 0; age <= length; ++age)
            {
                const auto [first, second] = driver.strengths[static_cast<size_t> (16 + age)];
                if (age < 6)
                    EXPECT_EQ (first, second) << "age " << age << ": no history yet, both passes see the note whole";
                else
                    EXPECT_GT (second, first + 0.05f) << "age " << age;
            }
        }
        {
            // A note in the first 16 hops never starts a capture.
            Driver driver (rate);
            // The note starts at hop 5 and the signal ends with hop 15, so every hop lies in the
            // stretch without captures.
            const auto ages = driver.Ages (RenderHarmonicTones ({ { 60, 0.3f, 128 * 5 } }, 128 * 16, rate));
            for (const auto age : ages)
                EXPECT_EQ (age, -1);
        }
        {
            // Second notes heard 3 and 9 hops into a capture: only the one past the guard restarts it.
            Driver early (rate), late (rate);
            const HarmonicTone first { 60, 0.3f, 128 * 16 + 20 };
            const auto earlyAges
                = early.Ages (RenderHarmonicTones ({ first, { 67, 0.3f, 128 * 18 + 20 } }, 128 * 24, rate));
            const auto lateAges
                = late.Ages (RenderHarmonicTones ({ first, { 67, 0.3f, 128 * 24 + 20 } }, 128 * 30, rate));
            // The second note falls inside the guard of 6 hops, so the age keeps counting from hop
            // 16 and reaches 7 in hop 23.
            for (size_t hop = 16; hop < earlyAges.size(); ++hop)
                EXPECT_EQ (earlyAges[hop], static_cast<int32_t> (hop) - 16) << "hop " << hop;
            // The second note begins 20 samples into hop 24, where the age still counts on to 24 -
            // 16 = 8. Hop 25 would be age 9, past the guard, and becomes 0 instead; four hops
            // later the age is 4.
            EXPECT_EQ (lateAges[24], 8);
            EXPECT_EQ (lateAges[25], 0) << "restarted at age 9";
            EXPECT_EQ (lateAges[29], 4);
        }
    }
}

TEST (TemplateOnsetAnalysisTest, PassesAgreeWithoutCaptureAndTheNewNoteIsEveryonesRival)
{
    // The note starts at hop 4, too early for a capture, and stays the only one, so all 30 hops
    // run without a capture. The second pass must then match the first bit for bit, rivals
    // included.
    Driver driver (44100);
    const auto samples = RenderHarmonicTones ({ { 57, 0.3f, 128 * 4 } }, 128 * 30, 44100);
    for (size_t hop = 0; hop < 30; ++hop)
    {
        const auto& candidates = driver.Hop (samples.data() + 128 * hop);
        ASSERT_EQ (candidates.captureIndex, -1) << "the note came before captures could start";
        for (const auto& candidate : candidates.candidates)
        {
            EXPECT_TRUE (SameFit (candidate.fit0, candidate.fit1));
            EXPECT_EQ (candidate.rival0, candidate.rival1);
        }
        // A few hops into the note, its novelty makes it the best note of the even bands.
        if (hop == 7)
            for (int32_t note = 52; note <= 78; ++note)
            {
                // Candidates are stored from MIDI 52 upwards, so note 57 is at index 5 and note 78
                // at index 26.
                const int32_t rival = candidates.candidates[static_cast<size_t> (note - 52)].rival0;
                if (note == 57)
                {
                    EXPECT_NE (rival, 57) << "the best note is compared with the second best";
                }
                else
                {
                    EXPECT_EQ (rival, 57) << note;
                }
            }
    }

    const auto& onsets = driver.analyser->Onsets();
    // The nearest notes on either side of the range 52 to 78. Extracting them must give zero
    // entries; summing absolute values keeps opposite signs from cancelling out.
    for (const int32_t outside : { 51, 79 })
    {
        const auto bins = onsets.ExtractHarmonicBins (*driver.analyser, outside);
        for (const auto& bank : bins.entries)
            for (const auto& entry : bank)
                EXPECT_EQ (std::abs (entry.x) + std::abs (entry.y) + std::abs (entry.reference), 0.0f);
    }
    const auto bins = onsets.ExtractHarmonicBins (*driver.analyser, 57);
    // The second harmonic of note 57 is expected in entries[1][1]. Its x and reference must be
    // exactly the x and y of the pair that Pair (1, bin) returns, copied without scaling.
    const int32_t bin = driver.analyser->HarmonicBin (57, 2);
    EXPECT_EQ (bins.entries[1][1].x, driver.analyser->Pair (1, bin).x);
    EXPECT_EQ (bins.entries[1][1].reference, driver.analyser->Pair (1, bin).y);
}
