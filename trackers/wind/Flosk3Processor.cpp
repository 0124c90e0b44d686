/*
 * Builds the rack entry around one Flosk3Module and restores that module's saved state.
 */
#include "trackers/wind/Flosk3Processor.h"

#include "modules/framework/ModuleEngine.h"
#include "state/LoadData.h"
#include "trackers/wind/Flosk3Module.h"

#include <algorithm>
#include <limits>

Flosk3Processor::Flosk3Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state)
    : ModuleHostProcessor (motherApi, "Flosk 3", hostId)
{
    tracker = new Flosk3Module (moduleApi, engine);
    module = tracker;
    // The binary block is used only when state.state is absent or fails to load, and only if it is
    // not empty. Its size is capped at the int32_t maximum before the cast.
    if ((state.state == nullptr || ! tracker->LoadState (state)) && state.binaryBegin != nullptr
        && state.binaryEnd > state.binaryBegin)
        tracker->LoadBinaryState (state.binaryBegin, (int32_t) std::min<ptrdiff_t> (state.binaryEnd - state.binaryBegin,
                                                                                    std::numeric_limits<int32_t>::max()));
}
