#pragma once

#include "interface/EngineControl.h"
#include "interface/RackControl.h"

#include <juce_core/juce_core.h>

#include <memory>

class ModuleAPI;

// Makes the engine and the rack an interface drives, for the module API the interface gives its modules; the shell
// supplies the real one.
class RackBuilder
{
public:
    struct Rack
    {
        std::unique_ptr<EngineControl> engine;
        std::shared_ptr<RackControl> player;
        std::shared_ptr<RackControl::OutputStage> outputStage;
    };

    virtual ~RackBuilder() = default;

    // Writes its steps to the log file.
    virtual Rack Build (ModuleAPI& moduleApi, juce::FileLogger& log) const = 0;
};
