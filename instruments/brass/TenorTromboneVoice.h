#pragma once

#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/LockedBrassVoice.h"

#include <cstdint>

namespace brass
{
    // The tenor trombone: the locked voice on its slide, whose partials 2 to 8 each reach six semitones down, with
    // plain lips and flow and a slow breathing wobble in its pitch and tone.
    class TenorTromboneVoice
        : public LockedBrassVoice<TenorTromboneVoice, TromboneBore, BellPropagationBuffer<16384, 2048>>
    {
        friend LockedBrassVoice;

        [[gnu::always_inline]] inline double LipForce (double& pm);
        [[gnu::always_inline]] inline double Radiation (double b, double u, double& gp);
        bool ControlUpdate (double n, double& pw);
        void ToneControl (double q1, double q2);
        void RetuneTone (double f);
        void RetuneBore (double f);
        int32_t ChoosePartial (double p, bool holdsNote, bool continuing);
    };

    extern template class LockedBrassVoice<TenorTromboneVoice, TromboneBore, BellPropagationBuffer<16384, 2048>>;
}
