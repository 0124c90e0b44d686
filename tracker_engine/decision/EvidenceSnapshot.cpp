/*
 * Pairs what is measured at one position with what the source model predicts there, partial by
 * partial. Measured bins come from the input ring, while the prediction carries the model's fit
 * forward by the elapsed time.
 */
#include "tracker_engine/decision/EvidenceSnapshot.h"

#include "tracker_engine/decision/DecisionMath.h"
#include "tracker_engine/decision/PartialBins.h"
#include "tracker_engine/decision/SourceTestSets.h"

namespace decision73
{
    EvidenceSnapshot BuildEvidenceSnapshot (HarmonicKernelBank& peaks, NoteGridAnalyser& motion, const SourceModel& model,
                                            int a, int b, uint64_t position, const InputRing& ring) noexcept
    {
        EvidenceSnapshot snapshot;
        snapshot.position = position;
        const auto span = static_cast<uint64_t> (motion.spanSamples);
        // The returned snapshot keeps its position but has noise 0 throughout, so every partial
        // reads as absent. Refusing positions before the model also keeps the unsigned subtraction
        // below from wrapping.
        if (model.position == 0 || position < model.position || position < 5 * span + 4)
            return snapshot;

        const auto bins = MeasurePartialBins (motion.grid, model.note, a, b, position, ring);
        const auto rowMotion = ModelRowMotion (peaks, model, position, ring);
        // 4410 samples at 44100 give 0.1 seconds.
        const auto seconds = static_cast<float> (position - model.position) / static_cast<float> (peaks.sampleRate);
        for (size_t h = 0; h < snapshot.partials.size(); ++h)
        {
            const auto& fit = model.partials[h];
            const auto basis = SourceBasis (seconds, peaks, model, fit, rowMotion, false);
            auto& partial = snapshot.partials[h];
            partial.observed = bins.value[h];
            partial.noise = bins.noise[h];
            // The prediction sums all three basis terms with their fitted amplitudes, whereas the
            // basis field keeps the first term without its amplitude.
            partial.predicted = basis[0] * fit.amplitude[0] + basis[1] * fit.amplitude[1] + basis[2] * fit.amplitude[2];
            partial.basis = basis[0];
            partial.latestMagnitude = Magnitude (fit.latestValue);
            partial.consistency = fit.consistency;
        }
        return snapshot;
    }
}
