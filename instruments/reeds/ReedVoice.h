#pragma once

#include <cstdint>

namespace reeds
{
    enum ReedKind : uint32_t
    {
        EnglishHorn = 0,
        Bassoon = 1,
        Oboe = 2,
        ClarinetBb = 3,
        BassClarinet = 4,
        ClarinetEb = 5
    };

    // One reed voice: a single or double reed as a damped mass-spring driven by the mouth pressure against the bore,
    // its flow solved in closed form against eleven resonances, a pitch lock, and the sound taken from the mouthpiece
    // signal and the bore pressure through taps over one period built from the instrument's table. Every 32 samples
    // the control update of its instrument retunes the bore and rebuilds the taps. One flat object without heap
    // storage; the block step writes its controls and note state directly.
    class ReedVoice
    {
    public:
        static constexpr int32_t ringSize = 8192;
        static constexpr int32_t modeCount = 11;
        static constexpr int32_t maxTaps = 128;
        static constexpr double clickGain = 0.24;

        struct BoreMode
        {
            double a1 = 1.0, a2 = 0.0, g = 0.0, gain = 0.0, ic2 = 0.0, ic1 = 0.0, predicted = 0.0;
        };
        // Tap k reads the mouthpiece signal and the bore pressure delay[k] samples back, weighted by w0 and w2, and
        // one sample before that, weighted by w1 and w3. Field by field, so that eight taps load as one vector.
        struct TapSet
        {
            alignas (32) int32_t delay[maxTaps] {};
            alignas (32) float w0[maxTaps] {};
            alignas (32) float w1[maxTaps] {};
            alignas (32) float w2[maxTaps] {};
            alignas (32) float w3[maxTaps] {};
            // A multiple of eight.
            int32_t count = 0;
        };
        struct Biquad
        {
            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
            double Process (double x);
        };

        // Sets the voice for rate and slot i: every state cleared, the rate's coefficients, the knob copies at their
        // defaults, the noise seed and the vibrato phase spread over the slots.
        void Prepare (int32_t i, double rate);
        // Stops the voice where it is; the rate's coefficients stay.
        void Silence();
        float RenderSample (double click, double kick);
        void DesignBoreModes (bool odd, double f0, double lips, double upper, double reedFrequency);
        // The control update of the instrument sounding.
        void UpdateControls();

        // The radiation's sum over a tap set at the rings' newest samples: each tap's four products summed in single
        // precision, the taps in double precision in eight running sums (tap k in sum k mod 8) that meet in a fixed
        // order. The AVX2 build, chosen at run time where the processor has it, takes eight taps a step, one in each
        // lane, and so adds exactly what the plain build adds.
        static double TapSumPlain (const TapSet& set, const float* mouthNow, const float* boreNow);
        static double TapSumAvx2 (const TapSet& set, const float* mouthNow, const float* boreNow);

        // The clipper at the output: linear to 0.79, then bent towards 0.99.
        static double SoftClip (double x);

        uint32_t kind = EnglishHorn;
        double rate = 48000.0, invRate = 1.0 / 48000.0;
        BoreMode modes[modeCount] {};
        double designRate = 48000.0;
        bool oddHarmonics = false;
        double borePressure = 0.0, reedVelocity = 0.0, flow = 0.0, reedPosition = 1.0, normalisedPosition = 0.99;
        double instantGain = 0.0, reedStep = 0.0, openingScale = 0.54, periodFactor = 1.0;
        double designCache[4] { -1.0, -1.0, -1.0, -1.0 };
        double filterRate = 48000.0, tapRate = 48000.0;
        int32_t crossfadeCount = 0, ringIndex = 0;
        // Each ring is written twice, at i and i + ringSize, so that the taps read one period without wrapping.
        float ringMouth[2 * ringSize] {};
        float ringBore[2 * ringSize] {};
        TapSet tapSets[2] {};
        int32_t currentTapSet = 0;
        double outB = 0.0, outA1 = 0.0, outA2 = 0.0, out1z1 = 0.0, out1z2 = 0.0, out2z1 = 0.0, out2z2 = 0.0;
        // The tap cache: table, f0, note and layer positions and the six component weights of the last build.
        const uint32_t* tapTable = nullptr;
        double tapCache[9] { -1.0, -1.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
        double timbreRate = 48000.0, timbreSmoothing = 0.0;
        Biquad shelf, cut;
        double cutMixTarget = 0.0, cutMix = 0.0, cutFrequency = 0.0, cutQ = 0.0;
        float comb[2048] {};
        int32_t combIndex = 0, combFill = 0, combDelay = 0;
        double combFraction = 0.0, combMix = 0.0, combMixTarget = 0.0;
        double pressureCoef = 0.0, releaseCoef = 0.0, lipsCoef = 0.0, tongueDecay = 0.0, attackNoiseDecay = 0.0;
        double noiseCoefA = 0.0, noiseCoefB = 0.0, noiseCoefCDefault = 0.0, noiseCoefD = 0.0, glideCoef = 0.0;
        double noiseGainB = 0.0, noiseGainA = 0.0;
        double pressureTarget = 0.65, lipsTarget = 0.5, tongue = 0.6, crescendo = 0.0, vibratoKnob = 0.32;
        uint32_t noiseState = 0;
        bool gate = false, active = false, pickArticulated = false;
        int32_t controlCounter = 0;
        double targetPitch = 60.0, smoothedPitch = 60.0, f0 = 261.63;
        double prevMode0 = 0.0, samplesSinceCrossing = 0.0, crossingFraction = 0.0, centsCorrection = 0.0;
        double breath = 0.0, swell = 0.0, swellRate = 0.0, lipsSmoothed = 0.5, tongueStop = 0.0, attackNoise = 0.0;
        double level = 0.0, shape = 0.24, breathTime = 0.0, articulationTime = 0.0, releaseTime = 0.0;
        double attackStrength = 0.0, hardAttack = 0.0, pressureOffset = 0.0, vibratoDelay = 1.0;
        double vibratoPhase = 0.0, vibratoValue = 0.0;
        double noiseA = 0.0, noiseB = 0.0, noiseC = 0.0, noiseD = 0.0, noiseE = 0.0, noiseCoefE = 0.0;
        double noiseDepth3 = 0.021, outputEnvelope = 0.0, envelopeCoef = 1.0, noiseCoefC = 0.0;
        // How far the register (or octave) key is open, 0 to 1, as the panel shows it; -1 before the first update.
        double keyLevel = -1.0;

        // How often the taps were rebuilt: for the tests of the cache.
        int64_t tapBuilds = 0;

    private:
        void Reset();
    };
}
