/*
 * Creates the module in the constructor body, because moduleApi is inherited and exists only once
 * the base class is constructed.
 */
#include "trackers/modules/Tavrel4Processor.h"

#include "modules/framework/ModuleEngine.h"
#include "trackers/modules/Tavrel4Module.h"

Tavrel4Processor::Tavrel4Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                                    const LoadData& state)
    : InputModuleProcessor (motherApi, "Tavrel 4", hostId)
{
    module = new Tavrel4Module (moduleApi, engine, state);
}
