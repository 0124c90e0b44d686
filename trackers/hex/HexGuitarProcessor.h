#pragma once

#include "modules/framework/ModuleHostProcessor.h"

class HexTrackerModule;
class ModuleEngine;
struct LoadData;

// The rack entry "Tavrel 3 HEX": the hexaphonic tracker on the eight channels of a hex pickup. The player and the
// MIDI converters read its strings as strings.
class HexGuitarProcessor final : public ModuleHostProcessor
{
public:
    HexGuitarProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId, const LoadData& state);

    bool IsHexTracker() override { return true; }
    HexTrackerModule& GetTracker() { return *tracker; }

private:
    HexTrackerModule* tracker;
};
