#pragma once

#include "dsp/nam/DSP.h"

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace nam
{
    struct LSTMConfig
    {
        int numLayers = 1;
        int inputSize = 1;
        int hiddenSize = 1;
    };

    // Stacked LSTM cells with a linear head. Per layer the weights are the 4H × (I + H) gate matrix (rows in gate
    // order input, forget, cell, output; columns the layer's input, then its hidden state), the 4H gate biases, and
    // the initial hidden and cell states; after the layers the head's H weights and its bias.
    class LSTM : public DSP
    {
    public:
        LSTM (const LSTMConfig& config, const std::vector<float>& weights, double expectedSampleRate);

        static size_t WeightCount (const LSTMConfig& config);
        static long long WorkPerSample (const LSTMConfig& config);
        // Half a second at the model's rate, or fewer samples where that would take more than maxPrewarmWork.
        int PrewarmSamples() const override { return prewarmSamples; }

    protected:
        void ProcessBlock (const float* input, float* output, int n) override;
        void ClearState() override;

    private:
        struct Cell
        {
            Eigen::MatrixXf gateWeights;
            Eigen::VectorXf gateBias, initialHidden, initialCell;
            Eigen::VectorXf inputAndHidden, gates, cell;
        };

        std::vector<Cell> cells;
        Eigen::RowVectorXf headWeights;
        float headBias = 0.0f;
        int prewarmSamples = 0;
    };
}
