#pragma once

#include "instruments/brass/BandPass.h"

#include <algorithm>
#include <cstdint>
#include <numbers>

namespace brass
{
    // The tone phase-locked to a brass voice's lips, which takes over once the note has settled: a band-limited
    // oscillator through two formants and a shelf, its phase and frequency corrected each cycle against the lips'
    // motion and the physical sample, blended in when the note has held, with the breath's noise at the physical
    // sample's level. The voice sets its register's formants and levels; the rest is the same for every voice.
    struct LockedTone
    {
        struct Biquad
        {
            // The formant shelf-peak at hz with quality q and gain.
            void SetFormant (double hz, double q, double gain, double fs);

            double Step (double x)
            {
                const double y = b0 * x + s1;
                s1 = b1 * x - a1 * y + s2;
                s2 = b2 * x - a2 * y;
                return y;
            }

            double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
        };

        // Resets the tone for the rate, with the breath noise's two bands (at hz with damping d) and its level.
        void Prepare (double fs, double noiseHz, double noiseD, double noiseHzB, double noiseDB, double noiseGain);
        // Clears what a note from silence starts without.
        void Reset();

        // The voices' level curves over the breath b: two straight pieces that meet at 0.6, the lower starting at
        // lowStart and spanning lowSpan, the upper spanning highSpan, flat beyond; by default the breakpoints 0.2, 0.6
        // and 0.88. u is how far b lies along its piece; a curve is given by its levels at the three breakpoints.
        struct BreathPieces
        {
            explicit BreathPieces (double b) : BreathPieces (b, 0.2, 0.4, 0.28) {}
            BreathPieces (double b, double lowStart, double lowSpan, double highSpan)
                : upper (b > 0.6),
                  u (upper ? std::clamp ((b - 0.6) / highSpan, 0.0, 1.0) : std::clamp ((b - lowStart) / lowSpan, 0.0, 1.0))
            {
            }

            double operator() (double from, double middle, double to) const
            {
                return upper ? middle + (to - middle) * u : from + (middle - from) * u;
            }
            double operator() (const double (&curve)[3]) const { return (*this) (curve[0], curve[1], curve[2]); }

            bool upper;
            double u;
        };

        // (1 - a)/a · Σ a^k·sin(kφ), from sin φ and cos φ: the tone's oscillator.
        static double ToneOscillator (double sinPhi, double cosPhi, double a)
        {
            const double oneMinusA = 1.0 - a;
            return sinPhi * oneMinusA / (oneMinusA * oneMinusA + 2.0 * a * std::max (1.0 - cosPhi, 0.0));
        }
        // Σ physCycle[k]·synthCycle[(k + lag) mod 32].
        double CycleCorrelation (int32_t lag) const;

        // The two formants of the bore's constants, moved by r from the register the voice clamps its frequency to.
        template <typename Bore>
        void SetFormants (double r)
        {
            if (Bore::formantBHz * r == formantKey)
                return;
            formantKey = Bore::formantBHz * r;
            formantA.SetFormant (Bore::formantAHz * r, Bore::formantAQ, Bore::formantAGain, sampleRate);
            formantB.SetFormant (Bore::formantBHz * r, Bore::formantBQ, Bore::formantBGain, sampleRate);
        }
        // The oscillator's frequency f, with the lock's correction.
        void Tune (double f);

        // One control update of the blend: it holds off while the frequency moves and takes over once the note has
        // held (briefly after a slur when briefHold); released, it stays for 12 ms. True when the levels are due,
        // every 1.5 ms: the voice then hands them to SetLevels.
        bool Follow (bool held, bool briefHold);
        // The harmonics' decay per harmonic, the shelf's level and the breath noise's level, in dB.
        void SetLevels (double decayDb, double level, double noiseDb);

        // Lets the lock go for a new attack: on a sounding voice the blend resumes from keep times where it stood,
        // weighted by how recently the note before ended.
        void LetGo (bool sounding, double keep);

        // One sample for the physical sample phys, with the noise n and the lips at lipY.
        double Sample (double phys, double n, double lipY) { return Blend (phys, Shelf (formantB.Step (Oscillate())), n, lipY); }
        // Its steps, for a voice that shapes the second formant or the noise itself: the oscillator through the first
        // formant; the shelf after the second; the breath noise, the lock and the blend.
        double Oscillate()
        {
            toneDecay += (toneDecayTarget - toneDecay) * c5ms;
            return formantA.Step (ToneOscillator (toneSin, toneCos, toneDecay));
        }
        double Shelf (double x)
        {
            hpGain += (hpGainTarget - hpGain) * c5ms;
            bpGain += (bpGainTarget - bpGain) * c5ms;
            const double g = shelfG;
            const double band = (g * (x - shelfC2) + shelfC1) * shelfA1;
            const double low = shelfC2 + g * band;
            shelfC1 = 2.0 * band - shelfC1;
            shelfC2 = 2.0 * low - shelfC2;
            return x + hpGain * (x - std::numbers::sqrt2 * band - low) + bpGain * band;
        }
        double Blend (double phys, double synth, double noise, double lipY);

        double sampleRate = 0.0;
        double c5ms = 0.0, c44ms = 0.0, c14msTick = 0.0;
        double shelfBase = 0.0;
        BandPass noiseBandA, noiseBandB;
        double noiseNorm48k = 0.0;
        Biquad formantA, formantB;
        double shelfG = 0.0, shelfA1 = 1.0, shelfC1 = 0.0, shelfC2 = 0.0;
        double hpGain = 0.0, hpGainTarget = 0.0, bpGain = 0.0, bpGainTarget = 0.0;
        float physCycle[32] {};
        float synthCycle[32] {};
        int32_t lastCycleIndex = -1;
        // The register the voice's level curves read.
        double toneFrequency = 120.0, toneScale = 120.0, toneFrequencySmoothed = 0.0, formantKey = 0.0;
        double tonePhase = 0.0, toneSin = 0.0, toneCos = 1.0, toneIncrement = 0.0, toneIncrementInverse = 0.0;
        double stepSin = 0.0, stepCos = 1.0, toneCorrection = 0.0, toneDecay = 0.8, toneDecayTarget = 0.8;
        double phaseReference = 0.0, prevLipPhase = 0.0, prevCorrection = 0.0, correctionTrend = 0.0;
        double sumPhys2 = 0.0, sumSynth2 = 0.0, sumCross = 0.0, maxSynth = 0.0, lipSin = 0.0, lipCos = 0.0;
        int32_t cycleCount = 0;
        double prevPhys = 0.0, prevSynth = 0.0, prevLip = 0.0;
        double blend = 0.0, blendTarget = 0.0, blendResume = 0.0, retriggerWeight = 0.0;
        double blendRise = 0.0, blendFall = 0.0;
        int32_t heldSamples = 0, toneCountdown = 0, offSamples = 0;
        double toneGain = 0.0, toneGainTarget = 0.0, noiseLevel = 0.0, noiseLevelTarget = 0.0;
        double toneCorrelation = 0.0, toneCorrelationTarget = 0.0, noiseScale = 0.0;

    private:
        // The phase step of the frequency with the lock's correction.
        void SetIncrement();
        void CycleEnd();
    };
}
