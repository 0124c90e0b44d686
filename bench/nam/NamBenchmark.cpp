/*
 * Times neural amp models on 128-frame blocks and sets the cost against the playing time of a
 * block. Model text from the test helpers is loaded into ResamplingNAM or NAMProcessor, while the
 * cost table builds its networks straight from configs. TimeBlocks is the loop shared by the plain
 * model runs; the amp channel and the reset keep loops of their own. Input is made outside the
 * timed call. The derived counters read mean_ns, so they have to come after the timer's Report.
 */
#include "dsp/nam/Activation.h"
#include "dsp/nam/ConvNet.h"
#include "dsp/nam/LSTM.h"
#include "dsp/nam/Linear.h"
#include "dsp/nam/WaveNet.h"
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
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int blockFrames = 128;

    // The shape most downloaded models have: 16 then 8 channels, two arrays of ten layers, kernel 3.
    NamTestModels::ModelText StandardWaveNet()
    {
        // One list of arrays feeds both the config text and the weight count, so the number of
        // weights follows the shape if the shape changes.
        const auto arrays = NamTestModels::TrainerWaveNet (16);
        return { "WaveNet", NamTestModels::WaveNetConfig (arrays),
                 NamTestModels::SeededWeights (NamTestModels::WaveNetWeightCount (arrays), 1, 0.2f), 48000.0 };
    }

    NamTestModels::ModelText SmallLSTM()
    {
        // The layer count and hidden size are written twice, in the JSON and in LSTMWeightCount,
        // and have to be changed together.
        return { "LSTM", R"({"num_layers": 1, "input_size": 1, "hidden_size": 16})",
                 NamTestModels::SeededWeights (NamTestModels::LSTMWeightCount (1, 16), 2, 0.3f), 48000.0 };
    }

    // One 128-frame block of a 220 Hz sine through the model each iteration, at the rate it is called at.
    void TimeBlocks (benchmark::State& state, nam::DSP& model, double rate)
    {
        // The sine's phase is kept across iterations, so the wave runs on unbroken from block to
        // block. At 48000 Hz one cycle takes about 218 samples, so a 128-frame block holds a
        // little over half of one.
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
                phase += 2.0 * 3.14159265358979 * 220.0 / rate;
            }
            // Only the model's own call is timed; filling the input stays outside, so the cost of
            // std::sin does not count towards the block.
            timer.Time ([&] { model.process (in, out, blockFrames); });
            benchmark::DoNotOptimize (output.data());
        }
        // Report has to run first, as the next line reads the mean_ns counter back.
        timer.Report (state);
        // Share of real time used: at 48000 Hz a block lasts about 2,666,667 ns, so a mean of
        // 266,667 ns gives 0.1, and a value above 1 means the model can't keep up.
        state.counters["real_time_factor"] = state.counters["mean_ns"] / (1e9 * blockFrames / rate);
    }

    // range(0): 0 WaveNet, 1 LSTM; range(1): the host rate (48000 runs the model directly, 44100 through the adapter).
    void ModelBlock (benchmark::State& state)
    {
        // The call names no model. The four benchmarks in this file that run a model make it
        // before building theirs, so their figures compare like with like.
        nam::EnableFastTanh();
        const auto model = state.range (0) == 0 ? StandardWaveNet() : SmallLSTM();
        const double hostRate = static_cast<double> (state.range (1));
        // The model text states 48000 Hz and the runner is told the host's rate, which is what
        // makes the 44100 runs go through rate conversion. Reset and prewarm finish before the
        // timed loop, so neither is counted in a block.
        ResamplingNAM runner (nam::LoadModelText (NamTestModels::ToJson (model), "bench.nam"), hostRate);
        runner.Reset (hostRate, blockFrames);
        runner.prewarm();
        TimeBlocks (state, runner, hostRate);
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
        // The process id in the name keeps two benchmark processes running at the same time from
        // writing the same file.
        const auto path = std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string (getpid()) + ".nam");
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and closed before LoadModel opens the path.
        std::ofstream (path) << NamTestModels::ToJson (SmallLSTM());
        nam_processor::NAMProcessor runner;
        runner.Prepare (rate, blockFrames);
        // The result is kept rather than tested here so that the file is removed whether or not
        // the load worked.
        const bool loaded = runner.LoadModel (path.string());
        std::filesystem::remove (path);
        if (! loaded)
        {
            state.SkipWithError ("the model did not load");
            return;
        }
        dsp::noise_gate::Trigger trigger (blockFrames);
        dsp::noise_gate::Gain gain;
        // This link joins the two halves of the gate: the trigger listens to the dry block, and
        // the gain it passes on is applied later to the model's output.
        trigger.AddListener (&gain);
        auto toneStack = ToneStackKind::Make (ToneStackKind::basic, rate);
        // The same three knob values are passed to UpdateControls in the loop, so the timed blocks
        // measure knobs at rest.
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
                // Setting the gate's parameters is inside the timed call, so its cost counts in
                // each block, as does the tone stack's UpdateControls below.
                trigger.SetParams ({ 0.01, -80.0, 0.1, 0.005, 0.01, 0.05 }, rate);
                const float* dry = trigger.Process (input.data(), blockFrames);
                // The buffer still holds the last block's finished sound here, so it is cleared
                // before the runner gets it.
                std::fill (output.begin(), output.end(), 0.0f);
                // The trigger hands back a const pointer and Process takes a plain one, hence the
                // cast.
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

