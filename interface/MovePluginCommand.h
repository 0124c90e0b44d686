#pragma once

#include "interface/TavrelInterface.h"

#include <optional>

// Moves a module to another place of the rack layout, removing whatever module stood there, or removes the module
// when no place is given. Its slot, parameters and processor go with it.
class TavrelInterface::MovePluginCommand final : public TavrelInterface::Command
{
public:
    MovePluginCommand (int32_t moduleHostId, RackLayoutNode* target) : hostId (moduleHostId), targetNode (target) {}

    void Prepare() override;
    juce::String Invoke() override { return {}; }
    bool Poll (juce::String& message) override;

private:
    int32_t hostId;
    RackLayoutNode* targetNode;
    std::optional<NodeLocation> targetPosition;
};
