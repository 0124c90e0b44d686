/*
 * Checks which .nam model files are accepted and what the loader says when it refuses one. Most
 * tests build a small valid model as JSON text, spoil one thing in it and look for the expected
 * words in the error. Others go through real files, run the seed models through the resampling
 * adapter, or size networks just under and over the limits on memory and work. The refusal wording
 * is part of what is tested, so a changed message has to be changed here too. Several texts carry
 * no weights, and those cases depend on the size checks coming before the weight count.
 */
#include "dsp/nam/ModelFile.h"
#include "dsp/nam/ResamplingNAM.h"
#include "tests/nam/NamTestModels.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace NamTestModels;

namespace
{
    // One array, C 2, K 2, dilations [1, 2], head 1 with bias: 42 weights.
    ModelText SmallWaveNet()
    {
        // The weight list has to match the configuration exactly, so a change of channels, kernel
        // or dilations needs a new count here and in the tests that quote 42.
        const std::vector<WaveNetArray> arrays { { 1, 1, 2, 2, { 1, 2 }, false, true } };
        return { "WaveNet", WaveNetConfig (arrays), SeededWeights (42, 9), 48000.0 };
    }

    // Turns a load into text that can be compared: the error's message, or "(loaded)" on success.
    // "P" stands in for the file's path and comes back in the brackets of the message. An
    // exception of another type isn't caught and fails the test.
    std::string Refusal (const std::string& text)
    {
        try
        {
            nam::LoadModelText (text, "P");
        }
        catch (const nam::ModelFileError& e)
        {
            return e.what();
        }
        return "(loaded)";
    }

    // Changes the first match only. A missing piece is reported as a failure and the text returned
    // as it was, because otherwise a case could pass on an unspoiled model. ASSERT_NE can't be
    // used here, as it needs a function that returns nothing.
    std::string Replace (std::string text, const std::string& from, const std::string& to)
    {
        const auto at = text.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace (at, from.size(), to);
    }

    std::string Repeated (const std::string& piece, int times)
    {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    }

    // Renames the key instead of cutting it out, which keeps the JSON valid so that the missing
    // key is the one fault. The search text includes the colon and space exactly as ToJson writes
    // them.
    std::string WithoutKey (const std::string& key)
    {
        auto m = SmallWaveNet();
        auto text = ToJson (m);
        const std::string name = "\"" + key + "\": ";
        return Replace (text, name, "\"un" + key + "\": ");
    }
}

// The 42 are 2 for the input, 18 for each of the two layers, 3 for the head with its bias and 1
// for the output scale. A layer's 18 are 10 for the dilated convolution, 2 for the condition and 6
// for the 1x1 convolution.
TEST (NamModelFile, TheSmallWaveNetHasTheDocumentedWeightCount)
{
    EXPECT_EQ (WaveNetWeightCount ({ { 1, 1, 2, 2, { 1, 2 }, false, true } }), 42u);
    EXPECT_NO_THROW (nam::LoadModelText (ToJson (SmallWaveNet()), "P"));
}

