#pragma once

#include <cstdint>
#include <vector>

// A noise gate in two halves, so that the level can be heard before an amp model and the cut applied after it: the
// trigger listens to the dry signal and works out a gain reduction per sample; the gain stages registered with it
// apply that reduction to whatever buffer they are given.
//
// Detector: the mean of x^2 over the level time (a one-pole average), in dB; non-finite samples count as silence.
// The gate is open while that level reaches the threshold. When it falls below, the gate holds fully open for the
// hold time, then closes: below the threshold it works as a downward expander whose reduction is
// (1 / ratio - 1) x (threshold - level) dB, at most maxReductionDb. The reduction moves in straight dB ramps: towards
// 0 dB by at most maxReductionDb per open time, towards its closed value by at most maxReductionDb per close time.
namespace dsp::noise_gate
{
    constexpr double maxReductionDb = 120.0;

    struct TriggerParams
    {
        double time = 0.01;       // seconds of level averaging
        double threshold = -80.0; // dB of the mean square
        double ratio = 0.1;       // of the expansion below the threshold, in 0..1 (0 cuts all the way)
        double openTime = 0.005;  // seconds
        double holdTime = 0.01;   // seconds
        double closeTime = 0.05;  // seconds
    };

    class Gain;

    class Trigger
    {
    public:
        // Blocks of up to maxBlock samples; the gate starts closed.
        explicit Trigger (int32_t maxBlock = 256);

        // Cheap enough for every block: the level, state and reduction carry on.
        void SetParams (const TriggerParams& params, double sampleRate) noexcept;
        void AddListener (Gain* gain);
        // Back to rest, as a long silence leaves it: closed, its level that of silence.
        void Reset() noexcept;

        // Reads n samples (at most the maximum block), computes their reductions, hands them to the listeners and
        // returns the samples themselves, untouched: the trigger's output is its input.
        const float* Process (const float* samples, int32_t n) noexcept;

        // The reduction of each sample of the last block, in dB (0 or less).
        const float* GetGainReduction() const noexcept { return reduction.data(); }
        double GetLevelDb() const noexcept;
        bool IsOpen() const noexcept { return state != State::closing; }

    private:
        enum class State { open, holding, closing };

        TriggerParams params;
        double levelCoefficient = 1.0, openStep = maxReductionDb, closeStep = maxReductionDb;
        int64_t holdSamples = 0;

        double meanSquare = 0.0;
        double reductionDb = -maxReductionDb;
        int64_t holdLeft = 0;
        State state = State::closing;
        std::vector<float> reduction;
        std::vector<Gain*> listeners;
    };

    class Gain
    {
    public:
        // Called by the trigger: the reductions of its last block, valid until its next block.
        void SetGainReduction (const float* decibels, int32_t n) noexcept
        {
            reductionDb = decibels;
            count = n;
        }

        // Multiplies the first n samples by the reductions the trigger gave last (n at most their count).
        void Process (float* samples, int32_t n) const noexcept;

    private:
        const float* reductionDb = nullptr;
        int32_t count = 0;
    };
}
