#include "dsp/audiotools/NoiseGate.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace dsp::noise_gate;
using AudioMeasurement::Db;
using AudioMeasurement::Rms;

namespace
{
    constexpr double threshold = -40.0;
    constexpr int block = 128;

    TriggerParams Settings (double holdTime = 0.01)
    {
        return { 0.01, threshold, 0.1, 0.005, holdTime, 0.05 };
    }

    // A sine whose mean square lies decibels above the threshold.
    void AddTone (std::vector<float>& out, int from, int to, double decibels, double rate)
    {
        const double amplitude = std::sqrt (2.0) * std::pow (10.0, (threshold + decibels) / 20.0);
        for (int i = from; i < to; ++i)
            out[static_cast<size_t> (i)] += static_cast<float> (amplitude * std::sin (2.0 * M_PI * 440.0 * i / rate));
    }

    // Uniform noise whose mean square lies decibels above the threshold.
    void AddNoise (std::vector<float>& out, int from, int to, double decibels)
    {
        std::mt19937 random (7);
        const double peak = std::sqrt (3.0) * std::pow (10.0, (threshold + decibels) / 20.0);
        std::uniform_real_distribution<double> value (-peak, peak);
        for (int i = from; i < to; ++i)
            out[static_cast<size_t> (i)] += static_cast<float> (value (random));
    }

    struct Gated
    {
        std::vector<float> output;    // the gain stage applied to a copy of the input
        std::vector<float> reduction; // dB per sample
    };

    // The trigger hears the input block by block; the gain stage cuts a separate buffer, as it cuts a model's output.
    Gated Gate (const std::vector<float>& input, double rate, const TriggerParams& params = Settings())
    {
        Trigger trigger (block);
        Gain gain;
        trigger.AddListener (&gain);
        Gated result { input, std::vector<float> (input.size()) };
        for (size_t start = 0; start < input.size(); start += block)
        {
            const int n = static_cast<int> (std::min<size_t> (block, input.size() - start));
            trigger.SetParams (params, rate);
            EXPECT_EQ (trigger.Process (input.data() + start, n), input.data() + start);
            std::copy_n (trigger.GetGainReduction(), n, result.reduction.begin() + static_cast<long> (start));
            gain.Process (result.output.data() + start, n);
        }
        return result;
    }
}

TEST (NoiseGate, ToneAboveTheThresholdOpensAndPasses)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const int total = static_cast<int> (0.3 * rate);
        std::vector<float> tone (static_cast<size_t> (total), 0.0f);
        AddTone (tone, 0, total, 10.0, rate);
        const auto gated = Gate (tone, rate);

        // Closed at the start, open once the level has risen past the threshold and the open ramp has run.
        EXPECT_LT (gated.reduction[0], -100.0f);
        const int open = static_cast<int> (0.015 * rate);
        for (int i = open; i < total; ++i)
            ASSERT_GE (gated.reduction[static_cast<size_t> (i)], -0.1f) << rate << " at " << i;
        EXPECT_NEAR (Db (Rms (gated.output.data() + open, total - open) / Rms (tone.data() + open, total - open)),
                     0.0, 0.1);
    }
}

TEST (NoiseGate, NoiseBelowTheThresholdIsCut)
{
    const double rate = 48000.0;
    const int toneEnd = static_cast<int> (0.2 * rate), total = static_cast<int> (0.6 * rate);
    std::vector<float> input (static_cast<size_t> (total), 0.0f);
    AddTone (input, 0, toneEnd, 10.0, rate);
    AddNoise (input, toneEnd, total, -20.0);
    const auto gated = Gate (input, rate);

    // The level needs about 25 ms to fall under the threshold, then the hold and the close ramp.
    const int closed = toneEnd + static_cast<int> ((0.03 + 0.01 + 0.05) * rate);
    const double cut = Db (Rms (gated.output.data() + closed, total - closed) / Rms (input.data() + closed, total - closed));
    EXPECT_LE (cut, -20.0);

    // Noise alone never opens it.
    std::vector<float> noise (static_cast<size_t> (total), 0.0f);
    AddNoise (noise, 0, total, -20.0);
    const auto quiet = Gate (noise, rate);
    EXPECT_LE (Db (Rms (quiet.output.data(), total) / Rms (noise.data(), total)), -20.0);
}