TEST (NamModelFile, RefusalsNameTheFileAndTheFault)
{
    // Each variant starts as a copy of the valid model and differs in one respect, so the refusal
    // can have one cause.
    auto wave = SmallWaveNet();
    auto extra = wave;
    extra.weights.push_back (0.5f);
    auto fewer = wave;
    fewer.weights.pop_back();
    auto unknown = wave;
    unknown.architecture = "Transformer";
    auto newer = wave;
    newer.version = "1.0.0";
    auto older = wave;
    older.version = "0.4.0";
    const std::string base = ToJson (wave);

    // Limits are tried one step outside: 257 channels, dilation 16385, 65 dilations, rates 7999
    // and 384001. 1e39 is valid JSON but too large for a float. Kernel 3 adds a 2 by 2 matrix to
    // each of two layers, 8 weights, hence 50. The quote inside single quotes would make a depth
    // scan that knows only double quotes take the brackets for a string. Three layers of kernel 64
    // at dilation 16384 reach back 3 x 63 x 16384 = 3,096,576 samples.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "{", "Could not parse .nam file [P]: " },
        { "[]", "Invalid .nam file [P]: root JSON value must be an object." },
        { "", "Invalid .nam file [P]: root JSON value must be an object." },
        { WithoutKey ("version"), "Invalid .nam file [P]: missing required key \"version\"." },
        { WithoutKey ("architecture"), "Invalid .nam file [P]: missing required key \"architecture\"." },
        { WithoutKey ("config"), "Invalid .nam file [P]: missing required key \"config\"." },
        { WithoutKey ("weights"), "Invalid .nam file [P]: missing required key \"weights\"." },
        { R"({"weights": [], "config": {}})", "Invalid .nam file [P]: missing required key \"version\"." },
        { ToJson (extra), "Invalid .nam file [P]: the architecture needs 42 weights, the file holds 43" },
        { ToJson (fewer), "Invalid .nam file [P]: the architecture needs 42 weights, the file holds 41" },
        { ToJson (unknown), "Invalid .nam file [P]: unknown architecture \"Transformer\"" },
        { ToJson (newer), "Invalid .nam file [P]: version \"1.0.0\" is not supported" },
        { ToJson (older), "Invalid .nam file [P]: version \"0.4.0\" is not supported" },
        { Replace (base, "\"channels\": 2", "\"channels\": 257"), "\"channels\" is 257, outside 1..256" },
        { Replace (base, "\"channels\": 2", "\"channels\": 2.5"), "\"channels\" is not a whole number" },
        { Replace (base, "[1, 2]", "[1, 16385]"), "dilation outside 1..16384" },
        { Replace (base, "[1, 2]", "[1" + Repeated (", 1", 64) + "]"), "\"dilations\" must be a list of 1 to 64" },
        { Replace (base, "\"sample_rate\": 48000", "\"sample_rate\": 7999"), "\"sample_rate\" must be a number from 8000" },
        { Replace (base, "\"sample_rate\": 48000", "\"sample_rate\": 384001"), "\"sample_rate\" must be a number" },
        { Replace (base, "\"head\": null", "\"head\": {}"), "head other than null" },
        { Replace (base, "\"gated\": false", "\"gated\": 0"), "\"gated\" is not true or false" },
        { Replace (base, "\"activation\": \"Tanh\"", "\"activation\": \"Swish\""), "unknown activation" },
        { Replace (base, "\"weights\": [", "\"weights\": [1e39, "), "weight 0 is not a finite number" },
        { Replace (base, "\"weights\": [", "\"weights\": [true, "), "weight 0 is not a finite number" },
        { Replace (base, "\"weights\": [", "\"weights\": [123456789012345678901, "), "more than 18 integer digits" },
        { Replace (base, "\"weights\": [", "\"weights\": [1e+0001111111111, "), "an exponent of more than 9 digits" },
        { Replace (base, "\"config\": ", "\"metadata\": 3, \"config\": "), "\"metadata\" is not an object" },
        { Replace (base, "\"config\": ", "\"metadata\": {\"loudness\": -1e9}, \"config\": "), "\"loudness\" must be" },
        { Replace (base, "\"config\": {", "\"config\": {\"x\": " + std::string (100, '[') + std::string (100, ']') + ", "),
          "nested deeper than 64 levels" },
        { Replace (base, "\"config\": {", "\"config\": {\"x\": '\"', \"y\": " + std::string (100, '[')), "nested deeper" },
        { Replace (base, "\"head_size\": 1", "\"head_size\": 2"), "the last layer array's head size must be 1" },
        { Replace (base, "\"kernel_size\": 2", "\"kernel_size\": 3"), "needs 50 weights" },
        { R"({"version": "0.5.4", "architecture": "LSTM", "config": {"num_layers": 1, "input_size": 2, "hidden_size": 2},
              "weights": []})", "\"input_size\" is 2, outside 1..1" },
        { R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 3}, "weights": [1, 2, 3]})",
          "config has no \"bias\"" },
        { R"({"version": "0.5.4", "architecture": "ConvNet", "config": {"channels": 1, "dilations": [1], "batchnorm": true,
              "activation": "Tanh"}, "weights": [1, 1, 0, -2, 1, 0, 0, 1, 0]})", "batch norm variance" },
        { R"({"version": "0.5.4", "architecture": "WaveNet", "config": {"layers": [{"input_size": 1, "condition_size": 1,
              "head_size": 1, "channels": 256, "kernel_size": 64, "dilations": [16384, 16384, 16384], "activation": "Tanh",
              "gated": false, "head_bias": false}], "head": null}, "weights": []})", "reaches too far back" },
        // At 384 kHz every buffer is eight times a 48 kHz model's: this one would need about 460 MB a runner.
        { R"({"version": "0.5.4", "architecture": "WaveNet", "sample_rate": 384000, "config": {"layers": [{"input_size": 1,
              "condition_size": 1, "head_size": 1, "channels": 64, "kernel_size": 3, "dilations": [1, 2, 4, 8, 16, 32, 64,
              128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512], "activation": "Tanh", "gated": false,
              "head_bias": false}], "head": null}, "weights": []})",
          "Invalid .nam file [P]: running it would take 4" },
        { R"({"version": "0.5.4", "architecture": "ConvNet", "sample_rate": 384000, "config": {"channels": 256,
              "dilations": [1, 2, 4, 8, 16, 32, 64, 128], "batchnorm": false, "activation": "Tanh"}, "weights": []})",
          "more than the 64 MB a model may; its rate, layers or receptive field are too large" },
    };
    for (const auto& [text, expected] : cases)
    {
        // Some texts run to hundreds of characters, so the trace shows just the first 160.
        SCOPED_TRACE (text.substr (0, 160));
        // The expected words may stand anywhere in the message, which lets a case quote only the
        // part that tells its fault from the others.
        EXPECT_NE (Refusal (text).find (expected), std::string::npos) << Refusal (text);
    }
}

