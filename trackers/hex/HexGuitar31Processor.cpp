/*
 * Creates the fast hex tracker on the engine and keeps it as both the base's module and the typed
 * tracker.
 */
#include "trackers/hex/HexGuitar31Processor.h"

#include "modules/framework/ModuleEngine.h"
#include "trackers/hex/HexTracker2Module.h"

HexGuitar31Processor::HexGuitar31Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Tavrel 3 HEX FLASH", hostId)
{
    tracker = new HexTracker2Module (moduleApi, engine);
    module = tracker;
}
