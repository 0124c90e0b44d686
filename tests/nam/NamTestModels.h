#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Model files written by the tests, and plain double-precision networks to check what the runtime makes of them.
namespace NamTestModels
{
    struct ModelText
    {
        ModelText (std::string architecture, std::string config, std::vector<float> weights,
                   std::optional<double> sampleRate = {}, std::string metadata = {})
            : architecture (std::move (architecture)), config (std::move (config)), weights (std::move (weights)),
              sampleRate (sampleRate), metadata (std::move (metadata))
        {
        }

        std::string architecture;
        std::string config; // JSON text of the "config" object
        std::vector<float> weights;
        std::optional<double> sampleRate;
        std::string metadata; // JSON text of the "metadata" object, or empty for none
        std::string version = "0.5.4";
    };

    std::string ToJson (const ModelText& model);

    // Seeded values in [-scale, scale] that survive a round trip through the file's decimal text.
    std::vector<float> SeededWeights (size_t count, unsigned seed, float scale = 0.5f);
    // A sine and a little seeded noise, the test input of every network.
    std::vector<float> TestSignal (int frames, unsigned seed);

    struct WaveNetArray
    {
        int inputSize = 1, headSize = 1, channels = 2, kernelSize = 2;
        std::vector<int> dilations;
        bool gated = false, headBias = false;
    };

    std::string WaveNetConfig (const std::vector<WaveNetArray>& arrays);
    size_t WaveNetWeightCount (const std::vector<WaveNetArray>& arrays);
    // The trainer's two-array WaveNets, of kernel 3: "standard" (16 channels, then 8) over two arrays of ten layers,
    // "lite", "feather" and "nano" (12, 8 or 4 channels, then half as many) over seven and thirteen.
    std::vector<WaveNetArray> TrainerWaveNet (int channels);
    size_t LSTMWeightCount (int layers, int hidden);
    // A 48 kHz WaveNet of 1.7 billion multiply-adds a second, near the loader's bound: eight layers of 32 channels
    // and kernel 3, all of the given dilation (16384 reaches the 262,144 samples a model may), seeded weights.
    ModelText EightLayerWaveNet (int dilation);

    // References, read from the documented weight order, with exact tanh and zero history before the first sample.
    std::vector<double> LinearReference (const std::vector<float>& w, int receptiveField, bool bias,
                                         const std::vector<float>& x);
    std::vector<double> LSTMReference (const std::vector<float>& w, int layers, int hidden, const std::vector<float>& x);
    std::vector<double> WaveNetReference (const std::vector<float>& w, const std::vector<WaveNetArray>& arrays,
                                          const std::vector<float>& x);
    std::vector<double> ConvNetReference (const std::vector<float>& w, int channels, const std::vector<int>& dilations,
                                          bool batchnorm, const std::vector<float>& x);
}
