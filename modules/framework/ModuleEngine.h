#pragma once

#include "modules/framework/DedicatedAudioInput.h"
#include "modules/framework/EngineMidi.h"
#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/PluginInstanceHost.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// What module kinds are handed of the engine at construction.
class ModuleEngine : public PluginInstanceHost, public DedicatedInputSource, public EngineMidi
{
public:
    static constexpr int blockSize = 128;

    ~ModuleEngine() override = default;

    // Sends a level-0 message to every observer of the engine.
    virtual void Notify (const juce::String& text) = 0;

    EngineTimingRecord timing;
    std::atomic<int32_t> tempo { 120 };
    // Patch steps counted by the MIDI control module and not yet sent, for the user interface.
    std::atomic<int32_t> pendingPatchStep { 0 };
};
