#pragma once

#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/evidence/EvidenceHop.h"
#include "tracker_engine/evidence/TrackerFrontEnd.h"
#include "tracker_engine/live/TrackerConstructionHook.h"

#include <string>
#include <vector>

// A stage chain for the evidence tracker that plays a script, and copies its constructing thread's construction hook
// as the core tracker at the centre of a real chain does. Its resets and its destruction go into a log, each with the
// running sample count of the base analysis the hook names (read then, so a base analysis already gone shows under
// the address sanitizer).
class RecordingStageChain : public ScriptedTrackerEngine
{
public:
    RecordingStageChain (std::vector<ScriptedNote> script, std::vector<std::string>* log);
    ~RecordingStageChain() override;

    void Reset() override;

    const live::TrackerConstructionHook& CopiedHook() const noexcept { return hook; }

    // Builds one with the script and log; *built names it while it lives.
    static agreement57::StageChainBuilder Builder (std::vector<ScriptedNote> script, RecordingStageChain** built = nullptr,
                                                   std::vector<std::string>* log = nullptr);

private:
    void Log (const char* event);

    live::TrackerConstructionHook hook;
    std::vector<std::string>* log;
};

// Stands in for the decision stage: keeps a copy of every EvidenceHop the evidence tracker reports.
struct EvidenceHopRecorder
{
    std::vector<agreement57::EvidenceHop> hops;

    static void Record (void* recorder, const TrackerFrame* frame)
    {
        static_cast<EvidenceHopRecorder*> (recorder)->hops.push_back (agreement57::EvidenceHopOf (frame));
    }
};
