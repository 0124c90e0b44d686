/*
 * Runs a stack of dilated convolutions, each followed by a scale, an offset and an activation, and
 * mixes the last block's channels down to one output sample per frame. The constructor consumes
 * the flat weight list strictly in order and folds batch norm into one scale and offset per
 * channel. SetMaxBufferSize must size the buffers before audio is processed. Normal processing and
 * prewarming share ProcessBlocks, where each block's result becomes the next block's input.
 */
#include "dsp/nam/ConvNet.h"

#include <cmath>
#include <stdexcept>

namespace nam
{
    ConvNet::ConvNet (const ConvNetConfig& config, const std::vector<float>& weights, double rate)
        : DSP (rate), activation (config.activation)
    {
        WeightCursor cursor (weights);
        const int c = config.channels;
        for (size_t i = 0; i < config.dilations.size(); ++i)
        {
            DilatedConvolution convolution (i == 0 ? 1 : c, c, 2, config.dilations[i], ! config.batchnorm, cursor);
            // Without batch norm these stay at 1 and 0, so ProcessBlocks needs no separate path.
            Eigen::VectorXf scale = Eigen::VectorXf::Ones (c);
            Eigen::VectorXf offset = Eigen::VectorXf::Zero (c);
            if (config.batchnorm)
            {
                const Eigen::VectorXf mean = cursor.Vector (c);
                const Eigen::VectorXf variance = cursor.Vector (c);
                const Eigen::VectorXf weight = cursor.Vector (c);
                const Eigen::VectorXf bias = cursor.Vector (c);
                // A single epsilon serves all the channels of the block. The reads from the cursor
                // must keep this order, since each one takes the next weights in the list.
                const float epsilon = cursor.Next();
                for (int j = 0; j < c; ++j)
                {
                    const double spread = static_cast<double> (variance (j)) + epsilon;
                    // Written as a negation so that NaN is refused along with zero and negative
                    // values.
                    if (! (spread > 0.0))
                        throw std::domain_error ("a batch norm variance plus epsilon is not positive");
                    scale (j) = static_cast<float> (weight (j) / std::sqrt (spread));
                    // weight·(x - mean) / sqrt(spread) + bias, rearranged as x·scale + offset.
                    // Mean 2, spread 4, weight 3 and bias 1 give scale 1.5 and offset -2; x = 4
                    // yields 4 either way.
                    offset (j) = bias (j) - mean (j) * scale (j);
                }
            }
            blocks.push_back (Block { std::move (convolution), std::move (scale), std::move (offset), {} });
        }
        headWeights = cursor.Vector (c).transpose();
        headBias = cursor.Next();
    }

    size_t ConvNet::WeightCount (const ConvNetConfig& config)
    {
        const size_t c = static_cast<size_t> (config.channels);
        size_t count = 0;
        for (size_t i = 0; i < config.dilations.size(); ++i)
        {
            const size_t in = i == 0 ? 1 : c;
            // Must match what the constructor reads. Two channels and two dilations with batch
            // norm need (4 + 9) + (8 + 9) + 3 = 33 weights; without it, (4 + 2) + (8 + 2) + 3 =
            // 19.
            count += c * in * 2 + (config.batchnorm ? 4 * c + 1 : c);
        }
        return count + c + 1;
    }

    long long ConvNet::WorkPerSample (const ConvNetConfig& config)
    {
        long long work = 0;
        for (size_t i = 0; i < config.dilations.size(); ++i)
            work += DilatedConvolution::WorkPerSample (i == 0 ? 1 : config.channels, config.channels, 2) + blockStepWork;
        return work + config.channels + blockStepWork;
    }

    void ConvNet::prewarm()
    {
        // Before a buffer size is set the output matrices are empty, so there is nowhere to put
        // even one frame.
        if (GetMaxBufferSize() <= 0)
            return;
        const float silence = 0.0f;
        float discarded = 0.0f;
        // One frame is enough because each block's history is filled from it instead of being run
        // in sample by sample.
        ProcessBlocks (&silence, &discarded, 1, true);
    }

    void ConvNet::SetMaxBufferSize (int frames)
    {
        DSP::SetMaxBufferSize (frames);
        for (auto& block : blocks)
        {
            block.convolution.SetMaxBlock (frames);
            // ProcessBlocks takes the first n columns of this matrix, so n must not exceed frames;
            // allocating here keeps that out of the processing call.
            block.output = Eigen::MatrixXf::Zero (block.convolution.OutChannels(), frames);
        }
    }

    void ConvNet::ClearState()
    {
        for (auto& block : blocks)
            block.convolution.ClearHistory();
    }

    void ConvNet::ProcessBlock (const float* input, float* output, int n)
    {
        ProcessBlocks (input, output, n, false);
    }

    void ConvNet::ProcessBlocks (const float* input, float* output, int n, bool settle)
    {
        // There must be at least one block, so the configuration's dilations may not be empty. The
        // input is read only here and the output written only at the end, so both may be the same
        // array.
        blocks.front().convolution.InputBlock (n) = Eigen::Map<const Eigen::MatrixXf> (input, 1, n);
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            auto& block = blocks[i];
            auto result = block.output.leftCols (n);
            // Has to follow the writing of this block's input and precede Apply. Going block by
            // block matters: the settled output of one block is the constant that fills the next
            // one's history.
            if (settle)
                block.convolution.RepeatInput();
            block.convolution.Apply (n, result);
            block.convolution.Advance (n);
            // result is a view into block.output, so scaling and activation happen in place, and
            // the last block's values are still there for the head.
            result = (result.array().colwise() * block.scale.array()).colwise() + block.offset.array();
            ApplyActivation (activation, result);
            if (i + 1 < blocks.size())
                blocks[i + 1].convolution.InputBlock (n) = result;
        }
        // A 1 × C row times C × n gives n samples. noalias writes them straight to output without
        // a temporary, which holds because output is neither factor.
        Eigen::Map<Eigen::RowVectorXf> (output, n).noalias() = headWeights * blocks.back().output.leftCols (n);
        Eigen::Map<Eigen::RowVectorXf> (output, n).array() += headBias;
    }
}
