#pragma once

#include "modules/framework/Processor2.h"

#include <string>

// The engine and its child actor (the player) share this base: an actor answers the processor questions with
// fixed values and is driven through Prepare, Suspend and Process.
class SkelmorActor : public Processor2
{
public:
    std::string GetName() override { return "actor"; }
    int GetNumPrograms() override { return 1; }
    std::string GetProgramName (int) override { return "default"; }
    void SetCurrentProgram (int) override {}
    int GetNumParameters() override { return 0; }
    std::string GetParameterName (int) override { return {}; }
    double GetParameter (int) override { return 0.0; }
    void SetParameter (int, double) override {}

    virtual int Shutdown() { return 0; }
};
