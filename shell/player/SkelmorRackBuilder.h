#pragma once

#include "interface/RackBuilder.h"

class SkelmorEngine;
class SkelmorPlayer;

// The Skelmor engine on the Linux platform with the plug-in and audio formats registered, its player as its one
// child and the player's output stage.
class SkelmorRackBuilder final : public RackBuilder
{
public:
    Rack Build (ModuleAPI& moduleApi, juce::FileLogger& log) const override;

    // What the last Build made, for the shell's audio side and the tests that drive the player itself; owned by the
    // interface that asked for it. Recording them leaves the recipe as it was.
    mutable SkelmorEngine* engine = nullptr;
    mutable SkelmorPlayer* player = nullptr;
};
