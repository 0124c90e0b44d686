/*
 * Drives the rack's move, load and window commands on a real interface object, with file dialogs
 * faked and plugin windows kept hidden. Each fixture sets up its rack by hand, either by writing
 * host ids into slots and installing a layout that names them, or by placing a fake processor in a
 * slot. Commands are then stepped directly or posted to the owner's queue, which moves on when
 * ServiceCommands is called while messages are pumped. The outcome is read back from the layout,
 * its revision, the slots, the status text and the slots' windows. The thumbnail tests at the end
 * work on image files, which the window command also looks for.
 */
#include "common/DataFolder.h"
#include "interface/LoadPluginCommand.h"
#include "interface/MovePluginCommand.h"
#include "interface/PluginThumbnail.h"
#include "interface/ShowExternalPluginWindowCommand.h"
#include "modules/hosted/VSTPluginWindow.h"
#include "tests/support/MessagePump.h"
#include "shell/player/SkelmorPlayer.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace
{
    // A place of the layout that holds the module with this host id; 0 stands for an empty place.
    RackLayoutNode Leaf (int32_t hostId)
    {
        RackLayoutNode node;
        node.hostId = hostId;
        return node;
    }

    // A main chain of the modules 101 (slot 6) and 102 (slot 7) and an empty place.
    class MoveModule : public ::testing::Test
    {
    protected:
        // The root's first child is the tracker's place, left empty here, and its second is the
        // main chain. Place and Chain rely on this by going through children[1], so a changed root
        // breaks both.
        void SetUp() override
        {
            Occupy (6, 101);
            Occupy (7, 102);
            RackLayoutNode chain;
            chain.children = { Leaf (101), Leaf (0), Leaf (102) };
            RackLayoutNode root;
            root.children = { Leaf (0), chain };
            Player().SetLayout (root);
        }

        RackControl& Player() { return owner->GetPlayer(); }

        // Marks a slot as taken by storing ids alone; no processor is loaded. The commands under
        // test tell free slots from used ones by the host id, so this is enough for them.
        void Occupy (int32_t slot, int32_t hostId)
        {
            Player().GetSlotInfo (slot).hostId.store (hostId);
            Player().GetSlotInfo (slot).slotIndex.store (slot);
        }

        // The pointer leads into the live layout, so it must be used before the layout is replaced
        // or the chain grows. An index outside the chain is not checked.
        RackLayoutNode* Place (int index) { return &Player().GetLayoutRootForEdit().children[1].children[(size_t) index]; }

        // The host ids of the main chain in order, with 0 for each empty place, so one comparison
        // checks both the contents and the length.
        std::vector<int32_t> Chain() const
        {
            std::vector<int32_t> ids;
            for (const auto& node : owner->GetPlayer().GetLayoutRoot().children[1].children)
                ids.push_back (node.hostId);
            return ids;
        }

        // Posting, then pump passes until the command is done.
        void Run (int32_t hostId, RackLayoutNode* target)
        {
            TavrelInterface::MovePluginCommand command (hostId, target);
            Run (command);
        }

        // Takes the steps of the command queue by hand. The owner has to be set first, as the
        // later steps work on its player. A single Poll must finish the command, because no other
        // thread holds the player's mutex here, and an empty message means that nothing is
        // reported to the user, even for a move that changes nothing.
        void Run (TavrelInterface::MovePluginCommand& command)
        {
            command.owner = owner.get();
            command.Prepare();
            EXPECT_TRUE (command.Invoke().isEmpty());
            juce::String message;
            EXPECT_TRUE (command.Poll (message));
            EXPECT_TRUE (message.isEmpty());
        }

        std::unique_ptr<TavrelInterface> owner = std::make_unique<TavrelInterface> (
            "Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(),
            SkelmorRackBuilder {});
    };
}

