/*
 * Renders sums of partials, plays them into SourceModel and checks the pair that Compare returns:
 * its first value scores the first note against the second, its second value the reverse. FeedHops
 * pushes a hop of samples and then analyses it, and CompareAfter does so on a new model for a
 * single question. The cases settle when an answer exists, which changes count as new, and how the
 * scores tell a low note from its octave.
 */
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/octave/SourceModel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <random>
#include <vector>

using octave::SourceModel;
using octave_test::Partial;
using octave_test::RenderPartials;

namespace
{
    constexpr int64_t kHop = live::kHopLength;

    // Feeds hops from..to-1 of samples, analysing after each.
    void FeedHops (SourceModel& model, const std::vector<float>& samples, int64_t from, int64_t to)
    {
        // Hop numbers are absolute, so a second call can go on where the first stopped. The index
        // is unchecked: samples must hold at least to * kHop values.
        for (int64_t hop = from; hop < to; ++hop)
        {
            for (int64_t i = hop * kHop; i < (hop + 1) * kHop; ++i)
                model.PushSample (samples[static_cast<size_t> (i)]);
            model.AnalyseHop();
        }
    }

    std::pair<float, float> CompareAfter (int32_t rate, const std::vector<Partial>& partials, int64_t hops, int32_t x,
                                          int32_t y)
    {
        // The rendering is exactly as long as the feed, so the question falls at its end, and the
        // age of a step or pluck counts back from there.
        SourceModel model (rate);
        FeedHops (model, RenderPartials (partials, hops * kHop, rate), 0, hops);
        return model.Compare (x, y);
    }
}

TEST (SourceModel, SizesItsWindowsByRate)
{
    // The windows are 18 ms and 34 ms: 793.8 and 1499.4 samples at 44.1 kHz, which become 794 and
    // 1500.
    EXPECT_EQ (SourceModel (44100).ShortLength(), 794);
    EXPECT_EQ (SourceModel (44100).LongLength(), 1500);
    EXPECT_EQ (SourceModel (48000).ShortLength(), 864);
    EXPECT_EQ (SourceModel (48000).LongLength(), 1632);
}

TEST (SourceModel, AnswersFromTheTwentyFifthHopAndOnlyForTwoNotesInRange)
{
    constexpr int32_t rate = 44100;
    std::vector<Partial> partials;
    // The tone starts at hop 21 and has sounded for three hops when the question after 24 still
    // gives zeros, so silence is not the reason for them.
    octave_test::AddHarmonics (partials, 45, 1, 8, 0.5, 21 * kHop);
    const auto samples = RenderPartials (partials, 25 * kHop, rate);

    SourceModel model (rate);
    FeedHops (model, samples, 0, 24);
    EXPECT_EQ (model.Compare (45, 52), std::make_pair (0.0f, 0.0f));
    FeedHops (model, samples, 24, 25);
    EXPECT_GT (model.Compare (45, 52).first, 0.0f);

    // Note 45 scores above zero at this point, so these zeros come from the arguments: equal
    // notes, then 33 and 78, each tried in both places.
    for (const auto [x, y] : { std::pair { 45, 45 }, { 33, 45 }, { 45, 33 }, { 45, 78 }, { 78, 45 } })
        EXPECT_EQ (model.Compare (x, y), std::make_pair (0.0f, 0.0f)) << x << " " << y;
}

TEST (SourceModel, ScoresOnlyAFreshChangeOfANotesHarmonics)
{
    // A tone steady from the start, its amplitude doubled at stepHop (never when negative), asked about after 40 hops.
    struct Case
    {
        int64_t stepHop;
        bool scored;
    };
    // After 40 hops a step at hop 15 is 3200 samples old and must score exactly 0, just like no
    // step; one at hop 38 is only 256 samples old.
    for (const int32_t rate : { 44100, 48000 })
        for (const auto c : { Case { -1, false }, Case { 15, false }, Case { 38, true } })
        {
            std::vector<Partial> partials;
            octave_test::AddHarmonics (partials, 45, 1, 8, 0.3, 0);
            for (auto& p : partials)
                if (c.stepHop >= 0)
                {
                    p.stepAt = c.stepHop * kHop;
                    p.stepAmplitude = 2.0 * p.amplitude;
                }
            const float score = CompareAfter (rate, partials, 40, 45, 52).first;
            if (c.scored)
                EXPECT_GT (score, 1.0f) << rate << " step at hop " << c.stepHop;
            else
                EXPECT_EQ (score, 0.0f) << rate << " step at hop " << c.stepHop;
        }
}

