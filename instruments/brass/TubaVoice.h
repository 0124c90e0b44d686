#pragma once

#include "instruments/brass/BandPass.h"
#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/LockedBrassVoice.h"
#include "instruments/brass/ValveBlock.h"

#include <cstdint>

namespace brass
{
    // The tuba's lip, flow and tone stages beyond the tenor's, and the damping of the sounding mode after a hard start
    // high up.
    struct TubaStages
    {
        BandPass cup, band305;
        double slowBreathCoef = 0.0, dipCoef = 0.0, low205Coef = 0.0, high2050Coef = 0.0, fastNoiseCoef = 0.0;
        double fastNoiseNorm = 0.0, noiseBandNorm = 0.0, wobbleACoef = 0.0, wobbleBCoef = 0.0, holdDepth = 0.0;
        double breathRelease = 0.0;

        double slowBreath = 0.0, fastNoise = 0.0, wobbleA = 0.0, wobbleB = 0.0, wobbleRamp = 0.0, pressureWobble = 0.0;
        double transient = 1.0, transientDecay = 1.0, tongueAmount = 0.0, dipLevel = 0.43, dipTarget = 0.43;
        double restOffset = 0.06, thresholdWidth = 0.1, leak = 0.02, motionGain = 0.6, sourceGain = 0.5;
        double followerCoef = 1.0, motionScale = 0.0, pitchWeight = 1.0, toneCoef = 0.1;
        double follower = 0.0, noiseA = 0.0, noiseB = 0.0, turbulence = 0.0, toneLow = 0.0, tone1 = 0.0, tone2 = 0.0;
        // The weighted wobbles the tone layer reads.
        double w1 = 0.0, w2 = 0.0;

        double hardHigh = 0.0, holdClock = 0.0, holdStep = 0.0, saved1 = 0.0, saved2 = 0.0;
        int32_t freshPartial = 2, heldMode = -1;
        double bandTerm = 0.0, bandTermTarget = 0.0, noiseDepth = 0.0;

        void Prepare (double fs);
        // Clears what a note from silence starts without; hp is the hard-high weight of its attack.
        void ResetNote (double hp, int32_t partial);
    };

    // The BBb tuba: the locked voice on four valves over partials from its pedal Bb0, with its own lips (their
    // collision), flow (a soft-threshold opening, the lips' own motion, a cup, turbulence) and tone chain, the dip a
    // note opens from, slow wobbles that grow in after the attack, and the damping of the sounding mode after a hard
    // start on partial 8 or above.
    class TubaVoice : public LockedBrassVoice<TubaVoice, TubaBore, BellPropagationBuffer<65536, 4096>>
    {
        friend LockedBrassVoice;

    public:
        ValveBlock valves;
        TubaStages tuba;
        double registerLog = 0.0;

    private:
        void PrepareStages (double fs);
        [[gnu::always_inline]] void ReleaseBreath() { breathLevel = Decayed (breathLevel - breathLevel * tuba.breathRelease); }
        [[gnu::always_inline]] inline double LipForce (double& pm);
        [[gnu::always_inline]] inline double Flow (double pm, double n, double& ph, double& z, double& source);
        [[gnu::always_inline]] inline double Radiation (double b, double u, double& gp);
        double ToneSample (double phys, double n);
        bool ControlUpdate (double n, double& pw);
        void EndControl();
        void ToneControl (double q1, double q2);
        void RetuneTone (double f);
        void RetuneBore (double f);
        int32_t ChoosePartial (double p, bool holdsNote, bool continuing);
        double HardStart (int32_t chosen, double strike);
        void ClearForNote (double hardHigh) { tuba.ResetNote (hardHigh, targetPartial); }
        void TongueNote (double s, double breath, bool sounding, double hardHigh);
        void TonguePick (double s, double amount, double airFloor, const BrassNoteInput& note);
        // The tongue of strength a: its transient raised to transientFloor, and a closure of closureAmount on a
        // sounding voice; on a silent one the slow breath and the dip it starts from.
        void TongueWithDip (double a, double transientFloor, double closureAmount, bool sounding, double slowBreath);
    };

    extern template class LockedBrassVoice<TubaVoice, TubaBore, BellPropagationBuffer<65536, 4096>>;
}