TEST_F (MoveModule, OntoAnEmptyPlaceKeepsItsSlot)
{
    // A move touches two places, the one left and the one filled, yet it must count as one change
    // of the layout. The revision is therefore taken before the move and compared with exactly one
    // more.
    const auto revision = Player().GetLayoutRevision();
    Run (101, Place (1));
    EXPECT_EQ (Chain(), (std::vector<int32_t> { 0, 101, 102 }));
    // The layout names modules by host id, so a module that moves in the chain stays in its slot:
    // 101 is still in slot 6.
    EXPECT_EQ (Player().GetSlotInfo (6).hostId.load(), 101);
    EXPECT_EQ (Player().GetLayoutRevision(), revision + 1);
}

TEST_F (MoveModule, OntoAnotherModuleRemovesThatModule)
{
    // Place 2 holds 102. The move overwrites it, so 102 is gone from the chain and its slot 7 is
    // released, while 101 leaves an empty place behind: 101, 0, 102 becomes 0, 0, 101.
    Run (101, Place (2));
    EXPECT_EQ (Chain(), (std::vector<int32_t> { 0, 0, 101 }));
    EXPECT_EQ (Player().GetSlotInfo (6).hostId.load(), 101);
    EXPECT_EQ (Player().GetSlotInfo (7).hostId.load(), 0);
}

TEST_F (MoveModule, WithoutATargetRemovesTheModule)
{
    // A null target is a removal, not an error. The place remains in the chain as 0, and just the
    // slot of the removed module is cleared.
    Run (102, nullptr);
    EXPECT_EQ (Chain(), (std::vector<int32_t> { 101, 0, 0 }));
    EXPECT_EQ (Player().GetSlotInfo (7).hostId.load(), 0);
    EXPECT_EQ (Player().GetSlotInfo (6).hostId.load(), 101);
}

// The rack screen names the place by a module beside it; the place is found when the command runs, so a layout
// replaced in between changes nothing unless the sibling is still there.
TEST_F (MoveModule, ToAPlaceNamedByASiblingFoundWhenItRuns)
{
    // The arguments are the module to move, a sibling in the wanted chain and an index in that
    // chain. The chain has three places, so index 3 could still be appended but 4 lies beyond
    // that; 555 is in no place, and -1 is below the range. None of the three may change the chain.
    TavrelInterface::MovePluginCommand beyond (102, 101, 4);
    TavrelInterface::MovePluginCommand unknown (102, 555, 0);
    TavrelInterface::MovePluginCommand negative (102, 101, -1);
    // The list holds pointers so that the commands themselves are run, rather than copies of them.
    for (auto* command : { &beyond, &unknown, &negative })
        Run (*command);
    EXPECT_EQ (Chain(), (std::vector<int32_t> { 101, 0, 102 }));

    // Index 1 is the empty place in the middle, so 101, 0, 102 becomes 101, 102, 0.
    TavrelInterface::MovePluginCommand onto (102, 101, 1);
    Run (onto);
    EXPECT_EQ (Chain(), (std::vector<int32_t> { 101, 102, 0 }));

    // The place just past the last sibling is made.
    TavrelInterface::MovePluginCommand appended (101, 102, 3);
    // Index 3 equals the chain's length, so a fourth place is added for 101, and the place it came
    // from is left at 0.
    Run (appended);
    EXPECT_EQ (Chain(), (std::vector<int32_t> { 0, 102, 0, 101 }));

    // A sibling of 0 is not looked up as a host id, although the chain has empty places with that
    // value. It means no target, so 101 is removed and its slot 6 is cleared, as with a null
    // target.
    TavrelInterface::MovePluginCommand removed (101, 0, 0);
    Run (removed);
    EXPECT_EQ (Chain(), (std::vector<int32_t> { 0, 102, 0, 0 }));
    EXPECT_EQ (Player().GetSlotInfo (6).hostId.load(), 0);
}

