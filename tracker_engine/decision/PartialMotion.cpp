/*
 * Fits a per-span turn and decay to each partial of a note from three measurements one span apart.
 * The nominal phase advance is rotated out first, so what is left between windows is detuning and
 * level change. The first two windows also predict the third, and the miss becomes the residual
 * and coherence that PredictPartials later uses as its trust in the model.
 */
#include "tracker_engine/decision/PartialMotion.h"

#include "tracker_engine/decision/DecisionMath.h"

#include <cmath>

namespace decision73
{
    PartialMotion FitPartialMotion (NoteGridAnalyser& analyser, int note, int neighbourA, int neighbourB,
                                    uint64_t position, const InputRing& ring) noexcept
    {
        PartialMotion motion;
        const auto span = static_cast<uint64_t> (analyser.spanSamples);
        // The oldest window ends two spans back and needs its own history before that. With a span
        // of 964 the limit is 2895, which leaves 967 samples; it also keeps the unsigned
        // subtractions from wrapping.
        if (position < 3 * span + 3)
            return motion;
        const auto oldest = MeasurePartialBins (analyser.grid, note, neighbourA, neighbourB, position - 2 * span, ring);
        const auto middle = MeasurePartialBins (analyser.grid, note, neighbourA, neighbourB, position - span, ring);
        const auto newest = MeasurePartialBins (analyser.grid, note, neighbourA, neighbourB, position, ring);
        motion.position = position;

        const auto& steps = analyser.phaseSteps[static_cast<size_t> (note - NoteGridAnalyser::kFirstNote)];
        for (size_t h = 0; h < motion.partials.size(); ++h)
        {
            // Checking the newest window is enough: all three calls share the same cached plans,
            // so a partial is present in all of them or in none.
            if (! (newest.noise[h] > 0.0f))
                continue;
            const auto rotation = steps[h].rotation;
            const float tolerance = steps[h].weight;
            const auto p1 = (oldest.value[h] * rotation) * rotation;
            const auto p2 = middle.value[h] * rotation;
            const auto x3 = newest.value[h];
            const auto c12 = p2 * std::conj (p1);
            const auto c23 = x3 * std::conj (p2);

            auto& entry = motion.partials[h];
            entry.latest = x3;
            // Summing the products before taking the angle weights each step by its strength and
            // avoids averaging wrapped angles.
            entry.phaseDrift = Clamp (std::atan2 (c12.imag() + c23.imag(), c12.real() + c23.real()), -tolerance, tolerance);
            entry.logDecay = Clamp (0.5f * std::log ((Magnitude (x3) + 0.00012f) / (Magnitude (p1) + 0.00012f)), -0.29f, 0.05f);
            // This drift and gain come from the two older windows alone, so the newest value is a
            // real test of the prediction.
            const float drift = Clamp (std::atan2 (c12.imag(), c12.real()), -tolerance, tolerance);
            const float gain = Clamp ((Magnitude (p2) + 0.00012f) / (Magnitude (p1) + 0.00012f), 0.74f, 1.08f);
            const auto expected = p2 * Polar (gain, drift);
            entry.residual = Magnitude (x3 - expected);
            // A perfect prediction gives 1; a miss of half the newest magnitude gives about 0.5.
            entry.coherence = 1.0f / (2.0f * entry.residual / (Magnitude (x3) + 0.0002f) + 1.0f);
        }
        return motion;
    }
}
