/*
 * Checks how the player turns a tree of chains into ordered plans, and how a plug-in prepared
 * elsewhere is taken into a running rack. The layout tests fill slots with stub modules that
 * differ in their declared capabilities, compile a tree of host ids, and read back both the plan's
 * slots and the tree as rewritten. The preparation tests share a rack with one swap ready to go,
 * then run a block and see whether the swap was committed. In the layout tests a host id is its
 * slot number plus 200, so the two cannot be confused in an assertion.
 */
#include "modules/notes/PitchFilterModule.h"
#include "state/LoadData.h"
#include "tests/player/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace
{
    std::vector<int32_t> Slots (const ChainPlan& plan)
    {
        std::vector<int32_t> slots;
        for (const auto& member : plan.members)
            slots.push_back (member.slot);
        return slots;
    }

    // Reads the direct children only, and keeps ids of 0, so an emptied place in a chain still
    // shows up in the comparison.
    std::vector<int32_t> HostIds (const RackLayoutNode& chain)
    {
        std::vector<int32_t> ids;
        for (const auto& child : chain.children)
            ids.push_back (child.hostId);
        return ids;
    }

    // Builds the two-level shape the compiler takes: each child of the root is a chain, each child
    // of a chain is a leaf with a host id. An empty inner list gives a chain without children,
    // which still takes up a chain index.
    RackLayoutNode Tree (const std::vector<std::vector<int32_t>>& chains)
    {
        RackLayoutNode root;
        for (const auto& chain : chains)
        {
            RackLayoutNode node;
            for (const auto id : chain)
                node.children.push_back ({ {}, id, 0 });
            root.children.push_back (node);
        }
        return root;
    }
}

TEST (RackLayout, OrdersAChainByWhatItsMembersDeclareAndRewritesTheTree)
{
    // The arguments of Capabilities are role, note class, audio class, pitch class and string
    // flag. The tree names reverb, vibrato, synthesizer; the plan must come out as pitch class 2,
    // then audio class 1, then the module that declares nothing.
    RackFixture rack;
    rack.Install<ScalingModule> (10, 210, Capabilities (0, 0, 0, 0));  // reverb
    rack.Install<ScalingModule> (11, 211, Capabilities (0, 0, 0, 2));  // vibrato
    rack.Install<ScalingModule> (12, 212, Capabilities (0, 0, 1, 0));  // synthesizer

    CompiledRackLayout layout;
    layout.tree = Tree ({ { 210, 211, 212 } });
    // True reports that the tree was changed by the compile, which is why the second compile of
    // the sorted tree returns false.
    EXPECT_TRUE (rack.player->CompileLayout (layout, nullptr));
    EXPECT_EQ (Slots (layout.plans[0]), (std::vector<int32_t> { 11, 12, 10 }));
    EXPECT_EQ (HostIds (layout.tree.children[0]), (std::vector<int32_t> { 211, 212, 210 }));
    EXPECT_EQ (layout.plans[0].pitchSlot, 11);
    EXPECT_EQ (layout.plans[0].kind, ChainPlan::parallel);

    // Compiling the rewritten tree again changes nothing.
    EXPECT_FALSE (rack.player->CompileLayout (layout, nullptr));
}

TEST (RackLayout, RunsANoteFilterAheadOfTheInstrumentPlacedBeforeIt)
{
    RackFixture rack;
    const LoadData none;
    // The filter is built outside the rack just to ask for its capabilities. A stub in slot 11
    // then carries them, so the expected order depends on what the real filter declares and not on
    // numbers copied into the test.
    PitchFilterProcessor filter (rack.api, 299, none);
    rack.Install<ScalingModule> (10, 210, Capabilities (0, 0, 1, 0));  // synthesizer
    rack.Install<ScalingModule> (11, 211, filter.GetCapabilities());
    CompiledRackLayout layout;
    layout.tree = Tree ({ { 210, 211 } });
    rack.player->CompileLayout (layout, nullptr);
    EXPECT_EQ (Slots (layout.plans[0]), (std::vector<int32_t> { 11, 10 }));
}

