#include "bench/plugin/PluginBenchEnvironment.h"
#include "tests/support/pluck/GuitarPhrases.h"
#include "tools/offline_host/OfflineRender.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
    constexpr int kRate = 48000;

    // The offline host's render of strummed open chords through the built VST3, in host blocks of the argument's
    // length, as one iteration. Reports the real-time factor (seconds of audio rendered per second of wall time,
    // prepare and release included), the plug-in's processing seconds per second of audio and its note-ons.
    void OfflineHostRealTimeFactor (benchmark::State& state)
    {
        PluginBenchEnvironment::Ensure();
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE);
        if (! bundle.isDirectory())
        {
            const auto message = "no VST3 bundle at " + bundle.getFullPathName().toStdString() + " (build Tavrel3_VST3)";
            state.SkipWithError (message.c_str());
            return;
        }
        juce::String error;
        auto render = OfflineRender::Load (bundle, kRate, (int) state.range (0), error);
        if (render == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        const auto guitar = GuitarPhrases::OpenChords (kRate).mono;
        juce::AudioBuffer<float> source (1, (int) guitar.size());
        source.copyFrom (0, 0, guitar.data(), (int) guitar.size());
        // The first render loads the start patch; it is not what a host pays per render.
        render->Render (source);

        double audioSeconds = 0.0;
        double wallSeconds = 0.0;
        double processSeconds = 0.0;
        int noteOns = 0;
        for (auto _ : state)
        {
            const auto began = std::chrono::steady_clock::now();
            const auto result = render->Render (source);
            wallSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
            audioSeconds += result.audioSeconds;
            processSeconds += result.processSeconds;
            for (const auto* event : result.midi)
                noteOns += event->message.isNoteOn() ? 1 : 0;
        }
        state.counters["realtime_factor"] = audioSeconds / wallSeconds;
        state.counters["cpu_s_per_audio_s"] = processSeconds / audioSeconds;
        state.counters["note_ons_per_render"] = (double) noteOns / (double) state.iterations();
    }
}

BENCHMARK (OfflineHostRealTimeFactor)->Arg (128)->Arg (512)->Unit (benchmark::kMillisecond)->Iterations (5);
