/*
 * Creates the Tavrel2Module that this rack node hosts, passing the engine and the saved state on
 * to it.
 */
#include "trackers/modules/Tavrel3Processor.h"

#include "trackers/modules/Tavrel2Module.h"

Tavrel3Processor::Tavrel3Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                                    const LoadData& state)
    : ModuleHostProcessor (motherApi, "Tavrel 3", hostId)
{
    module = new Tavrel2Module (moduleApi, engine, state);
}
