/*
 * Builds the expectations for a note from two kernel histories, using the octave below the note as
 * a tuning baseline. The odd partials of that octave fall between the note's own, so their
 * detuning at the evidence start can be measured apart from the note. Each of the note's six
 * partials is then compared with this baseline, and models fitted to both histories give its noise
 * and level. The octave-below estimate has to come first, because without agreement there the
 * result is returned unfinished.
 */
#include "tracker_engine/decision/StepReference.h"

#include "tracker_engine/decision/DecimatedKernel.h"
#include "tracker_engine/decision/DecisionMath.h"
#include "tracker_engine/decision/StepEvaluation.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    // Clamping the rounded ratio to 1..16 finds the closest harmonic without a search: for a 100
    // Hz neighbour and 330 Hz, round(3.3) is 3 and the distance is 30 Hz. Neighbours outside
    // 37..90, such as the default -1, are skipped, and with none left the huge starting value
    // counts as clear.
    float NeighbourDistance (float frequencyHz, int neighbourA, int neighbourB) noexcept
    {
        float distance = 1000000.0f;
        for (const int neighbour : { neighbourA, neighbourB })
        {
            if (neighbour < 37 || neighbour > 90)
                continue;
            const float f = NoteHz (neighbour);
            const float k = std::clamp (std::round (frequencyHz / f), 1.0f, 16.0f);
            distance = std::min (distance, std::abs (frequencyHz - k * f));
        }
        return distance;
    }

    StepReference BuildStepReference (int sampleRate, const StepReferenceInput& input, const KernelHistory& atEvidence,
                                      const KernelHistory& atStart) noexcept
    {
        StepReference reference;
        reference.note = input.note;
        reference.neighbourA = input.neighbourA;
        reference.neighbourB = input.neighbourB;
        reference.start = input.start;
        reference.cents = input.cents;
        const float subHz = NoteHz (input.note - 12);
        // Filled before the first estimate, which skips the partials not marked usable here.
        for (size_t j = 0; j < reference.octaveUsable.size(); ++j)
            reference.octaveUsable[j] = NeighbourDistance (static_cast<float> (2 * j + 1) * subHz, input.neighbourA, input.neighbourB) >= 28.0f;

        const auto evidenceEstimate = EstimateSubOctaveCents (sampleRate, reference, atEvidence);
        float agreeing = 0.0f;
        float weighted = 0.0f;
        for (const auto& pair : evidenceEstimate)
        {
            agreeing += static_cast<float> (pair.agreeing);
            weighted += static_cast<float> (pair.agreeing) * pair.cents;
        }
        // The counts are whole numbers, so the exact comparison works, and it protects the
        // division below. Counts 4, 2 and 0 with cents 6, 12 and anything give (24 + 24) / 6 = 8.
        if (agreeing == 0.0f)
            return reference;
        // Stored before the start history is estimated, since a pair without a countable partial
        // there reports this value.
        reference.subOctaveCents = weighted / agreeing;
        const auto startEstimate = EstimateSubOctaveCents (sampleRate, reference, atStart);

        const float f = NoteHz (input.note);
        for (int i = 0; i < 6; ++i)
        {
            const auto index = static_cast<size_t> (i);
            auto& partial = reference.partials[index];
            const float hz = static_cast<float> (i + 1) * f;
            partial.decay = input.decay[index];
            partial.coherence = input.coherence[index];
            partial.usable = NeighbourDistance (hz, input.neighbourA, input.neighbourB) >= 23.0f;

            float sum = 0.0f;
            float weights = 0.0f;
            const auto nominal = std::polar (1.0f, -kTwoPi * hz * 256.0f / static_cast<float> (sampleRate));
            for (size_t k = 0; k < evidenceEstimate.size(); ++k)
            {
                const auto c = atEvidence[k][index];
                const auto d = atEvidence[k + 1][index];
                const auto z = std::conj (c) * d * nominal;
                const float cents = StepCents (std::atan2 (z.imag(), z.real()), hz, sampleRate);
                const float m = std::min (Magnitude (c), Magnitude (d));
                if (m >= 0.00018f && std::abs (cents - evidenceEstimate[k].cents) <= 30.0f && evidenceEstimate[k].agreeing != 0)
                {
                    sum += (cents - evidenceEstimate[k].cents) * m;
                    weights += m;
                }
            }
            // The floor under the weights pulls thinly supported offsets towards zero: a single
            // pair of magnitude 0.00018 lying 10 cents off gives 0.0018 / 0.00045 = 4 cents, and
            // no pair at all gives 0.
            partial.centsOffset = Clamp (sum / std::max (weights, 0.00045f), -18.0f, 18.0f);

            const auto evidenceModels = BuildRotationModels (sampleRate, reference, i, evidenceEstimate);
            const auto evidenceFit = FitTwoModels (DemodulatePartial (sampleRate, reference, atEvidence, i),
                                                   evidenceModels.first, evidenceModels.second);
            partial.noise = 0.3f * evidenceFit.rmsFirstOnly + 0.00006f;

            const auto startModels = BuildRotationModels (sampleRate, reference, i, startEstimate);
            const auto startFit = FitTwoModels (DemodulatePartial (sampleRate, reference, atStart, i), startModels.first,
                                                startModels.second);
            const float magnitude = input.magnitude[index];
            partial.level = magnitude;
            // The fitted level replaces the measured one only when the second model carries enough
            // energy, and it stays within 0.4 to 2.25 times the measurement: 0.004 to 0.0225 for a
            // magnitude of 0.01.
            if (startFit.meanSecondEnergy >= 0.018f && magnitude > 0.00016f)
                partial.level = Clamp (Magnitude (startFit.secondAtLast), 0.4f * magnitude, 2.25f * magnitude);
        }
        reference.valid = true;
        return reference;
    }
}