// Buffers grow with the sample rate, so a network that fits at 48 kHz can be too large at 384 kHz,
// eight times the rate.
TEST (NamModelFile, TheRunnerSizeDependsOnTheModelsRate)
{
    // The same network at 48 kHz fits, and is refused only for the weights this text leaves out.
    const std::string network = R"("config": {"layers": [{"input_size": 1, "condition_size": 1, "head_size": 1,
        "channels": 64, "kernel_size": 3, "dilations": [1, 2, 4, 8, 16, 32, 64, 128, 256, 512], "activation": "Tanh",
        "gated": false, "head_bias": false}], "head": null}, "weights": []})";
    // The rate is the sole difference between the two texts, so it alone decides which refusal
    // comes back.
    const auto at = [&network] (int rate) {
        return R"({"version": "0.5.4", "architecture": "WaveNet", "sample_rate": )" + std::to_string (rate) + ", "
               + network;
    };
    // The weight list is empty in both, yet the second text is refused for its size: the size
    // check comes before the weight count. Reaching the weight count is what shows that the 48 kHz
    // model passed it.
    EXPECT_NE (Refusal (at (48000)).find ("the architecture needs"), std::string::npos) << Refusal (at (48000));
    EXPECT_NE (Refusal (at (384000)).find ("running it would take"), std::string::npos) << Refusal (at (384000));
}

