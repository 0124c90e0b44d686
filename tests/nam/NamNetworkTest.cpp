/*
 * Checks loaded network models against plain references, and checks their reset, prewarm,
 * allocation and metadata behaviour. Each case pairs a model's text with a function that computes
 * the expected output from the same weights. The tests that loop over Cases() write the model as
 * JSON, load it, push a signal through process, and then compare the output or count allocations.
 * The fast tanh switch outlives a single test, so a fixture turns it off again afterwards.
 */
#include "dsp/nam/Activation.h"
#include "dsp/nam/ModelFile.h"
#include "tests/nam/NamTestModels.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace NamTestModels;

namespace
{
    // The reference keeps its own copy of the weights, because the builder's locals are gone by
    // the time a test calls it.
    struct NetworkCase
    {
        std::string name;
        ModelText model;
        std::function<std::vector<double> (const std::vector<float>&)> reference;
    };

    NetworkCase LinearCase()
    {
        // Three taps, oldest sample first, then the bias. From the third sample on the output is
        // 0.25 x[n-2] - 0.5 x[n-1] + 2 x[n] + 0.125.
        ModelText m { "Linear", R"({"receptive_field": 3, "bias": true})", { 0.25f, -0.5f, 2.0f, 0.125f } };
        const auto w = m.weights;
        return { "Linear rf 3 with bias", m, [w] (const std::vector<float>& x) { return LinearReference (w, 3, true, x); } };
    }

    // Longer than the smaller blocks it is run in, and longer than the history's room past its reach.
    NetworkCase LongLinearCase()
    {
        const int taps = 2500;
        ModelText m { "Linear", "{\"receptive_field\": " + std::to_string (taps) + ", \"bias\": false}",
                      SeededWeights (taps, 12, 0.05f) };
        const auto w = m.weights;
        return { "Linear rf 2500", m, [w, taps] (const std::vector<float>& x) { return LinearReference (w, taps, false, x); } };
    }

    NetworkCase LSTMCase (int layers, int hidden)
    {
        ModelText m { "LSTM",
                      "{\"num_layers\": " + std::to_string (layers) + ", \"input_size\": 1, \"hidden_size\": "
                          + std::to_string (hidden) + "}",
                      {} };
        // The count has to match what LSTMReference reads: 39 for 1 x 2 and 160 for 2 x 3.
        m.weights = SeededWeights (LSTMWeightCount (layers, hidden), 11u + static_cast<unsigned> (layers), 0.8f);
        const auto w = m.weights;
        return { "LSTM " + std::to_string (layers) + " x " + std::to_string (hidden), m,
                 [w, layers, hidden] (const std::vector<float>& x) { return LSTMReference (w, layers, hidden, x); } };
    }

    NetworkCase WaveNetCase (const std::string& name, const std::vector<WaveNetArray>& arrays, unsigned seed)
    {
        ModelText m { "WaveNet", WaveNetConfig (arrays), SeededWeights (WaveNetWeightCount (arrays), seed) };
        const auto w = m.weights;
        return { name, m, [w, arrays] (const std::vector<float>& x) { return WaveNetReference (w, arrays, x); } };
    }

    // Walks the weight layout block by block to find the total and the positions of the variances
    // and epsilons, then draws random weights and overwrites those positions.
    NetworkCase ConvNetCase (bool batchnorm, int c = 3)
    {
        // The config text below spells out the same dilations by hand, so the two have to change
        // together.
        const std::vector<int> dilations { 1, 2, 4 };
        ModelText m { "ConvNet",
                      "{\"channels\": " + std::to_string (c) + ", \"dilations\": [1, 2, 4], \"batchnorm\": "
                          + (batchnorm ? "true" : "false") + ", \"activation\": \"Tanh\"}",
                      {} };
        size_t count = 0;
        std::vector<size_t> variances, epsilons;
        for (size_t i = 0; i < dilations.size(); ++i)
        {
            // Kernel size 2, with one input channel in the first block and c in the later ones.
            // For c = 3 that is 6 weights, then 18 per block.
            count += static_cast<size_t> (c) * (i == 0 ? 1 : c) * 2;
            if (batchnorm)
            {
                // Batch norm stores c means, c variances, c scales and c offsets, then one
                // epsilon. With c = 3 the first block has its variances at 9 to 11 and its epsilon
                // at 18.
                for (int j = 0; j < c; ++j)
                    variances.push_back (count + c + static_cast<size_t> (j));
                count += 4 * c;
                epsilons.push_back (count++);
            }
            else
                count += c;
        }
        // The extra c + 1 are the output layer's weights and bias. Three channels need 85 weights
        // with batch norm and 55 without.
        m.weights = SeededWeights (count + c + 1, batchnorm ? 7u : 8u);
        // The reference divides by the square root of variance plus epsilon, so the variances must
        // be positive. A floor of 0.25 keeps that division from amplifying by more than two.
        for (size_t at : variances)
            m.weights[at] = std::abs (m.weights[at]) + 0.25f;
        for (size_t at : epsilons)
            m.weights[at] = 1e-5f;
        const auto w = m.weights;
        return { std::string (batchnorm ? "ConvNet with batch norm" : "ConvNet") + ", " + std::to_string (c) + " channels", m,
                 [w, c, dilations, batchnorm] (const std::vector<float>& x) {
                     return ConvNetReference (w, c, dilations, batchnorm, x);
                 } };
    }

