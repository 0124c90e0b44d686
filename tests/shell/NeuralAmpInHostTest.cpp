// The Neural Amp in the plug-in as a host plays it: the example patch at host blocks of 512 and 1024 frames, called
// back at an audio interface's pace, and a model near the work bound that reaches far back, reset in the middle of
// an offline render.
#include "tests/nam/NamTestModels.h"
#include "tests/shell/ExamplePatchPlayer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/AudioMeasurement.h"
#include "tools/offline_host/PatchState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;

    std::vector<float> Tone (double frequency, double seconds)
    {
        std::vector<float> x ((size_t) (seconds * rate));
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate));
        return x;
    }

    // The input through the processor in host blocks, back to back as an offline render calls them; the first
    // channel of what came out. Each block's time goes to blockSeconds when given.
    std::vector<float> PlayOffline (Ryn2AudioProcessor& processor, const std::vector<float>& input, int hostBlock,
                                    std::vector<double>* blockSeconds = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (size_t start = 0; start + (size_t) hostBlock <= input.size(); start += (size_t) hostBlock)
        {
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + start, hostBlock);
            midi.clear();
            const auto began = std::chrono::steady_clock::now();
            processor.processBlock (buffer, midi);
            if (blockSeconds != nullptr)
                blockSeconds->push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count());
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
        }
        return out;
    }

    // An audio interface's blocks, called back from a timer's thread at the interface's pace (whole milliseconds,
    // as the display tests' interface plays them), until the input has been played.
    class PacedBlocks final : private juce::HighResolutionTimer
    {
    public:
        PacedBlocks (Ryn2AudioProcessor& target, const std::vector<float>& source, int blockSize)
            : processor (target), input (source), hostBlock (blockSize), buffer (2, blockSize)
        {
            output.reserve (input.size());
            startTimer ((int) std::lround (1000.0 * hostBlock / rate));
        }
        ~PacedBlocks() override { stopTimer(); }

        // The first channel of what came out, once the whole input has been played.
        std::vector<float> Played()
        {
            if (! played.wait (120000))
                return {};
            stopTimer();
            return output;
        }

    private:
        void hiResTimerCallback() override
        {
            if (at + (size_t) hostBlock > input.size())
            {
                played.signal();
                return;
            }
            buffer.clear();
            buffer.copyFrom (0, 0, input.data() + at, hostBlock);
            midi.clear();
            processor.processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
            at += (size_t) hostBlock;
        }

        Ryn2AudioProcessor& processor;
        const std::vector<float>& input;
        const int hostBlock;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        std::vector<float> output;
        size_t at = 0;
        juce::WaitableEvent played;
    };

    // Samples at which two renders differ, the second read `shift` frames later.
    int Differences (const std::vector<float>& a, const std::vector<float>& b, size_t shift = 0)
    {
        int count = 0;
        for (size_t i = 0; i + shift < b.size() && i < a.size(); ++i)
            count += a[i] != b[i + shift] ? 1 : 0;
        return count;
    }
}