TEST_F (MoveModule, ClosingAllWindowsDeletesEachSlotsWindowAndKeepsItsPlace)
{
    auto& slot = Player().GetPluginWindow (6);
    // The constructor enters the window in its slot, which the assertion below confirms. The test
    // never deletes it: closing does that, through the slot.
    auto* window = new PluginWindowSlot::VSTPluginWindow ({}, slot);
    window->setTopLeftPosition (40, 30);
    ASSERT_EQ (slot.window, window);

    // After this the local window pointer dangles, so the checks read the slot alone. The position
    // of the window has to be stored in the slot before it goes, or 40 and 30 would be lost.
    owner->CloseAllPluginWindows();
    EXPECT_EQ (slot.window, nullptr);
    EXPECT_EQ (slot.windowX, 40);
    EXPECT_EQ (slot.windowY, 30);
}

TEST_F (MoveModule, ChangesNothingWhenTheTargetIsStaleOrItself)
{
    const auto revision = Player().GetLayoutRevision();
    // Place 0 is where 101 already is. In the next call no place holds 999. Neither may empty a
    // place or raise the revision.
    Run (101, Place (0));
    Run (999, Place (1));

    // Posted while another thread held the player: the place could not be located.
    std::promise<void> locked, release;
    // The thread takes the mutex, reports that it has it, and keeps it until it is released. The
    // two promises fix the order of events, so the test does not depend on timing.
    std::thread holder ([&] {
        const std::scoped_lock lock (Player().playerMutex);
        locked.set_value();
        release.get_future().wait();
    });
    // Without this wait Prepare could run before the other thread has the mutex, and would then
    // find its place after all.
    locked.get_future().wait();
    TavrelInterface::MovePluginCommand command (101, Place (1));
    command.owner = owner.get();
    command.Prepare();
    juce::String message;
    // While the mutex is held, Poll has to answer false at once. If it waited for the mutex
    // instead, the test would never reach the release below.
    EXPECT_FALSE (command.Poll (message));
    release.set_value();
    // Joining makes sure that the mutex is free again, so the next Poll cannot fail because of it.
    holder.join();
    // The command now ends, but as a move that does nothing: its place was not located in Prepare,
    // and it is not looked for a second time.
    EXPECT_TRUE (command.Poll (message));

    EXPECT_EQ (Chain(), (std::vector<int32_t> { 101, 0, 102 }));
    EXPECT_EQ (Player().GetLayoutRevision(), revision);
}

namespace
{
    // Stands in for the system's file dialogs. It records each request and keeps the completion,
    // so a test can look at what was asked and decide when, and with what, the dialog is answered.
    class FakeDialogs final : public FileDialogs
    {
    public:
        // There is room for one open dialog: a second launch before the answer replaces the first
        // completion.
        std::unique_ptr<Dialog> Launch (const Request& request, Completion completion) override
        {
            requests.push_back (request);
            pending = std::move (completion);
            return std::make_unique<Dialog>();
        }

        void Reveal (const juce::File&) override {}

        void Answer (const juce::URL& url)
        {
            // The completion is moved out and the member cleared before the call, so a completion
            // that opens another dialog can store a new one without it being wiped afterwards.
            // Answer needs a launched request that is still unanswered.
            auto done = std::move (pending);
            pending = nullptr;
            done (url);
        }

        std::vector<Request> requests;
        Completion pending;
    };

    // The tracker's place and a main chain headed by the "Chain" module (host id 100) in slot 5, with one module
    // (host id 101, slot 6) after it.
    class LoadPlugin : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The fake has to be in place before a command runs that asks for a file. It is
            // shared, so the test can still read the recorded requests through its own pointer.
            owner->SetFileDialogs (dialogs);
            Occupy (5, 100);
            Occupy (6, 101);
            RackLayoutNode chain;
            chain.children = { Leaf (100), Leaf (101) };
            RackLayoutNode root;
            root.children = { Leaf (0), chain };
            Player().SetLayout (root);
        }

        RackControl& Player() { return owner->GetPlayer(); }

        void Occupy (int32_t slot, int32_t hostId)
        {
            Player().GetSlotInfo (slot).hostId.store (hostId);
            Player().GetSlotInfo (slot).slotIndex.store (slot);
        }

        // Counts empty places too, which is how the tests see that the chain has grown.
        size_t ChainLength() { return Player().GetLayoutRoot().children[1].children.size(); }

        // Services the queue on every pump pass, since a command may need messages to be delivered
        // between its steps. Gives up after 10 seconds, so callers must check the result.
        bool RunUntilIdle()
        {
            return PumpMessagesUntil ([this] {
                owner->ServiceCommands();
                return ! owner->HasCommands();
            }, 10000);
        }

        std::string Status() { return owner->GetModuleAPI().GetStatusText(); }

        std::unique_ptr<TavrelInterface> owner = std::make_unique<TavrelInterface> (
            "Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(),
            SkelmorRackBuilder {});
        std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    };
}