namespace
{
    // Copies the test helpers' description of a network into the config nam::WaveNet is built
    // from. A field that isn't copied here keeps the config's default, so a new one in use by the
    // shapes needs its own line.
    nam::WaveNetConfig NetworkOf (const std::vector<NamTestModels::WaveNetArray>& arrays)
    {
        nam::WaveNetConfig config;
        for (const auto& a : arrays)
        {
            nam::WaveNetArrayConfig array;
            array.inputSize = a.inputSize;
            array.headSize = a.headSize;
            array.channels = a.channels;
            array.kernelSize = a.kernelSize;
            array.dilations = a.dilations;
            array.gated = a.gated;
            array.headBias = a.headBias;
            config.arrays.push_back (array);
        }
        return config;
    }

    // Dilations double from 1 to 512 over ten layers and then start again: layer 9 gets 512 and
    // layer 10 gets 1. Twenty layers make two full runs; 64 make six and then 1, 2, 4, 8.
    nam::WaveNetConfig OneArrayWaveNet (int layers, int channels, int kernel)
    {
        NamTestModels::WaveNetArray array { 1, 1, channels, kernel, {}, false, false };
        for (int l = 0; l < layers; ++l)
            array.dilations.push_back (1 << (l % 10));
        return NetworkOf ({ array });
    }

    // Powers of two up to and including the limit: 512 gives 1, 2, 4 and so on to 512, ten values,
    // which is where the ConvNets' ten blocks come from. A limit below 1 gives an empty list, and
    // it must stay below 2^30 so that d does not overflow on its last doubling.
    std::vector<int> Doublings (int to)
    {
        std::vector<int> dilations;
        for (int d = 1; d <= to; d *= 2)
            dilations.push_back (d);
        return dilations;
    }

    // Holds a recipe rather than a model, so listing the shapes allocates no networks; make builds
    // one when its benchmark runs.
    struct CostShape
    {
        const char* name;
        std::function<std::unique_ptr<nam::DSP>()> make;
        long long work;
    };

    // Network is named by the caller and Config deduced. The lambda captures the config by value
    // because it is called long after the argument is gone, and the weight count and the work
    // figure come from that same config.
    template <typename Network, typename Config>
    CostShape Shape (const char* name, const Config& config)
    {
        return { name,
                 [config] {
                     return std::make_unique<Network> (config, NamTestModels::SeededWeights (Network::WeightCount (config), 3, 0.1f),
                                                       48000.0);
                 },
                 Network::WorkPerSample (config) };
    }

