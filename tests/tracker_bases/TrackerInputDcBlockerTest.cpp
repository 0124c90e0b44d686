#include "modules/framework/tracker/TrackerInputDcBlocker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
    constexpr int rate = 48000;

    std::vector<float> Sine (double hz, double amplitude, int count, double offset = 0.0)
    {
        std::vector<float> x ((size_t) count);
        for (int i = 0; i < count; ++i)
            x[(size_t) i] = (float) (offset + amplitude * std::sin (2.0 * std::numbers::pi * hz * i / rate));
        return x;
    }

    // The samples run through the blocker in blocks of 128, as a tracker's hops run.
    std::vector<float> Blocked (std::vector<float> x)
    {
        TrackerInputDcBlocker blocker;
        blocker.Prepare (rate);
        for (size_t first = 0; first < x.size(); first += 128)
            blocker.Process (0, x.data() + first, (int32_t) std::min<size_t> (128, x.size() - first));
        return x;
    }

    double Peak (const std::vector<float>& x, size_t from)
    {
        double peak = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            peak = std::max (peak, (double) std::abs (x[i]));
        return peak;
    }
}

// An offset present from the start is gone from the first sample on, with a tone over it or silence; the lowest
// string's note passes with the first-order high-pass's gain at 30.87 Hz, 1 / sqrt (1 + (cutoff / 30.87)^2).
TEST (TrackerInputDcBlocker, AnOffsetFromTheStartIsGoneAndTheLowestStringPasses)
{
    for (const double offset : { 0.5, 0.05, -0.2 })
    {
        SCOPED_TRACE (offset);
        std::vector<float> x (4 * 128, (float) offset);
        const auto tone = Sine (30.87, 0.3, 3 * rate, offset);
        x.insert (x.end(), tone.begin(), tone.end());
        const auto y = Blocked (x);
        EXPECT_LT (Peak ({ y.begin(), y.begin() + 4 * 128 }, 0), 1e-6);
        const auto clean = Blocked (Sine (30.87, 0.3, 3 * rate));
        const double ratio = TrackerInputDcBlocker::cutoffHz / 30.87;
        EXPECT_NEAR (Peak ({ y.begin() + 4 * 128 + rate, y.end() }, 0), 0.3 / std::sqrt (1.0 + ratio * ratio), 3e-4);
        for (size_t i = 0; i < clean.size(); ++i)
            ASSERT_NEAR (y[4 * 128 + i], clean[i], 1e-5) << i;
    }
}

// A note already sounding in the first block is no offset: it passes as it is from the start (within a fiftieth of
// its amplitude), where taking its block's mean away would shift it by a tenth.
TEST (TrackerInputDcBlocker, ANoteSoundingFromTheFirstBlockIsNotTakenForAnOffset)
{
    // 2.6 periods of B5 in the first block: a mean of 0.05.
    const auto x = Sine (987.77, 0.5, rate / 4);
    const auto y = Blocked (x);
    for (size_t i = 0; i < 128; ++i)
        ASSERT_NEAR (y[i], x[i], 0.01) << i;
}

// An offset that comes later decays with the high-pass's time constant, 1 / (2 pi cutoff).
TEST (TrackerInputDcBlocker, ALaterOffsetDecaysWithTheTimeConstant)
{
    std::vector<float> x (128, 0.0f);
    x.resize (128 + rate, 0.5f);
    const auto y = Blocked (x);
    const double tau = 1.0 / (2.0 * std::numbers::pi * TrackerInputDcBlocker::cutoffHz);
    for (const double t : { 0.02, 0.06, 0.12 })
        EXPECT_NEAR (y[128 + (size_t) (t * rate)], 0.5 * std::exp (-t / tau), 2e-3) << t;
}

// A sample that is not finite passes as it is and leaves the history alone: the samples after it are as if it had
// not been there, within what two samples weigh in the history.
TEST (TrackerInputDcBlocker, ASampleThatIsNotFinitePassesAndLeavesTheHistoryAlone)
{
    auto x = Sine (110.0, 0.2, 1024, 0.1);
    const auto clean = Blocked (x);
    x[300] = std::numeric_limits<float>::quiet_NaN();
    x[301] = std::numeric_limits<float>::infinity();
    const auto y = Blocked (x);
    EXPECT_TRUE (std::isnan (y[300]));
    EXPECT_TRUE (std::isinf (y[301]));
    for (size_t i = 302; i < y.size(); ++i)
        ASSERT_NEAR (y[i], clean[i], 1e-3) << i;
}
