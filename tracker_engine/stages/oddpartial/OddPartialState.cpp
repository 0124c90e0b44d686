/*
 * Runs the attack analysis first in each hop, because the examination of low notes compares keys
 * in the re-keyed frame which that analysis returns.
 */
#include "tracker_engine/stages/oddpartial/OddPartialState.h"

namespace oddpartial
{
    OddPartialState::OddPartialState (int32_t rate) : attack (rate), examination (rate) {}

    void OddPartialState::Reset() noexcept
    {
        attack.Reset();
        examination.Reset();
    }

    void OddPartialState::AnalyseHop (OddPartialHopRecord& out, const TrackerFrame& inner) noexcept
    {
        out.attack = attack.AnalyseHop (inner);
        out.notes = examination.AnalyseHop (inner, out.attack.frame);
    }
}