// Uses real files, because existence, readability and length are checked before the content is
// parsed. Messages are compared whole here, so each case also shows which check answered.
TEST (NamModelFile, FileChecksComeFirstAndInOrder)
{
    TempFolder folder;
    const auto path = [&] (const char* name) { return folder.GetChild (name).getFullPathName().toStdString(); };
    // Does for a path what Refusal does for a text, so the message carries the full path in its
    // brackets.
    const auto refusal = [] (const std::string& p) -> std::string {
        try
        {
            nam::LoadModelFile (p);
        }
        catch (const nam::ModelFileError& e)
        {
            return e.what();
        }
        return "(loaded)";
    };

    EXPECT_EQ (refusal (path ("missing.nam")),
               "Could not validate .nam file [" + path ("missing.nam") + "]: file does not exist.");
    // A folder passes the check for existence but can't be read as a file, so it gets the second
    // message and not the first.
    ASSERT_TRUE (folder.GetChild ("folder.nam").createDirectory());
    EXPECT_EQ (refusal (path ("folder.nam")),
               "Could not validate .nam file [" + path ("folder.nam") + "]: file could not be read.");

    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the loader opens the file.
    std::ofstream (path ("array.nam")) << "[1, 2]";
    EXPECT_EQ (refusal (path ("array.nam")),
               "Invalid .nam file [" + path ("array.nam") + "]: root JSON value must be an object.");

    {
        // The inner block closes the stream and so flushes it before the load. The text is a valid
        // model followed by blanks, which JSON permits, so its length is the one reason to refuse
        // it; the blanks alone fill the limit and the model's text goes past it.
        std::ofstream big (path ("big.nam"));
        big << ToJson (SmallWaveNet());
        big << std::string (nam::maxModelFileBytes, ' ');
    }
    EXPECT_EQ (refusal (path ("big.nam")),
               "Invalid .nam file [" + path ("big.nam") + "]: the file is larger than 10000000 bytes.");

    // A good model in the same folder shows that the refusals above come from the files and not
    // from the way paths are built.
    std::ofstream (path ("good.nam")) << ToJson (SmallWaveNet());
    const auto model = nam::LoadModelFile (path ("good.nam"));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->GetExpectedSampleRate(), 48000.0);
}

// The fuzzer starts from these: the model of each kind must load and run, at its own rate and through the adapter;
// the header that claims a rate too high to run is refused before anything is made.
TEST (NamModelFile, TheFuzzSeedsAreModelsThatRun)
{
    // The seed folder's path is set by the build. A seed that is missing would also throw here,
    // but the four loads below need the same folder and would fail.
    const juce::File folder (QUORVANE_NAM_SEED_CORPUS);
    EXPECT_THROW (nam::LoadModelFile (folder.getChildFile ("fast_header.nam").getFullPathName().toStdString()),
                  nam::ModelFileError);
    for (const char* kind : { "linear", "lstm", "wavenet", "convnet" })
    {
        const auto seed = folder.getChildFile (juce::String (kind) + ".nam");
        SCOPED_TRACE (kind);
        auto model = nam::LoadModelFile (seed.getFullPathName().toStdString());
        // A steady 0.25 has no zero crossings that could leave a quiet block by chance.
        std::vector<float> in (64, 0.25f), out (64, 0.0f);
        float* inChannel[1] = { in.data() };
        float* outChannel[1] = { out.data() };
        // The adapter takes over the model, so the pointer must not be used after this line. Reset
        // tells it the host's rate and the largest block before any audio is processed.
        ResamplingNAM adapted (std::move (model), 44100.0);
        adapted.Reset (44100.0, 64);
        // Twenty blocks of 64 are 1280 samples, about 29 ms at 44.1 kHz. Each block overwrites the
        // last, so the peak is taken from the final one, when any delay of the resampling has had
        // time to pass.
        for (int block = 0; block < 20; ++block)
            adapted.process (inChannel, outChannel, 64);
        EXPECT_GT (AudioMeasurement::Peak (out.data(), 64), 0.0);
    }
}

namespace
{
    // The weights are zeros in the right number. The cost follows from the shape of the network
    // and the rate, so their values don't matter, but a wrong count would be refused for that
    // instead.
    ModelText WaveNetModel (const std::vector<WaveNetArray>& arrays, double rate)
    {
        return { "WaveNet", WaveNetConfig (arrays), std::vector<float> (WaveNetWeightCount (arrays), 0.0f), rate };
    }

    ModelText LSTMModel (int layers, int hidden)
    {
        return { "LSTM",
                 "{\"num_layers\": " + std::to_string (layers) + ", \"input_size\": 1, \"hidden_size\": " + std::to_string (hidden) + "}",
                 std::vector<float> (LSTMWeightCount (layers, hidden), 0.0f), 48000.0 };
    }

