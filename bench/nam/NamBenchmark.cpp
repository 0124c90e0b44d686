#include "dsp/nam/Activation.h"
#include "dsp/nam/ModelFile.h"
#include "dsp/nam/ResamplingNAM.h"
#include "dsp/audiotools/NoiseGate.h"
#include "dsp/namamp/NAMProcessor.h"
#include "dsp/namamp/ToneStackKind.h"

#include "bench/support/HopTimer.h"
#include "tests/nam/NamTestModels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int blockFrames = 128;

    // The shape most downloaded models have: 16 then 8 channels, two arrays of ten layers, kernel 3.
    NamTestModels::ModelText StandardWaveNet()
    {
        std::vector<int> dilations;
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back (d);
        const std::vector<NamTestModels::WaveNetArray> arrays { { 1, 8, 16, 3, dilations, false, false },
                                                                { 16, 1, 8, 3, dilations, false, true } };
        return { "WaveNet", NamTestModels::WaveNetConfig (arrays),
                 NamTestModels::SeededWeights (NamTestModels::WaveNetWeightCount (arrays), 1, 0.2f), 48000.0 };
    }

    NamTestModels::ModelText SmallLSTM()
    {
        const int hidden = 16;
        const size_t count = 4 * hidden * (1 + hidden) + 6 * hidden + hidden + 1;
        return { "LSTM", R"({"num_layers": 1, "input_size": 1, "hidden_size": 16})",
                 NamTestModels::SeededWeights (count, 2, 0.3f), 48000.0 };
    }

    // range(0): 0 WaveNet, 1 LSTM; range(1): the host rate (48000 runs the model directly, 44100 through the adapter).
    void ModelBlock (benchmark::State& state)
    {
        nam::EnableFastTanh();
        const auto model = state.range (0) == 0 ? StandardWaveNet() : SmallLSTM();
        const double hostRate = static_cast<double> (state.range (1));
        ResamplingNAM runner (nam::LoadModelText (NamTestModels::ToJson (model), "bench.nam"), hostRate);
        runner.Reset (hostRate, blockFrames);
        runner.prewarm();

        std::vector<float> input (blockFrames), output (blockFrames);
        float* in[1] = { input.data() };
        float* out[1] = { output.data() };
        double phase = 0.0;
        HopTimer timer;
        for (auto _ : state)
        {
            for (auto& x : input)
            {
                x = 0.3f * static_cast<float> (std::sin (phase));
                phase += 2.0 * 3.14159265358979 * 220.0 / hostRate;
            }
            timer.Time ([&] { runner.process (in, out, blockFrames); });
            benchmark::DoNotOptimize (output.data());
        }
        timer.Report (state);
        state.counters["real_time_factor"] = state.counters["mean_ns"] / (1e9 * blockFrames / hostRate);
    }
}

BENCHMARK (ModelBlock)->ArgNames ({ "lstm", "rate" })->Args ({ 0, 48000 })->Args ({ 0, 44100 })->Args ({ 1, 48000 })
    ->Args ({ 1, 44100 });

namespace
{
    // One channel of the neural amp as its worker runs it: the gate hears the dry block, the runner plays the small
    // LSTM with its gains, the gate cuts the model's output and the DEFAULT tone stack follows its knobs.
    void AmpChannelBlock (benchmark::State& state)
    {
        nam::EnableFastTanh();
        const double rate = static_cast<double> (state.range (0));
        const auto path = std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string (getpid()) + ".nam");
        std::ofstream (path) << NamTestModels::ToJson (SmallLSTM());
        nam_processor::NAMProcessor runner;
        runner.Prepare (rate, blockFrames);
        const bool loaded = runner.LoadModel (path.string());
        std::filesystem::remove (path);
        if (! loaded)
        {
            state.SkipWithError ("the model did not load");
            return;
        }
        dsp::noise_gate::Trigger trigger (blockFrames);
        dsp::noise_gate::Gain gain;
        trigger.AddListener (&gain);
        auto toneStack = ToneStackKind::Make (ToneStackKind::basic, rate);
        toneStack->SetBass (0.6f);
        toneStack->SetMiddle (0.4f);
        toneStack->SetTreble (0.7f);

        std::vector<float> input (blockFrames), output (blockFrames);
        double phase = 0.0;
        HopTimer timer;
        for (auto _ : state)
        {
            for (auto& x : input)
            {
                x = 0.3f * static_cast<float> (std::sin (phase));
                phase += 2.0 * 3.14159265358979 * 220.0 / rate;
            }
            timer.Time ([&] {
                trigger.SetParams ({ 0.01, -80.0, 0.1, 0.005, 0.01, 0.05 }, rate);
                const float* dry = trigger.Process (input.data(), blockFrames);
                std::fill (output.begin(), output.end(), 0.0f);
                runner.Process (const_cast<float*> (dry), output.data(), blockFrames);
                gain.Process (output.data(), blockFrames);
                toneStack->UpdateControls (0.6f, 0.4f, 0.7f);
                toneStack->Process (output.data(), blockFrames);
            });
            benchmark::DoNotOptimize (output.data());
        }
        timer.Report (state);
        state.counters["real_time_factor"] = state.counters["mean_ns"] / (1e9 * blockFrames / rate);
    }
}

BENCHMARK (AmpChannelBlock)->ArgNames ({ "rate" })->Arg (48000)->Arg (44100);
