#pragma once

#include "dsp/nam/Activation.h"
#include "dsp/nam/DSP.h"
#include "dsp/nam/DilatedConvolution.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace nam
{
    struct WaveNetArrayConfig
    {
        int inputSize = 1;
        int conditionSize = 1;
        int headSize = 1;
        int channels = 1;
        int kernelSize = 1;
        std::vector<int> dilations;
        Activation activation = Activation::Tanh;
        bool gated = false;
        bool headBias = false;
    };

    struct WaveNetConfig
    {
        std::vector<WaveNetArrayConfig> arrays;
    };

    // Arrays of gated or plain dilated layers. Each array turns its input into C channels, runs its layers (each adds
    // its activated output to the array's head sum and, through a 1×1 convolution, to its own input for the next
    // layer), and maps the head sum to head_size rows. Array i > 0 takes the previous array's last layer output as
    // input and starts its head sum at the previous array's head. Every layer also hears the audio itself.
    // Weights per array: the input 1×1 (C × in), per layer the dilated convolution (out × C × K, then out biases,
    // out = 2C when gated), the audio mix-in (out × condition) and the 1×1 (C × C, then C biases), then the head
    // 1×1 (head × C, then the biases when head_bias); after all arrays the head scale.
    class WaveNet : public DSP
    {
    public:
        WaveNet (const WaveNetConfig& config, const std::vector<float>& weights, double expectedSampleRate);

        static size_t WeightCount (const WaveNetConfig& config);
        static long long WorkPerSample (const WaveNetConfig& config);
        // Silence makes every layer's input constant: each layer's history is filled with the value its input settles
        // at, the state silence through the whole reach would leave, for the work of one sample.
        void prewarm() override;

    protected:
        void ProcessBlock (const float* input, float* output, int n) override;
        void SetMaxBufferSize (int frames) override;
        void ClearState() override;

    private:
        struct Layer
        {
            DilatedConvolution convolution;
            Eigen::MatrixXf mixin, residual;
            Eigen::VectorXf residualBias;
            Eigen::MatrixXf z;
        };

        struct LayerArray
        {
            WaveNetArrayConfig config;
            Eigen::MatrixXf rechannel;
            std::vector<Layer> layers;
            Eigen::MatrixXf headRechannel;
            Eigen::VectorXf headBias;
            Eigen::MatrixXf headSum, output, head;
        };

        // previous is null for the first array, which takes the audio as its input. Settling, each layer's history
        // is filled with its input before the layer runs.
        void ProcessArray (LayerArray& array, const LayerArray* previous, const Eigen::Map<const Eigen::MatrixXf>& audio,
                           int n, bool settle);
        void ProcessArrays (const float* input, float* output, int n, bool settle);

        std::vector<LayerArray> arrays;
        float headScale = 0.0f;
    };
}
