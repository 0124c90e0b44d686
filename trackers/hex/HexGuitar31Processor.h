#pragma once

#include "modules/framework/ModuleHostProcessor.h"

class HexTracker2Module;
class ModuleEngine;

// The rack entry "Tavrel 3 HEX FLASH": the fast hexaphonic tracker on the engine's eight-channel input. It keeps
// nothing in the patch; its settings are the interface's.
class HexGuitar31Processor final : public ModuleHostProcessor
{
public:
    HexGuitar31Processor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId);

    bool IsHexTracker() override { return true; }
    HexTracker2Module& GetTracker() { return *tracker; }

private:
    HexTracker2Module* tracker;
};
