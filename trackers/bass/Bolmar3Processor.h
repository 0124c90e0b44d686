#pragma once

#include "modules/framework/ModuleHostProcessor.h"

class Bolmar3Module;
class ModuleEngine;
struct LoadData;

// The rack entry "Bolmar 3": the bass tracker on the engine's input, restored from the saved state it is created
// with.
class Bolmar3Processor final : public ModuleHostProcessor
{
public:
    Bolmar3Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state);

    Bolmar3Module& GetTracker() { return *tracker; }

private:
    Bolmar3Module* tracker;
};