TEST (RackLayout, PutsInputsFirstAndNestedChainsAndMixersAfterThem)
{
    RackFixture rack;
    rack.Install<ScalingModule> (10, 210, Capabilities (0, 0, 0, 0));
    rack.Install<ScalingModule> (11, 211, Capabilities (2, 0, 0, 0));  // mixer
    rack.Install<ScalingModule> (12, 212, Capabilities (3, 0, 0, 0));  // audio-device input
    rack.Install<ScalingModule> (13, 213, Capabilities (0, 2, 0, 0));  // note effect
    CompiledRackLayout layout;
    layout.tree = Tree ({ { 210, 211, 212, 213 } });
    // Role 3 goes to the front and role 2 follows it, while slots 10 and 13 stay in the order they
    // had. In the tree the mixer holds index 1, and the free places 0, 2 and 3 are filled with
    // 212, 210 and 213.
    rack.player->CompileLayout (layout, nullptr);
    // With an audio-device input the rest keep their chain order.
    EXPECT_EQ (Slots (layout.plans[0]), (std::vector<int32_t> { 12, 11, 10, 13 }));
    EXPECT_EQ (layout.plans[0].kind, ChainPlan::masterOnPairs);
    // The mixer keeps its place in the tree; the others take the order of the plan.
    EXPECT_EQ (HostIds (layout.tree.children[0]), (std::vector<int32_t> { 212, 211, 210, 213 }));
}

TEST (RackLayout, ChainKindsTrackSplitterAndMissingMembers)
{
    RackFixture rack;
    for (int i = 0; i < 5; ++i)
        rack.Install<ScalingModule> (10 + i, 210 + i);
    // Installed in the same way as the others, so nothing but its slot number and host id can mark
    // its chain as the track splitter's.
    rack.Install<ScalingModule> (40, 240);

    CompiledRackLayout layout;
    // Slot 11 is named in chains 1 and 2. The plan of chain 1 stays empty because that chain is
    // the track splitter's, so slot 11 is not planned there. Chain 3 has no members, and 999 in
    // chain 4 matches no slot.
    layout.tree = Tree ({ { 210 }, { 240, 211 }, { 211 }, {}, { 212, 999 }, { 213 }, { 214 } });
    // The tree counts as changed here because the unknown id 999 is replaced by 0; the leaf itself
    // stays, so later paths into the chain keep their indices.
    EXPECT_TRUE (rack.player->CompileLayout (layout, nullptr));
    EXPECT_EQ (layout.trackSplitterChain, 1);
    EXPECT_TRUE (layout.plans[1].members.empty());
    EXPECT_EQ (layout.plans[0].kind, ChainPlan::parallel);
    EXPECT_EQ (layout.plans[2].kind, ChainPlan::parallel);
    EXPECT_EQ (layout.plans[4].kind, ChainPlan::parallel);
    EXPECT_EQ (layout.plans[5].kind, ChainPlan::masterOnSum);
    // The host id that names no slot is dropped from the plan and from the tree.
    EXPECT_EQ (Slots (layout.plans[4]), (std::vector<int32_t> { 12 }));
    EXPECT_EQ (HostIds (layout.tree.children[4]), (std::vector<int32_t> { 212, 0 }));
}

// A location is a generation plus a path of child indices from the root. The fixture's player
// starts at generation 1 and SetLayout adds one, which leaves 0 free to mean that the node was not
// found as a leaf.
TEST (RackLayout, SetLayoutCountsGenerationsAndLocateNodeFindsLeaves)
{
    RackFixture rack;
    rack.Install<ScalingModule> (10, 210);
    EXPECT_EQ (rack.player->GetLayoutGeneration(), 1u);
    rack.player->SetLayout (Tree ({ { 210, 0 } }));
    EXPECT_EQ (rack.player->GetLayoutGeneration(), 2u);

    // This leaf has host id 0. An empty place must be locatable too, since a new module is put
    // into one by its location.
    const auto& leaf = rack.player->GetLayoutRoot().children[0].children[1];
    const auto location = rack.player->LocateNode (&leaf);
    EXPECT_EQ (location.generation, 2u);
    EXPECT_EQ (location.path, (std::vector<int32_t> { 0, 1 }));
    // The root belongs to the tree but is no leaf, so it gets the same answer as a node from
    // outside.
    EXPECT_EQ (rack.player->LocateNode (&rack.player->GetLayoutRoot()).generation, 0u);
    RackLayoutNode stranger;
    EXPECT_EQ (rack.player->LocateNode (&stranger).generation, 0u);
}

