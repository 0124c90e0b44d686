#pragma once

#include "tracker_engine/core_tracker/HopHistory.h"

#include <array>
#include <cstdint>

// The learned admission score's network: 64 inputs, rectified layers of 32 and 16 units, one logistic output. The
// weights in order: the first layer (64 rows of 32, one row per input), its 32 biases, the second layer (32 rows of
// 16), its 16 biases, the 16 output weights and the output bias.
struct AdmissionNetwork
{
    static constexpr int32_t kInputs = 64;
    static constexpr int32_t kFirst = 32;
    static constexpr int32_t kSecond = 16;
    static constexpr int32_t kWeights = kInputs * kFirst + kFirst + kFirst * kSecond + kSecond + kSecond + 1;

    static constexpr int32_t kFirstBiases = kInputs * kFirst;
    static constexpr int32_t kSecondWeights = kFirstBiases + kFirst;
    static constexpr int32_t kSecondBiases = kSecondWeights + kFirst * kSecond;
    static constexpr int32_t kOutputWeights = kSecondBiases + kSecond;
    static constexpr int32_t kOutputBias = kOutputWeights + kSecond;

    using Weights = std::array<float, kWeights>;

    // The table trained on the project's generated guitar (tools/network_trainer).
    static const Weights& Trained() noexcept;
};

// The score, 0 to 1, in single precision; the output sum starts from the first unit's term plus the bias.
float EvaluateAdmissionNetwork (const AdmissionNetwork::Weights& weights, const AdmissionFeatures& x) noexcept;