TEST (NoiseGate, HoldKeepsItOpenForTheHoldTime)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const int toneEnd = static_cast<int> (0.2 * rate), total = static_cast<int> (0.4 * rate);
        std::vector<float> input (static_cast<size_t> (total), 0.0f);
        AddTone (input, 0, toneEnd, 10.0, rate);

        auto firstCut = [&] (const Gated& gated)
        {
            for (int i = toneEnd; i < total; ++i)
                if (gated.reduction[static_cast<size_t> (i)] < 0.0f)
                    return i;
            return total;
        };
        const int withHold = firstCut (Gate (input, rate, Settings (0.01)));
        const int withoutHold = firstCut (Gate (input, rate, Settings (0.0)));

        // Without a hold it starts to close on the sample whose level first falls under the threshold.
        Trigger listener (1);
        listener.SetParams (Settings(), rate);
        int fallen = 0;
        for (int i = 0; i < total && fallen == 0; ++i)
        {
            listener.Process (input.data() + i, 1);
            if (i >= toneEnd && listener.GetLevelDb() < threshold)
                fallen = i;
        }
        EXPECT_EQ (withoutHold, fallen);
        EXPECT_EQ (withHold - withoutHold, static_cast<int> (std::round (0.01 * rate))) << rate;
    }
}

TEST (NoiseGate, GainMovesInBoundedSteps)
{
    // Tone, noise, silence, a loud burst and silence again: every opening and closing.
    const double rate = 48000.0;
    const int total = static_cast<int> (1.0 * rate);
    std::vector<float> input (static_cast<size_t> (total), 0.0f);
    AddTone (input, 0, total / 4, 10.0, rate);
    AddNoise (input, total / 4, total / 2, -20.0);
    AddTone (input, 3 * total / 4, 3 * total / 4 + 2000, 60.0, rate);
    const auto gated = Gate (input, rate);

    const double openStep = maxReductionDb / (0.005 * rate), closeStep = maxReductionDb / (0.05 * rate);
    float lowest = 0.0f;
    for (int i = 1; i < total; ++i)
    {
        const double step = gated.reduction[static_cast<size_t> (i)] - gated.reduction[static_cast<size_t> (i - 1)];
        ASSERT_LE (step, openStep + 1e-3) << i;
        ASSERT_GE (step, -closeStep - 1e-3) << i;
        lowest = std::min (lowest, gated.reduction[static_cast<size_t> (i)]);
    }
    // It did close fully in the silences, and it opened for the burst.
    EXPECT_LE (lowest, -maxReductionDb + 1e-3);
    EXPECT_EQ (gated.reduction[static_cast<size_t> (3 * total / 4 + 1900)], 0.0f);
}

TEST (NoiseGate, NonFiniteSamplesCountAsSilence)
{
    const double rate = 48000.0;
    std::vector<float> input (static_cast<size_t> (rate * 0.2), 0.0f);
    input[100] = std::numeric_limits<float>::quiet_NaN();
    input[200] = std::numeric_limits<float>::infinity();
    AddTone (input, 4800, static_cast<int> (input.size()), 10.0, rate);
    Trigger trigger (static_cast<int> (input.size()));
    trigger.SetParams (Settings(), rate);
    trigger.Process (input.data(), 4800);
    EXPECT_TRUE (std::isfinite (trigger.GetLevelDb()));
    EXPECT_FALSE (trigger.IsOpen());
    trigger.Process (input.data() + 4800, static_cast<int> (input.size()) - 4800);
    EXPECT_TRUE (trigger.IsOpen());
    EXPECT_EQ (trigger.GetGainReduction()[input.size() - 4801], 0.0f);
}
