// The Neural Amp through the built VST3 in the offline host, as a user meets it with a patch from elsewhere (a patch
// given with --patch is one) and 6 s of a 330 Hz tone: a model that cannot keep up with real time is refused before
// it costs anything and named in the log, one that reaches far back costs no more to load than one that does not,
// and a render that starts from a reset sounds as one that had silence in front of it.
#include "tests/nam/NamTestModels.h"
#include "tests/plugin/OfflineHostRun.h"
#include "tests/support/audio/AudioMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
    constexpr int toneRate = 48000;

    class NeuralAmpOffline : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
        void TearDown() override { folder.deleteRecursively(); }

        // Seconds of silence, then 6 s of a 330 Hz tone at -10 dBFS.
        juce::String WriteTone (const juce::String& name, double silence)
        {
            const int lead = (int) (silence * toneRate), frames = lead + 6 * toneRate;
            juce::AudioBuffer<float> audio (1, frames);
            audio.clear();
            for (int i = lead; i < frames; ++i)
                audio.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (i - lead) / toneRate)));
            const auto file = folder.getChildFile (name);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), toneRate, 1, 24, {}, 0));
            EXPECT_NE (writer, nullptr);
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (audio, 0, frames);
            return file.getFullPathName();
        }

        // The patch NAME: the tracker, the chain and a Neural Amp playing the model, which lies in the patch's folder
        // beside it.
        juce::String WritePatch (const juce::String& name, const juce::String& model)
        {
            EXPECT_TRUE (folder.getChildFile (name).createDirectory());
            EXPECT_TRUE (folder.getChildFile (name + "/" + name + ".nam").replaceWithText (model));
            const auto patch = folder.getChildFile (name + ".patch");
            patch.replaceWithText ("\"" + name + "\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n"
                                   "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
                                   "   host 6 : Neural Amp\n   {\n      file : \"" + name + ".nam\"\n      enable : 1.00\n   }\n}\n");
            return patch.getFullPathName();
        }

        struct Render
        {
            std::vector<float> audio;
            juce::String log;
            OfflineHostUsage usage;
        };

        // The offline host over the input with the patch, in a data folder of its own.
        Render Play (const juce::String& patch, const juce::String& input)
        {
            const auto data = folder.getChildFile ("data-" + juce::String (++runs));
            Render render;
            EXPECT_EQ (RunOfflineHostMeasured (input, { "--patch", patch, "--out", Path ("out.wav") }, data, render.usage), "");
            render.audio = FirstChannelOf (folder.getChildFile ("out.wav"));
            render.log = PluginLog (data);
            return render;
        }

        juce::String Path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

        const juce::File folder { juce::File::createTempFile ("").getSiblingFile ("neural-amp-offline-" + juce::Uuid().toString()) };
        const juce::File demoModel { QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp/wavenet-demo.nam" };
        int runs = 0;
    };

    // A Linear model of 65,536 taps at 48 kHz, its newest tap 0.5: valid and within every file bound.
    juce::String CostlyLinear()
    {
        juce::String weights;
        for (int tap = 0; tap < 65535; ++tap)
            weights << "0, ";
        return "{\"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": {\"receptive_field\": 65536, \"bias\": false},"
               " \"sample_rate\": 48000, \"weights\": [" + weights + "0.5]}";
    }

    // A WaveNet of 30 layers of 32 channels and kernel 32 that holds 1000 weights.
    juce::String ShortWaveNet()
    {
        juce::String dilations, weights;
        for (int layer = 0; layer < 30; ++layer)
            dilations << (layer > 0 ? ", " : "") << (1 << (layer % 10));
        for (int w = 0; w < 1000; ++w)
            weights << (w > 0 ? ", " : "") << "0.01";
        return "{\"version\": \"0.5.4\", \"architecture\": \"WaveNet\", \"sample_rate\": 48000, \"config\": {\"layers\": [{"
               "\"input_size\": 1, \"condition_size\": 1, \"head_size\": 1, \"channels\": 32, \"kernel_size\": 32, "
               "\"dilations\": [" + dilations + "], \"activation\": \"Tanh\", \"gated\": false, \"head_bias\": false}], "
               "\"head\": null}, \"weights\": [" + weights + "]}";
    }
}