TEST_F (LoadPlugin, ADroppedFileGrowsTheMainChainAndAFailedLoadShowsWhy)
{
    const auto status = Status();
    // Place 4 in a chain of two makes the chain five long, with places 2 to 4 new and empty. The
    // file does not exist, so the load fails after the chain has grown, and the growth remains.
    owner->PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> ("/no/such/module.unknown", 4));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (ChainLength(), 5u);
    EXPECT_NE (Status(), status);
    EXPECT_TRUE (juce::String (Status()).contains ("module.unknown")) << Status();
    // Slot 7 is the first free one after 5 and 6. A failed load must not leave it taken, nor leave
    // a preparation pending that could be installed later.
    EXPECT_EQ (Player().GetSlotInfo (7).hostId.load(), 0);
    EXPECT_EQ (Player().GetPendingPreparation(), nullptr);
}

TEST_F (LoadPlugin, RequestsThatChangeNothingEndSilently)
{
    const auto revision = Player().GetLayoutRevision();
    const auto status = Status();
    for (const char* name : { "MPE Guitar", "Sampler" })
    {
        // Place 2 is just past the two existing ones. The first name makes it, and the second
        // finds it there, still empty.
        owner->PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> (name, 2));
        ASSERT_TRUE (RunUntilIdle()) << name;
        EXPECT_EQ (Status(), status) << name;
    }
    // The main chain is grown before the request is looked at.
    EXPECT_EQ (ChainLength(), 3u);
    // Adding an empty place does not raise the revision, so an unchanged number does not mean an
    // unchanged length.
    EXPECT_EQ (Player().GetLayoutRevision(), revision);
    EXPECT_EQ (Player().GetLayoutRoot().children[1].children[2].hostId, 0);
    EXPECT_TRUE (dialogs->requests.empty());
}

// The module API's load into the rack's first place, as the tracker choices ask for it: a tracker this build cannot
// make ends in the factory's text for the user, a resource prefix asks for its file, and other kinds do nothing.
TEST_F (LoadPlugin, TheModuleAPILoadsIntoTheTrackersPlaceAndShowsWhyATrackerIsMissing)
{
    auto& api = owner->GetModuleAPI();
    // The API hands out the layout as const but takes the target as a mutable pointer, hence the
    // cast. The pointer is reused below, so the root's children must not be reallocated in
    // between.
    auto* first = &const_cast<RackLayoutNode*> (api.GetRackLayout())->children[0];
    // 5 is one of the kinds that do nothing. It is turned down when asked for, so the queue is
    // empty without any pumping.
    api.LoadPlugin (first, 5, "External Tracker");
    EXPECT_FALSE (owner->HasCommands());

    for (const auto& [name, shown] : { std::pair<std::string, std::string> { "External Tracker", "Could not load" } })
    {
        api.LoadPlugin (first, 6, name);
        ASSERT_TRUE (RunUntilIdle()) << name;
        // A search from the back that may start no later than position 0 tests for a prefix: the
        // text has to begin with the expected words and also name the tracker.
        EXPECT_TRUE (Status().rfind (shown, 0) == 0 && juce::String (Status()).contains (name)) << Status();
        EXPECT_EQ (Player().GetSlotInfo (RackControl::trackerSlot).hostId.load(), 0) << name;
        EXPECT_EQ (Player().GetPendingPreparation(), nullptr);
    }

    owner->SetSetting ("reverbs", juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString());
    // Nothing follows the colon, so there is no file to load yet and a dialog has to supply it.
    api.LoadPlugin (first, 6, "Reverb:");
    // One pass is enough to open the dialog. The queue is run until idle only after the answer is
    // in.
    owner->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].title, "Select .wav file");
    // An empty URL names no file, as when the user picks nothing, and the command has to end on
    // it.
    dialogs->Answer ({});
    ASSERT_TRUE (RunUntilIdle());
}

