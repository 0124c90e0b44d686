/*
 * Hosts a Bolmar3Module: the constructor creates it, registers it as the processor's module, sets
 * its instrument and restores its saved state.
 */
#include "trackers/bass/Bolmar3Processor.h"

#include "modules/framework/ModuleEngine.h"
#include "state/LoadData.h"
#include "trackers/bass/Bolmar3Module.h"

#include <algorithm>
#include <limits>

Bolmar3Processor::Bolmar3Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                                    const LoadData& state)
    : ModuleHostProcessor (motherApi, "Bolmar 3", hostId)
{
    tracker = new Bolmar3Module (moduleApi, engine);
    module = tracker;
    moduleApi.SetInstrument (Bolmar3Module::instrument);
    // The text state goes first; the binary one is tried only when there is no text or LoadState
    // refuses it, and only if not empty.
    if ((state.state == nullptr || ! tracker->LoadState (state)) && state.binaryBegin != nullptr
        && state.binaryEnd > state.binaryBegin)
        tracker->LoadBinaryState (state.binaryBegin, (int32_t) std::min<ptrdiff_t> (state.binaryEnd - state.binaryBegin,
                                                                                    std::numeric_limits<int32_t>::max()));
}
