#pragma once

#include "modules/framework/ModuleHostProcessor.h"

class Tavrel31Module;

// The rack entry "Tavrel 3.1": the low-latency monophonic guitar tracker.
class Tavrel31Processor : public ModuleHostProcessor
{
public:
    Tavrel31Processor (ModuleAPI& motherApi, PluginHostID hostId);

    Tavrel31Module& GetTracker() { return *tracker; }

private:
    Tavrel31Module* tracker;
};
