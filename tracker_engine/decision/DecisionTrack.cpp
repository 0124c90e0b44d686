/*
 * Turns each hop's match and each follow-up step into lasting decisions about a track. HopTests
 * grades the match, SuppressionLatch waits for a strong hop followed by a sustained dip, and
 * FollowUp looks for a present step followed by absent ones. LatchFollowUpEvents writes follow-up
 * results into the same latches. Positions are sample counts, with 0 meaning none.
 */
#include "tracker_engine/decision/DecisionTrack.h"

namespace decision73
{
    HopTests::HopTests (const HopMatch& match) noexcept
    {
        // With fewer than two matched partials all three flags stay false, so the hop can neither
        // arm a latch nor extend a dip run.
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
        // A failed test drops only the run; eventPosition stays, so a new run may start while
        // still within reach.
        if (eventPosition == 0 || h - eventPosition > reach || ! tests.dip)
        {
            runStart = 0;
            return false;
        }
        if (runStart == 0)
            runStart = h;
        // With run 256, dips at 1000, 1128 and 1256 latch on the third.
        latched = h - runStart >= run;
        return latched;
    }

    bool FollowUp::ObserveEnd (bool present, bool absent, uint64_t h, uint64_t reach) noexcept
    {
        if (ended)
            return false;
        if (present)
        {
            endPresentAt = h;
            endAbsentAt = 0;
        }
        else if (absent && endPresentAt != 0 && h - endPresentAt <= reach)
        {
            // The first absent step is only noted. With reach 512, present at 1000 and absent at
            // 1256 and 1512 ends the note, since 512 is still within reach.
            if (endAbsentAt == 0)
                endAbsentAt = h;
            else
                ended = true;
        }
        else
            endAbsentAt = 0;
        return ended;
    }

    bool FollowUp::DropWindow (bool present, bool absent, uint64_t h, uint64_t reach) noexcept
    {
        if (present)
            dropPresentAt = h;
        return absent && dropPresentAt != 0 && h - dropPresentAt <= reach;
    }

    bool FollowUp::ConcludeDrop (bool inWindow, bool consistentDecay, uint64_t h) noexcept
    {
        if (dropped)
            return false;
        if (! inWindow)
            dropAbsentAt = 0;
        else if (dropAbsentAt == 0)
            dropAbsentAt = h;
        else
            dropped = ! consistentDecay;
        return dropped;
    }

    void DecisionTrack::LatchFollowUpEvents (uint32_t events) noexcept
    {
        // Index is the output frame minus 4, so entry 2 is frame 6.
        if ((events & FollowUp::kEnded) != 0)
            suppressed[2].latched = true;
        if ((events & FollowUp::kDropped) != 0)
            suppressed[3].latched = true;
        if (events != 0)
            suppressed[4].latched = true;
    }
}