// At host blocks of 512 and 1024 frames the bridge runs four or eight engine blocks in one callback: the amp keeps
// that many in flight and the plug-in tells the host, from prepare on, the latency they add to its own (one block at
// 128-frame blocks). Played live at the interface's pace it gives its offline render to the sample (it dropped 0.3 % of
// blocks at 512 and played 13-19 % wrong at 1024), and that render is the one at 128-frame blocks later by exactly
// the latency it reports beyond that one's.
TEST (NeuralAmpInHost, LiveAtLargeHostBlocksItPlaysItsOfflineRender)
{
    juce::String error;
    const auto chunk = PatchFileAsStateChunk (juce::File (QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp.patch"), error);
    ASSERT_FALSE (chunk.isEmpty()) << error;
    const auto input = Tone (330.0, 3.0);

    std::vector<float> reference;
    // The plug-in's own hold-back, then the amp's blocks in flight.
    constexpr int heldBack = 127;
    const int referenceLatency = heldBack + 128;
    {
        Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
        ASSERT_TRUE (LoadExamplePatch (processor, chunk, true, rate, 128));
        EXPECT_EQ (processor.getLatencySamples(), referenceLatency);
        reference = PlayOffline (processor, input, 128);
        EXPECT_EQ (processor.getLatencySamples(), referenceLatency);
        processor.releaseResources();
    }
    ASSERT_GT (AudioMeasurement::Rms (reference.data() + (size_t) rate, (int) rate), 0.01);

    for (const int hostBlock : { 512, 1024 })
    {
        SCOPED_TRACE (hostBlock);
        std::vector<float> offline, live;
        int latency = 0;
        {
            Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
            ASSERT_TRUE (LoadExamplePatch (processor, chunk, true, rate, hostBlock));
            latency = processor.getLatencySamples();
            EXPECT_EQ (latency, heldBack + hostBlock);
            offline = PlayOffline (processor, input, hostBlock);
            EXPECT_EQ (processor.getLatencySamples(), latency);
            processor.releaseResources();
        }
        {
            Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
            ASSERT_TRUE (LoadExamplePatch (processor, chunk, false, rate, hostBlock));
            EXPECT_EQ (processor.getLatencySamples(), latency);
            PacedBlocks blocks (processor, input, hostBlock);
            live = blocks.Played();
            processor.releaseResources();
        }
        RecordProperty ("latency_" + std::to_string (hostBlock), latency);
        ASSERT_EQ (live.size(), offline.size());
        EXPECT_EQ (Differences (live, offline), 0);
        EXPECT_EQ (Differences (reference, offline, (size_t) (latency - referenceLatency)), 0);
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (offline[(size_t) i], 0.0f) << i;
    }
}

// A host reset in the middle of an offline render through a model near the work bound whose layers reach the 262,144
// samples a model may: no block after it takes more than 50 ms (the block waited for the worker's 4.8 s of prewarm),
// and from the reset on the render is, to the bit, the amp's freshly loaded over what follows the reset: nothing of
// the tone before it comes back (which came back every 16,384 samples, -39 dB at 0.3 s).
TEST (NeuralAmpInHost, AResetMidRenderHoldsNoBlockLongAndPlaysNothingFromBefore)
{
    const TempFolder folder;
    const auto model = NamTestModels::EightLayerWaveNet (16384);
    ASSERT_TRUE (folder.GetChild ("far/far.nam").create().wasOk());
    ASSERT_TRUE (folder.GetChild ("far/far.nam").replaceWithText (NamTestModels::ToJson (model)));
    const auto patch = folder.GetChild ("far.patch");
    ASSERT_TRUE (patch.replaceWithText ("\"far\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tavrel 3\n   {\n   }\n"
                                        "   host 5 : Chain\n   {\n   }\n"
                                        "   host 6 : Neural Amp\n   {\n      file : \"far.nam\"\n      enable : 1.00\n   }\n}\n"));
    juce::String error;
    const auto chunk = PatchFileAsStateChunk (patch, error);
    ASSERT_FALSE (chunk.isEmpty()) << error;
    constexpr int hostBlock = 512;
    const auto before = Tone (330.0, 1.0), after = Tone (220.0, 2.0);

    std::vector<float> fresh;
    {
        Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
        ASSERT_TRUE (LoadExamplePatch (processor, chunk, true, rate, hostBlock));
        fresh = PlayOffline (processor, after, hostBlock);
        processor.releaseResources();
    }
    ASSERT_GT (AudioMeasurement::Rms (fresh.data() + (size_t) rate, (int) rate), 0.01);

    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    ASSERT_TRUE (LoadExamplePatch (processor, chunk, true, rate, hostBlock));
    std::vector<double> blocksBefore, blocksAfter;
    PlayOffline (processor, before, hostBlock, &blocksBefore);
    processor.reset();
    const auto reset = PlayOffline (processor, after, hostBlock, &blocksAfter);
    processor.releaseResources();
    const double longestBefore = *std::max_element (blocksBefore.begin() + 1, blocksBefore.end());
    const double longestAfter = *std::max_element (blocksAfter.begin(), blocksAfter.end());
    RecordProperty ("longest_block_before_reset_us", (int) (1e6 * longestBefore));
    RecordProperty ("longest_block_after_reset_us", (int) (1e6 * longestAfter));
    EXPECT_LT (longestAfter, 0.05);
    ASSERT_EQ (reset.size(), fresh.size());
    EXPECT_EQ (Differences (reset, fresh), 0);
}
