#pragma once

#include "instruments/brass/BandPass.h"
#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/UnlockedBrassVoice.h"

#include <cstdint>

namespace brass
{
    // The flugelhorn: the unlocked voice with the trumpet's range and fingering on its own valves, a player whose
    // breath and lips wobble, an articulation that opens the lips further, and a mouthpiece cup that resonates with
    // the bore and softens soft notes.
    class FlugelhornVoice
        : public UnlockedBrassVoice<FlugelhornVoice, FlugelhornBore, BellPropagationBuffer<16384, 2048>>
    {
        friend UnlockedBrassVoice;

    public:
        double wobbleRaw = 0.0, wobbleSlow = 0.0, wobbleRawCoef = 0.0, wobbleRawNorm = 0.0, wobbleSlowCoef = 0.0;
        double breathFollowerB = 0.0, articulation = 0.0, articulationDecay = 0.0, playerEnvelope = 0.0;
        double playerEnvelopeTarget = 0.0, playerEnvelopeCoef = 0.0, softness = 0.0, cupWeight = 0.0, cupOut = 0.0;
        double frequency = 0.0, openingOffset = 0.0, radiationLow = 0.0, radiationLowCoef = 0.0;
        BandPass cup, radiationBand;

    private:
        static constexpr double lipRest = 0.183;

        void PrepareStages (double fs);
        [[gnu::always_inline]] void Wobble (double n) { wobbleRaw += (wobbleRawNorm * n - wobbleRaw) * wobbleRawCoef; }
        [[gnu::always_inline]] inline double Flow (double pm, double n, double& ph, double& z, double& source);
        [[gnu::always_inline]] inline double Radiation (double yb, double u, double& gp);
        double ControlUpdate();
        void RetuneBore (double f);
        void ClearForNote();
        void Stroke (double strike, double s, double ga, bool sounding);
        void PickStroke (double sigma, double s, bool sounding, const BrassNoteInput& note);
        void Accent (double s, double level, bool sounding);
        // A stroke from silence at breath: how soft the note starts, the softer the quieter and the less transient.
        void Soften (double breath);
    };

    extern template class UnlockedBrassVoice<FlugelhornVoice, FlugelhornBore, BellPropagationBuffer<16384, 2048>>;
}
