#pragma once

#include "instruments/brass/BellPropagationBuffer.h"
#include "instruments/brass/BrassBores.h"
#include "instruments/brass/CimbassoBody.h"
#include "instruments/brass/LockedBrassVoice.h"
#include "instruments/brass/ValveBlock.h"

#include <cstdint>

namespace brass
{
    // The F cimbasso: the locked voice on five valves whose tubing adds, with the tenor's plain lips and flow and its
    // own constants and wobble, and the spectral body on its sample.
    class Cimbasso : public LockedBrassVoice<Cimbasso, CimbassoBore, BellPropagationBuffer<32768, 4096>>
    {
        friend LockedBrassVoice;

    public:
        ValveBlock valves;
        CimbassoBody body;

    private:
        void PrepareStages (double fs);
        [[gnu::always_inline]] double LipForce (double&) { return 0.186; }
        [[gnu::always_inline]] inline double Radiation (double b, double u, double& gp);
        [[gnu::always_inline]] double Shape (double out) { return body.Process (out); }
        bool ControlUpdate (double n, double& pw);
        void ToneControl (double q1, double q2);
        void RetuneTone (double f);
        void RetuneBore (double f);
        int32_t ChoosePartial (double p, bool holdsNote, bool continuing);
        void ClearForNote (double) { body.Reset(); }
        void NewNote (bool slurred, double tongued, bool sounding);
    };

    extern template class LockedBrassVoice<Cimbasso, CimbassoBore, BellPropagationBuffer<32768, 4096>>;
}
