#pragma once

#include <Eigen/Core>

namespace nam
{
    enum class Activation
    {
        Tanh,
        Hardtanh,
        ReLU,
        Sigmoid
    };

    // The rational tanh is a process-wide choice: it is switched on once and every network reads it per block.
    void EnableFastTanh();
    void DisableFastTanh();
    bool IsFastTanhEnabled();

    // Within 2e-4 of tanh everywhere, and exactly ±1 beyond |x| ≈ 4.97.
    float FastTanh (float x);

    void ApplyActivation (Activation activation, Eigen::Ref<Eigen::MatrixXf> values);
    void ApplySigmoid (Eigen::Ref<Eigen::MatrixXf> values);
    void ApplyTanh (Eigen::Ref<Eigen::MatrixXf> values);

    float Sigmoid (float x);
    float Tanh (float x);
}
