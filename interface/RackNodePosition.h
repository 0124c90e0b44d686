#pragma once

#include "interface/RackControl.h"

// The node that a located position names in the player's live tree, or null when the position is no longer valid:
// the layout was replaced, the path leads nowhere or to a node with children, or, once the tree has changed, the
// module that stood there cannot be found by its host id or the empty place it named was taken. Hold the player
// mutex.
const RackLayoutNode* FindPositionNode (const RackControl& player, const NodeLocation& position);

// The slot a new module for the leaf goes to: the slot of the module it replaces, the slot an unavailable module
// kept there names, the tracker slot for the first chain's own place, else the first free slot from 6 to 31 that no
// place reserves. 0 when there is none. Hold the player mutex.
int32_t ChooseSlotForNewModule (RackControl& player, const RackLayoutNode& node);
