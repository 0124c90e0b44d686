#pragma once

#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/LockedBrassVoice.h"
#include "instruments/brass/ValveBlock.h"

#include <cstdint>

namespace brass
{
    // The French horn: the locked voice fingered on its valves, with the control-rate player model of the valved
    // voices in place of the trombone's slide and lip flow, and the player's hand in the bell. The caller writes the
    // hand control, 0 (open) to 1 (deep in the bell), into handTarget before each block.
    class FrenchHornVoice
        : public LockedBrassVoice<FrenchHornVoice, FrenchHornBore, BellPropagationBuffer<32768, 2048>>
    {
        friend LockedBrassVoice;

    public:
        ValveBlock valves;
        double handTarget = 0.4, hand = 0.4;
        double playerBreathCoef = 0.0, playerEnvelopeCoef = 0.0, handSlew = 0.0, wobbleCoef = 0.0, wobbleNorm = 0.0;
        double wobbleSlowCoef = 0.0, noiseHighCoef = 0.0, noiseLowCoef = 0.0, noiseNorm = 0.0, registerLog = 0.0;
        double cavityG = 0.0, cavityNorm = 0.0, formantG = 0.0, formantNorm = 0.0;
        double wobble = 0.0, wobbleSlow = 0.0, playerBreath = 0.0, noiseHigh = 0.0, noiseLow = 0.0, jetNoise = 0.0;
        double follower = 0.0, attack = 1.0, attackDecay = 0.993, strength = 0.0;
        double playerEnvelope = 1.0, playerEnvelopeTarget = 1.0, cavityWeight = 0.035;
        double lipRestOpening = 0.07, kneeWidth = 0.1, openingOffset = 0.018, lipFlowGain = 0.5, vGain = 0.4;
        double lipFlowScale = 0.0, followerCoef = 1.0, brightnessCoef = 0.12, shelfK = 0.0, registerFactor = 1.0;
        double handFormantGain = 0.946;
        double cavity1 = 0.0, cavity2 = 0.0, formant1 = 0.0, formant2 = 0.0, bright1 = 0.0, bright2 = 0.0;
        double low460 = 0.0, shelf1 = 0.0, shelf2 = 0.0;

    private:
        void PrepareStages (double fs);
        [[gnu::always_inline]] void Wobble (double n) { wobble += (wobbleNorm * n - wobble) * wobbleCoef; }
        [[gnu::always_inline]] inline double LipForce (double& pm);
        [[gnu::always_inline]] inline double Flow (double pm, double n, double& ph, double& z, double& source);
        [[gnu::always_inline]] inline double Radiation (double b, double u, double& gp);
        [[gnu::always_inline]] inline double Shape (double out);
        void BeginControl();
        bool ControlUpdate (double n, double& pw);
        void ToneControl (double q1, double q2);
        void RetuneTone (double f);
        void RetuneBore (double f);
        int32_t ChoosePartial (double p, bool holdsNote, bool continuing);
        void ClearForNote (double);
        void Articulate (double s, double ga, bool sounding);
    };

    extern template class LockedBrassVoice<FrenchHornVoice, FrenchHornBore, BellPropagationBuffer<32768, 2048>>;
}
