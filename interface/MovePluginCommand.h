#pragma once

#include "interface/TavrelInterface.h"

#include <optional>

// Moves a module to another place of the rack layout, removing whatever module stood there, or removes the module
// when no place is given. Its slot, parameters and processor go with it.
class TavrelInterface::MovePluginCommand final : public TavrelInterface::Command
{
public:
    MovePluginCommand (int32_t moduleHostId, RackLayoutNode* target) : hostId (moduleHostId), targetNode (target) {}
    // To the place at position among the siblings of another module, looked up when the command runs; a sibling 0
    // removes the module.
    MovePluginCommand (int32_t moduleHostId, int32_t siblingHostId, int32_t position)
        : hostId (moduleHostId), targetNode (nullptr), sibling (siblingHostId), siblingPosition (position)
    {
    }

    void Prepare() override;
    juce::String Invoke() override { return {}; }
    bool Poll (juce::String& message) override;

private:
    int32_t hostId;
    RackLayoutNode* targetNode;
    std::optional<NodeLocation> targetPosition;
    int32_t sibling = 0;
    int32_t siblingPosition = 0;
};
