/*
 * Checks the convolution effect from both ends: ConvolverProcessor applying a response to audio,
 * and the loader that turns a file or a memory block into such a response. Processors are built by
 * one helper that configures and prepares them before any block is processed, since the response
 * is fitted to the engine rate and block length there. The expected outputs come mostly from
 * single clicks, whose position and height can be worked out by hand. The loader tests compare the
 * exact reason text, where an empty string means success, and check that a refusal leaves the
 * caller's buffer and rate alone.
 */
#include "modules/effects/convolution/ConvolverProcessor.h"
#include "modules/effects/convolution/ImpulseResponseFile.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/TempFolder.h"
#include "tests/support/audio/CraftedAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
    // Sets two inputs and two outputs, the rate and the block length before prepareToPlay, so that
    // the processor is prepared with its final layout.
    std::unique_ptr<ConvolverProcessor> Prepared (const juce::AudioBuffer<float>& response, int32_t responseRate,
                                                  double rate = 44100.0, int block = 128)
    {
        auto processor = std::make_unique<ConvolverProcessor> (&response, responseRate);
        processor->setPlayConfigDetails (2, 2, rate, block);
        processor->prepareToPlay (rate, block);
        return processor;
    }

    // The seed fixes the samples, so a failure repeats with the same input. The channels are
    // filled one after the other from one generator and therefore differ.
    juce::AudioBuffer<float> Noise (int channels, int length, uint32_t seed, float scale = 1.0f)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-scale, scale);
        juce::AudioBuffer<float> buffer (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, uniform (random));
        return buffer;
    }

    // Compares exactly, without a tolerance. The sizes come from the first buffer, so the second
    // must be at least as large.
    bool SameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return false;
        return true;
    }
}

TEST (ConvolverProcessorTest, WithoutAUsableResponseBlocksPassExactly)
{
    const juce::AudioBuffer<float> empty;
    const auto response = Noise (1, 300, 1);
    juce::MidiBuffer midi;
    // The entries of an initializer list are const and a unique_ptr cannot be moved out of it, so
    // the list holds raw pointers and each is owned again at the top of the loop. The three cases
    // are an empty response, a response rate of 999 and an engine rate of 4999.
    for (auto* processor : { Prepared (empty, 44100).release(), Prepared (response, 999).release(),
                             Prepared (response, 44100, 4999.0).release() })
    {
        std::unique_ptr<ConvolverProcessor> owned (processor);
        EXPECT_EQ (owned->ConvolverCount(), 0u);
        auto block = Noise (2, 128, 3);
        // processBlock works in place, so the input is copied before the call.
        const auto original = block;
        owned->processBlock (block, midi);
        EXPECT_TRUE (SameSamples (block, original));
    }
}

TEST (ConvolverProcessorTest, StereoResponseConvolvesTheAverageOfTheInputs)
{
    // The click of 1 on the left only averages to 0.5. The left output is 0.5 * 0.5 = 0.25 at
    // sample 10, and the right one 0.5 * 0.25 = 0.125 at 10 + 3 = 13.
    juce::AudioBuffer<float> response (2, 200);
    response.clear();
    response.setSample (0, 0, 0.5f);
    response.setSample (1, 3, 0.25f);
    auto processor = Prepared (response, 44100);
    EXPECT_EQ (processor->GetMode(), ConvolverProcessor::stereoResponse);
    EXPECT_FLOAT_EQ (processor->OutputGain(), 1.0f);
    juce::AudioBuffer<float> block (2, 128);
    block.clear();
    block.setSample (0, 10, 1.0f);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    EXPECT_NEAR (block.getSample (0, 10), 0.25f, 1e-6f);
    EXPECT_NEAR (block.getSample (1, 13), 0.125f, 1e-6f);
    EXPECT_NEAR (block.getSample (1, 10), 0.0f, 1e-6f);
}

