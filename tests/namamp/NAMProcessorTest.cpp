/*
 * Drives NAMProcessor from model files in a temporary folder and checks gains, model changes,
 * refusals and allocations. LoadModel only parks a model; the next Process call installs it, and
 * an unload request likewise waits for that call. Prepare has to come before LoadModel, because a
 * load without a known rate is refused. Most expectations come from a three-tap FIR computed here
 * in double precision, so a wrong model, gain or history shows as a wrong sample value.
 */
#include "dsp/namamp/NAMProcessor.h"
#include "tests/nam/NamTestModels.h"
#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

using nam_processor::NAMProcessor;

namespace
{
    constexpr int block = 128;

    // A three-tap FIR at 48 kHz, oldest sample first, so that every output has a known value.
    std::string WriteLinear (const TempFolder& folder, const std::string& name, std::vector<float> taps,
                             const std::string& metadata = {})
    {
        // The receptive field is fixed at 3 and there is no bias, so taps must hold exactly three
        // values, which are the model's whole weight list.
        const NamTestModels::ModelText model ("Linear", R"({"receptive_field": 3, "bias": false})", std::move (taps),
                                              48000.0, metadata);
        const auto file = folder.GetChild (name);
        // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A failed write then also shows as a failed load in the caller.
        EXPECT_TRUE (file.replaceWithText (NamTestModels::ToJson (model)));
        return file.getFullPathName().toStdString();
    }

    // The last tap weighs the newest sample. With tapsA and a lone 1 at the start, the output is
    // 1.0, -0.5, 0.25 and then zeros. The history holds samples played before x; without it the
    // past counts as silence.
    std::vector<double> Fir (const std::vector<float>& taps, const std::vector<float>& x, const std::vector<float>& history = {})
    {
        std::vector<float> all = history;
        all.insert (all.end(), x.begin(), x.end());
        std::vector<double> y (x.size());
        for (size_t i = 0; i < x.size(); ++i)
        {
            const size_t at = history.size() + i;
            for (size_t k = 0; k < 3; ++k)
                if (at + k >= 2)
                    y[i] += static_cast<double> (taps[k]) * all[at + k - 2];
        }
        return y;
    }

    std::vector<float> Block (unsigned seed)
    {
        return NamTestModels::TestSignal (block, seed);
    }

    // One block through the runner; the input is a copy, as the runner scales it in place.
    std::vector<float> RunBlock (NAMProcessor& runner, std::vector<float> input, float fill = 0.0f)
    {
        // The prefilled output shows whether the runner wrote a sample, and it is the signal that
        // passes when no model is loaded.
        std::vector<float> output (input.size(), fill);
        runner.Process (input.data(), output.data(), static_cast<int32_t> (input.size()));
        return output;
    }

    // The tolerance grows with gains above 1, where float error is scaled up too; a gain of 3.98
    // allows about 4e-5. A fatal failure leaves this helper only, and the calling test goes on.
    void ExpectNear (const std::vector<float>& actual, const std::vector<double>& expected, double scale,
                     const std::string& what)
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            ASSERT_NEAR (actual[i], scale * expected[i], 1e-5 * std::max (1.0, std::abs (scale))) << what << " at " << i;
    }

    // The newest sample weighs 1.0 in one set and -0.25 in the other, so the output tells which
    // model is playing.
    const std::vector<float> tapsA { 0.25f, -0.5f, 1.0f }, tapsB { 0.5f, 0.5f, -0.25f };
}