    std::vector<NetworkCase> Cases()
    {
        WaveNetArray single { 1, 1, 2, 2, { 1, 2 }, false, true };
        // Chained arrays have to fit: second takes 3 inputs because first has 3 channels, and has
        // 2 channels because first has a head size of 2.
        WaveNetArray first { 1, 2, 3, 3, { 1, 4 }, false, false };
        WaveNetArray second { 3, 1, 2, 3, { 2, 8 }, false, true };
        WaveNetArray gatedFirst { 1, 2, 2, 2, { 1, 3 }, true, false };
        WaveNetArray gatedSecond { 2, 1, 2, 2, { 5 }, true, true };
        WaveNetArray oneChannel { 1, 1, 1, 3, { 1, 2, 4 }, false, true };
        return { LinearCase(),
                 LongLinearCase(),
                 LSTMCase (1, 2),
                 LSTMCase (2, 3),
                 WaveNetCase ("WaveNet one array", { single }, 3),
                 WaveNetCase ("WaveNet two arrays", { first, second }, 4),
                 WaveNetCase ("WaveNet gated two arrays", { gatedFirst, gatedSecond }, 5),
                 WaveNetCase ("WaveNet of one channel", { oneChannel }, 6),
                 ConvNetCase (false),
                 ConvNetCase (true),
                 ConvNetCase (false, 1) };
    }

    // Runs the signal through in uneven blocks, one of them longer than the model's maximum block.
    std::vector<float> RunInBlocks (nam::DSP& model, const std::vector<float>& input)
    {
        std::vector<float> in = input, out (input.size(), 0.0f);
        // One pass over the sizes covers 3205 samples. A 6000 sample signal then takes 1, 7, 128
        // and a last block cut to 2659.
        const int sizes[] = { 1, 7, 128, 3000, 64, 5 };
        size_t at = 0;
        for (int i = 0; at < in.size(); ++i)
        {
            const int n = std::min<int> (sizes[i % 6], static_cast<int> (in.size() - at));
            float* inChannel[1] = { in.data() + at };
            float* outChannel[1] = { out.data() + at };
            model.process (inChannel, outChannel, n);
            at += static_cast<size_t> (n);
        }
        return out;
    }

    // The length comes from actual, so expected must be at least as long.
    double LargestError (const std::vector<float>& actual, const std::vector<double>& expected)
    {
        double worst = 0.0;
        for (size_t i = 0; i < actual.size(); ++i)
            worst = std::max (worst, std::abs (actual[i] - expected[i]));
        return worst;
    }

    // The destructor also runs when an ASSERT leaves the test body early, so the next test still
    // starts with fast tanh off.
    class FastTanhOff : public ::testing::Test
    {
    protected:
        ~FastTanhOff() override { nam::DisableFastTanh(); }
    };
}

TEST_F (FastTanhOff, EveryNetworkMatchesItsPlainReference)
{
    const auto input = TestSignal (6000, 1);
    for (const auto& c : Cases())
    {
        SCOPED_TRACE (c.name);
        const auto expected = c.reference (input);
        double largest = 0.0;
        for (double value : expected)
            largest = std::max (largest, std::abs (value));
        // Against a nearly silent reference, a silent model would pass the exact comparison below.
        // This floor is 100 times that tolerance.
        ASSERT_GT (largest, 1e-3) << "the case must make a signal";

        // The switch is set before the load and stays put until the run is over, so loading and
        // processing see one setting.
        nam::DisableFastTanh();
        auto exact = nam::LoadModelText (ToJson (c.model), "test.nam");
        EXPECT_LT (LargestError (RunInBlocks (*exact, input), expected), 1e-5);

        nam::EnableFastTanh();
        auto fast = nam::LoadModelText (ToJson (c.model), "test.nam");
        EXPECT_LT (LargestError (RunInBlocks (*fast, input), expected), 2e-3);
    }
}

