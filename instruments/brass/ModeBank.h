#pragma once

#include <cstdint>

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
        double History (double uOld)
        {
            double sum = 0.0;
            for (auto& m : modes)
            {
                m.history = m.feedback1 * m.y1 + m.feedback2 * m.y2 - m.inputGain * uOld;
                sum += m.history;
            }
            return sum;
        }
        // Steps every mode with the new flow and returns the radiating sum.
        double Commit (double u)
        {
            double sum = 0.0;
            for (auto& m : modes)
            {
                const double y = m.inputGain * u + m.history;
                m.y2 = m.y1;
                m.y1 = y;
                sum += m.outputWeight * y;
            }
            return sum;
        }
        void Clear();
        // A note from silence starts its modes from a kick near the played partial, so that it speaks at once.
        void Kick (double kick, double cyclesPerSample, int32_t partial);

        BoreMode modes[modeCount] {};
    };
}
