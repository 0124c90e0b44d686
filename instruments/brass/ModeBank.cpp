#include "instruments/brass/ModeBank.h"

namespace brass
{
    double ModeBank::History (double uOld)
    {
        double sum = 0.0;
        for (auto& m : modes)
        {
            m.history = m.feedback1 * m.y1 + m.feedback2 * m.y2 - m.inputGain * uOld;
            sum += m.history;
        }
        return sum;
    }

    double ModeBank::Commit (double u)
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

    void ModeBank::Clear()
    {
        for (auto& m : modes)
            m = {};
    }
}
