#pragma once

#include "interface/RackBuilder.h"

// The Skelmor engine on the Linux platform with the plug-in and audio formats registered, its player as its one
// child and the player's output stage.
class SkelmorRackBuilder final : public RackBuilder
{
public:
    Rack Build (ModuleAPI& moduleApi, juce::FileLogger& log) const override;
};
