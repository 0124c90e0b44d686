/*
 * Six threads each build a converter at the same moment, turn the same sine from 44.1 to 48 kHz
 * and must end with identical samples, which fails if one of them reads a kernel another is still
 * filling.
 */
#include "dsp/nam/RationalLanczosResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

// The kernel tables are made by whichever converter comes first; here several come first at once.
TEST (RationalLanczosResampler, ConvertersFirstMadeTogetherShareOneKernel)
{
    constexpr int threads = 6;
    std::vector<std::vector<float>> outputs (threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&outputs, t] {
            RationalLanczosResampler converter (44100.0, 48000.0);
            std::vector<float> input (4410);
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = static_cast<float> (std::sin (0.1 * static_cast<double> (i)));
            converter.Push (input.data(), static_cast<int> (input.size()));
            // The buffer is sized for the largest request, then cut to the count Produce returns.
            // 4410 samples in make about 4800 out, so the 4700 checked below leaves room for the
            // filter's delay.
            outputs[static_cast<size_t> (t)].resize (6000);
            outputs[static_cast<size_t> (t)].resize (static_cast<size_t> (
                converter.Produce (outputs[static_cast<size_t> (t)].data(), 6000)));
        });
    for (auto& worker : workers)
        worker.join();
    ASSERT_GT (outputs[0].size(), 4700u);
    for (const auto& output : outputs)
        EXPECT_EQ (output, outputs[0]);
}