TEST (ConvolverProcessorTest, MonoResponseCopiesTheLeftResultWhileTheInputsAreIdentical)
{
    // The small scale keeps the energy of the 1000 samples well below 1, so the output gain does
    // not come into play.
    const auto response = Noise (1, 1000, 5, 0.01f);
    auto processor = Prepared (response, 44100);
    EXPECT_EQ (processor->GetMode(), ConvolverProcessor::monoResponse);
    auto reference = Prepared (response, 44100);
    juce::MidiBuffer midi;

    for (int b = 0; b < 20; ++b)
    {
        auto input = Noise (1, 128, 100 + static_cast<uint32_t> (b));
        juce::AudioBuffer<float> block (2, 128);
        block.copyFrom (0, 0, input, 0, 0, 128);
        block.copyFrom (1, 0, input, 0, 0, 128);
        // From the eleventh block on, the inputs differ in this one sample, which ends the case
        // where the left result can be copied to the right.
        if (b >= 10)
            block.setSample (1, 64, block.getSample (1, 64) + 0.5f);
        juce::AudioBuffer<float> separate (2, 128);
        // Both processors overwrite their buffer, so the second needs its own copy, taken before
        // the first one runs.
        separate.makeCopyOf (block);
        processor->processBlock (block, midi);
        reference->processBlock (separate, midi);
        for (int i = 0; i < 128; ++i)
        {
            if (b < 10)
            {
                // While the inputs are identical the outputs must match bit for bit, which a copy
                // gives.
                ASSERT_EQ (block.getSample (1, i), block.getSample (0, i));
            }
            ASSERT_NEAR (block.getSample (1, i), separate.getSample (1, i), 1e-5f);
        }
        if (b >= 10)
        {
            // Sample 100 comes 36 samples after the changed one and lies within the response's
            // 1000 samples, so the difference must be heard there.
            EXPECT_NE (block.getSample (1, 100), block.getSample (0, 100));
        }
    }
}

TEST (ConvolverProcessorTest, GainFollowsTheLouderChannelAndTheRate)
{
    // The gain is one over the root of the larger channel energy: the left has 2 * 2 = 4, which
    // gives 0.5, and the right with 0.25 does not count.
    juce::AudioBuffer<float> loud (2, 300);
    loud.clear();
    loud.setSample (0, 0, 2.0f); // energy 4
    loud.setSample (1, 0, 0.5f);
    EXPECT_FLOAT_EQ (Prepared (loud, 44100)->OutputGain(), 0.5f);

    // Energy 0.25 would give a gain of 2, but a quiet response is not raised, so it stays at 1.
    juce::AudioBuffer<float> quiet (1, 300);
    quiet.clear();
    quiet.setSample (0, 0, 0.5f); // energy 0.25
    EXPECT_FLOAT_EQ (Prepared (quiet, 44100)->OutputGain(), 1.0f);
    // At 48 kHz the gain is also scaled by 44100 / 48000 = 0.91875. Response and engine share the
    // rate here, so no resampling takes part.
    EXPECT_FLOAT_EQ (Prepared (quiet, 48000, 48000.0)->OutputGain(), static_cast<float> (44100.0 / 48000.0));
}

TEST (ConvolverProcessorTest, ResponsesAreResampledToTheEngineRate)
{
    const auto response = Noise (2, 4801, 8, 0.1f);
    // 4801 * 44100 / 48000 is 4410.92, and the part sample counts as a whole one: 4411. At equal
    // rates the length stays 4801.
    EXPECT_EQ (Prepared (response, 48000, 44100.0)->ResponseLength(),
               static_cast<size_t> (std::ceil (4801.0 * 44100.0 / 48000.0)));
    EXPECT_EQ (Prepared (response, 44100, 44100.0)->ResponseLength(), 4801u);
}

TEST (ConvolverProcessorTest, HeadBlockFollowsTheBlockLength)
{
    const auto response = Noise (1, 300, 9);
    // The block length is rounded up to a power of two: 100 becomes 128, while 1 already is one.
    EXPECT_EQ (Prepared (response, 44100, 44100.0, 100)->HeadBlockSize(), 128u);
    EXPECT_EQ (Prepared (response, 44100, 44100.0, 1)->HeadBlockSize(), 1u);
}

