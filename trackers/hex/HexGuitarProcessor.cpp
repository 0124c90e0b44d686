/*
 * Creates the hex tracker from the engine and the loaded state, and keeps the one object as both
 * the base's module and the typed tracker.
 */
#include "trackers/hex/HexGuitarProcessor.h"

#include "modules/framework/ModuleEngine.h"
#include "state/LoadData.h"
#include "trackers/hex/HexTrackerModule.h"

HexGuitarProcessor::HexGuitarProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                                        const LoadData& state)
    : ModuleHostProcessor (motherApi, "Tavrel 3 HEX", hostId)
{
    tracker = new HexTrackerModule (moduleApi, engine, state);
    module = tracker;
}
