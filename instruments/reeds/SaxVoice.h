#pragma once

#include "instruments/reeds/SaxInstrument.h"
#include "instruments/reeds/SaxRadiation.h"

#include <cstdint>

namespace reeds
{
    // One saxophone voice: a beating reed whose Bernoulli flow is solved exactly against eleven bore modes, an
    // intonation lock on the sounding period, and a sound path that turns mouthpiece flow and pressure into sound
    // through a kernel one period long, a bore filter, a resonance comb, a tone shelf and, for the baritone, the
    // body's radiation. Four saxophones share the model through crossfade weights, so a voice glides from one to
    // another. One flat object without heap storage; the voice control writes its controls and note state directly.
    class SaxVoice
    {
    public:
        static constexpr int32_t controlPeriod = 32;
        static constexpr int32_t ringSize = 4096;
        static constexpr int32_t modeCount = 11;
        static constexpr double pickGain = 0.27;
        static constexpr double resetTime = 0.44;

        // Clears everything and sets the rate's constants; slot seeds the noise and the vibrato's phase.
        void Prepare (int32_t slot, double rate);
        // Returns every signal state to its prepared value and marks every cache invalid; keeps the rate, the noise
        // generator, the vibrato phase, the instrument, the controls, the pitches and the note and accent ages.
        void Reset();

        float RenderSample (double pickExcitation, double pickTransient);
        // The control tick; start recomputes the bore modes whatever their cache says.
        void UpdateControl (bool start);

        // The fresh attack of a note (the voice control has set the controls, targetPitch, swellStep and the accent):
        // the pitch jumps to the target, the swell is advanced by a pick heard pickAge seconds before, the tick runs
        // and the bore modes are kicked. closure is the tongue's stop of the reed.
        void FreshAttack (double strike, double pickStrength, double pickBrightness, double pickAge, double closure);

        // The limiter at the output: linear to 0.76, then bent towards 0.98.
        static double SoftClip (double x);

        double TenorWeight() const { return 1.0 - baritoneWeight - altoWeight - sopranoWeight; }
        double Weight (int32_t id) const;
        double EffectiveDynamic() const;

        struct Mode
        {
            double A = 1.0, B = 0.0, g = 0.0, D = 0.0, low = 0.0, band = 0.0, H = 0.0;
        };
        struct Tap
        {
            int32_t delay = 0;
            float w[4] {};
        };
        struct CombTap
        {
            int32_t delay = 0;
            float wa = 0.0f, wb = 0.0f;
        };

        // Instrument.
        int32_t instrument = SaxInstrument::tenor;
        double baritoneWeight = 0.0, altoWeight = 0.0, sopranoWeight = 0.0;

        // Rate and its constants.
        double fs = 48000.0, inverseFs = 1.0 / 48000.0;
        double cSwell = 0.0, cRelease = 0.0, cGlide = 0.0, cJaw = 0.0, cClosure = 0.0, cHissLow = 0.0,
               cHissHigh = 0.0, cWander23 = 0.0, cChiff = 0.0, cTongueNoise = 0.0, cWander80 = 0.0, cFast6 = 0.0,
               wanderGainA = 0.0, wanderGainB = 0.0, wanderGainC = 0.0, cSmooth4 = 0.0, cSmooth18 = 0.0,
               cBand460 = 0.0, cBand1900 = 0.0, cTurbulence = 0.0, turbulenceNormaliser = 0.0,
               cTurbulenceColour = 0.0, rateScale = 1.0, breathAverageRate = 0.0, pitchAverageRate = 0.0;

        // Controls written by the voice control.
        double breath = 0.65, embouchure = 0.5, tongue = 0.55, crescendo = 0.0, vibrato = 0.3;

        // Note state.
        uint32_t noise = 0;
        int32_t tickCounter = 0;
        double targetPitch = 58.0, pitch = 58.0, pitchAverage = 58.0, breathAverage = 0.0;
        double swellStep = 0.0, releaseTime = 0.0, noteAge = 0.0, accentAge = 0.0, accentStrength = 0.0;
        double vibratoPhase = 0.0, jaw = 0.5, pitchCorrection = 0.0, octaveKey = 0.0, f0 = 220.0;
        bool held = false, sounding = false, accentFlag = false;

        // Signal state: what a reset returns to its prepared value.
        struct Signal
        {
            double speak = 0.0, settle = 0.0, hissGain = 1.0;
            double slow = 0.0, wander80 = 0.0, fast6 = 0.0, smooth4 = 0.0, smooth18 = 0.0, hissLow = 0.0,
                   hissHigh = 0.0, band460 = 0.0, band1900 = 0.0, turbulence = 0.0, chiffLevel = 0.0,
                   turbulenceColour = 0.0;
            double vib = 0.0, breathLevel = 0.0, swell = 0.0, p = 0.0, y = 1.0, v = 0.0, reedClosure = 0.0,
                   tongueNoise = 0.0, omega = 0.0, reedDamping = 1.18, openingScale = 0.54, outputNormaliser = 0.24,
                   slopeScale = 70.0, Z0 = 0.0, tongueFactor = 1.0, blow = 0.0, previousFlow = 0.0, turbGain = 1.0,
                   turbAltoGain = 0.0, turbScale = 1.0, speakGain = 0.0, previousQ = 0.98, previousMode1 = 0.0,
                   lockCounter = 0.0, lockFraction = 0.0, reedColour = 0.0;
            // Sound path.
            int32_t ringIndex = 0, crossfade = 0, currentTable = 0, refreshCounter = 0;
            double kernelPitch = 0.0, kernelF0 = -999.0, kernelDynamic = 0.0, kernelAttack = 0.0,
                   kernelTransition = 0.0, kernelWeights[3] {};
            // Bore filter.
            double boreB0 = 0.0, boreA1 = 0.0, boreA2 = 0.0, bore1z1 = 0.0, bore1z2 = 0.0, bore2z1 = 0.0,
                   bore2z2 = 0.0;
            // Comb.
            int32_t combIndex = 0;
            double combGain = 0.0, combIncrement = 0.0;
            double combF0 = -1.0, combPitch = 0.0, combDynamic = 0.0, combWeights[3] {};
            // Tone shelf.
            double shelfLow = 0.0, shelfCoefficient = 0.0, shelfHigh = 1.0, shelfOverall = 1.0,
                   shelfHighIncrement = 0.0, shelfOverallIncrement = 0.0;
            // Mode-bank cache.
            double modePitch = -999.0, modeJaw = 0.0, modeWeights[3] {};
            Mode modes[modeCount] {};
        };
        Signal s;

        float flowRing[ringSize] {};
        float pressureRing[ringSize] {};
        Tap tables[2][SaxInstrument::kernelTaps] {};
        float combRing[ringSize] {};
        CombTap combTaps[32] {};
        SaxRadiation radiation;

        // How often the tick recomputed the bore modes and the comb: for the tests of the caches.
        int64_t modeComputations = 0;
        int64_t combComputations = 0;

    private:
        void RefreshKernel();
        void ComputeModes (double tunedPitch);
        void ComputeComb (double dynamic);
        double Mixed (double SaxInstrument::*field) const;
        double Coefficient (double seconds) const;
        double CoefficientHz (double hz) const;
        double White();
    };
}
