#include "tracker_engine/core_tracker/AdmissionNetwork.h"

#include <cmath>

namespace
{
    // Written by tools/network_trainer; see its README for the command that regenerates it.
    constexpr AdmissionNetwork::Weights kTrainedAdmissionWeights {
#include "tracker_engine/core_tracker/AdmissionNetworkWeights.inc"
    };
}

const AdmissionNetwork::Weights& AdmissionNetwork::Trained() noexcept
{
    return kTrainedAdmissionWeights;
}

float EvaluateAdmissionNetwork (const AdmissionNetwork::Weights& w, const AdmissionFeatures& x) noexcept
{
    using N = AdmissionNetwork;
    std::array<float, N::kFirst> h1;
    for (int32_t u = 0; u < N::kFirst; ++u)
    {
        float s = w[static_cast<size_t> (N::kFirstBiases + u)];
        for (int32_t i = 0; i < N::kInputs; ++i)
            s += x[static_cast<size_t> (i)] * w[static_cast<size_t> (i * N::kFirst + u)];
        h1[static_cast<size_t> (u)] = s > 0.0f ? s : 0.0f;
    }
    std::array<float, N::kSecond> h2;
    for (int32_t v = 0; v < N::kSecond; ++v)
    {
        float s = w[static_cast<size_t> (N::kSecondBiases + v)];
        for (int32_t u = 0; u < N::kFirst; ++u)
            s += h1[static_cast<size_t> (u)] * w[static_cast<size_t> (N::kSecondWeights + u * N::kSecond + v)];
        h2[static_cast<size_t> (v)] = s > 0.0f ? s : 0.0f;
    }
    float z = h2[0] * w[N::kOutputWeights] + w[N::kOutputBias];
    for (int32_t v = 1; v < N::kSecond; ++v)
        z += h2[static_cast<size_t> (v)] * w[static_cast<size_t> (N::kOutputWeights + v)];
    return 1.0f / (1.0f + std::exp (-z));
}
