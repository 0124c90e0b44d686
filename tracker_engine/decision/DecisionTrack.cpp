#include "tracker_engine/decision/DecisionTrack.h"

namespace decision73
{
    HopTests::HopTests (const HopMatch& match) noexcept
    {
        if (match.matchedPartials < 2)
            return;
        loud = match.explainedEnergy >= 36.0f && match.energyRatio >= 0.15f;
        strong = loud && match.bestTemplateScore >= 2.0f;
        dip = loud && match.bestTemplateScore < -0.65f && match.errorSpread <= 4.0f;
    }

    bool SuppressionLatch::ObserveDip (const HopTests& tests, uint64_t h, uint64_t reach, uint64_t run) noexcept
    {
        if (latched)
            return false;
        if (tests.strong)
            eventPosition = h;
        if (eventPosition == 0 || h - eventPosition > reach || ! tests.dip)
        {
            runStart = 0;
            return false;
        }
        if (runStart == 0)
            runStart = h;
        latched = h - runStart >= run;
        return latched;
    }
}
