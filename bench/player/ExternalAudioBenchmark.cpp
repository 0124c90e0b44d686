/*
 * Times the reading of a sound file as live input, including the search for the key in the text
 * file beside it. The benchmark writes both files to a temporary folder, hands the WAV to the
 * audio system, reads blocks and cleans up.
 */
#include "shell/engine/ExternalAudioSystem.h"

#include "bench/support/HopTimer.h"
#include "shell/engine/SkelmorEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
    // One 128-frame block of a 10 s stereo WAV read as the engine's input, with the key looked up in a sidecar of
    // 100 stretches.
    void ExternalAudioBlock (benchmark::State& state)
    {
        SkelmorEngine engine;
        // Registered before SetFile, since the formats are what lets the engine open a WAV.
        engine.audioFormats.registerBasicFormats();
        engine.processingSampleRate = 48000;
        ExternalAudioSystem audioSystem (engine);

        const juce::File folder = juce::File::createTempFile ("recording");
        folder.createDirectory();
        const juce::File file = folder.getChildFile ("take.wav");
        {
            juce::AudioBuffer<float> audio (2, 480000);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (0, i, 0.3f * (float) std::sin (0.05 * i)), audio.setSample (1, i, 0.2f);
            juce::WavAudioFormat wav;
            // The writer is destroyed at the end of this scope, which completes the file before it
            // is read.
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (file.createOutputStream().release(), 48000, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        juce::String sidecar;
        // Stretch r covers 4,800 frames, a tenth of a second, and the hundred of them fill the
        // file exactly. Frame 10,000 falls in stretch 2, key 42.
        for (int r = 0; r < 100; ++r)
            sidecar << "<region> offset=" << r * 4800 << " end=" << (r + 1) * 4800 << " pitch_keycenter=" << 40 + r % 20
                    << "\n";
        folder.getChildFile ("take.sfz").replaceWithText (sidecar);
        audioSystem.SetFile (file.getFullPathName());

        std::vector<float> mono (128);
        int64_t frames = 0, length = 0;
        int32_t key = 0;
        HopTimer timer;
        for (auto _ : state)
        {
            timer.Time ([&] { audioSystem.ReadBlock (mono.data(), 128, frames, length, key); });
            benchmark::DoNotOptimize (key);
        }
        timer.Report (state);
        state.counters["mean_us"] = state.counters["mean_ns"] / 1000.0;
        state.counters["p99_us"] = state.counters["p99_ns"] / 1000.0;
        // The audio system is moved off the file before the folder is deleted.
        audioSystem.SetFile ({});
        folder.deleteRecursively();
    }
}

BENCHMARK (ExternalAudioBlock)->Iterations (20000);
