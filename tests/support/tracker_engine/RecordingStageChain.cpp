/*
 * Copies the current construction hook while being built, then uses it at each reset and at
 * destruction to log the base analysis's running count. The hook's context must therefore still be
 * alive at those moments, or be null, which logs a dash.
 */
#include "tests/support/tracker_engine/RecordingStageChain.h"

#include "tracker_engine/evidence/BaseAnalysis.h"

#include <memory>

RecordingStageChain::RecordingStageChain (std::vector<ScriptedNote> script, std::vector<std::string>* events)
    : ScriptedTrackerEngine (std::move (script)), hook (live::CurrentTrackerConstructionHook()), log (events)
{
}

RecordingStageChain::~RecordingStageChain() { Log ("chain destroyed"); }

void RecordingStageChain::Reset()
{
    ScriptedTrackerEngine::Reset();
    Log ("chain reset");
}

void RecordingStageChain::Log (const char* event)
{
    if (log == nullptr)
        return;
    const auto* base = static_cast<const agreement57::BaseAnalysis*> (hook.context);
    log->push_back (std::string (event) + ", base count " + (base != nullptr ? std::to_string (base->sampleCount) : std::string ("-")));
}

agreement57::StageChainBuilder RecordingStageChain::Builder (std::vector<ScriptedNote> script, RecordingStageChain** built,
                                                              std::vector<std::string>* log)
{
    // The script is captured by value, so the builder can be called repeatedly; each call points
    // *built at the newest chain.
    return [script, built, log] (double) -> std::unique_ptr<live::TrackerEngine> {
        auto chain = std::make_unique<RecordingStageChain> (script, log);
        if (built != nullptr)
            *built = chain.get();
        return chain;
    };
}
