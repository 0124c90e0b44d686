/*
 * Steps a stack of LSTM layers one sample at a time and turns the top layer's hidden state into
 * the output. Each cell keeps its input and hidden state in one vector, so a single matrix product
 * gives all four gates. The new hidden state, written into that vector's tail, serves the layer
 * above in this sample and the cell itself in the next. The constructor reads the weights in
 * sequence, and WeightCount has to count the same pieces.
 */
#include "dsp/nam/LSTM.h"

#include "dsp/nam/Activation.h"
#include "dsp/nam/WeightCursor.h"

#include <algorithm>
#include <cmath>

namespace nam
{
    LSTM::LSTM (const LSTMConfig& config, const std::vector<float>& weights, double rate)
        : DSP (rate)
    {
        WeightCursor cursor (weights);
        const int h = config.hiddenSize;
        for (int layer = 0; layer < config.numLayers; ++layer)
        {
            const int in = layer == 0 ? config.inputSize : h;
            Cell cell;
            cell.gateWeights = cursor.Matrix (4 * h, in + h);
            cell.gateBias = cursor.Vector (4 * h);
            cell.initialHidden = cursor.Vector (h);
            cell.initialCell = cursor.Vector (h);
            cell.inputAndHidden = Eigen::VectorXf::Zero (in + h);
            cell.gates = Eigen::VectorXf::Zero (4 * h);
            cell.cell = Eigen::VectorXf::Zero (h);
            cells.push_back (std::move (cell));
        }
        headWeights = cursor.Vector (h).transpose();
        headBias = cursor.Next();
        const double modelRate = rate > 0.0 ? rate : 48000.0;
        // One layer of 16 cells on one input costs 3354 a sample, so the work limit allows 14907
        // samples, fewer than the 24000 of half a second at 48000 Hz.
        prewarmSamples = static_cast<int> (std::min<long long> (std::llround (0.5 * modelRate),
                                                                maxPrewarmWork / WorkPerSample (config)));
        ClearState();
    }

    size_t LSTM::WeightCount (const LSTMConfig& config)
    {
        const size_t h = static_cast<size_t> (config.hiddenSize);
        size_t count = 0;
        for (int layer = 0; layer < config.numLayers; ++layer)
        {
            const size_t in = layer == 0 ? static_cast<size_t> (config.inputSize) : h;
            // One layer of 16 cells on one input needs 1088 + 64 + 32 weights, and the head 17
            // more: 1201 in all.
            count += 4 * h * (in + h) + 4 * h + 2 * h;
        }
        return count + h + 1;
    }

    long long LSTM::WorkPerSample (const LSTMConfig& config)
    {
        // A layer steps once a sample: its gate product, a fixed cost, and five activations a cell.
        constexpr long long layerStepWork = 250, activationWork = 25;
        const long long h = config.hiddenSize;
        long long work = 0;
        for (int layer = 0; layer < config.numLayers; ++layer)
            work += 4 * h * ((layer == 0 ? config.inputSize : h) + h) + layerStepWork + 5 * h * activationWork;
        return work + h;
    }

    void LSTM::ClearState()
    {
        for (auto& c : cells)
        {
            // The input part of the vector is left as it is, because ProcessBlock overwrites it
            // before the product.
            const auto h = c.initialHidden.size();
            c.inputAndHidden.tail (h) = c.initialHidden;
            c.cell = c.initialCell;
        }
    }

    void LSTM::ProcessBlock (const float* input, float* output, int n)
    {
        // Read once, so that a block does not mix the two forms of tanh.
        const bool fast = IsFastTanhEnabled();
        const auto tanh = [fast] (float x) { return fast ? FastTanh (x) : std::tanh (x); };
        for (int t = 0; t < n; ++t)
        {
            const Eigen::VectorXf* below = nullptr;
            for (auto& c : cells)
            {
                const auto h = c.cell.size();
                const auto in = c.inputAndHidden.size() - h;
                // Only one value is written here, so the bottom layer's input size has to be 1;
                // MakeLSTM accepts no other.
                if (below == nullptr)
                    c.inputAndHidden (0) = input[t];
                else
                    c.inputAndHidden.head (in) = below->tail (h);
                c.gates.noalias() = c.gateWeights * c.inputAndHidden;
                c.gates += c.gateBias;
                for (Eigen::Index j = 0; j < h; ++j)
                {
                    const float inputGate = Sigmoid (c.gates (j));
                    const float forgetGate = Sigmoid (c.gates (h + j));
                    const float candidate = tanh (c.gates (2 * h + j));
                    const float outputGate = Sigmoid (c.gates (3 * h + j));
                    // The cell state comes first because the hidden state is taken from its new
                    // value. The gates are already computed, so overwriting the hidden state here
                    // does not disturb them.
                    c.cell (j) = forgetGate * c.cell (j) + inputGate * candidate;
                    c.inputAndHidden (in + j) = outputGate * tanh (c.cell (j));
                }
                below = &c.inputAndHidden;
            }
            const auto h = cells.back().cell.size();
            output[t] = headWeights.dot (cells.back().inputAndHidden.tail (h)) + headBias;
        }
    }
}