TEST (SourceModel, TellsARestruckLowNoteFromARestruckOctave)
{
    // E2 and E3 have rung for a second; one of them is plucked again six hops before the question, damping the
    // ringing string. E3's tone carries harmonics up to lastHarmonic.
    constexpr int64_t hops = 36;
    constexpr int64_t pluck = 30 * kHop;
    const auto ask = [] (int32_t rate, int32_t again, int32_t lastHarmonic)
    {
        std::vector<Partial> partials;
        for (const auto [note, last] : { std::pair { 40, 16 }, { 52, lastHarmonic } })
        {
            const auto first = partials.size();
            // A start at -rate puts the attack one second before the first sample: with a decay of
            // 0.8 s the tone enters at exp (-1.25), about 0.29 of its amplitude.
            octave_test::AddHarmonics (partials, note, 1, last, 0.4, -rate, 0.8);
            if (note != again)
                continue;
            // The stops must be set before the new pluck is appended, or this loop would damp the
            // new partials too.
            for (size_t i = first; i < partials.size(); ++i)
                partials[i].stop = pluck;
            // The new partials have the phases of the old ones, so the pluck is purely a rise in
            // level, from about 0.26 of the amplitude at hop 30 to nearly all of it within 4 ms.
            octave_test::AddHarmonics (partials, note, 1, last, 0.4, pluck, 0.8, 0.004);
        }
        return CompareAfter (rate, partials, hops, 40, 52);
    };
    for (const int32_t rate : { 44100, 48000 })
    {
        // Harmonic k of E3 falls on harmonic 2k of E2, so 16 harmonics reach the place of E2's
        // 32nd, but 11 only that of its 22nd.
        const auto low = ask (rate, 40, 16);
        const auto octaveAbove = ask (rate, 52, 16);
        // Everything new coincides with E2's even harmonics.
        const auto shared = ask (rate, 52, 11);
        std::printf ("%d Hz, (E2 | E3, E3 | E2): E2 again %.2f %.2f, E3 again %.2f %.2f, E3 of 11 harmonics again %.2f %.2f\n",
                     rate, low.first, low.second, octaveAbove.first, octaveAbove.second, shared.first, shared.second);
        EXPECT_GT (low.first, 1.0f) << rate;
        EXPECT_LT (low.second, 0.1f * low.first) << rate;
        EXPECT_GT (octaveAbove.second, 1.0f) << rate;
        EXPECT_LT (shared.second, 0.25f * octaveAbove.second) << rate;
    }
}

TEST (SourceModel, ResetAndNonFiniteSamplesLeaveNoTrace)
{
    constexpr int32_t rate = 44100;
    constexpr int64_t hops = 30;
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> noise (static_cast<size_t> (hops * kHop));
    for (auto& x : noise)
        x = uniform (random);

    std::vector<Partial> partials;
    octave_test::AddHarmonics (partials, 43, 1, 8, 0.4, 26 * kHop);
    octave_test::AddHarmonics (partials, 50, 1, 8, 0.3, 0);
    const auto clean = RenderPartials (partials, hops * kHop, rate);
    auto spoilt = clean;
    auto meant = clean;
    // Note 50 already sounds at these samples, so setting them to zero does change the signal.
    spoilt[1000] = std::numeric_limits<float>::quiet_NaN();
    spoilt[1001] = -std::numeric_limits<float>::infinity();
    meant[1000] = meant[1001] = 0.0f;

    // The noise fills the model with state that Reset must clear, the hop count included: after 24
    // further hops the answer has to be zeros again.
    SourceModel used (rate);
    FeedHops (used, noise, 0, hops);
    used.Reset();
    FeedHops (used, spoilt, 0, 24);
    EXPECT_EQ (used.Compare (43, 50), std::make_pair (0.0f, 0.0f));
    FeedHops (used, spoilt, 24, hops);

    SourceModel fresh (rate);
    FeedHops (fresh, meant, 0, hops);
    const auto expected = fresh.Compare (43, 50);
    // Guards the equality below, which two pairs of zeros would also meet.
    EXPECT_GT (expected.first, 0.0f);
    EXPECT_EQ (used.Compare (43, 50), expected);
}
