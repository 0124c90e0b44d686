#pragma once

#include "dsp/nam/DSP.h"
#include "dsp/nam/DilatedConvolution.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace nam
{
    struct LinearConfig
    {
        int receptiveField = 1;
        bool bias = false;
    };

    // A plain FIR: the receptive field's taps, oldest sample first, then the bias when there is one. Silence leaves
    // its history as a reset does, all zeros, so a prewarm has nothing to do.
    class Linear : public DSP
    {
    public:
        Linear (const LinearConfig& config, const std::vector<float>& weights, double expectedSampleRate);

        static size_t WeightCount (const LinearConfig& config);
        static long long WorkPerSample (const LinearConfig& config);

    protected:
        void ProcessBlock (const float* input, float* output, int n) override;
        void SetMaxBufferSize (int frames) override;
        void ClearState() override;

    private:
        static DilatedConvolution MakeFilter (const LinearConfig& config, const std::vector<float>& weights);

        DilatedConvolution filter;
        Eigen::MatrixXf result;
    };
}
