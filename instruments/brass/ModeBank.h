#pragma once

namespace brass
{
    // One resonance of the bore's input impedance: y[n] = feedback1·y[n-1] + feedback2·y[n-2] + inputGain·(u[n] - u[n-2]).
    struct BoreMode
    {
        double feedback1 = 0.0;
        double feedback2 = 0.0;
        double inputGain = 0.0;
        double outputWeight = 0.0;
        double y1 = 0.0;
        double y2 = 0.0;
        double history = 0.0;
    };

    // The bore's sixteen modes, evaluated in two halves so that the pressure at the lips can be solved together with
    // the flow: History is everything that does not depend on the new flow, Commit adds the new flow.
    struct ModeBank
    {
        static constexpr int modeCount = 16;

        // The pressure the modes would give without new flow; uOld is the flow two samples ago.
        double History (double uOld);
        // Steps every mode with the new flow and returns the radiating sum.
        double Commit (double u);
        void Clear();

        BoreMode modes[modeCount] {};
    };
}
