/*
 * Checks the string timing model's stored vectors and the filter that uses them to estimate when a
 * sounding note was excited again. Samples are pushed into a filter, and Analyse then answers for
 * one key and the frame of the newest sample with three estimates: joint, aligned and odd-only.
 * The tests go from sizes and orthogonality through the conditions for an answer and its value
 * ranges to rendered tones with a known onset. The filters are shared between tests, so each use
 * must start by calling Shared, which clears the earlier input.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/stringtime/StringTimingFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using stringtime::OnsetEstimate;
using stringtime::StringTimingFilter;
using stringtime::StringTimingModel;
using stringtime::StringTimingResult;

namespace
{
    StringTimingFilter& Shared (int32_t rate)
    {
        // The model holds about 5 million floats at 44100 Hz, so each rate's filter is built once
        // and reused. Both calls for one rate return the same object, and the second wipes what
        // was pushed after the first.
        static StringTimingFilter at44 (44100, 48);
        static StringTimingFilter at48 (48000, 48);
        auto& filter = rate == 44100 ? at44 : at48;
        filter.Reset();
        return filter;
    }

    void Push (StringTimingFilter& filter, const std::vector<float>& samples, size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            filter.PushSample (samples[i]);
    }

    TrackerFrame At (const StringTimingFilter& filter, const std::vector<std::pair<uint64_t, float>>& notes = {})
    {
        // Analyse answers just for a frame whose header equals this count, so the frame has to be
        // made after the last push.
        return octave_test::Frame (filter.Decimated().Count(), notes);
    }

    bool IsZero (const OnsetEstimate& e)
    {
        // An all-zero estimate stands for "no analysis". Silence is still distinguishable from it,
        // because a real answer has lags of at least 448.
        return e.aboveEven == 0.0f && e.aboveOdd == 0.0f && e.secondOdd == 0.0f && e.oddLag == 0 && e.evenLag == 0
               && e.tailGain == 0.0f;
    }

    bool IsZero (const StringTimingResult& r) { return IsZero (r.joint) && IsZero (r.aligned) && IsZero (r.oddOnly); }

    // Thirteen positions, 448 + 128 k for k from 0 to 12, which ends at 1984.
    bool OnLagGrid (int32_t lag) { return lag >= 448 && lag <= 1984 && (lag - 448) % 128 == 0; }
}

TEST (StringTimingModel, WindowTailAndSize)
{
    struct Case
    {
        int32_t rate;
        int32_t window;
        int32_t fitted;
    };
    for (const Case c : { Case { 44100, 617, 569 }, Case { 48000, 672, 624 } })
    {
        const auto& model = Shared (c.rate).Model();
        EXPECT_EQ (model.WindowLength(), c.window);
        EXPECT_EQ (model.FittedLength(), c.fitted);
        EXPECT_EQ (model.TailLength(), 48);
        EXPECT_EQ (model.Lag (0), 448);
        EXPECT_EQ (model.Lag (12), 1984);
        // 27 keys, 40 to 66, each with 263 vectors as long as the window. The window length
        // differs between the rates, so the total does too.
        EXPECT_EQ (model.Floats(), 27u * 263u * static_cast<size_t> (c.window) + 27u * 169u * 144u
                                       + static_cast<size_t> (c.window));
    }
    // The tail length is limited to 0 to 48: 90 becomes 48, and -3 becomes 0, which leaves the
    // whole window of 617 fitted.
    EXPECT_EQ (StringTimingModel (44100, 90).TailLength(), 48);
    EXPECT_EQ (StringTimingModel (44100, -3).FittedLength(), 617);
}

// Over the fitted part, with the analysis window's weight taken out once, the sustain vectors are orthonormal and the
// onset vectors orthogonal to them.
TEST (StringTimingModel, SustainBasisIsOrthonormalAndOnsetsOrthogonalToIt)
{
    const auto& model = Shared (44100).Model();
    const int32_t length = model.WindowLength();
    std::vector<double> weight (static_cast<size_t> (length));
    for (int32_t i = 0; i < length; ++i)
        weight[static_cast<size_t> (i)]
            = (0.75 - 0.25 * std::cos (2.0 * std::numbers::pi * (i + 0.5) / length)) / length;
    const auto inner = [&] (int32_t key, int32_t a, int32_t b) {
        double sum = 0.0;
        // The sum stops at the fitted length, 617 - 48 = 569, since orthogonality is expected
        // there and not over the tail.
        for (int32_t i = 0; i < model.FittedLength(); ++i)
            sum += static_cast<double> (model.Vector (key, a)[i]) * model.Vector (key, b)[i] / weight[static_cast<size_t> (i)];
        return sum;
    };
    // The lowest, middle and highest key of the model. Vectors 0 to 28 are the sustain basis and
    // 29 to 262 the onsets.
    for (const int32_t key : { 40, 53, 66 })
    {
        for (int32_t a = 0; a < 29; ++a)
            for (int32_t b = 0; b <= a; ++b)
                EXPECT_NEAR (inner (key, a, b), a == b ? 1.0 : 0.0, 2.0e-3) << key << " " << a << " " << b;
        for (const int32_t onset : { 29, 36, 37, 150, 262 })
            for (int32_t b = 0; b < 29; ++b)
                EXPECT_NEAR (inner (key, onset, b), 0.0, 2.0e-3) << key << " " << onset << " " << b;
    }
}

TEST (StringTimingModel, AllZeroUntilAWholeWindowForTheFrameOfTheNewestSample)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        auto& filter = Shared (rate);
        // Four input samples for each sample of the window: 4 * 617 = 2468 and 4 * 672 = 2688.
        const size_t needed = rate == 44100 ? 2468 : 2688;
        const auto tone = RenderHarmonicTones ({ { 45, 0.5f, 0 } }, static_cast<int64_t> (needed) + 8, rate);
        // Stopping four samples early leaves the window one decimated sample short. The later push
        // continues the same stream, so the filter must not be reset in between.
        Push (filter, tone, 0, needed - 4);
        EXPECT_TRUE (IsZero (filter.Analyse (45, At (filter)))) << rate;
        Push (filter, tone, needed - 4, needed);
        const auto made = filter.Analyse (45, At (filter));
        EXPECT_FALSE (IsZero (made)) << rate;
        EXPECT_TRUE (OnLagGrid (made.joint.oddLag));
        auto offByOne = At (filter);
        offByOne.header -= 1;
        EXPECT_TRUE (IsZero (filter.Analyse (45, offByOne)));
        // From one below the right header to one above it: both a late and an early frame are
        // refused.
        offByOne.header += 2;
        EXPECT_TRUE (IsZero (filter.Analyse (45, offByOne)));
        // 39 and 67 lie just outside the model's keys, and 66 is the last one inside.
        EXPECT_TRUE (IsZero (filter.Analyse (39, At (filter))));
        EXPECT_TRUE (IsZero (filter.Analyse (67, At (filter))));
        EXPECT_FALSE (IsZero (filter.Analyse (66, At (filter))));
    }
}

// Silence makes every statistic 0: the earliest positions win.
TEST (StringTimingModel, EqualStatisticsKeepTheEarliestPosition)
{
    auto& filter = Shared (48000);
    for (int32_t i = 0; i < 3000; ++i)
        filter.PushSample (0.0f);
    // Fills up to a whole hop: 3000 % 128 is 56, so 72 more samples make 3072, which is 24 hops
    // and more than the 2688 needed.
    for (int32_t i = 0; i < 128 - 3000 % 128; ++i)
        filter.PushSample (0.0f);
    const auto result = filter.Analyse (50, At (filter));
    for (const auto* e : { &result.joint, &result.aligned, &result.oddOnly })
    {
        // With all statistics equal, a later position may replace the first one just when it is
        // strictly better.
        EXPECT_EQ (e->oddLag, 448);
        EXPECT_EQ (e->evenLag, 448);
        EXPECT_EQ (e->aboveEven, 0.0f);
        EXPECT_EQ (e->tailGain, 0.0f);
    }
}

TEST (StringTimingModel, LagsLieOnTheGridAndTailGainsWithinTwo)
{
    std::mt19937 random (5);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    auto& filter = Shared (44100);
    for (int32_t hop = 0; hop < 80; ++hop)
    {
        // Every seventh hop is four times as loud, which puts sudden onsets into the noise.
        for (int32_t i = 0; i < 128; ++i)
            filter.PushSample (noise (random) * (hop % 7 == 3 ? 4.0f : 1.0f));
        if (hop < 20)
            continue;
        // Sixty hops are analysed with the key moving up one each time, so each of the 27 keys is
        // used at least twice.
        const auto result = filter.Analyse (40 + hop % 27, At (filter));
        for (const auto* e : { &result.joint, &result.aligned, &result.oddOnly })
        {
            EXPECT_TRUE (OnLagGrid (e->oddLag)) << e->oddLag;
            EXPECT_TRUE (OnLagGrid (e->evenLag)) << e->evenLag;
            EXPECT_GE (e->tailGain, -2.0f);
            EXPECT_LE (e->tailGain, 2.0f);
            EXPECT_GE (e->aboveEven, 0.0f);
        }
        // The aligned estimate has one onset for both parts, and the odd-only one has no odd
        // margin to report, so a check based on it cannot ask for one.
        EXPECT_EQ (result.aligned.oddLag, result.aligned.evenLag);
        EXPECT_EQ (result.oddOnly.aboveOdd, 0.0f);
    }
}

TEST (StringTimingModel, OddHarmonicsCoveredByAnotherNoteCountForLittle)
{
    const auto weights = [] (std::vector<std::pair<uint64_t, float>> notes) {
        return StringTimingModel::InterferenceWeights (50, octave_test::Frame (0, notes));
    };
    // Weight 1 for each of the four odd harmonics means that no other note covers them.
    const std::array<float, 4> open { 1.0f, 1.0f, 1.0f, 1.0f };
    // One octave below: its harmonics 2, 6 and 10 are the key's 1, 3 and 5; the key's 7th would be its 14th.
    const auto below = weights ({ { 1, 38.0f } });
    EXPECT_NEAR (below[0], 0.0144f, 1.0e-6f);
    EXPECT_NEAR (below[1], 0.0144f, 1.0e-6f);
    EXPECT_NEAR (below[2], 0.0144f, 1.0e-6f);
    EXPECT_EQ (below[3], 1.0f);
    // The same key, its octave and notes of 20 Hz or less are ignored.
    EXPECT_EQ (weights ({ { 1, 50.0f }, { 2, 62.0f } }), open);
    auto low = octave_test::Frame (0, { { 1, 38.0f } });
    // Just the frequency is changed while the pitch stays 38, which shows that the limit applies
    // to the frequency and includes 20 Hz itself.
    low.notes[0].frequency = 20.0f;
    EXPECT_EQ (StringTimingModel::InterferenceWeights (50, low), open);
    // A fifth above (3:2): the key's 3rd harmonic is its 2nd.
    const auto fifth = weights ({ { 1, 57.0f } });
    EXPECT_LT (fifth[1], 0.05f);
    EXPECT_EQ (fifth[0], 1.0f);
}

// A sustained note gets a fresh excitation 1100 samples before the hop: the joint onset finds it on the nearest
// positions; the same note without it shows no onset.
TEST (StringTimingModel, FindsAFreshExcitationOfASoundingNote)
{
    constexpr int32_t rate = 44100;
    constexpr int64_t hopEnd = 256 * 128;
    constexpr int64_t onset = hopEnd - 1100;
    for (const int32_t note : { 45, 52, 59 })
    {
        const auto ringing = RenderHarmonicTones ({ { note, 0.5f, 0, 2.0f } }, hopEnd, rate);
        const auto again = RenderHarmonicTones ({ { note, 0.5f, 0, 2.0f }, { note, 0.6f, onset, 0.4f } }, hopEnd, rate);
        auto& filter = Shared (rate);
        Push (filter, again, 0, again.size());
        const auto found = filter.Analyse (note, At (filter, { { 1, static_cast<float> (note) } }));
        EXPECT_GE (found.joint.aboveEven, 0.3f) << note;
        EXPECT_GE (found.joint.secondOdd, 0.035f) << note;
        // The nearest grid position to 1100 is 1088. A tolerance of 150 admits that one and its
        // neighbours 960 and 1216, but not 832 or 1344.
        EXPECT_NEAR (found.joint.oddLag, 1100, 150) << note;
        EXPECT_NEAR (found.oddOnly.oddLag, 1100, 150) << note;
        EXPECT_GT (found.joint.tailGain, 0.04f) << note;

        // This is the same filter as above, now cleared; the earlier result was copied into found
        // and is not affected.
        auto& quiet = Shared (rate);
        Push (quiet, ringing, 0, ringing.size());
        const auto none = quiet.Analyse (note, At (quiet, { { 1, static_cast<float> (note) } }));
        // 0.14 is the onset floor of profile 5 in the stage, so a note that merely rings on would
        // fail its check.
        EXPECT_LT (none.joint.aboveEven, 0.14f) << note;
        EXPECT_LT (none.oddOnly.aboveEven, 0.14f) << note;
    }
}
