#pragma once

#include "modules/framework/ModuleHostProcessor.h"

class ModuleEngine;
struct LoadData;

// The rack node "Tavrel 3", the default guitar tracker: the recogniser module with its spectrum module and highway
// tracker, restored from the saved state it is created with.
class Tavrel3Processor final : public ModuleHostProcessor
{
public:
    Tavrel3Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state);
};
