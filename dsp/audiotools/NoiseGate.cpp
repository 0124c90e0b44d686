/*
 * Turns a signal's averaged level into a reduction per sample and applies it to other buffers. For
 * each sample Trigger::Process updates the mean square, moves the open, holding or closing state
 * and ramps the reduction one step. It then gives each listener a pointer into its own reduction
 * vector, which Gain::Process reads later. So the trigger must run before the gains in each block,
 * and must still exist when they run.
 */
#include "dsp/audiotools/NoiseGate.h"

#include <algorithm>
#include <cmath>

namespace dsp::noise_gate
{
    namespace
    {
        // Below any audible level, so that silence reads as a finite number of dB.
        constexpr double meanSquareFloor = 1e-20;

        // 0.005 s at 48000 Hz is 240 samples, so 0.5 dB each. A time of one sample or less, zero
        // included, crosses the full range in one step.
        double StepPerSample (double seconds, double sampleRate)
        {
            const double samples = seconds * sampleRate;
            return samples > 1.0 ? maxReductionDb / samples : maxReductionDb;
        }
    }

    Trigger::Trigger (int32_t maxBlock)
        : reduction (static_cast<size_t> (std::max<int32_t> (maxBlock, 1)), static_cast<float> (-maxReductionDb))
    {
    }

    void Trigger::SetParams (const TriggerParams& next, double sampleRate) noexcept
    {
        params = next;
        // The comparison is written this way round so that a NaN rate also returns, leaving the
        // earlier steps in force.
        if (! (sampleRate > 0.0))
            return;
        const double averagingSamples = params.time * sampleRate;
        // 0.01 s at 48000 Hz is 480 samples, a coefficient of about 0.0021; 1.0 makes the mean
        // follow x^2 directly.
        levelCoefficient = averagingSamples > 1.0 ? 1.0 - std::exp (-1.0 / averagingSamples) : 1.0;
        openStep = StepPerSample (params.openTime, sampleRate);
        closeStep = StepPerSample (params.closeTime, sampleRate);
        holdSamples = static_cast<int64_t> (std::max (0.0, std::round (params.holdTime * sampleRate)));
    }

    void Trigger::AddListener (Gain* gain)
    {
        // The pointer is not owned: the gain must outlive the trigger's Process calls. Adding it
        // twice has no effect.
        if (std::find (listeners.begin(), listeners.end(), gain) == listeners.end())
            listeners.push_back (gain);
    }

    void Trigger::Reset() noexcept
    {
        meanSquare = 0.0;
        reductionDb = -maxReductionDb;
        holdLeft = 0;
        state = State::closing;
    }

    double Trigger::GetLevelDb() const noexcept
    {
        return 10.0 * std::log10 (std::max (meanSquare, meanSquareFloor));
    }

    const float* Trigger::Process (const float* samples, int32_t n) noexcept
    {
        n = std::clamp<int32_t> (n, 0, static_cast<int32_t> (reduction.size()));
        const double expansion = params.ratio > 0.0 ? 1.0 / params.ratio - 1.0 : maxReductionDb;
        for (int32_t i = 0; i < n; ++i)
        {
            // A NaN or infinity let into the running mean would never leave it.
            const double x = std::isfinite (samples[i]) ? samples[i] : 0.0;
            meanSquare += levelCoefficient * (x * x - meanSquare);
            const double level = GetLevelDb();

            if (level >= params.threshold)
                state = State::open;
            else if (state == State::open)
            {
                state = State::holding;
                holdLeft = holdSamples;
            }
            // The test reads the count before lowering it, so a hold of 2 keeps two samples open
            // and closes on the third; a hold of 0 closes at once.
            if (state == State::holding && holdLeft-- <= 0)
                state = State::closing;

            if (state == State::closing)
            {
                // With threshold -80 and ratio 0.1, a level of -85 asks for 9 x 5 = 45 dB of cut;
                // -100 would ask for 180 and stops at 120.
                const double target = std::max (-maxReductionDb, -expansion * (params.threshold - level));
                if (reductionDb > target)
                    reductionDb = std::max (target, reductionDb - closeStep);
                else
                    reductionDb = std::min (target, reductionDb + openStep);
            }
            else
                reductionDb = std::min (0.0, reductionDb + openStep);
            reduction[static_cast<size_t> (i)] = static_cast<float> (reductionDb);
        }
        for (auto* gain : listeners)
            gain->SetGainReduction (reduction.data(), n);
        return samples;
    }

    void Gain::Process (float* samples, int32_t n) const noexcept
    {
        // The count is 0 until the trigger has run, so the null pointer is never read.
        n = std::min (n, count);
        for (int32_t i = 0; i < n; ++i)
            if (reductionDb[i] < 0.0f)
                samples[i] *= static_cast<float> (std::pow (10.0, 0.05 * reductionDb[i]));
    }
}
