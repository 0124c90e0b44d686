#pragma once

#include <cstdint>

namespace reeds
{
    // A second-order section in transposed direct form II.
    struct Biquad
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;

        double Process (double x)
        {
            const double y = z1 + b0 * x;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
        void Clear() { z1 = z2 = 0.0; }

        static Biquad ButterworthLowPass (double frequency, double rate);
        static Biquad ButterworthHighPass (double frequency, double rate);
        // Constant-skirt band-pass: a peak gain of Q at the centre.
        static Biquad BandPass (double frequency, double q, double rate);
    };

    // The baritone's radiation: the flow's edge tone through five body resonances, and a 59-tap filter over the
    // sound and over the reed's filtered noise that places the bell's and the body's reflections. Its tap gains,
    // body gains and edge gain follow the note, the dynamic and the accent's phases, once per control tick.
    class SaxRadiation
    {
    public:
        static constexpr int32_t taps = 59;
        static constexpr int32_t soundTaps = 44;
        static constexpr int32_t ringSize = 4096;
        static constexpr double bodyFrequencies[5] = { 1830.0, 2750.0, 3970.0, 5600.0, 7810.0 };
        static constexpr double bodyQ[5] = { 1.55, 1.7, 1.75, 1.7, 1.6 };
        // The tap delays in samples at 24000 Hz.
        static const int32_t tapDelays24k[taps];

        void Prepare (double rate);
        // Clears the signal state, gains and ramps and marks the caches invalid.
        void Clear();

        struct Controls
        {
            double f0 = 220.0;
            double pitch = 58.0;
            double dynamic = 0.0;
            double tongue = 0.55;
            double noteAge = 0.0;
            double accentAge = 0.0;
            double accentStrength = 0.0;
            double lowBaritone = 0.0;
            double weight = 0.0;
        };
        // Once per control tick while the baritone weight is not 0.
        void Update (const Controls& controls);
        // One sample: the flow signal, the sum of the voice's sound and noises, and the reed's fall signal.
        double Process (double flow, double sum, double fall);

        bool Active() const { return edgeF0 > 0.0; }

        double rate = 48000.0;
        int32_t delay[taps] {};
        float fraction[taps] {};
        bool integerDelays = true;

        Biquad edge1, edge2, edgeLowPass, noiseHighPass, noiseLowPass;
        Biquad body[5];
        double bodyGain[5] {}, bodyIncrement[5] {};
        double edgeGain = 0.0, edgeIncrement = 0.0;
        double lowPass660 = 0.0, coefficient660 = 0.0;

        float soundRing[ringSize] {};
        float noiseRing[ringSize] {};
        int32_t writeIndex = 0;

        float gain[taps] {};
        float increment[taps] {};
        int32_t rampCountdown = 0;

        double edgeF0 = -1.0;
        double notePosition = -100.0;
        double levelPosition = 0.0;
        double cachedWeight = 0.0;
        double phaseWeights[7] {};
    };
}
