#include "dsp/convolution/TwoStageConvolver.h"
#include "modules/effects/convolution/Convolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
    // A decaying noise response; its last sample is kept well above the trim threshold.
    std::vector<float> NoiseResponse (size_t length, uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> response (length);
        for (size_t i = 0; i < length; ++i)
            response[i] = uniform (random) * std::exp (-3.0f * static_cast<float> (i) / static_cast<float> (length));
        if (length > 0)
            response.back() = 0.25f;
        return response;
    }

    // Dense noise at the start, then sparse clicks, so that the direct sum stays cheap for the longest responses
    // while every partition sees input.
    std::vector<float> TestInput (size_t length, uint32_t seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> input (length, 0.0f);
        for (size_t i = 0; i < std::min<size_t> (length, 300); ++i)
            input[i] = uniform (random);
        for (size_t i = 300; i < length; i += 997 + random() % 2000)
            input[i] = uniform (random);
        return input;
    }

    std::vector<double> DirectConvolution (const std::vector<float>& input, const std::vector<float>& response)
    {
        std::vector<double> output (input.size(), 0.0);
        for (size_t i = 0; i < input.size(); ++i)
        {
            if (input[i] == 0.0f)
                continue;
            const size_t count = std::min (response.size(), input.size() - i);
            for (size_t k = 0; k < count; ++k)
                output[i + k] += static_cast<double> (input[i]) * response[k];
        }
        return output;
    }

    // Runs the convolver over the input in calls of the given sizes, cycling through them.
    std::vector<float> RunCalls (TwoStageConvolver& convolver, const std::vector<float>& input, const std::vector<size_t>& calls)
    {
        std::vector<float> output (input.size(), 0.0f);
        size_t position = 0;
        for (size_t c = 0; position < input.size(); ++c)
        {
            const size_t count = std::min (calls[c % calls.size()], input.size() - position);
            convolver.Process (input.data() + position, output.data() + position, count);
            position += count;
        }
        return output;
    }

    double WorstError (const std::vector<float>& output, const std::vector<double>& expected)
    {
        double worst = 0.0;
        for (size_t i = 0; i < output.size(); ++i)
            worst = std::max (worst, std::abs (output[i] - expected[i]));
        return worst;
    }

    double L1 (const std::vector<float>& response)
    {
        double sum = 0.0;
        for (float sample : response)
            sum += std::abs (sample);
        return sum;
    }
}

TEST (TwoStageConvolverTest, MatchesDirectConvolutionForEveryLengthAndCallSize)
{
    const std::vector<std::vector<size_t>> callPatterns { { 1 }, { 100 }, { 128 }, { 256 }, { 7, 128, 1, 300, 64, 129, 3 } };
    for (size_t length : { size_t { 1 }, size_t { 485 }, size_t { 8191 }, size_t { 8192 }, size_t { 8193 }, size_t { 19456 }, size_t { 130560 } })
    {
        const auto response = NoiseResponse (length, static_cast<uint32_t> (length));
        const auto input = TestInput (length + 3 * 8192 + 517, 7);
        const auto expected = DirectConvolution (input, response);
        const double bound = 1e-5 * L1 (response);
        for (const auto& calls : callPatterns)
        {
            if (calls.front() == 1 && calls.size() == 1 && length > 8193)
                continue; // one sample a call over the longest inputs adds minutes and no partition case
            Convolver convolver;
            convolver.SetOffline (true);
            ASSERT_TRUE (convolver.Init (128, 8192, response.data(), response.size()));
            const auto output = RunCalls (convolver, input, calls);
            EXPECT_LT (WorstError (output, expected), bound) << "length " << length << " first call " << calls.front();
        }
    }
}

TEST (TwoStageConvolverTest, OneSampleCallsOverTheTailBoundaries)
{
    const auto response = NoiseResponse (19456, 3);
    const auto input = TestInput (19456 + 8192 * 2, 11);
    const auto expected = DirectConvolution (input, response);
    Convolver convolver;
    convolver.SetOffline (true);
    ASSERT_TRUE (convolver.Init (1, 8192, response.data(), response.size()));
    EXPECT_LT (WorstError (RunCalls (convolver, input, { 1 }), expected), 1e-5 * L1 (response));
}

TEST (TwoStageConvolverTest, ZeroLatencyImpulse)
{
    std::vector<float> response (20000, 0.0f);
    response[0] = 1.0f;
    response[9000] = 0.5f;
    response[19999] = 0.25f;
    Convolver convolver;
    convolver.SetOffline (true);
    ASSERT_TRUE (convolver.Init (100, 8192, response.data(), response.size()));
    EXPECT_EQ (convolver.HeadBlockSize(), 128u);
    std::vector<float> input (40000, 0.0f);
    input[5] = 1.0f;
    const auto output = RunCalls (convolver, input, { 100 });
    EXPECT_NEAR (output[5], 1.0f, 1e-6f);
    EXPECT_NEAR (output[9005], 0.5f, 1e-6f);
    EXPECT_NEAR (output[20004], 0.25f, 1e-6f);
    EXPECT_NEAR (output[4], 0.0f, 1e-6f);
}