    // Without a bias the weight count equals the number of taps, and each tap costs one
    // multiply-add a sample.
    ModelText LinearModel (int taps, double rate)
    {
        return { "Linear", "{\"receptive_field\": " + std::to_string (taps) + ", \"bias\": false}",
                 std::vector<float> (static_cast<size_t> (taps), 0.0f), rate };
    }
}

// What a model may cost follows its architecture at the rate it runs at. The trainer's WaveNets and the usual LSTMs
// load (the standard WaveNet at 96 kHz too, and the demo model); a Linear model of 65,536 taps, the WaveNet of 30
// layers of 32 channels and kernel 32, and the standard WaveNet at 192 kHz are refused with their figures, while the
// same 65,536 taps load at 24 kHz, half the work a second.
TEST (NamModelFile, AModelThatCannotKeepUpWithRealTimeIsRefused)
{
    // These sit below the limit of 2.0 billion multiply-adds a second. The 65,536 taps at 24 kHz
    // take 1.57 billion. The standard WaveNet at 96 kHz takes half of the 3.6 billion it is
    // refused for at 192 kHz, about 1.8.
    const std::vector<std::pair<std::string, ModelText>> loaded {
        { "standard", WaveNetModel (TrainerWaveNet (16), 48000.0) }, { "lite", WaveNetModel (TrainerWaveNet (12), 48000.0) },
        { "feather", WaveNetModel (TrainerWaveNet (8), 48000.0) }, { "nano", WaveNetModel (TrainerWaveNet (4), 48000.0) },
        { "standard at 96 kHz", WaveNetModel (TrainerWaveNet (16), 96000.0) }, { "LSTM 1x16", LSTMModel (1, 16) },
        { "LSTM 1x32", LSTMModel (1, 32) }, { "LSTM 2x24", LSTMModel (2, 24) }, { "LSTM 3x32", LSTMModel (3, 32) },
        { "65,536 taps at 24 kHz", LinearModel (65536, 24000.0) },
    };
    for (const auto& [name, model] : loaded)
        EXPECT_EQ (Refusal (ToJson (model)), "(loaded)") << name;
    // If the file can't be opened the text is empty, which is refused as having no root object, so
    // a missing demo model fails the test instead of passing unseen.
    std::ifstream demo (QUORVANE_NAM_DEMO_MODEL);
    EXPECT_EQ (Refusal ({ std::istreambuf_iterator<char> (demo), {} }), "(loaded)");

    // The dilations run from 1 to 512 and repeat three times. The dilated convolutions alone take
    // 30 x 32 x 32 x 32 = 983,040 multiply-adds a sample, 47.2 billion a second at 48 kHz, which
    // is the bulk of the 50 in the message.
    WaveNetArray deep { 1, 1, 32, 32, {}, false, false };
    for (int layer = 0; layer < 30; ++layer)
        deep.dilations.push_back (1 << (layer % 10));
    // Each figure is the work for one sample times the rate: 65,536 x 48,000 is 3.146 billion,
    // shown as 3.1. A change in how work is counted shows up here as a different figure.
    const std::vector<std::pair<ModelText, std::string>> refused {
        { LinearModel (65536, 48000.0), "multiply-adds a sample at 48000 Hz, 3.1 billion a second" },
        { WaveNetModel ({ deep }, 48000.0), "multiply-adds a sample at 48000 Hz, 50." },
        { WaveNetModel (TrainerWaveNet (16), 192000.0), "multiply-adds a sample at 192000 Hz, 3.6 billion a second" },
    };
    for (const auto& [model, figure] : refused)
    {
        const auto refusal = Refusal (ToJson (model));
        // The message is checked in three parts, its opening, the model's own figure and the
        // limit, so the exact number of multiply-adds a sample isn't tied down.
        EXPECT_NE (refusal.find ("Invalid .nam file [P]: it takes the work of "), std::string::npos) << refusal;
        EXPECT_NE (refusal.find (figure), std::string::npos) << refusal;
        EXPECT_NE (refusal.find ("more than the 2.0 billion a model may take to keep up with real time"), std::string::npos) << refusal;
    }
}