// "Remove module" asks for no module at a place: the place and its slot are emptied, the rest of the chain stays.
TEST_F (LoadPlugin, AnEmptyRequestEmptiesItsPlace)
{
    const auto status = Status();
    auto& api = owner->GetModuleAPI();
    // The arguments are the root's child, the place within it, the kind and the name: here the
    // second place of the main chain, which holds 101 in slot 6.
    api.LoadPluginAt (1, 1, 6, "");
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Status(), status);
    const auto& chain = Player().GetLayoutRoot().children[1].children;
    // The place is emptied and not erased, so the length stays at two and the indices of later
    // places would not shift.
    ASSERT_EQ (chain.size(), 2u);
    EXPECT_EQ (chain[0].hostId, 100);
    EXPECT_EQ (chain[1].hostId, 0);
    EXPECT_EQ (Player().GetSlotInfo (6).hostId.load(), 0);
    EXPECT_EQ (Player().GetSlotInfo (5).hostId.load(), 100);
    EXPECT_EQ (Player().GetPendingPreparation(), nullptr);
}

TEST_F (LoadPlugin, AnEmptyPlaceWithoutAFreeSlotGivesNoSpaceForModules)
{
    // With 5 and 6 taken by the fixture, this fills slots 5 to 31. Slots 0 to 4 stay free, and
    // still there is no room, so they are not given to a module of the chain. The ids run from
    // 1007 to 1031 and so cannot clash with 100 and 101.
    for (int32_t slot = 7; slot <= 31; ++slot)
        Occupy (slot, 1000 + slot);
    owner->PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> ("Anything", 2));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Status(), "No space for modules");
}

TEST_F (LoadPlugin, ANeuralAmpRequestAsksForAModelFile)
{
    const auto models = juce::File::getSpecialLocation (juce::File::tempDirectory);
    owner->SetSetting ("neuralampmodels", models.getFullPathName().toStdString());
    const auto status = Status();

    owner->PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> ("Neural Amp", 2));
    owner->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].title, "Select .nam file");
    // The dialog has to open in the folder kept in the setting, not in some default place.
    EXPECT_EQ (dialogs->requests[0].initialLocation, models);
    dialogs->Answer ({});
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Status(), status);

    // A file of another kind is ignored too.
    owner->PostCommand (std::make_unique<TavrelInterface::LoadPluginCommand> ("Neural Amp", 2));
    owner->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 2u);
    // The file need not exist: its extension is not the one asked for, so the command ends without
    // a load or a message.
    dialogs->Answer (juce::URL (models.getChildFile ("cabinet.wav")));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Status(), status);
    EXPECT_EQ (Player().GetPendingPreparation(), nullptr);
}

