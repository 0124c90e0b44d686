#pragma once

#include "modules/framework/ModuleHostProcessor.h"

class ModuleEngine;
class Pennow1Module;
struct LoadData;

// The rack entry "Ruskel 3": the cello tracker, its analysis on a worker thread, restored from its saved settings.
class Pennow1Processor final : public ModuleHostProcessor
{
public:
    Pennow1Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state);

    Pennow1Module& GetTracker() { return *tracker; }

private:
    Pennow1Module* tracker;
};
