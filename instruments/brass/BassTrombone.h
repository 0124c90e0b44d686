#pragma once

#include "instruments/brass/BandPass.h"
#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/LockedBrassVoice.h"
#include "instruments/brass/RotorValves.h"

#include <cstdint>

namespace brass
{
    // The bass trombone's lip, flow and tone stages beyond the tenor's, with its rotors and pedal: weights of the
    // control update, weights of the retuned pitch, and the per-sample states.
    struct BassTromboneStages
    {
        RotorValves rotors;
        double pedalFlag = 0.0, pedalFast = 0.0, pedalSlow = 0.0, pedalFastCoef = 0.0, pedalSlowCoef = 0.0;
        uint8_t holdFlag = 0;

        BandPass cup, band1, band2, band3;
        double slowBreathCoef = 0.0, slowNoiseCoef = 0.0, fastNoiseCoef = 0.0, fastNoiseNorm = 0.0;
        double flowNoiseHighCoef = 0.0, flowNoiseLowCoef = 0.0, toneLow1Coef = 0.0, toneLow2Coef = 0.0, noiseBandNorm = 0.0;
        double breathRelease = 0.0;

        float ring[128] {};
        uint32_t ringIndex = 0;

        double slowBreath = 0.0, fastNoise = 0.0, slowNoise = 0.0, pressureScale = 1.0, transient = 1.0;
        double tongueAmount = 0.0, transientDecay = 1.0, pedalLipGain = 0.0;
        double lowWeight = 0.0, high1 = 0.0, high2 = 0.0, high3 = 0.0, sub = 0.0;
        double velocityScale = 0.0, motionScale = 0.0, rise = 1.0, fall = 1.0, followerCoef = 0.0, baseDelay = 0.0;
        double openingGain = 1.0, openingOffset = 0.0, saturation = 0.0, slowMix = 0.0, noiseBand = 1.0;
        double friction = 0.0, frictionCentre = 0.54, asymmetry = 0.0, restOffset = 0.05, thresholdWidth = 0.1;
        double leak = 0.02, motionGain = 0.7, sourceGain = 0.4, motionMix = 1.0, smootherCoef = 0.1;
        double wL = 0.54, w1 = 0.86, w2 = 0.0, w3 = 0.0, w4 = 0.0, w5 = 0.0, depth = 0.0, outputGain = 1.0;
        // The slow wobbles as the tone layer reads them.
        double nq = 0.0, wq = 0.0;
        // The brassiness delay of the last sample, in samples.
        double delayLength = 0.0;

        double lipPrev = 0.1, slowOpening = 0.0, follower = 0.0, falling = 0.0, lipFriction = 0.0, cupOut = 0.0;
        double turbulence = 0.0, noiseA = 0.0, noiseB = 0.0, sourceLow = 0.0;
        double low1 = 0.0, low2 = 0.0, smoothed = 0.0;

        void Prepare (double fs);
        // Clears what a note from silence starts without.
        void ResetNote();
        // The weights of the played frequency f, at each bore retune.
        void PitchWeights (double f, double fs);
    };

    // The bass trombone: the tenor's slide over a plan of partials and F/Gb rotors down to the pedal, with fuller
    // lips (their collision and, in the pedal, a stiffer lip driven by its velocity), a flow shaped by noise and the
    // lips' motion, and a tone chain with a brassiness delay.
    class BassTrombone : public LockedBrassVoice<BassTrombone, BassTromboneBore, BellPropagationBuffer<32768, 4096>>
    {
        friend LockedBrassVoice;

    public:
        BassTromboneStages bass;

    private:
        static constexpr bool slurLetsGo = true;

        void PrepareStages (double fs) { bass.Prepare (fs); }
        [[gnu::always_inline]] void ReleaseBreath() { breathLevel = Decayed (breathLevel - breathLevel * bass.breathRelease); }
        [[gnu::always_inline]] inline double LipForce (double& pm);
        [[gnu::always_inline]] inline double Flow (double pm, double n, double& ph, double& z, double& source);
        [[gnu::always_inline]] inline double Radiation (double b, double u, double& gp);
        void PartialHandedOver();
        bool ControlUpdate (double n, double& pw);
        void ToneControl (double q1, double q2);
        void RetuneTone (double f);
        void RetuneBore (double f);
        int32_t ChoosePartial (double p, bool holdsNote, bool continuing);
        void ClearForNote (double) { bass.ResetNote(); }
        // The lock holds a slurred note only briefly.
        void NewNote (bool slurred, double, bool) { bass.holdFlag = slurred ? 1 : 0; }
        void TongueNote (double s, double breath, bool sounding, double);
        void PickAttack (double amount, const BrassNoteInput& note);
        // The tongue's strength a, and the attack transient raised to at least transientFloor.
        void TongueTransient (double a, double transientFloor);
    };

    extern template class LockedBrassVoice<BassTrombone, BassTromboneBore, BellPropagationBuffer<32768, 4096>>;
}