// The module browser names its place by indices; the place is made and found when the load runs.
TEST_F (LoadPlugin, APlaceGivenByIndicesIsMadeWhenTheLoadRunsAndOnlyInTheLayoutItWasPostedFor)
{
    auto& api = owner->GetModuleAPI();
    api.LoadPluginAt (1, 3, 5, "/no/such/module.unknown");
    EXPECT_FALSE (owner->HasCommands());

    // The post leaves the chain at two places. When the load runs, places 2 and 3 are added to
    // reach index 3, which gives four, and they stay although the load fails.
    api.LoadPluginAt (1, 3, 6, "/no/such/module.unknown");
    EXPECT_EQ (ChainLength(), 2u);
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (ChainLength(), 4u);
    EXPECT_TRUE (juce::String (Status()).contains ("module.unknown")) << Status();

    // A bare resource prefix asks for the file first.
    api.LoadPluginAt (1, 1, 6, "Cabinet:");
    owner->ServiceCommands();
    ASSERT_EQ (dialogs->requests.size(), 1u);
    EXPECT_EQ (dialogs->requests[0].title, "Select .wav file");
    dialogs->Answer ({});
    ASSERT_TRUE (RunUntilIdle());

    // A tracker's place, the root's first child, is made in an empty rack.
    Player().SetLayout (RackLayoutNode {});
    // Child 0 with an inner index of -1 means the root's child itself and not a place inside it.
    // The empty root gets its first child from this load.
    api.LoadPluginAt (0, -1, 6, "/no/such/tracker.unknown");
    ASSERT_TRUE (RunUntilIdle());
    ASSERT_EQ (Player().GetLayoutRoot().children.size(), 1u);
    EXPECT_TRUE (juce::String (Status()).contains ("tracker.unknown")) << Status();

    // A rack replaced after the post is left alone.
    const auto status = Status();
    // The command is posted for the layout with one child, which the next line replaces before
    // anything is serviced. It must not then grow the new, empty root, and the status must keep
    // the text of the previous failure.
    api.LoadPluginAt (2, 1, 6, "/no/such/other.unknown");
    Player().SetLayout (RackLayoutNode {});
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_TRUE (Player().GetLayoutRoot().children.empty());
    EXPECT_EQ (Status(), status);
}

TEST (ResourceDiscovery, TheModuleAPIStartsItAndHandsOutWhatItFound)
{
    TavrelInterface owner ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(),
                           SkelmorRackBuilder {});
    const auto script = juce::File (ResolveDataFolder ("Lua")).getChildFile ("found.lua");
    // The script has to be on disk before the discovery starts, or the search might pass its
    // folder too early.
    ASSERT_TRUE (script.replaceWithText ("return 1"));
    auto& api = owner.GetModuleAPI();
    api.DiscoverResources();
    const auto path = script.getFullPathName().toStdString();
    // The discovery finishes some time after the call that starts it, so the list is asked for
    // again on each pass until the path turns up.
    EXPECT_TRUE (PumpMessagesUntil ([&] {
        const auto found = api.GetResourceList ("Lua");
        return std::find (found.begin(), found.end(), path) != found.end();
    }, 10000));
    // A kind that does not exist gives an empty list rather than an error.
    EXPECT_TRUE (api.GetResourceList ("Nothing").empty());
    script.deleteFile();
}

TEST (PluginThumbnail, NamesStayInsideTheThumbnailFolder)
{
    const auto folder = juce::File (ResolveDataFolder ("Temp/PluginThumbs"));
    // Slashes and parentheses are dropped, and so are dots at the start, while dots inside a name
    // stay. "../../.ssh/id_rsa" without its slashes is "....sshid_rsa", and without the leading
    // dots "sshid_rsa".
    const std::pair<const char*, const char*> cases[] = {
        { "Sine Instrument", "Sine Instrument.png" },
        { "../../.ssh/id_rsa", "sshid_rsa.png" },
        { "/etc/passwd", "etcpasswd.png" },
        { "A.B v1.2 (x64)", "A.B v1.2 x64.png" },
    };
    for (const auto& [name, file] : cases)
        EXPECT_EQ (PluginThumbnailFile (name), folder.getChildFile (file)) << name;
    // Nothing is left of these names, so the answer is a file without a path instead of one called
    // ".png".
    EXPECT_EQ (PluginThumbnailFile (".."), juce::File());
    EXPECT_EQ (PluginThumbnailFile ("///"), juce::File());
}

