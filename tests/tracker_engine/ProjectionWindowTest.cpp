/*
 * Checks how a ProjectionWindow turns a rate and a duration into a length and a set of weights
 * that sum to 1. Configure is driven at both ends of the accepted range, just outside them, and
 * twice in a row on one window. Only the first length entries belong to the current window, so the
 * sum stops there and the last test looks past it.
 */
#include "tracker_engine/core_tracker/ProjectionWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>

namespace
{
    double WeightSum (const ProjectionWindow& window)
    {
        return std::accumulate (window.weights.begin(), window.weights.begin() + window.length, 0.0);
    }
}

TEST (ProjectionWindowTest, LengthsAndNormalisedWeights)
{
    struct Case
    {
        double rate, milliseconds;
        int32_t length;
    };
    // The length is rate times duration: 44100 x 0.024 = 1058.4 gives 1058. The last two rows sit
    // on the accepted limits, 32000 Hz with 3 ms and 96000 Hz with 32 ms.
    const Case cases[] { { 44100.0, 24.0, 1058 }, { 48000.0, 24.0, 1152 }, { 32000.0, 3.0, 96 }, { 96000.0, 32.0, 3072 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        auto window = std::make_unique<ProjectionWindow>();
        window->Configure (c.rate, c.milliseconds);
        EXPECT_EQ (window->rate, c.rate);
        ASSERT_EQ (window->length, c.length);
        EXPECT_NEAR (WeightSum (*window), 1.0, 1e-12);
        // A Hann shape scaled by 2 / length: zero at the start, twice the mean in the middle.
        EXPECT_EQ (window->weights[0], 0.0);
        EXPECT_NEAR (window->weights[static_cast<size_t> (c.length / 2)], 2.0 / c.length, 1e-12);
    }

    const auto initial = std::make_unique<ProjectionWindow>();
    EXPECT_EQ (initial->rate, 48000.0);
    EXPECT_EQ (initial->length, 576);
    EXPECT_NEAR (WeightSum (*initial), 1.0, 1e-12);
}

TEST (ProjectionWindowTest, RefusesRatesAndDurationsOutsideTheRange)
{
    const double cases[][2] { { 31999.0, 24.0 }, { 96000.5, 24.0 }, { 48000.0, 2.9 }, { 48000.0, 32.1 },
                              { 48000.0, NAN }, { NAN, 24.0 }, { INFINITY, 24.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c[0] << " Hz, " << c[1] << " ms");
        ProjectionWindow window;
        try
        {
            window.Configure (c[0], c[1]);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ (std::string (e.what()), "Projection window configuration");
        }
        // A refused call must leave the default length in place, so the check has to come before
        // length is written.
        EXPECT_EQ (window.length, 576);
    }
}

TEST (ProjectionWindowTest, ShorterReconfigurationKeepsTheWeightsPastItsLength)
{
    auto window = std::make_unique<ProjectionWindow>();
    window->Configure (48000.0, 24.0);
    const auto before = window->weights;
    window->Configure (44100.0, 24.0);
    ASSERT_EQ (window->length, 1058);
    for (size_t k = 1058; k < 1152; ++k)
        ASSERT_EQ (window->weights[k], before[k]) << k;
    // Index 500 lies inside both lengths, so a changed value proves the second call rewrote its
    // own part.
    EXPECT_NE (window->weights[500], before[500]);
}
