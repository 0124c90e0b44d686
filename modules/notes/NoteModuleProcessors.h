#pragma once

#include "modules/framework/ModuleHostProcessor.h"

// The host of a note module that runs ahead of the instruments wherever the user places it.
class BeforeInstrumentProcessor : public ModuleHostProcessor
{
public:
    using ModuleHostProcessor::ModuleHostProcessor;
    ProcessorCapabilities GetCapabilities() override;
};

// A note module that re-pitches single strings: the layout compiler runs it before every other note module.
class StringPitchModifier : public BeforeInstrumentProcessor
{
public:
    using BeforeInstrumentProcessor::BeforeInstrumentProcessor;
    ProcessorCapabilities GetCapabilities() override;
};