// A picture of one colour (a window whose editor was not pictured) is no thumbnail: it is not written, and one kept
// from before reads as none.
TEST (PluginThumbnail, IsAPngWhoseLongerSideIs256)
{
    const auto file = PluginThumbnailFile ("Landscape");
    // Saving has to replace a file that is already there, even one that is no image.
    file.replaceWithText ("an older picture");
    juce::Image picture (juce::Image::ARGB, 1000, 333, true);
    picture.clear (picture.getBounds(), juce::Colours::red);
    // The white band gives the picture a second colour; in plain red it would be refused.
    picture.clear ({ 0, 0, 1000, 30 }, juce::Colours::white);
    ASSERT_TRUE (SavePluginThumbnail (picture, file));

    const auto saved = ReadPluginThumbnail (file);
    ASSERT_TRUE (saved.isValid());
    EXPECT_EQ (saved.getWidth(), 256);
    // The longer side goes from 1000 to 256, so the height becomes 333 * 256 / 1000 = 85.2, cut to
    // 85.
    EXPECT_EQ (saved.getHeight(), 85);
    // The band of 30 rows shrinks to about 8, so row 40 lies well inside the red part.
    EXPECT_EQ (saved.getPixelAt (128, 40).getRed(), 255);

    juce::Image portrait (juce::Image::RGB, 100, 300, true);
    // One white pixel on the black ground is enough to make this more than one colour. The size
    // becomes 100 * 256 / 300 = 85.3, so 85 by 256.
    portrait.setPixelAt (50, 150, juce::Colours::white);
    ASSERT_TRUE (SavePluginThumbnail (portrait, file));
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (file).getBounds(), juce::Rectangle<int> (0, 0, 85, 256));
    EXPECT_FALSE (SavePluginThumbnail (juce::Image(), file));

    juce::Image grey (juce::Image::RGB, 400, 200, false);
    grey.clear (grey.getBounds(), juce::Colours::lightgrey);
    EXPECT_FALSE (SavePluginThumbnail (grey, file));
    // A refused picture leaves the earlier file untouched: it still has the portrait's size.
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (file).getBounds(), juce::Rectangle<int> (0, 0, 85, 256));
    {
        // The grey picture is written past SavePluginThumbnail, which would refuse it. The old
        // file is deleted first because the stream appends to an existing one, and the block
        // closes the stream before the file is read.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (grey, out));
    }
    EXPECT_FALSE (ReadPluginThumbnail (file).isValid());
}

namespace
{
    // A processor with no editor, no programs and no parameters. The flag decides whether its slot
    // counts as hosting an external plugin, and the name decides which thumbnail file belongs to
    // it.
    class WindowlessProcessor final : public VSTHostProcessor
    {
    public:
        explicit WindowlessProcessor (bool external) : external (external) {}

        bool HostsExternalPlugin() override { return external; }
        std::string GetName() override { return "Windowless Synth"; }
        int GetNumPrograms() override { return 0; }
        std::string GetProgramName (int) override { return {}; }
        void SetCurrentProgram (int) override {}
        int GetNumParameters() override { return 0; }
        std::string GetParameterName (int) override { return {}; }
        double GetParameter (int) override { return 0.0; }
        void SetParameter (int, double) override {}
        void SetState (const void*, int) override {}
        int GetNumInputs() override { return 2; }
        int GetNumOutputs() override { return 2; }

    private:
        bool external;
    };

    // Nothing here reaches the desktop: a hosted processor without an editor gets a hidden window.
    class ShowPluginWindow : public ::testing::Test
    {
    protected:
        PluginManager& Slot (int32_t slot) { return rack.player->GetPluginManager (slot); }

        void Hold (int32_t slot, bool external)
        {
            Slot (slot).ExchangeProcessor (std::make_shared<WindowlessProcessor> (external), false);
        }

        // Runs the command without the queue and hands it back, so a test can ask again and again
        // whether it has finished. Callers that care only about the window may drop the result.
        std::unique_ptr<TavrelInterface::ShowExternalPluginWindowCommand> Show (int32_t slot)
        {
            auto command = std::make_unique<TavrelInterface::ShowExternalPluginWindowCommand> (slot);
            command->owner = owner.get();
            EXPECT_TRUE (command->Invoke().isEmpty());
            return command;
        }

        static bool Finished (TavrelInterface::Command& command)
        {
            juce::String message;
            const bool finished = command.IsFinished (message);
            EXPECT_TRUE (message.isEmpty());
            return finished;
        }