TEST (RackLayout, ClearSlotEmptiesTheSlotAndCutsLinksIntoIt)
{
    RackFixture rack;
    rack.Install<ScalingModule> (10, 210);
    // The reference is kept across ClearSlot and read afterwards: the slot's info is reset in
    // place, not replaced.
    auto& info = rack.player->GetSlotInfo (10);
    info.name = "Gain";
    info.optionA = 1;
    info.optionB = 1;
    auto* cleared = rack.player->GetSourceTable (10);
    auto* other = rack.player->GetSourceTable (20);
    // Two sorts of link lead into the table being cleared: a cable's target and a single input.
    // The cable record must fall back to a scalar without target, while the input is cut alone and
    // its neighbour, which points into slot 20's own table, survives.
    other->uiSide[0].kind = ModulationSource::Cable;
    other->uiSide[0].target = &cleared->uiSide[4];
    other->uiSide[1].inputs[2] = &cleared->uiSide[5];
    other->uiSide[1].inputs[3] = &other->uiSide[5];
    cleared->uiSide[6].value = 0.3f;
    // Taken after the links are made, so the check at the end measures the clearing alone: one
    // step of the revision, however many links were cut.
    const auto revision = rack.player->GetSourceRevision();

    rack.player->ClearSlot (10, true);
    EXPECT_EQ (rack.player->GetSlotProcessor (10), nullptr);
    EXPECT_EQ (info.hostId.load(), 0);
    EXPECT_EQ (info.name, "");
    // The two options are treated differently: A outlives the module, B returns to 0.
    EXPECT_EQ (info.optionA, 1);
    EXPECT_EQ (info.optionB, 0);
    EXPECT_EQ (info.panelSize.colour, 0xff000000u);
    EXPECT_EQ (other->uiSide[0].kind, ModulationSource::Scalar);
    EXPECT_EQ (other->uiSide[0].target, nullptr);
    EXPECT_EQ (other->uiSide[1].inputs[2], nullptr);
    EXPECT_EQ (other->uiSide[1].inputs[3], &other->uiSide[5]);
    EXPECT_EQ (cleared->uiSide[6].value, 1.0f);
    EXPECT_EQ (rack.player->GetSourceRevision(), revision + 1);
}

namespace
{
    // A preparation that puts a new module at the second place of the first chain.
    struct PreparedRack : RackFixture
    {
        // The order matters. The rack runs once with its old layout, then the preparation records
        // the state it depends on: the leaf's location, the host id expected there and the source
        // revision. A change to the rack after that point can make the commit fail.
        PreparedRack()
        {
            Install<TrackerModule> (1, 101);
            Install<ScalingModule> (10, 210);
            SetChains ({ { 210, 0 } });
            FillMono (0.5f);
            Run();

            auto made = MakeProcessor (220);
            gain = &made->Adopt<ScalingModule>();
            gain->gain = 2.0f;
            // Slot 11 gets a processor with host id 0 and no module, so the tests have a known
            // object to recognise as the one replaced.
            replaced = MakeProcessor (0);
            Put (11, 0, replaced);

            preparation = std::make_unique<SkelmorPlayer::PluginPreparation> (*player);
            auto& p = *preparation;
            p.slot = 11;
            p.newProcessor = made;
            p.newSourceTable = std::make_shared<SlotSourceTable>();
            p.newSourceTable->uiSide[2].value = 0.4f;
            p.slotInfo.hostId.store (220);
            p.slotInfo.slotIndex.store (11);
            p.slotInfo.name = "Doubler";
            // Must point into the player's own tree, because a node of a copy would not be
            // located. The result is the path 0, 1 with the current generation.
            p.location = player->LocateNode (&player->GetLayoutRoot().children[0].children[1]);
            p.expectedHostId = 0;
            p.compiledLayout.tree = player->GetLayoutRoot();
            p.compiledLayout.tree.children[0].children[1].hostId = 220;
            // The player's slot 11 still has host id 0, so id 220 can be matched only through the
            // preparation, which is therefore passed along with the tree.
            p.layoutChanged = player->CompileLayout (p.compiledLayout, &p);
            p.sourceRevision = player->GetSourceRevision();
        }

        ScalingModule* gain = nullptr;
        std::shared_ptr<SlotProcessor> replaced;
        // Destroyed before the base class resets the player, so the preparation is gone while the
        // player it was built on still exists.
        std::unique_ptr<SkelmorPlayer::PluginPreparation> preparation;
    };
}