TEST (TwoStageConvolverTest, BlockSizesRoundUpAndTrailingSilenceIsDropped)
{
    std::vector<float> response (30000, 0.0f);
    response[0] = 1.0f;
    response[8000] = 0.5f;
    response[8001] = TwoStageConvolver::kTrimThreshold * 0.5f;
    TwoStageConvolver convolver;
    ASSERT_TRUE (convolver.Init (100, 5000, response.data(), response.size()));
    EXPECT_EQ (convolver.HeadBlockSize(), 128u);
    EXPECT_EQ (convolver.TailBlockSize(), 8192u);
    EXPECT_EQ (convolver.ResponseLength(), 8001u);
    EXPECT_FALSE (convolver.UsesBackground());

    EXPECT_FALSE (convolver.Init (0, 8192, response.data(), response.size()));
    EXPECT_FALSE (convolver.Init (128, 0, response.data(), response.size()));
    EXPECT_FALSE (convolver.Init (16384, 8192, response.data(), response.size()));
}

TEST (TwoStageConvolverTest, OnlyResponsesPastTheFirstTailBlockUseTheWorker)
{
    for (const auto& [length, background] : { std::pair { 485u, false }, std::pair { 16384u, false }, std::pair { 16385u, true } })
    {
        const auto response = NoiseResponse (length, 5);
        Convolver convolver;
        ASSERT_TRUE (convolver.Init (128, 8192, response.data(), response.size()));
        EXPECT_EQ (convolver.UsesBackground(), background) << length;
        const auto input = TestInput (8192 * 6, 1);
        RunCalls (convolver, input, { 128 });
        // A response within the first two tail blocks never hands work over, so nothing can be late. (With work
        // handed over, an unpaced caller may outrun the worker; that is counted, not wrong.)
        if (! background)
        {
            EXPECT_EQ (convolver.Misses(), 0) << length;
        }
    }
}

// The worker's tail blocks are the ones the caller would compute: a caller that lets the worker finish each queued
// block before it goes on gets the exact convolution and no miss.
TEST (TwoStageConvolverTest, AWorkerThatKeepsUpGivesTheExactConvolution)
{
    const auto response = NoiseResponse (40000, 9);
    const auto input = TestInput (8192 * 8 + 500, 4);
    const auto expected = DirectConvolution (input, response);
    Convolver convolver;
    ASSERT_TRUE (convolver.HasWorker());
    ASSERT_TRUE (convolver.Init (128, 8192, response.data(), response.size()));
    std::vector<float> output (input.size(), 0.0f);
    for (size_t position = 0; position < input.size(); position += 128)
    {
        while (convolver.HasQueuedJobs())
            std::this_thread::yield();
        const size_t count = std::min<size_t> (128, input.size() - position);
        convolver.Process (input.data() + position, output.data() + position, count);
    }
    EXPECT_LT (WorstError (output, expected), 1e-5 * L1 (response));
    EXPECT_EQ (convolver.Misses(), 0);
}

namespace
{
    // A worker held back until the test lets it run: the caller only queues, so a caller that waited for it or ran
    // a job itself would hang here or change the count.
    class HeldWorkerConvolver : public TwoStageConvolver
    {
    public:
        void StartBackgroundProcessing() override { ++queuedJobs; }
        void CatchUp() { RunQueuedJobs(); }
        int queuedJobs = 0;
    };
}

TEST (TwoStageConvolverTest, AStalledWorkerIsNeverWaitedForAndItsBlocksCountAsMisses)
{
    const auto response = NoiseResponse (19456, 9);
    constexpr size_t tail = 8192;
    const auto input = TestInput (tail * 14, 4);
    const auto expected = DirectConvolution (input, response);
    HeldWorkerConvolver convolver;
    ASSERT_TRUE (convolver.Init (128, tail, response.data(), response.size()));
    std::vector<float> output (input.size(), 0.0f);
    const auto run = [&] (size_t from, size_t to) {
        for (size_t position = from; position < to; position += 128)
            convolver.Process (input.data() + position, output.data() + position, 128);
    };

    // Six tail blocks with the worker stalled: the second to the fourth play without their late part, and from the
    // fourth on the new input finds every slot queued and is left out (the blocks it would have reached are not
    // counted again).
    run (0, 6 * tail);
    EXPECT_EQ (convolver.queuedJobs, static_cast<int> (TwoStageConvolver::kBackgroundSlots));
    EXPECT_EQ (convolver.Misses(), 3 + 3);
    EXPECT_TRUE (convolver.HasQueuedJobs());

    // Once the worker keeps up again, the output is exact as soon as the left-out input has left the response.
    for (size_t block = 6; block < 14; ++block)
    {
        convolver.CatchUp();
        run (block * tail, (block + 1) * tail);
    }
    EXPECT_EQ (convolver.Misses(), 6);
    const size_t settled = 9 * tail;
    const std::vector<float> late (output.begin() + static_cast<std::ptrdiff_t> (settled), output.end());
    const std::vector<double> lateExpected (expected.begin() + static_cast<std::ptrdiff_t> (settled), expected.end());
    EXPECT_LT (WorstError (late, lateExpected), 1e-5 * L1 (response));
}
