/*
 * Checks a streaming sinc resampler for clean tones, level and channel handling. Resample cuts a
 * long signal into blocks, with either the input or the output count fixed at 128, and joins the
 * results; the resampler object lives across the blocks, so faults at their seams would show up in
 * the tone fit. A second test calls the resampler directly with several channels, one of them
 * null.
 */
#include "shell/bridge/SincResampler.h"
#include "tests/bridge/ToneFit.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Runs blocks as the converter does: either 128 outputs per block from a varying number of inputs (its input
    // side) or 128 inputs per block to a varying number of outputs (its output side), the varying count following
    // the integer rate accumulation.
    std::vector<float> Resample (const std::vector<float>& input, int fromRate, int toRate, bool fixedOutputs)
    {
        SincResampler resampler (1, 160);
        std::vector<float> output;
        std::vector<float> block (160);
        size_t read = 0;
        long long phase = 0;

        while (true)
        {
            int numIn = 128, numOut = 128;

            if (fixedOutputs)
            {
                // Whole frames are taken and the remainder is carried in phase. From 48000 to
                // 44100 Hz a block needs 139.3 inputs, so the counts run 139, 139, 139, 140 and
                // the average stays exact. The largest count in these tests is 140, which fits the
                // 160-sample block.
                numIn = (int) ((128LL * fromRate + phase) / toRate);
                // Has to follow the division above, which still needs the old remainder.
                phase = (phase + 128LL * fromRate) % toRate;
            }
            else
            {
                numOut = (int) ((128LL * toRate + phase) / fromRate);
                phase = (phase + 128LL * toRate) % fromRate;
            }

            // A last block without enough input is left out rather than padded, as a sudden end
            // would disturb the fit.
            if (read + (size_t) numIn > input.size())
                break;

            const float* in[] { input.data() + read };
            float* out[] { block.data() };
            resampler.Process (in, numIn, out, numOut, (double) fromRate / toRate);
            output.insert (output.end(), block.begin(), block.begin() + numOut);
            read += (size_t) numIn;
        }

        return output;
    }
}

TEST (SincResampler, ChangesTheRateOfTonesCleanly)
{
    struct Case { int from; int to; bool fixedOutputs; };
    const Case cases[] { { 48000, 44100, true }, { 44100, 48000, true },     // input side: 128 outputs per block
                         { 44100, 48000, false }, { 48000, 44100, false } };  // output side: 128 inputs per block

    for (const auto& c : cases)
    {
        const double hertz[] { 1000.0, 10000.0 };
        // Two tones of 0.4 peak at 0.8 together, below full scale.
        std::vector<float> input (96000);
        for (size_t n = 0; n < input.size(); ++n)
            input[n] = (float) (0.4 * std::cos (2.0 * std::numbers::pi * hertz[0] * (double) n / c.from)
                                + 0.4 * std::cos (2.0 * std::numbers::pi * hertz[1] * (double) n / c.from));

        const auto output = Resample (input, c.from, c.to, c.fixedOutputs);
        // An assertion rather than an expectation, because the span below subtracts 1000 from the
        // size and would wrap around on a short output.
        ASSERT_GT (output.size(), 20000u);

        // Skips the start, where the resampler has no earlier input to work from.
        const std::span<const float> steady (output.data() + 1000, output.size() - 1000);
        // Cycles per output sample: a tone keeps its hertz, so 1000 Hz is 1000 / 44100 after
        // conversion to 44100 Hz.
        const double frequencies[] { hertz[0] / c.to, hertz[1] / c.to };
        const auto fit = ToneFit::Of (steady, frequencies);

        const auto label = std::to_string (c.from) + " -> " + std::to_string (c.to);
        EXPECT_LT (fit.ResidualDecibels(), -60.0) << label;
        // The kernel's zero crossings fall every 0.99 samples, so it sums to 0.99.
        EXPECT_NEAR (fit.amplitude[0], 0.99 * 0.4, 0.4 * 0.001) << label;
        // The same gain at 10000 Hz as at 1000 Hz shows that the passband is flat that far up.
        EXPECT_NEAR (fit.amplitude[1], 0.99 * 0.4, 0.4 * 0.001) << label;
    }
}

TEST (SincResampler, ChannelsRunInLockstepAndNullChannelsReadAsSilence)
{
    SincResampler resampler (3, 160);
    // The second buffer starts at 1.0, so the test fails unless zeros are really written for the
    // null channel.
    std::vector<float> a (139), silent (128, 1.0f), first (128), third (128);
    for (size_t n = 0; n < a.size(); ++n)
        a[n] = (float) std::sin (0.05 * (double) n);

    for (int block = 0; block < 4; ++block)
    {
        const float* in[] { a.data(), nullptr, a.data() };
        float* out[] { first.data(), silent.data(), third.data() };
        resampler.Process (in, 139, out, 128, 48000.0 / 44100.0);
        EXPECT_EQ (first, third);
        EXPECT_TRUE (std::all_of (silent.begin(), silent.end(), [] (float s) { return s == 0.0f; }));
    }
}