// Loudness is brought to -18 dB: a model marked -30 gets 12 dB more, a factor of 3.98, while one
// marked -18, null or not at all is left alone. The knobs add in dB, so +6 and -12 give -6, a
// factor of 0.501.
TEST (NAMRunner, GainsAndLoudnessNormalisation)
{
    TempFolder folder;
    struct Case
    {
        const char* what;
        std::string metadata;
        float inputDb, outputDb;
        double scale;
    };
    const Case cases[] = {
        { "no loudness", "", 0.0f, 0.0f, 1.0 },
        { "loudness -18", R"({"loudness": -18.0})", 0.0f, 0.0f, 1.0 },
        { "loudness -30", R"({"loudness": -30.0})", 0.0f, 0.0f, std::pow (10.0, 12.0 / 20.0) },
        { "loudness null", R"({"loudness": null})", 0.0f, 0.0f, 1.0 },
        { "input +6 output -12", "", 6.0f, -12.0f, std::pow (10.0, -6.0 / 20.0) },
        { "input -100", "", -100.0f, 0.0f, 0.0 },
        { "output -100", R"({"loudness": -30.0})", 0.0f, -100.0f, 0.0 },
        { "output -120", "", 0.0f, -120.0f, 0.0 },
    };
    for (const auto& c : cases)
    {
        NAMProcessor runner;
        runner.Prepare (48000.0, block);
        ASSERT_TRUE (runner.LoadModel (WriteLinear (folder, "a.nam", tapsA, c.metadata))) << c.what;
        runner.SetParameter (NAMProcessor::inputGain, c.inputDb);
        runner.SetParameter (NAMProcessor::outputGain, c.outputDb);
        const auto x = Block (1);
        // The output starts at 0.5, so the silent cases pass only if the runner really writes
        // zeros.
        const auto y = RunBlock (runner, x, 0.5f);
        ExpectNear (y, Fir (tapsA, x), c.scale, c.what);
        if (c.scale == 0.0)
        {
            // Exact zero, not merely near it: -100 dB taken as a plain factor is 0.00001 and would
            // leave a trace of the signal.
            for (const float v : y)
                ASSERT_EQ (v, 0.0f) << c.what;
        }
    }
}

TEST (NAMRunner, ASecondModelTakesOverAtTheNextProcess)
{
    TempFolder folder;
    NAMProcessor runner;
    runner.Prepare (48000.0, block);
    EXPECT_FALSE (runner.HasModel());
    ASSERT_TRUE (runner.LoadModel (WriteLinear (folder, "a.nam", tapsA)));
    EXPECT_FALSE (runner.HasModel());
    // Three different blocks, so that history carried over from the wrong block changes the first
    // two output samples.
    const auto x0 = Block (1), x1 = Block (2), x2 = Block (3);
    ExpectNear (RunBlock (runner, x0), Fir (tapsA, x0), 1.0, "first model");
    EXPECT_TRUE (runner.HasModel());

    // Parked: the old model goes on with its history until the next block starts.
    ASSERT_TRUE (runner.LoadModel (WriteLinear (folder, "b.nam", tapsB)));
    EXPECT_TRUE (runner.HasPendingModel());
    EXPECT_TRUE (runner.HasCurrentModel());
    ExpectNear (RunBlock (runner, x1), Fir (tapsB, x1), 1.0, "second model, fresh history");

    // A failed load keeps what plays and leaves nothing pending.
    ASSERT_TRUE (runner.LoadModel (WriteLinear (folder, "c.nam", tapsA)));
    // This third model is parked but never processed. The failed load after it must drop it, or
    // tapsA would be heard in the last check. The capture keeps the expected error text out of the
    // test log.
    testing::internal::CaptureStderr();
    EXPECT_FALSE (runner.LoadModel (folder.GetChild ("missing.nam").getFullPathName().toStdString()));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE (runner.HasPendingModel());
    // x1 is passed as history: the second model must carry on from the block it last played, with
    // neither a reset nor a swap in between.
    ExpectNear (RunBlock (runner, x2), Fir (tapsB, x2, x1), 1.0, "kept after a failed load");
}