// Beside the demo model, which plays (its third harmonic strong), a 65,536-tap Linear model costs under 2 s of
// processor time more for the 6 s and is named once in the log with its work; a model refused for its weights is
// named with the rule it breaks. Both renders run the whole tone and come out the same: silent, as for any model the
// amp cannot load.
TEST_F (NeuralAmpOffline, AModelThatCannotKeepUpIsRefusedBeforeItCostsAnything)
{
    const auto tone = WriteTone ("tone.wav", 0.0);
    const auto demo = Play (WritePatch ("demo", demoModel.loadFileAsString()), tone);
    ASSERT_EQ (demo.audio.size(), (size_t) (6 * toneRate));
    const float* y = demo.audio.data() + toneRate;
    const double fundamental = AudioMeasurement::GoertzelAmplitude (y, toneRate, 330.0, toneRate);
    EXPECT_GT (fundamental, 0.05);
    EXPECT_GT (AudioMeasurement::GoertzelAmplitude (y, toneRate, 990.0, toneRate) / fundamental, 0.1);
    EXPECT_EQ (Occurrences (demo.log, "Neural Amp (host 6)"), 0) << demo.log;

    const auto costly = Play (WritePatch ("costly", CostlyLinear()), tone);
    RecordProperty ("demo_cpu_ms", (int) (1000.0 * demo.usage.cpuSeconds));
    RecordProperty ("costly_cpu_ms", (int) (1000.0 * costly.usage.cpuSeconds));
    EXPECT_LT (costly.usage.cpuSeconds, demo.usage.cpuSeconds + 2.0);
    EXPECT_EQ (Occurrences (costly.log, "Neural Amp (host 6): Refused "), 1) << costly.log;
    EXPECT_EQ (Occurrences (costly.log, "/costly.nam: it takes the work of 65600 multiply-adds a sample at 48000 Hz, 3.1 "
                                        "billion a second, more than the 2.0 billion a model may take to keep up with "
                                        "real time."),
               1)
        << costly.log;
    ASSERT_EQ (costly.audio.size(), demo.audio.size());
    EXPECT_EQ (AudioMeasurement::Peak (costly.audio.data(), (int) costly.audio.size()), 0.0);

    const auto shortOfWeights = Play (WritePatch ("short", ShortWaveNet()), tone);
    EXPECT_EQ (Occurrences (shortOfWeights.log, "Neural Amp (host 6): Refused "), 1) << shortOfWeights.log;
    EXPECT_EQ (Occurrences (shortOfWeights.log, "/short.nam: the architecture needs 1016705 weights, the file holds 1000."), 1)
        << shortOfWeights.log;
    EXPECT_EQ (shortOfWeights.audio, costly.audio);
}

// The example patch without pre-roll and with 2 s of silence in front: from 100 ms on, every 100 ms of the two
// renders agree within -90 dB of the tone's level. The model is prewarmed and the tone stack, the gain knobs' smoothing
// and the gate start where a long silence leaves them (the tone stack used to glide from the middle of its knobs to
// the patch's for seconds, -28 dB apart in the first).
TEST_F (NeuralAmpOffline, ARenderWithoutPreRollIsTheRenderAfterSilence)
{
    const juce::String patch = QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp.patch";
    const auto cold = Play (patch, WriteTone ("tone.wav", 0.0));
    const auto warmed = Play (patch, WriteTone ("preroll.wav", 2.0));
    ASSERT_EQ (cold.audio.size(), (size_t) (6 * toneRate));
    ASSERT_EQ (warmed.audio.size(), (size_t) (8 * toneRate));
    const float* after = warmed.audio.data() + 2 * toneRate;
    const int window = toneRate / 10;
    for (int start = window; start + window <= 6 * toneRate; start += window)
    {
        double difference = 0.0, level = 0.0;
        for (int i = start; i < start + window; ++i)
        {
            difference += std::pow ((double) cold.audio[(size_t) i] - after[i], 2.0);
            level += (double) after[i] * after[i];
        }
        ASSERT_GT (level / window, 1e-4) << "the model plays at " << start;
        ASSERT_LT (10.0 * std::log10 (difference / level + 1e-30), -90.0) << "at " << (double) start / toneRate << " s";
    }
}

// A model near the work bound whose layers reach the 262,144 samples a model may loads for the processor time of one of
// the same work whose layers reach 16 (it ran that reach of silence six times to load, 11 s more), and both play.
TEST_F (NeuralAmpOffline, AModelThatReachesFarLoadsAsCheaplyAsOneThatDoesNot)
{
    const auto tone = WriteTone ("tone.wav", 0.0);
    const auto near = Play (WritePatch ("near", NamTestModels::ToJson (NamTestModels::EightLayerWaveNet (1))), tone);
    const auto far = Play (WritePatch ("far", NamTestModels::ToJson (NamTestModels::EightLayerWaveNet (16384))), tone);
    RecordProperty ("near_cpu_ms", (int) (1000.0 * near.usage.cpuSeconds));
    RecordProperty ("far_cpu_ms", (int) (1000.0 * far.usage.cpuSeconds));
    EXPECT_LT (far.usage.cpuSeconds, near.usage.cpuSeconds + 2.0);
    for (const auto* render : { &near, &far })
    {
        ASSERT_EQ (render->audio.size(), (size_t) (6 * toneRate));
        EXPECT_GT (AudioMeasurement::Rms (render->audio.data() + toneRate, 5 * toneRate), 0.01);
        EXPECT_EQ (Occurrences (render->log, "Neural Amp (host 6)"), 0) << render->log;
    }
}