    // Built on the first call and kept until the program ends, so references into it stay valid.
    // The position in the list is the benchmark's argument: adding or removing a shape means
    // changing the DenseRange below, whose 0 to 16 covers these seventeen.
    const std::vector<CostShape>& CostShapes()
    {
        static const std::vector<CostShape> shapes {
            Shape<nam::Linear> ("Linear 1024 taps", nam::LinearConfig { 1024, true }),
            Shape<nam::Linear> ("Linear 8192 taps", nam::LinearConfig { 8192, true }),
            Shape<nam::Linear> ("Linear 65536 taps", nam::LinearConfig { 65536, true }),
            Shape<nam::LSTM> ("LSTM 1x16", nam::LSTMConfig { 1, 1, 16 }),
            Shape<nam::LSTM> ("LSTM 1x32", nam::LSTMConfig { 1, 1, 32 }),
            Shape<nam::LSTM> ("LSTM 3x24", nam::LSTMConfig { 3, 1, 24 }),
            Shape<nam::LSTM> ("LSTM 2x64", nam::LSTMConfig { 2, 1, 64 }),
            Shape<nam::WaveNet> ("WaveNet nano", NetworkOf (NamTestModels::TrainerWaveNet (4))),
            Shape<nam::WaveNet> ("WaveNet feather", NetworkOf (NamTestModels::TrainerWaveNet (8))),
            Shape<nam::WaveNet> ("WaveNet lite", NetworkOf (NamTestModels::TrainerWaveNet (12))),
            Shape<nam::WaveNet> ("WaveNet standard", NetworkOf (NamTestModels::TrainerWaveNet (16))),
            Shape<nam::WaveNet> ("WaveNet 20 layers, 32 channels, kernel 3", OneArrayWaveNet (20, 32, 3)),
            Shape<nam::WaveNet> ("WaveNet 30 layers, 32 channels, kernel 32", OneArrayWaveNet (30, 32, 32)),
            // Shapes no trainer makes, whose cost is all in the steps' fixed costs: tiny products, narrow cells.
            Shape<nam::WaveNet> ("WaveNet 64 layers, 2 channels, kernel 64", OneArrayWaveNet (64, 2, 64)),
            Shape<nam::LSTM> ("LSTM 64x8", nam::LSTMConfig { 64, 1, 8 }),
            Shape<nam::ConvNet> ("ConvNet 16 channels, 10 blocks", nam::ConvNetConfig { 16, Doublings (512), false, nam::Activation::Tanh }),
            Shape<nam::ConvNet> ("ConvNet 32 channels, 10 blocks", nam::ConvNetConfig { 32, Doublings (512), false, nam::Activation::Tanh }),
        };
        return shapes;
    }

    // What a sample of each shape costs at the model's rate, and that per multiply-add of the work the loader counts
    // for it (nam::blockStepWork), the figure its bound on a model's work is set from.
    void ModelCost (benchmark::State& state)
    {
        nam::EnableFastTanh();
        const auto& shape = CostShapes()[static_cast<size_t> (state.range (0))];
        state.SetLabel (shape.name);
        auto model = shape.make();
        // The network runs directly at 48000 Hz with no ResamplingNAM around it, so the figure is
        // free of the adapter's cost.
        model->Reset (48000.0, blockFrames);
        TimeBlocks (state, *model, 48000.0);
        state.counters["work"] = static_cast<double> (shape.work);
        // Block time to sample time to time per operation: a mean of 128,000 ns is 1,000 ns a
        // sample, and with 10,000 multiply-adds of work that is 0.1 ns each.
        state.counters["ns_per_multiply_add"] = state.counters["mean_ns"] / blockFrames / static_cast<double> (shape.work);
    }
}

BENCHMARK (ModelCost)->ArgNames ({ "shape" })->DenseRange (0, 16);

namespace
{
    // What a host reset costs the worker for one channel: the runner's model reset for its block and prewarmed, as
    // the amp settles after a reset. range(0): 0 and 1 the WaveNet near the work bound whose layers reach 16 and
    // 262,144 samples, 2 a small LSTM, 3 an LSTM near the work bound (whose prewarm the work bound cuts short).
    void ModelReset (benchmark::State& state)
    {
        nam::EnableFastTanh();
        // Called on the spot so that the model can be const though a switch picks it. Argument 3
        // takes the default branch.
        const auto model = [&]() -> NamTestModels::ModelText {
            switch (state.range (0))
            {
                case 0: return NamTestModels::EightLayerWaveNet (1);
                case 1: return NamTestModels::EightLayerWaveNet (16384);
                case 2: return SmallLSTM();
                default:
                    return { "LSTM", R"({"num_layers": 2, "input_size": 1, "hidden_size": 48})",
                             NamTestModels::SeededWeights (NamTestModels::LSTMWeightCount (2, 48), 4, 0.3f), 48000.0 };
            }
        }();
        ResamplingNAM runner (nam::LoadModelText (NamTestModels::ToJson (model), "bench.nam"), 48000.0);
        // One reset goes untimed, so the timed ones act on a runner already set up for this rate
        // and block size.
        runner.Reset (48000.0, blockFrames);
        HopTimer timer;
        for (auto _ : state)
            timer.Time ([&] { runner.Reset (48000.0, blockFrames); });
        timer.Report (state);
    }
}

BENCHMARK (ModelReset)->ArgNames ({ "model" })->DenseRange (0, 3)->Unit (benchmark::kMillisecond);
