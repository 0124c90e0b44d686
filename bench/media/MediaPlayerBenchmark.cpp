/*
 * Measures what a backing track costs the engine: a block of a playing WAV file whose rate differs
 * from the engine's, and the opening of a file with an absurd rate followed by a block of the
 * player it leaves. Both benchmarks write their file to the temporary folder, prepare a module
 * against a faked engine format, move the transport by one block per iteration and delete the file
 * at the end.
 */
#include "modules/media/BackingMediaModule.h"

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/sequencing/GridTransport.h"
#include "tests/support/CabledModuleAPI.h"
#include "tests/support/audio/CraftedAudioFiles.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
    constexpr int host = 7;

    class EngineAPI : public CabledModuleAPI
    {
    public:
        EngineAPI() : CabledModuleAPI (host) {}
        // Answers with the same 48000 and 128 that the benchmarks hand to Prepare; the two have to
        // be changed together.
        bool GetAudioFormat (int& r, int& b) override
        {
            r = 48000;
            b = 128;
            return true;
        }
    };

    // Ten seconds of a stereo chord at 44.1 kHz, 16 bits.
    juce::File StereoWav()
    {
        const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("media-bench.wav");
        // A juce::FileOutputStream on an existing file writes on from its end, so a file left by
        // an earlier run has to go first.
        file.deleteFile();
        juce::WavAudioFormat wav;
        // The writer owns the stream. Both are destroyed on return, which completes the header and
        // closes the file before the caller opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> chord (2, 441000);
        for (int i = 0; i < chord.getNumSamples(); ++i)
        {
            const double t = i / 44100.0;
            chord.setSample (0, i, (float) (0.3 * std::sin (2 * M_PI * 220 * t) + 0.2 * std::sin (2 * M_PI * 330 * t)));
            chord.setSample (1, i, (float) (0.3 * std::sin (2 * M_PI * 277 * t)));
        }
        writer->writeFromAudioSampleBuffer (chord, 0, chord.getNumSamples());
        return file;
    }

    // One 128-frame block of a backing track playing a 44.1 kHz WAV file in a 48 kHz engine.
    void MediaProcessWav (benchmark::State& state)
    {
        const juce::File file = StereoWav();
        TransportAPI<EngineAPI> api;
        BackingMediaModule media (api);
        media.Prepare (false, 48000, 128);
        media.OpenPlayer (file.getFullPathName().toStdString());
        // Written as a negation so that a NaN length fails too. After SkipWithError the timed loop
        // does not run, but the code below it does, so the file is still deleted.
        if (! (media.Length() > 0.0))
            state.SkipWithError ("the file did not open");
        AudioBlock block (AudioBlock::mono, 128);
        SkelmorFrame frame;
        HopTimer timer;
        double beat = 4.0;
        for (auto _ : state)
        {
            api.Set (true, beat);
            beat += 128.0 / 48000.0 * 2.0;
            // Process gets the block by pointer, so the channel count is set again, outside the
            // timing, and each block goes in as mono.
            block.SetChannelCount (1);
            timer.Time ([&] { media.Process (&block, &frame, nullptr); });
        }
        timer.Report (state);
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
        file.deleteFile();
    }

    // Opening a file whose header claims 2 GHz (refused by the bounds every media reader holds to), then one block of
    // the player it leaves, silent: what such a file costs the rack.
    void MediaClaimedRate (benchmark::State& state)
    {
        // The data size agrees with the samples, 4 * 384000 = 1536000 bytes; the rate is the odd
        // part.
        const auto bytes = CraftedAudio::Wav (3, 1, 2000000000u, 32, 4 * 48000 * 8, CraftedAudio::FloatSamples ({}, 48000 * 8));
        const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("media-bench-fast.wav");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        TransportAPI<EngineAPI> api;
        BackingMediaModule media (api);
        media.Prepare (false, 48000, 128);
        AudioBlock block (AudioBlock::mono, 128);
        SkelmorFrame frame;
        HopTimer opening, playing;
        double beat = 4.0;
        for (auto _ : state)
        {
            opening.Time ([&] { benchmark::DoNotOptimize (media.OpenPlayer (file.getFullPathName().toStdString())); });
            api.Set (true, beat);
            beat += 128.0 / 48000.0 * 2.0;
            block.SetChannelCount (1);
            playing.Time ([&] { media.Process (&block, &frame, nullptr); });
        }
        playing.Report (state);
        // Both timers report under the same counter names, so the block's mean is copied before
        // the second Report replaces it. The plain mean_ns left at the end is that of opening.
        state.counters["block_mean_us"] = state.counters["mean_ns"] / 1000.0;
        opening.Report (state);
        state.counters["open_mean_us"] = state.counters["mean_ns"] / 1000.0;
        file.deleteFile();
    }
}

BENCHMARK (MediaProcessWav)->Iterations (20000);
BENCHMARK (MediaClaimedRate)->Iterations (200);