// Equality without a tolerance works because both runs start from a reset and cut the 800 samples
// into the same blocks: 1, 7, 128 and 664. The last two exceed the 64 passed to Reset.
TEST_F (FastTanhOff, ResetStartsFromSilenceAgainAndPrewarmSettlesTheState)
{
    const auto input = TestSignal (800, 2);
    for (const auto& c : Cases())
    {
        SCOPED_TRACE (c.name);
        auto model = nam::LoadModelText (ToJson (c.model), "test.nam");
        model->Reset (48000.0, 64);
        const auto first = RunInBlocks (*model, input);
        model->Reset (48000.0, 64);
        EXPECT_EQ (RunInBlocks (*model, input), first);

        // Two prewarmed resets leave the same state, whatever ran before.
        model->SetPrewarmOnReset (true);
        model->Reset (48000.0, 64);
        const auto warmed = RunInBlocks (*model, input);
        model->Reset (48000.0, 64);
        EXPECT_EQ (RunInBlocks (*model, input), warmed);
    }
}

// A prewarmed model plays as one that has heard a long silence: the plain reference fed half a second of it (more than
// every case reaches, and an LSTM's whole prewarm) before the signal. Convolution networks fill their histories
// with what silence settles at instead of running it, so they agree within rounding.
TEST_F (FastTanhOff, APrewarmedModelPlaysAsAfterALongSilence)
{
    const size_t silence = 24000;
    const auto input = TestSignal (600, 4);
    std::vector<float> afterSilence (silence, 0.0f);
    afterSilence.insert (afterSilence.end(), input.begin(), input.end());
    for (const auto& c : Cases())
    {
        SCOPED_TRACE (c.name);
        const auto reference = c.reference (afterSilence);
        // The first 24000 outputs answer the silence alone. Dropping them leaves 600 values that
        // line up with the model's run.
        const std::vector<double> expected (reference.begin() + static_cast<long> (silence), reference.end());
        auto model = nam::LoadModelText (ToJson (c.model), "test.nam");
        model->SetPrewarmOnReset (true);
        model->Reset (48000.0, 64);
        EXPECT_LT (LargestError (RunInBlocks (*model, input), expected), 1e-5);
    }
}

// Loading, Reset and the buffers come before the counter is cleared, so that just the process
// calls are measured. The 200 blocks make 25600 samples, over ten times the longest reach among
// the cases, 2500 taps.
TEST_F (FastTanhOff, ProcessingAllocatesNothing)
{
    nam::EnableFastTanh();
    for (const auto& c : Cases())
    {
        SCOPED_TRACE (c.name);
        auto model = nam::LoadModelText (ToJson (c.model), "test.nam");
        model->Reset (48000.0, 128);
        std::vector<float> in = TestSignal (128, 3), out (128);
        float* inChannel[1] = { in.data() };
        float* outChannel[1] = { out.data() };
        AudioThreadAllocations::Reset();
        {
            const AudioThreadAllocations::ScopedAudioThread audioThread;
            for (int block = 0; block < 200; ++block)
                model->process (inChannel, outChannel, 128);
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    }
}

// Calls FastTanh directly, so it needs neither the switch nor the fixture. At the ends of the
// sweep tanh is already within 1e-10 of its limits.
TEST (FastTanh, StaysCloseToTanhAndSaturatesExactly)
{
    double worst = 0.0;
    for (double x = -12.0; x <= 12.0; x += 0.001)
        worst = std::max (worst, std::abs (nam::FastTanh (static_cast<float> (x)) - std::tanh (x)));
    EXPECT_LT (worst, 2e-4);
    // Squaring 1e30 overflows a float, so a formula built on powers of x must limit its input to
    // give exactly 1 here.
    EXPECT_EQ (nam::FastTanh (1e30f), 1.0f);
    EXPECT_EQ (nam::FastTanh (-1e30f), -1.0f);
    EXPECT_EQ (nam::FastTanh (0.0f), 0.0f);
}

TEST (NamMetadata, RateLoudnessAndLevelsComeFromTheFile)
{
    // The output level is null rather than left out and has to read as absent, while the integer
    // input level has to come back as 12.0.
    ModelText m { "Linear", R"({"receptive_field": 1, "bias": false})", { 1.0f }, 44100.0,
                  R"({"loudness": -20.5, "input_level_dbu": 12, "output_level_dbu": null, "name": "x"})" };
    const auto model = nam::LoadModelText (ToJson (m), "m.nam");
    EXPECT_EQ (model->GetExpectedSampleRate(), 44100.0);
    ASSERT_TRUE (model->HasLoudness());
    EXPECT_EQ (model->GetLoudness(), -20.5);
    ASSERT_TRUE (model->HasInputLevel());
    EXPECT_EQ (model->GetInputLevel(), 12.0);
    EXPECT_FALSE (model->HasOutputLevel());
    EXPECT_EQ (model->NumInputChannels(), 1);
    EXPECT_EQ (model->NumOutputChannels(), 1);

    // ToJson leaves out the keys of an unset rate and empty metadata. Without a rate in the file
    // the model must report zero or less, not a default.
    m.sampleRate.reset();
    m.metadata.clear();
    const auto bare = nam::LoadModelText (ToJson (m), "m.nam");
    EXPECT_LE (bare->GetExpectedSampleRate(), 0.0);
    EXPECT_FALSE (bare->HasLoudness());
}
