#pragma once

#include "dsp/nam/Activation.h"
#include "dsp/nam/DSP.h"
#include "dsp/nam/DilatedConvolution.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace nam
{
    struct ConvNetConfig
    {
        int channels = 1;
        std::vector<int> dilations;
        bool batchnorm = false;
        Activation activation = Activation::Tanh;
    };

    // Blocks of a kernel-2 dilated convolution (C channels out; biased only without batch norm), batch norm and the
    // activation, then a linear head from the last block's channels. Per block the weights are the convolution
    // (C × in × 2, then C biases when unnormalised), then the batch norm's running means, running variances, scales
    // and offsets (C each) and its epsilon; after the blocks the head's C weights and its bias.
    class ConvNet : public DSP
    {
    public:
        ConvNet (const ConvNetConfig& config, const std::vector<float>& weights, double expectedSampleRate);

        static size_t WeightCount (const ConvNetConfig& config);
        static long long WorkPerSample (const ConvNetConfig& config);
        // As a WaveNet's: each block's history filled with the constant its input settles at under silence.
        void prewarm() override;

    protected:
        void ProcessBlock (const float* input, float* output, int n) override;
        void SetMaxBufferSize (int frames) override;
        void ClearState() override;

    private:
        void ProcessBlocks (const float* input, float* output, int n, bool settle);

        struct Block
        {
            DilatedConvolution convolution;
            Eigen::VectorXf scale, offset;
            Eigen::MatrixXf output;
        };

        std::vector<Block> blocks;
        Activation activation;
        Eigen::RowVectorXf headWeights;
        float headBias = 0.0f;
    };
}
