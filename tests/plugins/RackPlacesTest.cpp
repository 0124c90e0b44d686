/*
 * Checks how a place in the rack's layout tree is remembered and which player slot a new module
 * there would get. Leaf and Chain build trees by hand, and the Places fixture hands one to a
 * player whose slots carry matching host ids. The tests turn nodes into positions with LocateNode,
 * change the layout and resolve them again, or ask for a slot. Host ids tie tree and slots
 * together, so both must be filled consistently.
 */
#include "interface/RackNodePosition.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/SkelmorPlayer.h"

#include <gtest/gtest.h>

namespace
{
    // Host id 0 makes an empty place; a second id on such a place, as in Leaf (0, 7), keeps slot 7
    // for a module that is unavailable.
    RackLayoutNode Leaf (int32_t hostId, int32_t secondId = 0)
    {
        RackLayoutNode node;
        node.hostId = hostId;
        node.secondId = secondId;
        return node;
    }

    RackLayoutNode Chain (std::vector<RackLayoutNode> members, int32_t hostId = 0)
    {
        RackLayoutNode node;
        node.hostId = hostId;
        node.children = std::move (members);
        return node;
    }

    // The tracker's place, then a main chain headed by the "Chain" module (host id 100) in slot 5.
    struct Places : public ::testing::Test
    {
        void SetUp() override
        {
            Occupy (1, 200);
            Occupy (5, 100);
            Occupy (6, 101);
            RackLayoutNode root;
            root.children = { Leaf (200), Chain ({ Leaf (100), Leaf (101), Leaf (0), Leaf (0, 7) }) };
            player->SetLayout (root);
        }

        // Writes just the slot's records, without loading a processor, which is enough for the
        // slot choice to treat it as taken.
        void Occupy (int32_t slot, int32_t hostId)
        {
            player->GetSlotInfo (slot).hostId.store (hostId);
            player->GetSlotInfo (slot).slotIndex.store (slot);
        }

        // Walks down from the player's current root on each call, so a comparison made after Move
        // or SetLayout uses the tree then in force. The path must name existing children; an empty
        // path gives the root.
        const RackLayoutNode& Node (std::initializer_list<int> path) const
        {
            const RackLayoutNode* node = &player->GetLayoutRoot();
            for (const int index : path)
                node = &node->children[(size_t) index];
            return *node;
        }

        // Gives the module of the first place to the second and empties the first, as a move does.
        void Move (std::initializer_list<int> from, std::initializer_list<int> to)
        {
            CompiledRackLayout changed;
            changed.tree = player->GetLayoutRoot();
            auto* source = &changed.tree;
            for (const int index : from)
                source = &source->children[(size_t) index];
            auto* target = &changed.tree;
            for (const int index : to)
                target = &target->children[(size_t) index];
            // Move ({ 1, 1 }, { 1, 2 }) leaves 0 at the chain's second member and 101 at its
            // third. The slots are not touched, so 101 stays in slot 6.
            target->hostId = std::exchange (source->hostId, 0);
            player->AdoptLayout (changed);
        }

        // Declared before the player, which is built on it, so that it is destroyed after the
        // fixture has let go of the player.
        SkelmorEngine engine;
        std::shared_ptr<SkelmorPlayer> player = std::make_shared<SkelmorPlayer> (engine, nullptr);
    };
}

TEST (RackLayoutNode, FindsParentsAndSecondIds)
{
    auto root = Chain ({ Leaf (1), Chain ({ Leaf (2), Leaf (0, 9) }, 3) });
    EXPECT_EQ (root.FindParentOf (1), &root);
    EXPECT_EQ (root.FindParentOf (2), &root.children[1]);
    EXPECT_EQ (root.FindParentOf (3), &root);
    EXPECT_EQ (root.FindParentOf (4), nullptr);
    EXPECT_TRUE (root.HasSecondId (9));
    EXPECT_FALSE (root.HasSecondId (8));
}

TEST_F (Places, APositionStaysValidUntilTheLayoutIsReplacedOrItsPlaceChanges)
{
    const auto empty = player->LocateNode (&Node ({ 1, 2 }));
    const auto occupied = player->LocateNode (&Node ({ 1, 1 }));
    EXPECT_EQ (FindPositionNode (*player, empty), &Node ({ 1, 2 }));
    EXPECT_EQ (FindPositionNode (*player, occupied), &Node ({ 1, 1 }));
    EXPECT_EQ (FindPositionNode (*player, NodeLocation {}), nullptr);

    auto chainItself = player->LocateNode (&Node ({ 1 }));
    EXPECT_EQ (FindPositionNode (*player, chainItself), nullptr);

    // After a change, a module is found wherever it went, while an empty place is valid only while it stays empty.
    Move ({ 1, 1 }, { 1, 2 });
    EXPECT_EQ (FindPositionNode (*player, occupied), &Node ({ 1, 2 }));
    EXPECT_EQ (FindPositionNode (*player, empty), nullptr);

    const auto now = player->LocateNode (&Node ({ 1, 1 }));
    // Even an identical copy counts as a replacement, unlike the changed tree that Move has the
    // player adopt.
    player->SetLayout (RackLayoutNode (player->GetLayoutRoot()));
    EXPECT_EQ (FindPositionNode (*player, now), nullptr);
}

TEST_F (Places, ANewModuleGoesToTheSlotItsPlaceCallsFor)
{
    EXPECT_EQ (ChooseSlotForNewModule (*player, Node ({ 1, 1 })), 6);
    EXPECT_EQ (ChooseSlotForNewModule (*player, Node ({ 0 })), 1);
    EXPECT_EQ (ChooseSlotForNewModule (*player, Node ({ 1, 3 })), 7);
    // Slot 6 holds a module and slot 7 is kept for the unavailable one.
    EXPECT_EQ (ChooseSlotForNewModule (*player, Node ({ 1, 2 })), 8);

    EXPECT_EQ (ChooseSlotForNewModule (*player, Leaf (999)), 0);
    EXPECT_EQ (ChooseSlotForNewModule (*player, Leaf (0, 150)), 0);
    EXPECT_EQ (ChooseSlotForNewModule (*player, Leaf (0, -3)), 0);

    // Slots 2 to 4 are not filled here, yet the answer is 0: a place in the chain headed in slot 5
    // is not given a slot before it.
    for (int32_t slot = 8; slot <= 31; ++slot)
        Occupy (slot, 1000 + slot);
    EXPECT_EQ (ChooseSlotForNewModule (*player, Node ({ 1, 2 })), 0);

    // The first chain's own place is the tracker's, even when every other slot is taken.
    RackLayoutNode root;
    root.children = { Leaf (0), Chain ({ Leaf (100) }) };
    player->SetLayout (root);
    EXPECT_EQ (ChooseSlotForNewModule (*player, Node ({ 0 })), 1);
}