        // Windows belong to slots, so they are closed while the owner and the rack still exist.
        void TearDown() override { owner->CloseAllPluginWindows(); }

        // Must be declared before the owner, whose initialiser uses it. The slots filled through
        // this rack's player are the ones the owner's commands work on.
        SkelmorRackBuilder rack;
        std::unique_ptr<TavrelInterface> owner = std::make_unique<TavrelInterface> (
            "Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(), rack);
    };
}

TEST_F (ShowPluginWindow, OnlyASlotHostingAnExternalPluginGetsAWindow)
{
    Hold (9, false);
    // Slot 8 is empty, 9 holds a processor that is not external, and -1 and slotCount lie just
    // outside the range on either side. In each case the command has to finish at once and make no
    // window.
    for (const int32_t slot : { 8, 9, -1, RackControl::slotCount })
    {
        auto command = Show (slot);
        EXPECT_TRUE (Finished (*command)) << slot;
    }
    EXPECT_EQ (Slot (8).window, nullptr);
    EXPECT_EQ (Slot (9).window, nullptr);
    // The flag follows the requests and not the windows: it is set although none was made, and
    // stays so until all windows are closed.
    EXPECT_TRUE (owner->GetModuleAPI().IsPluginWindowOpen());

    Hold (10, true);
    Show (10);
    auto* window = Slot (10).window;
    ASSERT_NE (window, nullptr);
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (window->isOnDesktop());

    // Later requests find the slot's window and make no second one.
    Show (10);
    EXPECT_EQ (Slot (10).window, window);
    owner->CloseAllPluginWindows();
    EXPECT_EQ (Slot (10).window, nullptr);
    EXPECT_FALSE (owner->GetModuleAPI().IsPluginWindowOpen());
}

TEST_F (ShowPluginWindow, WaitsForAThumbnailOnlyWhileThePluginHasNone)
{
    Hold (10, true);
    // Turns thumbnails on, without which the command would not wait.
    owner->GetModuleAPI().style.thumbs = 1;
    const auto picture = PluginThumbnailFile ("Windowless Synth");
    // A picture left from an earlier run would end the wait at once.
    picture.deleteFile();

    auto waiting = Show (10);
    EXPECT_FALSE (Finished (*waiting));
    // A hidden window cannot be captured: the command ends without a picture.
    EXPECT_TRUE (PumpMessagesUntil ([&] { return Finished (*waiting); }, 3000));
    EXPECT_FALSE (picture.exists());

    juce::Image earlier (juce::Image::RGB, 64, 32, true);
    earlier.setPixelAt (10, 10, juce::Colours::white);
    ASSERT_TRUE (SavePluginThumbnail (earlier, picture));
    // Thumbnails are still on, but the plugin now has a picture, so there is nothing to wait for.
    EXPECT_TRUE (Finished (*Show (10)));

    owner->GetModuleAPI().style.thumbs = 0;
    picture.deleteFile();
    // Here the picture is missing again, and it is the setting that lets the command finish at
    // once.
    EXPECT_TRUE (Finished (*Show (10)));
}

TEST_F (ShowPluginWindow, ModulesAskForTheWindowAndForClosingAll)
{
    Hold (10, true);
    // The second argument selects the action: 0 shows the window of the slot given first, and 1,
    // used further down, closes all windows. Both go through the queue, so nothing has happened
    // until it is serviced.
    owner->GetModuleAPI().PostInterfaceCommand (10, 0, {});
    ASSERT_TRUE (PumpMessagesUntil ([this] {
        owner->ServiceCommands();
        return ! owner->HasCommands();
    }, 5000));
    ASSERT_NE (Slot (10).window, nullptr);

    owner->GetModuleAPI().PostInterfaceCommand (0, 1, {});
    ASSERT_TRUE (PumpMessagesUntil ([this] {
        owner->ServiceCommands();
        return ! owner->HasCommands();
    }, 5000));
    EXPECT_EQ (Slot (10).window, nullptr);
    EXPECT_FALSE (owner->GetModuleAPI().IsPluginWindowOpen());
}
