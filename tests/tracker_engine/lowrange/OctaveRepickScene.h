#pragma once

#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/jointpick/JointPickHopState.h"

#include <cstdint>
#include <vector>

// A plucked E3 rings from 0.1 s; at 0.5 s E2 is plucked and, when repicked, E3 again 15 ms later on its own string,
// as a down stroke over the two strings plays them. The scripted inner engine reports E3 from two hops after its
// first pluck under one key throughout (it does not hear the second pick) and E2 from lowReportLag hops after its
// pluck.
struct OctaveRepickScene
{
    int32_t rate = 44100;
    bool repicked = true;
    // Hops after its pluck in which the inner engine first reports E2.
    int32_t lowReportLag = 2;

    std::vector<float> Audio() const;
    std::vector<ScriptedNote> Script() const;
    // The hops (frame indices) in which E2 and the second E3 were plucked.
    int32_t LowPickHop() const;
    int32_t RepickHop() const;

    static uint64_t OctaveKey() { return ScriptedTrackerEngine::KeyOf (0); }
    static uint64_t LowKey() { return ScriptedTrackerEngine::KeyOf (1); }
};

// The first frame in which a note carries a key with the tag in its top byte, -1 for none.
int32_t FirstTagged (const std::vector<TrackerFrame>& frames, uint64_t tag);

// A candidate of E2 under E3 whose evidence scores 0.68 * evenRatio + 0.142.
jointpick::JointPickCandidate CraftedCandidate (float evenRatio, uint64_t lowKey = 1, uint64_t octaveKey = 2,
                                                int32_t lowAge = 3, int32_t onset = 8);
