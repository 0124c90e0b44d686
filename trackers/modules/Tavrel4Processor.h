#pragma once

#include "modules/framework/InputModuleProcessor.h"

class ModuleEngine;
struct LoadData;

// The rack node "Tavrel 4": the tracker that runs the tracker library's engines, restored from the saved state it is
// created with; the rack prepares it for the engine's rate like every input module.
class Tavrel4Processor final : public InputModuleProcessor
{
public:
    Tavrel4Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state);
};
