/*
 * Supplies the trained weight table and scores a feature vector by handing both to a dense network
 * of the matching shape.
 */
#include "tracker_engine/core_tracker/AdmissionNetwork.h"

#include "tracker_engine/scorer/DenseNetwork.h"

namespace
{
    // Written by tools/network_trainer/trainer.py; the README gives the command that regenerates it.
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
    using Network = DenseNetwork<AdmissionNetwork::kInputs, AdmissionNetwork::kFirst, AdmissionNetwork::kSecond>;
    // Ties the table's length to the evaluator's layout: 2048 + 32 + 512 + 16 + 16 + 1 = 2625
    // floats.
    static_assert (Network::kFloats == AdmissionNetwork::kWeights);
    return Network::Evaluate (w.data(), x.data());
}
