#pragma once

#include <cstdint>

class FileTree;
class ResourceConfinement;
class TextTreeNode;

// The saved state handed to a module's constructor and to LoadState: the module's parsed state block, the patch's
// resource tree (embedded resources are read from it) and an optional binary state, used only by old patches.
struct LoadData
{
    const TextTreeNode* state = nullptr;
    FileTree* archive = nullptr;
    const uint8_t* binaryBegin = nullptr;
    const uint8_t* binaryEnd = nullptr;
    // Set while a patch from elsewhere loads: the saved paths it may name. Null for this data folder's own patches
    // and for what the user picks.
    const ResourceConfinement* confinement = nullptr;
};
