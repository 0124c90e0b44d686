/*
 * Creates the cello tracker with its worker enabled and keeps the same object twice, as the base's
 * module and as a typed pointer.
 */
#include "trackers/cello/Pennow1Processor.h"

#include "modules/framework/ModuleEngine.h"
#include "state/LoadData.h"
#include "trackers/cello/Pennow1Module.h"

Pennow1Processor::Pennow1Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                                    const LoadData& state)
    : ModuleHostProcessor (motherApi, "Ruskel 3", hostId)
{
    tracker = new Pennow1Module (moduleApi, true, state, &engine);
    module = tracker;
}
