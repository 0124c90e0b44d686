#pragma once

#include "instruments/brass/BandPass.h"
#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/UnlockedBrassVoice.h"

#include <cstdint>

namespace brass
{
    // The Bb trumpet: the unlocked voice with a player whose breath, lips and pitch wobble slowly, an attack
    // transient, a brassiness delay, a tilt and formant that open as the note settles, and a straight mute that
    // slides into the bell. The caller writes the mute control, 0 (out) to 1 (seated), into muteTarget before each
    // block.
    class TrumpetVoice : public UnlockedBrassVoice<TrumpetVoice, TrumpetBore, BellPropagationBuffer<16384, 2048>>
    {
        friend UnlockedBrassVoice;

    public:
        BandPass muteCavity, muteFormant, muteBand;
        double muteLowCoef = 0.0, muteStep = 0.0, muteTarget = 0.0, mutePosition = 0.0, muteLow = 0.0;

        double slowCoef = 0.0, slowNorm = 0.0, slowA = 0.0, slowB = 0.0;
        double fastCoef = 0.0, fastNorm = 0.0, fastA = 0.0, fastB = 0.0;
        double openingFollowCoef = 0.0, tiltCoef = 0.0, formantG = 0.0, formantNorm = 0.0, delayBase = 0.0;

        double opening = 0.0, restOffset = 0.0, overshoot = 0.0, noiseShape = 0.0;
        double highDamping = 1.0, registerPosition = 0.0, settle = 0.0, tiltWeight = 0.6;
        double jetNoiseGain = 0.0, transientWeight = 0.0, transientDecay = 0.0, attackShape = 0.0, accent = 0.0;
        double delayDepth = 0.0, formantGain = 0.0, toneGain = 0.0;
        double formant1 = 0.0, formant2 = 0.0, tiltLow = 0.0;
        float delayRing[64] {};
        uint32_t delayIndex = 0;
        uint32_t wobbleSeed = 2177050517u;

    private:
        static constexpr double lipRest = 0.165;

        void PrepareStages (double fs);
        [[gnu::always_inline]] inline double Flow (double pm, double n, double& ph, double& z, double& source);
        [[gnu::always_inline]] inline double Radiation (double yb, double u, double& gp);
        double ControlUpdate();
        void RetuneBore (double f);
        void ClearForNote();
        void Stroke (double strike, double s, double ga, bool sounding);
        void PickStroke (double sigma, double s, bool sounding, const BrassNoteInput& note);
        void Accent (double s, double level, bool sounding);
        // The brassiness delay's ring delay samples back, interpolated.
        double RingRead (double delay) const;
    };

    extern template class UnlockedBrassVoice<TrumpetVoice, TrumpetBore, BellPropagationBuffer<16384, 2048>>;
}