TEST (ConvolverProcessorTest, LongerBlocksThanPreparedAreConvolvedWhole)
{
    juce::AudioBuffer<float> response (1, 300);
    response.clear();
    response.setSample (0, 200, 1.0f);
    auto processor = Prepared (response, 44100, 44100.0, 128);
    juce::AudioBuffer<float> block (2, 1000);
    block.clear();
    // The block is almost eight times the prepared length. The click at 700 comes out 200 samples
    // later, at 900, far beyond the first 128 samples.
    block.setSample (0, 700, 1.0f);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    EXPECT_NEAR (block.getSample (0, 900), 1.0f, 1e-6f);
}

namespace
{
    juce::File WriteWav (const juce::File& folder, const juce::String& name, double rate, int channels, int length)
    {
        const juce::File file = folder.getChildFile (name);
        // A JUCE output stream appends to a file that exists, so an old one is removed first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        // The writer takes over the released stream. It is destroyed when the function returns,
        // which completes the file before the caller reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), rate, static_cast<unsigned int> (channels), 16, {}, 0));
        juce::AudioBuffer<float> samples (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                samples.setSample (c, i, 0.5f * std::sin (0.001f * static_cast<float> (i)));
        writer->writeFromAudioSampleBuffer (samples, 0, length);
        return file;
    }
}

TEST (ImpulseResponseFileTest, LimitsOfReadableResponses)
{
    TempFolder folder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Seven samples and a rate of 123 are marks that a refused file must leave untouched; they are
    // checked after the last refusal.
    juce::AudioBuffer<float> out (1, 7);
    int32_t rate = 123;
    const auto load = [&] (const juce::File& file) {
        return LoadImpulseResponseFile (formats, file.getFullPathName().toStdString(), out, 30.0, rate);
    };

    const juce::File tooShortFile = folder.GetChild ("thousand.wav");
    // One byte below the smallest accepted size.
    tooShortFile.replaceWithData (juce::MemoryBlock (1000, true).getData(), 1000);
    EXPECT_EQ (load (tooShortFile), "an impulse response needs at least 1001 bytes");
    EXPECT_EQ (load (WriteWav (folder.GetFolder(), "eight.wav", 44100.0, 8, 1000)),
               "an impulse response has 1 or 2 channels, this file has more or none");
    EXPECT_EQ (load (WriteWav (folder.GetFolder(), "low.wav", 7999.0, 1, 2000)),
               "an impulse response's rate lies between 8 kHz and 384 kHz, this file's is 7999 Hz");
    EXPECT_FALSE (load (folder.GetChild ("missing.wav")).empty());
    const juce::File text = folder.GetChild ("text.wav");
    // 3000 characters are enough to pass the size check, so the refusal comes from the format.
    text.replaceWithText (juce::String::repeatedString ("not audio ", 300));
    EXPECT_EQ (load (text), "the file is in none of the audio formats this version reads");
    EXPECT_EQ (out.getNumSamples(), 7);
    EXPECT_EQ (rate, 123);

    ASSERT_EQ (load (WriteWav (folder.GetFolder(), "long.wav", 44100.0, 2, 40 * 44100)), "");
    EXPECT_EQ (out.getNumChannels(), 2);
    // The file lasts 40 seconds and the limit given is 30: 30 * 44100 = 1323000 samples.
    EXPECT_EQ (out.getNumSamples(), 1323000);
    EXPECT_EQ (rate, 44100);

    ASSERT_EQ (load (WriteWav (folder.GetFolder(), "rate.wav", 48000.0, 1, 1000)), "");
    EXPECT_EQ (out.getNumSamples(), 1000);
    EXPECT_EQ (rate, 48000);
}

TEST (ImpulseResponseFileTest, CraftedFilesAreRefusedWithAReasonBeforeAnythingLargeIsAllocated)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // 2000 floats are 8000 bytes, the data size most of the headers below declare.
    const auto plain = CraftedAudio::FloatSamples ({}, 2000);
    const juce::MemoryBlock silence (4000, true);

