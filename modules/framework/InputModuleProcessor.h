#pragma once

#include "modules/framework/ModuleHostProcessor.h"

// A module processor that follows the engine: prepared with the engine rate at every start, and prepared again by
// the next block after a suspension.
class InputModuleProcessor : public ModuleHostProcessor
{
public:
    using ModuleHostProcessor::ModuleHostProcessor;

    void Prepare (int sampleRate) override;
    void Suspend() override;
};
