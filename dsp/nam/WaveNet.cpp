/*
 * Runs a WaveNet: stacked arrays of dilated convolution layers, one matrix column per frame. Each
 * layer feeds the next through a residual sum and adds its activated output to a running head sum,
 * which passes from array to array and ends, scaled, as the audio. The constructor reads the
 * weights in a fixed order, and SetMaxBufferSize must size the matrices before a block is run.
 * Between blocks, the past lives in the convolutions' histories.
 */
#include "dsp/nam/WaveNet.h"

namespace nam
{
    WaveNet::WaveNet (const WaveNetConfig& config, const std::vector<float>& weights, double rate)
        : DSP (rate)
    {
        // The cursor hands out weights in sequence, so the order of these reads is the file's
        // layout: for each array the rechannel matrix, its layers, then the head matrix and
        // optional bias; the head scale comes last. Moving one read would shift the weights after
        // it.
        WeightCursor cursor (weights);
        for (const auto& ac : config.arrays)
        {
            LayerArray array;
            array.config = ac;
            const int c = ac.channels;
            const int out = ac.gated ? 2 * c : c;
            array.rechannel = cursor.Matrix (c, ac.inputSize);
            for (int dilation : ac.dilations)
            {
                DilatedConvolution convolution (c, out, ac.kernelSize, dilation, true, cursor);
                Eigen::MatrixXf mixin = cursor.Matrix (out, ac.conditionSize);
                Eigen::MatrixXf residual = cursor.Matrix (c, c);
                Eigen::VectorXf residualBias = cursor.Vector (c);
                array.layers.push_back (Layer { std::move (convolution), std::move (mixin), std::move (residual),
                                                std::move (residualBias), {} });
            }
            array.headRechannel = cursor.Matrix (ac.headSize, c);
            array.headBias = ac.headBias ? cursor.Vector (ac.headSize) : Eigen::VectorXf::Zero (ac.headSize);
            arrays.push_back (std::move (array));
        }
        headScale = cursor.Next();
    }

    // Must mirror the constructor's reads. With one ungated array of 2 channels, input and
    // condition size 1, kernel size 3, two dilations and a biased head of size 1: 2 + 2 * (12 + 2
    // + 2 + 4 + 2) + 3 = 49, and the head scale makes 50.
    size_t WaveNet::WeightCount (const WaveNetConfig& config)
    {
        size_t count = 0;
        for (const auto& ac : config.arrays)
        {
            const size_t c = static_cast<size_t> (ac.channels);
            const size_t out = ac.gated ? 2 * c : c;
            count += c * static_cast<size_t> (ac.inputSize);
            const size_t perLayer = out * c * static_cast<size_t> (ac.kernelSize) + out
                                    + out * static_cast<size_t> (ac.conditionSize) + c * c + c;
            count += perLayer * ac.dilations.size();
            count += static_cast<size_t> (ac.headSize) * c + (ac.headBias ? static_cast<size_t> (ac.headSize) : 0);
        }
        return count + 1;
    }

    long long WaveNet::WorkPerSample (const WaveNetConfig& config)
    {
        long long work = 0;
        for (const auto& ac : config.arrays)
        {
            const long long c = ac.channels;
            const long long out = ac.gated ? 2 * c : c;
            // The dilated convolution, the audio's mix-in and the 1x1, and two passes over the layer's values.
            const long long layer = DilatedConvolution::WorkPerSample (ac.channels, static_cast<int> (out), ac.kernelSize)
                                    + out * ac.conditionSize + c * c + 4 * blockStepWork;
            // The two steps outside the layers belong to the rechannel and head matrices.
            // Dilations count only by their number, as their size adds no multiplications.
            work += c * ac.inputSize + blockStepWork + layer * static_cast<long long> (ac.dilations.size())
                    + ac.headSize * c + blockStepWork;
        }
        return work;
    }

    void WaveNet::prewarm()
    {
        // Before the buffers are sized there is no column for even one frame.
        if (GetMaxBufferSize() <= 0)
            return;
        const float silence = 0.0f;
        float discarded = 0.0f;
        // One frame of silence passes through the layers in order, each repeating its input before
        // it convolves, so a layer settles on what the settled layer before it gives out.
        ProcessArrays (&silence, &discarded, 1, true);
    }