TEST (PluginPreparation, CommitsAtTheNextBlockWhenNothingMoved)
{
    PreparedRack rack;
    auto& p = *rack.preparation;
    // A knob of slot 20 follows a knob of the module being replaced.
    auto* oldTable = rack.player->GetSourceTable (11);
    auto* follower = rack.player->GetSourceTable (20);
    // Written without publishing, so the source revision recorded by the fixture still matches at
    // the commit.
    follower->uiSide[3].inputs[1] = &oldTable->uiSide[8];
    follower->uiSide[3].value = 0.6f;
    // A reference packs the slot into the low 32 bits and the record index into the high 32 bits:
    // slot 20, record 3. The commit uses the list to find the records it must cut loose.
    p.sourceReferences = { uint64_t { 20 } | uint64_t { 3 } << 32 };
    // Does the preparatory work before the block: it notes the sample rate, prepares the processor
    // and fills the audio side of the new table from its interface side.
    ASSERT_TRUE (rack.player->PrepareForPlayback (p));
    EXPECT_EQ (p.sampleRate, 48000);
    EXPECT_TRUE (p.newProcessor->prepared.load());
    EXPECT_EQ (p.newSourceTable->audioSide[2].value, 0.4f);

    rack.player->SetPendingPreparation (&p);
    rack.Run();
    EXPECT_TRUE (p.committed.load());
    EXPECT_EQ (rack.player->GetPendingPreparation(), nullptr);
    EXPECT_EQ (rack.player->GetSlotProcessor (11), p.newProcessor);
    // The old processor is handed to the preparation, which keeps it alive beyond the block that
    // took it out.
    EXPECT_EQ (p.replacedProcessor, rack.replaced);
    EXPECT_EQ (rack.replaced->replacedOnAudioThread, 1);
    EXPECT_EQ (rack.player->GetSlotInfo (11).hostId.load(), 220);
    EXPECT_EQ (rack.player->GetSlotInfo (11).name, "Doubler");
    EXPECT_EQ (rack.player->GetSourceTable (11)->audioSide[2].value, 0.4f);
    EXPECT_EQ (rack.player->GetLayoutRoot().children[0].children[1].hostId, 220);
    // The link is cut on both sides, and the record's own value of 0.6 reaches the audio side
    // although the test never published it.
    EXPECT_EQ (follower->uiSide[3].inputs[1], nullptr);
    EXPECT_EQ (follower->audioSide[3].inputs[1], nullptr);
    EXPECT_EQ (follower->audioSide[3].value, 0.6f);
    // The committed chain already ran in this block: 0.5 doubled.
    EXPECT_FLOAT_EQ (rack.output.left[10], 1.0f);
}

TEST (PluginPreparation, StaysPendingWhenItsDependenciesMoved)
{
    struct Case
    {
        const char* what;
        void (*change) (PreparedRack&);
    };
    // Each entry spoils one dependency. The two SetLayout calls leave the generation two ahead of
    // the recorded one; shortening the path to 0 makes it name the chain; the revision is moved in
    // the preparation instead of in the player, which gives the same mismatch.
    const Case cases[] = {
        { "two SetLayout calls",
          [] (PreparedRack& r) {
              r.player->SetLayout (r.player->GetLayoutRoot());
              r.player->SetLayout (r.player->GetLayoutRoot());
          } },
        { "path no longer ends at a leaf", [] (PreparedRack& r) { r.preparation->location.path.pop_back(); } },
        { "source revision moved", [] (PreparedRack& r) { ++r.preparation->sourceRevision; } },
        { "sample rate moved", [] (PreparedRack& r) { r.engine.processingSampleRate.store (44100); } },
        { "expected host id differs", [] (PreparedRack& r) { r.preparation->expectedHostId = 77; } },
    };
    for (const auto& c : cases)
    {
        PreparedRack rack;
        ASSERT_TRUE (rack.player->PrepareForPlayback (*rack.preparation));
        c.change (rack);
        rack.player->SetPendingPreparation (rack.preparation.get());
        rack.Run (44100);
        EXPECT_FALSE (rack.preparation->committed.load()) << c.what;
        // A refused preparation is neither dropped nor half applied: it remains pending and the
        // old processor stays in its slot.
        EXPECT_EQ (rack.player->GetPendingPreparation(), rack.preparation.get()) << c.what;
        EXPECT_EQ (rack.player->GetSlotProcessor (11), rack.replaced) << c.what;
    }
}

