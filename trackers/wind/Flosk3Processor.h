#pragma once

#include "modules/framework/ModuleHostProcessor.h"

class Flosk3Module;
class ModuleEngine;
struct LoadData;

// The rack entry "Flosk 3": the wind tracker on the engine's input, restored from the saved state it is created with.
class Flosk3Processor final : public ModuleHostProcessor
{
public:
    Flosk3Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state);

    Flosk3Module& GetTracker() { return *tracker; }

private:
    Flosk3Module* tracker;
};