TEST (NAMRunner, MissingFileAndUnload)
{
    TempFolder folder;
    NAMProcessor runner;
    runner.Prepare (48000.0, block);
    const auto missing = folder.GetChild ("nowhere.nam").getFullPathName().toStdString();
    testing::internal::CaptureStderr();
    EXPECT_FALSE (runner.LoadModel (missing));
    const auto said = testing::internal::GetCapturedStderr();
    // Two lines are expected, one from the read and one from the validation, while GetLoadRefusal
    // gives just the rule, without path or full stop.
    EXPECT_EQ (said, "Error reading file: " + missing + "\nCould not validate .nam file [" + missing
                         + "]: file does not exist.\n");
    // The rule alone, for the module to name the file its own way.
    EXPECT_EQ (runner.GetLoadRefusal(), "file does not exist");

    // Without a model the caller's buffer passes, scaled by the output gain.
    runner.SetParameter (NAMProcessor::outputGain, -6.0f);
    // The buffer full of 1 stands for the caller's output, and the result of 0.501 shows that it
    // is this buffer, not the input, that is scaled.
    const auto passed = RunBlock (runner, Block (1), 1.0f);
    EXPECT_FLOAT_EQ (passed[5], static_cast<float> (std::pow (10.0, -6.0 / 20.0)));

    ASSERT_TRUE (runner.LoadModel (WriteLinear (folder, "a.nam", tapsA)));
    EXPECT_EQ (runner.GetLoadRefusal(), "");
    runner.SetParameter (NAMProcessor::outputGain, 0.0f);
    // Process has to run once to install the model; before that there would be no current model
    // for the unload to remove.
    RunBlock (runner, Block (1));
    runner.RequestUnload();
    EXPECT_TRUE (runner.HasCurrentModel());
    // The request takes effect in this call. With no model and 0 dB the prefilled zeros pass
    // through, so a nonzero sample would mean the old model still played.
    const auto after = RunBlock (runner, Block (2));
    EXPECT_FALSE (runner.HasCurrentModel());
    for (const float v : after)
        ASSERT_EQ (v, 0.0f);

    // Loading before a rate is known fails cleanly.
    NAMProcessor unprepared;
    testing::internal::CaptureStderr();
    EXPECT_FALSE (unprepared.LoadModel (WriteLinear (folder, "b.nam", tapsB)));
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("Error reading file: "), std::string::npos);
    EXPECT_EQ (unprepared.GetLoadRefusal(), "The neural amp runner was not prepared before loading");
}

TEST (NAMRunner, ProcessAllocatesNothing)
{
    TempFolder folder;
    const auto smallLstm = folder.GetChild ("lstm.nam");
    const int hidden = 4;
    // For one input the count is 4h(1 + h) gate weights, 4h biases, 2h starting states and h + 1
    // for the head: 80 + 16 + 8 + 5 = 109 at h = 4. The constant and the hidden_size in the config
    // must change together.
    const NamTestModels::ModelText lstm ("LSTM", R"({"num_layers": 1, "input_size": 1, "hidden_size": 4})",
                                         NamTestModels::SeededWeights (4 * hidden * (1 + hidden) + 7 * hidden + 1, 3),
                                         48000.0, R"({"loudness": -20.0})");
    ASSERT_TRUE (smallLstm.replaceWithText (NamTestModels::ToJson (lstm)));
    // The model is made for 48 kHz, so the second rate also covers a host whose rate is not the
    // model's.
    for (const double rate : { 48000.0, 44100.0 })
    {
        NAMProcessor runner;
        runner.Prepare (rate, block);
        ASSERT_TRUE (runner.LoadModel (smallLstm.getFullPathName().toStdString()));
        std::vector<float> input (block), output (block);
        runner.Process (input.data(), output.data(), block); // installs the model
        runner.SetParameter (NAMProcessor::inputGain, 3.0f);
        AudioThreadAllocations::Reset();
        double energy = 0.0;
        {
            AudioThreadAllocations::ScopedAudioThread audioThread;
            for (int b = 0; b < 50; ++b)
            {
                // The input is written anew for each block because the runner scales it in place;
                // reusing it would add 3 dB a block, 150 dB after fifty. Counting from b * block
                // keeps the sine continuous across blocks.
                for (int i = 0; i < block; ++i)
                    input[static_cast<size_t> (i)] = 0.3f * static_cast<float> (std::sin (0.05 * (b * block + i)));
                runner.Process (input.data(), output.data(), block);
                for (const float v : output)
                    energy += v * v;
            }
        }
        EXPECT_EQ (AudioThreadAllocations::Count(), 0) << rate;
        // Some output must have been made, or a runner that did nothing would pass the allocation
        // check.
        EXPECT_GT (energy, 0.0) << rate;
    }
}
