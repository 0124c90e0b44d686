/*
 * Runs an FIR filter as a one-channel convolution with dilation 1. ProcessBlock copies the input
 * into the filter's history, applies the taps into result and copies that to the output.
 * SetMaxBufferSize has to size both the filter and result before a block runs.
 */
#include "dsp/nam/Linear.h"

namespace nam
{
    Linear::Linear (const LinearConfig& config, const std::vector<float>& weights, double rate)
        : DSP (rate), filter (MakeFilter (config, weights))
    {
    }

    DilatedConvolution Linear::MakeFilter (const LinearConfig& config, const std::vector<float>& weights)
    {
        // The convolution has no default constructor and reads through a named cursor, so this
        // helper builds it for the initialiser list.
        WeightCursor cursor (weights);
        return DilatedConvolution (1, 1, config.receptiveField, 1, config.bias, cursor);
    }

    size_t Linear::WeightCount (const LinearConfig& config)
    {
        return static_cast<size_t> (config.receptiveField) + (config.bias ? 1 : 0);
    }

    long long Linear::WorkPerSample (const LinearConfig& config)
    {
        return DilatedConvolution::WorkPerSample (1, 1, config.receptiveField) + blockStepWork;
    }

    void Linear::SetMaxBufferSize (int frames)
    {
        // The base call records the maximum by which process cuts its blocks.
        DSP::SetMaxBufferSize (frames);
        filter.SetMaxBlock (frames);
        result = Eigen::MatrixXf::Zero (1, frames);
    }

    void Linear::ClearState()
    {
        filter.ClearHistory();
    }

    void Linear::ProcessBlock (const float* input, float* output, int n)
    {
        filter.InputBlock (n) = Eigen::Map<const Eigen::RowVectorXf> (input, n);
        filter.Apply (n, result.leftCols (n));
        filter.Advance (n);
        Eigen::Map<Eigen::RowVectorXf> (output, n) = result.leftCols (n);
    }
}
