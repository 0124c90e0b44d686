/*
 * Judges whether several partials of one note have dropped by a similar fraction. Each step
 * projects the kernel history onto a partial's expected pattern, removes the nominal rotation and
 * compares the result with the evaluation's own fit. Strong, agreeing values go into the tracker's
 * history, and later weaker ones are divided by the level that history predicts. The phase
 * bookkeeping assumes that successive steps lie 256 samples apart.
 */
#include "tracker_engine/decision/DecayConsistency.h"

#include "tracker_engine/decision/DecimatedKernel.h"
#include "tracker_engine/decision/DecisionMath.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    namespace
    {
        // a and b point the same way within the angle whose squared cosine is cosineSquared.
        bool Aligned (std::complex<float> a, std::complex<float> b, float cosineSquared) noexcept
        {
            // The real part is |a|·|b|·cos(angle), so comparing squares needs no roots. The sign
            // test keeps opposite vectors out, and a zero vector never aligns.
            const float along = (std::conj (a) * b).real();
            return along > 0.0f && along * along >= cosineSquared * std::norm (a) * std::norm (b);
        }
    }

    bool FallsAgree (float a, float b) noexcept
    {
        // The factor is 5 dB in amplitude: 0.10 and 0.17 agree, 0.10 and 0.18 do not.
        return std::max (a, b) <= 1.7782794f * std::min (a, b);
    }

    void InitDecayTrackers (AcceptanceState& state, int sampleRate, const StepReference& reference) noexcept
    {
        const SubOctaveEstimate neutral {};
        for (int i = 0; i < 6; ++i)
        {
            auto& tracker = state.partials[static_cast<size_t> (i)];
            const float theta = static_cast<float> (i + 1) * kTwoPi * NoteHz (reference.note) * 256.0f / static_cast<float> (sampleRate);
            const auto models = BuildRotationModels (sampleRate, reference, i, neutral);
            float energy = 0.0f;
            for (const auto& b : models.second)
                energy += std::norm (b);
            // Each tap undoes the model's phase and a turn of k·theta. After division by the
            // energy, a history of c·model[k]·e^{i·k·theta} projects to exactly c.
            for (size_t k = 0; k < tracker.taps.size(); ++k)
                tracker.taps[k] = std::conj (models.second[k]) * std::polar (1.0f, -static_cast<float> (k) * theta) / energy;
            tracker.rotation = std::polar (1.0f, theta * std::exp2 (reference.cents / 1200.0f));
        }
    }

    float PredictHistoryLevel (const PartialTracker& tracker, uint64_t position, int sampleRate,
                               std::complex<float> value) noexcept
    {
        const auto oldest = static_cast<uint64_t> (std::lround (0.155 * sampleRate));
        const auto rate = static_cast<float> (sampleRate);
        float n = 0.0f, sumT = 0.0f, sumY = 0.0f, sumTT = 0.0f, sumTY = 0.0f;
        std::complex<float> phases;
        uint64_t newestUsed = 0;
        uint64_t oldestUsed = 0;
        for (const auto& entry : tracker.history)
        {
            // Position 0 marks an unused entry; the second test keeps the unsigned age below from
            // wrapping.
            if (entry.position == 0 || entry.position > position)
                continue;
            const uint64_t age = position - entry.position;
            if (age < 768 || age > oldest)
                continue;
            // Times are negative seconds before position, so t = 0 is the present.
            const float t = -static_cast<float> (age) / rate;
            n += 1.0f;
            sumT += t;
            sumY += entry.logLevel;
            sumTT += t * t;
            sumTY += t * entry.logLevel;
            phases += entry.phase;
            newestUsed = std::max (newestUsed, entry.position);
            oldestUsed = oldestUsed == 0 ? entry.position : std::min (oldestUsed, entry.position);
        }
        // The stored phases are unit vectors, so their sum must reach 0.8·n in length; value may
        // then lie at most 65 degrees from their common direction.
        if (n < 3.0f || newestUsed - oldestUsed < 512 || std::norm (phases) < 0.64f * n * n
            || ! Aligned (phases, value, 0.178606197f))
            return 0.0f;
        // Least-squares slope of the log level per second, limited so that a few scattered entries
        // cannot predict a steep rise or fall.
        const float slope = Clamp ((sumTY - sumT * sumY / n) / std::max (sumTT - sumT * sumT / n, 1e-9f), -10.0f, 2.0f);
        const float ahead = static_cast<float> (position - newestUsed) / rate;
        // The line is followed at most 50 ms past the newest entry used. With ahead = 0.02 it is
        // read at t = 0; with ahead = 0.08 it is read at t = -0.03 and that level is held.
        return std::exp (sumY / n + slope * (std::min (ahead, 0.05f) - ahead - sumT / n));
    }

    bool TestDecayConsistency (AcceptanceState& state, int sampleRate, const StepReference& reference,
                               const KernelHistory& history, const StepEvaluation& evaluation, uint64_t position,
                               bool run, uint32_t& detail) noexcept
    {
        if (state.steps == 0)
            InitDecayTrackers (state, sampleRate, reference);
        bool consistent = false;
        std::array<float, 6> falls {};
        // Four slots in turn, so the slot about to be overwritten holds the projection from four
        // steps earlier.
        const auto slot = static_cast<size_t> (state.steps % 4);
        for (size_t i = 0; i < 6; ++i)
        {
            auto& tracker = state.partials[i];
            // Turned before any partial is skipped, so the phase reference stays in step when the
            // partial becomes usable again.
            if (state.steps != 0)
                tracker.phasor *= tracker.rotation;
            const auto& partial = reference.partials[i];
            const auto& check = evaluation.partials[i];
            if (! partial.usable || ! (partial.coherence >= 0.18f) || ! (check.expected > 0.0001f))
            {
                // A cleared slot fails the alignment test four steps later, so no fall is judged
                // across a gap. The negated comparisons above also send NaN here.
                tracker.recent[slot] = {};
                continue;
            }
            std::complex<float> projected;
            for (size_t k = 0; k < tracker.taps.size(); ++k)
                projected += tracker.taps[k] * history[k][i];
            const auto u = projected * std::conj (tracker.phasor);
            const auto previous = tracker.recent[slot];
            tracker.recent[slot] = u;

            const auto s = check.fit.secondAtLast;
            if (! Aligned (s, u, 0.379039079f))
                continue;
            const float o = Magnitude (s);
            const float k = Magnitude (u);
            const float smaller = std::min (o, k);
            const float larger = std::max (o, k);
            // A fall counts only when both measurements stand above their noise, differ by at most
            // a factor of 2, and the projection has kept its direction within 36 degrees over four
            // steps.
            if (run && state.steps >= 4 && o > 1.1f * check.uncertainty && k > 1.6f * partial.noise
                && 2.0f * smaller >= larger && Aligned (previous, u, 0.654508531f))
            {
                const float predicted = PredictHistoryLevel (tracker, position, sampleRate, u);
                if (predicted > 0.0f)
                {
                    // The geometric mean of both levels over the prediction: 0.01 and 0.0144
                    // against 0.1 give 0.12, which is in range.
                    const float z = std::sqrt (o * k) / predicted;
                    if (z >= 0.043f && z <= 0.3f)
                    {
                        // Only earlier partials are compared, so each pair is tested once; a zero
                        // means no fall was found there.
                        for (size_t j = 0; j < i; ++j)
                        {
                            if (falls[j] > 0.0f && FallsAgree (z, falls[j]))
                                consistent = true;
                        }
                        falls[i] = z;
                        detail |= 1u << i;
                    }
                }
            }
            // Stored whether or not run is set, so a history already exists when a judgement is
            // asked for. The tighter 1.6 ratio keeps doubtful levels out of later predictions.
            if (smaller > std::max (2.8f * check.expected, 3.0f * check.uncertainty) && 1.6f * smaller >= larger)
            {
                auto& entry = tracker.history[static_cast<size_t> (tracker.historyNext)];
                entry = { position, std::log (std::sqrt (o * k)), u / k };
                tracker.historyNext = (tracker.historyNext + 1) % static_cast<int32_t> (tracker.history.size());
            }
        }
        ++state.steps;
        return consistent;
    }
}