    void WaveNet::SetMaxBufferSize (int frames)
    {
        DSP::SetMaxBufferSize (frames);
        for (auto& array : arrays)
        {
            const int c = array.config.channels;
            for (auto& layer : array.layers)
            {
                // Each matrix gets one column per frame, and processing takes the left n of them,
                // so n must not exceed this size.
                layer.convolution.SetMaxBlock (frames);
                layer.z = Eigen::MatrixXf::Zero (layer.convolution.OutChannels(), frames);
            }
            array.headSum = Eigen::MatrixXf::Zero (c, frames);
            array.output = Eigen::MatrixXf::Zero (c, frames);
            array.head = Eigen::MatrixXf::Zero (array.config.headSize, frames);
        }
    }

    // The head sums, outputs and heads need no clearing, because each block overwrites them before
    // reading them.
    void WaveNet::ClearState()
    {
        for (auto& array : arrays)
            for (auto& layer : array.layers)
                layer.convolution.ClearHistory();
    }

    // The first array takes the audio and an empty head sum; a later one takes the previous
    // array's output and head. The previous head size must therefore equal this array's channels,
    // and its channels this array's input size. The raw audio also conditions every layer. At
    // least one layer is required.
    void WaveNet::ProcessArray (LayerArray& array, const LayerArray* previous, const Eigen::Map<const Eigen::MatrixXf>& audio,
                                int n, bool settle)
    {
        const int c = array.config.channels;
        auto headSum = array.headSum.leftCols (n);
        if (previous == nullptr)
        {
            headSum.setZero();
            array.layers.front().convolution.InputBlock (n).noalias() = array.rechannel * audio;
        }
        else
        {
            headSum = previous->head.leftCols (n);
            array.layers.front().convolution.InputBlock (n).noalias() = array.rechannel * previous->output.leftCols (n);
        }
        for (size_t l = 0; l < array.layers.size(); ++l)
        {
            auto& layer = array.layers[l];
            auto z = layer.z.leftCols (n);
            if (settle)
                layer.convolution.RepeatInput();
            layer.convolution.Apply (n, z);
            z.noalias() += layer.mixin * audio;
            auto top = z.topRows (c);
            ApplyActivation (array.config.activation, top);
            if (array.config.gated)
            {
                // A gated convolution gives 2c rows: the upper c carry the signal, the lower c its
                // gate. With c = 2, row 0 is multiplied by the sigmoid of row 2 and row 1 by that
                // of row 3.
                auto bottom = z.bottomRows (c);
                ApplySigmoid (bottom);
                top.array() *= bottom.array();
            }
            headSum += top;

            auto layerInput = layer.convolution.InputBlock (n);
            // A view, not a copy: the residual sum is written straight into the next layer's
            // input, or into the array's output after the last layer.
            auto next = l + 1 < array.layers.size() ? array.layers[l + 1].convolution.InputBlock (n)
                                                    : array.output.leftCols (n);
            next = layerInput;
            next.colwise() += layer.residualBias;
            next.noalias() += layer.residual * top;
            // Comes last because layerInput, read for the sum above, refers to the convolution's
            // current block.
            layer.convolution.Advance (n);
        }
        array.head.leftCols (n).noalias() = array.headRechannel * headSum;
        array.head.leftCols (n).colwise() += array.headBias;
    }

    void WaveNet::ProcessArrays (const float* input, float* output, int n, bool settle)
    {
        const Eigen::Map<const Eigen::MatrixXf> audio (input, 1, n);
        for (size_t i = 0; i < arrays.size(); ++i)
            ProcessArray (arrays[i], i == 0 ? nullptr : &arrays[i - 1], audio, n, settle);
        // The output is written only after every array has read the audio, so input and output may
        // be the same buffer. Only the first row of the last head is heard.
        Eigen::Map<Eigen::RowVectorXf> (output, n) = headScale * arrays.back().head.leftCols (n).row (0);
    }

    void WaveNet::ProcessBlock (const float* input, float* output, int n)
    {
        ProcessArrays (input, output, n, false);
    }
}
