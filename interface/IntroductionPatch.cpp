/*
 * Resets the patch, loads a few common modules and then builds one of three racks by product name.
 * Both builders load modules into numbered slots first and then describe their places in a
 * RackLayoutNode tree, which reaches the rack whole in a SetLayout call at the end. A module is
 * loaded by slot but placed by child index, so the two numberings must be kept in step.
 */
#include "interface/IntroductionPatch.h"

#include "interface/TavrelInterfacePatch.h"

namespace
{
    void BuildIntroductionRack (TavrelInterface& owner, bool wexbow)
    {
        const LoadData none;
        const char* const general[] = { "Chain", nullptr, "Transpose", "Sustainer", nullptr, "Test Synth", "Poly Tuner" };
        const char* const wexbowModules[] = { "Chain", "Poly Tuner", "Sustainer", "Transpose", "Cello MOD", "Unison", nullptr };
        const auto& modules = wexbow ? wexbowModules : general;
        // Entry 0 belongs to slot 5 and entry 6 to slot 11. A null entry loads nothing, but its
        // slot still gets a place in the layout below.
        for (int slot = 5; slot <= 11; ++slot)
            if (modules[slot - 5] != nullptr)
                owner.LoadModuleIntoSlot (slot, modules[slot - 5], none, false);

        auto& rack = owner.GetPlayer();
        RackLayoutNode root;
        PlaceSlotInLayout (root, 0, rack, 1);
        auto& chain = RackLayoutNode::InsertChild (root, 1);
        for (int slot = 5; slot <= 11; ++slot)
            PlaceSlotInLayout (chain, slot - 5, rack, slot);
        rack.SetLayout (root);
    }

    // Starts over: it clears the slots LoadIntroductionPatch has just filled, other than 32, and
    // replaces the patch record, so the state and flag set there do not last. That is why slots 33
    // and 34 and the tracker are loaded again here.
    void BuildTorvexRack (TavrelInterface& owner)
    {
        auto& rack = owner.GetPlayer();
        rack.SetLayout (RackLayoutNode {});
        for (int slot = 0; slot < RackControl::slotCount; ++slot)
            if (slot != 32)
                rack.ClearSlot (slot, true);
        owner.SetPatchRecord ({ {}, TavrelInterface::TakePatchSerial(), 3, 0, false });

        const LoadData none;
        owner.LoadModuleIntoSlot (34, "Patch Settings", none, false);
        owner.LoadTracker (none);
        for (const auto& [slot, module] : std::initializer_list<std::pair<int, const char*>> {
                 { 5, "Chain" }, { 12, "Chain" }, { 19, "Chain" }, { 27, "Chain" }, { 41, "LiveTrack" },
                 { 42, "LiveTrack" }, { 43, "LiveTrack" }, { 33, "Keyboard" }, { 14, "Dynamics" },
                 { 15, "Sustainer" }, { 26, "Mixer" }, { 31, "Reverb" } })
            owner.LoadModuleIntoSlot (slot, module, none, false);

        RackLayoutNode root;
        // The chains are held by address while the tree grows.
        root.children.reserve (8);
        PlaceSlotInLayout (root, 0, rack, 1);
        // Slot 1 and five chains make six children, within the eight reserved, so these pointers
        // stay valid.
        RackLayoutNode* chains[5];
        for (int c = 0; c < 5; ++c)
            chains[c] = &RackLayoutNode::InsertChild (root, c + 1);
        // Index in its chain, then slot.
        const std::initializer_list<std::pair<int, int>> places[5] = {
            { { 0, 5 }, { 1, 6 } },
            { { 0, 12 }, { 1, 13 }, { 2, 14 }, { 3, 15 } },
            { { 0, 19 }, { 1, 20 } },
            { { 0, 26 }, { 1, 27 }, { 5, 31 } },
            { { 1, 41 }, { 2, 42 }, { 3, 43 } },
        };
        // Slots 6, 13 and 20 get a place although this function loads no module into them. Slot 31
        // goes to index 5 of its chain, with no slot assigned to indexes 2 to 4.
        for (int c = 0; c < 5; ++c)
            for (const auto& [index, slot] : places[c])
                PlaceSlotInLayout (*chains[c], index, rack, slot);
        rack.SetLayout (root);
    }
}

void LoadIntroductionPatch (TavrelInterface& owner)
{
    owner.Log ("Loading INTRODUCTION patch", false);
    owner.ResetPatch ("INTRODUCTION", false);
    auto record = owner.GetPatchRecord();
    record.state = 1;
    record.flag = true;
    owner.SetPatchRecord (record);

    const LoadData none;
    owner.LoadModuleIntoSlot (33, "Keyboard", none, false);
    owner.LoadModuleIntoSlot (34, "Patch Settings", none, false);
    owner.LoadTracker (none);

    const auto product = owner.GetModuleAPI().GetProductName();
    if (product == "Torvex")
        BuildTorvexRack (owner);
    else
        BuildIntroductionRack (owner, product == "Wexbow");
}