    // Each case holds a label for the failure message, the file's bytes and the exact reason
    // expected.
    const struct
    {
        const char* name;
        juce::MemoryBlock file;
        const char* reason;
    } cases[] {
        { "huge rate", CraftedAudio::Wav (3, 1, 2000000000u, 32, 8000, plain),
          "an impulse response's rate lies between 8 kHz and 384 kHz, this file's is 2000000000 Hz" },
        { "65535 channels", CraftedAudio::Wav (1, 65535, 48000, 16, 8000, plain),
          "an impulse response has 1 or 2 channels, this file has more or none" },
        { "65535 channels in an extensible format", CraftedAudio::Wav (0xfffe, 65535, 48000, 16, 8000, plain),
          "an impulse response has 1 or 2 channels, this file has more or none" },
        { "127 samples", CraftedAudio::Wav (3, 2, 48000, 32, 127 * 8, CraftedAudio::FloatSamples ({}, 254)),
          "an impulse response needs at least 128 samples" },
        { "length past the data", CraftedAudio::Wav (3, 2, 384000, 32, 0x7ffffff0u, plain),
          "the file holds fewer samples than its header claims" },
        { "a NaN sample", CraftedAudio::Wav (3, 1, 48000, 32, 8000, CraftedAudio::FloatSamples ({ 1.0f, nan }, 2000)),
          "the file's samples are no sound: some are not finite or lie far beyond full scale" },
        { "an infinite sample", CraftedAudio::Wav (3, 1, 48000, 32, 8000, CraftedAudio::FloatSamples ({ inf }, 2000)),
          "the file's samples are no sound: some are not finite or lie far beyond full scale" },
        { "silence", CraftedAudio::Wav (1, 2, 44100, 16, 4000, silence), "not an impulse response" },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> out (1, 7);
        int32_t rate = 123;
        // Reset right before the call, so that only the decoder's own allocations are measured,
        // not the buffers of the test.
        AudioThreadAllocations::ResetLargestAllocation();
        EXPECT_EQ (DecodeImpulseResponse (formats, c.file.getData(), c.file.getSize(), out, 30.0, rate), c.reason)
            << c.name;
        EXPECT_LE (AudioThreadAllocations::LargestAllocation(), (size_t) kMaximumImpulseResponseSampleBytes) << c.name;
        EXPECT_EQ (out.getNumSamples(), 7) << c.name;
        EXPECT_EQ (rate, 123) << c.name;
    }

    // The same header with all of its data is a response.
    juce::AudioBuffer<float> out;
    int32_t rate = 0;
    // 8000 bytes at two channels of four bytes make 1000 samples for each channel.
    const auto whole = CraftedAudio::Wav (3, 2, 384000, 32, 8000, plain);
    ASSERT_EQ (DecodeImpulseResponse (formats, whole.getData(), whole.getSize(), out, 30.0, rate), "");
    EXPECT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), 1000);
    EXPECT_EQ (rate, 384000);

    // A long file at a high rate is cut to the module's limit, and a stereo one too long even so is refused.
    std::vector<int16_t> ramp ((size_t) 2 * 384000 * 30);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (int16_t) (i % 200);
    // 30 seconds of 16-bit stereo at 384 kHz, about 46 MB. The decoded floats take twice the room
    // of the same stretch in the file.
    const juce::MemoryBlock rampBytes (ramp.data(), ramp.size() * sizeof (int16_t));
    const auto longFile = CraftedAudio::Wav (1, 2, 384000, 16, (uint32_t) rampBytes.getSize(), rampBytes);
    ASSERT_EQ (DecodeImpulseResponse (formats, longFile.getData(), longFile.getSize(), out, 10.0, rate), "");
    // Cut to 10 seconds, 3840000 samples in two channels of floats take about 31 MB and pass. With
    // a limit of 30 seconds they would take about 92 MB, over the 64 MB allowed.
    EXPECT_EQ (out.getNumSamples(), 3840000);
    AudioThreadAllocations::ResetLargestAllocation();
    EXPECT_EQ (DecodeImpulseResponse (formats, longFile.getData(), longFile.getSize(), out, 30.0, rate),
               "an impulse response may take at most 64 MB of samples");
    EXPECT_LE (AudioThreadAllocations::LargestAllocation(), (size_t) kMaximumImpulseResponseSampleBytes);
}