// A command that gives its preparation up (a load cancelled, the interface closing) takes it back on the message
// thread without the player mutex, which a patch loader may hold while it waits for that thread.
TEST (PluginPreparation, IsWithdrawnWithoutThePlayerMutex)
{
    PreparedRack rack;
    ASSERT_TRUE (rack.player->PrepareForPlayback (*rack.preparation));
    rack.player->SetPendingPreparation (rack.preparation.get());

    std::promise<void> held, release;
    // The loader keeps the mutex until both withdrawals are done. If WithdrawPreparation took that
    // mutex, this thread would never reach the release and the test would hang.
    std::thread loader ([&] {
        const std::scoped_lock lock (rack.player->playerMutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    SkelmorPlayer::PluginPreparation other (*rack.player);
    // Withdrawing a preparation that is not the pending one must leave the pending one in place.
    rack.player->WithdrawPreparation (&other);
    EXPECT_EQ (rack.player->GetPendingPreparation(), rack.preparation.get());
    rack.player->WithdrawPreparation (rack.preparation.get());
    EXPECT_EQ (rack.player->GetPendingPreparation(), nullptr);
    release.set_value();
    loader.join();

    rack.Run();
    EXPECT_FALSE (rack.preparation->committed.load());
    EXPECT_EQ (rack.player->GetSlotProcessor (11), rack.replaced);
}

TEST (RackLayout, RanksNoteProcessingAroundTheAmp)
{
    RackFixture rack;
    rack.Install<ScalingModule> (10, 210, Capabilities (0, 0, 0, 0));  // audio effect
    rack.Install<ScalingModule> (11, 211, Capabilities (4, 0, 0, 0));  // amp
    rack.Install<ScalingModule> (12, 212, Capabilities (0, 2, 2, 0));  // note effect before instruments
    rack.Install<ScalingModule> (13, 213, Capabilities (0, 2, 0, 0));  // note effect
    rack.Install<ScalingModule> (14, 214, Capabilities (0, 0, 1, 0));  // instrument
    rack.Install<ScalingModule> (15, 215, Capabilities (0, 0, 2, 0));  // before instruments
    rack.Install<ScalingModule> (16, 216, Capabilities (0, 0, 0, 0), 1);     // scales strings (option A)
    rack.Install<ScalingModule> (17, 217, Capabilities (0, 0, 0, 0, 1));  // string processor

    CompiledRackLayout layout;
    // Chain 0 must come out as note effect, amp, note effect with audio class 2, audio class 2
    // alone, instrument, plain effect. So a note effect stands ahead of the amp or behind it
    // depending on its audio class.
    layout.tree = Tree ({ { 210, 211, 212, 213, 214, 215 }, { 216, 217 } });
    rack.player->CompileLayout (layout, nullptr);
    EXPECT_EQ (Slots (layout.plans[0]), (std::vector<int32_t> { 13, 11, 12, 15, 14, 10 }));
    // From the first option-A member on, string processors come first.
    EXPECT_EQ (Slots (layout.plans[1]), (std::vector<int32_t> { 17, 16 }));
    EXPECT_EQ (layout.plans[1].optionA, 1);
    EXPECT_EQ (layout.plans[0].optionA, 0);
}

TEST (PlayerSources, LinksOutsideTheRecordsOwnSlotAreFoundInAnyTable)
{
    RackFixture rack;
    auto& player = *rack.player;
    auto* own = player.GetSourceTable (5);
    auto* far = player.GetSourceTable (60);
    ModulationSource stray;

    // The record lies in no table, and cable host 250 is not installed in this empty rack, so the
    // far table can be found only from the addresses of the links. A link to index 99 must land on
    // index 99 of the same table's audio side; a pointer into no table is passed on unchanged.
    ModulationSource record;
    record.kind = ModulationSource::Cable;
    record.cableHost = 250;
    record.target = &far->uiSide[99];
    record.inputs[0] = &far->uiSide[0];
    record.inputs[1] = &stray;
    ModulationSource copy;
    player.CopySourceToAudioSide (copy, record, 5);
    EXPECT_EQ (copy.target, &far->audioSide[99]);
    EXPECT_EQ (copy.inputs[0], &far->audioSide[0]);
    EXPECT_EQ (copy.inputs[1], &stray);
    EXPECT_EQ (copy.inputs[3], nullptr);
    EXPECT_NE (own, far);
}
