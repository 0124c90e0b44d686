#pragma once

#include "modules/framework/ModuleHostProcessor.h"

#include <cstdint>

struct LoadData;

// The rack node of the sustainer in its three catalogue entries: mode 0 "Halvek Sustainer", 1 "Sustain" or
// "Sustainer", 2 "Freeze"; every mode is named "Halvek Sustainer". Modes 1 and 2 start with the switch and the decay
// at 0. The sustainer module itself is the audio effects' and is handed in by its builder.
class HalvekSustainerProcessor final : public ModuleHostProcessor
{
public:
    using ModuleBuilder = SkelmorModule* (*) (ModuleAPI& api, int32_t mode);

    HalvekSustainerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, int32_t mode,
                              ModuleBuilder build);
    ProcessorCapabilities GetCapabilities() override;
};
