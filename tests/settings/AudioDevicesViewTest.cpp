/*
 * Tests the audio devices view against a scripted device layer, from what its selectors show to
 * what Apply does to the devices and writes to disk. DevicesScreen opens a view and waits for its
 * scan; a test then acts on the selectors or clicks a button through Frame. A click on Apply just
 * posts a job, so a test has to call RunJobs and draw one more frame before the view closes or
 * shows an error. The devices file is shared by the tests and deleted before each of them.
 */
#include "tests/settings/SettingsFixture.h"
#include "common/DataFolder.h"
#include "ui/settings/AudioDevicesView.h"
#include "ui/settings/DevicesFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
    // A 1000-pixel square screen: the buttons sit at b + 0.61 of it, b 0.15 in a plug-in and 0.25 standalone.
    MouseState ClickApply (bool standalone) { return SettingsScreen::ClickAt (600.0f, standalone ? 900.0f : 800.0f); }
    // Cancel lies on Apply's row and differs in x alone. In a plug-in the row starts at 1000 *
    // (0.15 + 0.61) = 760 and standalone at 860, so both clicks land 40 pixels below its top.
    MouseState ClickCancel (bool standalone) { return SettingsScreen::ClickAt (400.0f, standalone ? 900.0f : 800.0f); }

    juce::File DevicesFileOnDisk()
    {
        return DataFolderFile (DevicesFile::path);
    }

    // This Open hides the one of SettingsScreen, which is why it has to name the base class when
    // it passes the view on.
    struct DevicesScreen : SettingsScreen
    {
        // With the device scan finished, unless the test holds it.
        AudioDevicesView* Open (bool dedicated = false)
        {
            auto* view = new AudioDevicesView (api, component, devices, dedicated);
            SettingsScreen::Open (view);
            // The scan ends on another thread, so the loop polls until its result has been taken
            // over. With holdScan set the loop is not entered and the view comes back still
            // scanning.
            while (! devices->holdScan.load() && ! view->TakeScannedDevices())
                std::this_thread::yield();
            return view;
        }

        // The view shares this object with the test. Whatever the view reads while opening, such
        // as the running device, the status figures or holdScan, must be set before Open.
        std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    };

    class AudioDevices : public testing::Test
    {
    protected:
        // A file left by an earlier test could otherwise pass for the one that the test at hand
        // expects.
        void SetUp() override { DevicesFileOnDisk().deleteFile(); }
        DevicesScreen screen;
    };
}

// No sound card: a plug-in offers the host's input alone, and Apply still unmounts, records no device and closes.
TEST_F (AudioDevices, WithNoDevicesThePluginAppliesTheHostInput)
{
    // The running device is in no list here. The view still keeps its name as the chosen input
    // until an item is picked.
    screen.devices->running = "Old In";
    screen.devices->runningChannels = 1;
    auto* view = screen.Open();
    EXPECT_EQ (view->inputDevices, (std::vector<std::string> { "Input from DAW" }));
    EXPECT_EQ (view->outputDevices, (std::vector<std::string> { "Output to DAW" }));
    EXPECT_EQ (view->chosenInput, "Old In");
    view->inputSelector.DoAction (0);
    EXPECT_EQ (view->chosenInput, "Input from DAW");
    // The list has one item, so index 5 is out of range and leaves the choice as it was.
    view->inputSelector.DoAction (5);
    EXPECT_EQ (view->chosenInput, "Input from DAW");

    screen.Frame (ClickApply (false));
    // The device change waits for the message thread; the view stays until it has run.
    ASSERT_EQ (screen.devices->jobs.size(), 1u);
    screen.Frame();
    EXPECT_FALSE (screen.OverlaysClosed());
    screen.devices->RunJobs();
    // The host's input needs no device of its own, so applying it unmounts whatever ran before.
    EXPECT_EQ (screen.devices->unmounts, 1);
    // No device is recorded as a node with an empty body, not as a missing or empty file. The text
    // is compared whole, with its blanks and its CRLF line ends.
    EXPECT_EQ (DevicesFileOnDisk().loadFileAsString(), "audio devices : Devices\r\n{   \r\n}\r\n");
    // The job leaves its result for the view, which acts on it in the next frame it draws.
    screen.Frame();
    EXPECT_TRUE (screen.OverlaysClosed());
}

// With no devices each list still holds one item with an empty name. The empty current name
// matches it, so the input reel stands on item 0, while the rate and buffer reels match nothing
// and stand at -1.
TEST_F (AudioDevices, TheStandaloneListsWorkWithoutDevicesToo)
{
    screen.api.standalone = true;
    screen.devices->withSetup = true;
    auto* view = screen.Open();
    EXPECT_EQ (view->inputDevices, (std::vector<std::string> { "" }));
    EXPECT_EQ (view->outputDevices, (std::vector<std::string> { "" }));
    EXPECT_EQ (view->bufferSizeChoice, -1);
    EXPECT_EQ (view->sampleRateChoice, -1);
    EXPECT_EQ (view->inputSelector.Current(), 0);

    screen.Frame (ClickApply (true));
    screen.devices->RunJobs();
    ASSERT_EQ (screen.devices->setup.calls.size(), 1u);
    const auto& call = screen.devices->setup.calls[0];
    EXPECT_EQ (call.input, "");
    // The two sides treat an empty channel set differently: the input falls back to channel 1,
    // which is mask 1, and the output stays at no channels.
    EXPECT_EQ (call.inputChannels, 1u);
    EXPECT_EQ (call.output, "");
    EXPECT_EQ (call.outputChannels, 0u);
    // A rate and a buffer that matched no item apply 44.1 kHz and 128.
    EXPECT_EQ (call.rate, 44100);
    EXPECT_EQ (call.buffer, 128);
    screen.Frame();
    EXPECT_TRUE (screen.OverlaysClosed());
}

// A channel set is a bit mask in which bit 0 is channel 1. The test goes from mask to item and
// from item to mask, and the two are not inverses for sets that have no item.
TEST_F (AudioDevices, ChannelSetsOpenOnTheirItemsAndItemsApplyTheirSets)
{
    struct Case
    {
        uint32_t channels;
        int32_t item;
        // The mask that the item stands for, which differs from channels where the set had no item
        // of its own.
        uint32_t applied;
    };
    // Items 1 to 16 are single channels, so 1 << 15 is channel 16 and item 16. Items 17, 18 and 19
    // are the first two, six and eight channels, with masks 3, 63 and 255.
    const Case inputs[] { { 0u, 0, 1u },         { 1u, 1, 1u },     { 2u, 2, 2u },       { 1u << 15, 16, 1u << 15 },
                          { 3u, 17, 3u },        { 63u, 18, 63u },  { 255u, 19, 255u },
                          // Channels 1 and 3 are no item: the view opens on "No Input!", which applies channel 1.
                          { 5u, 0, 1u },         { 1u << 16, 0, 1u } };
    for (const auto& c : inputs)
    {
        EXPECT_EQ (AudioDevicesView::InputChannelItem (c.channels), c.item) << c.channels;
        EXPECT_EQ (AudioDevicesView::InputChannelsOfItem (c.item), c.applied) << c.channels;
    }
    // An item outside the list, on either side, applies channel 1 just as item 0 does.
    EXPECT_EQ (AudioDevicesView::InputChannelsOfItem (20), 1u);
    EXPECT_EQ (AudioDevicesView::InputChannelsOfItem (-1), 1u);

    // Outputs go in pairs: mask 12 is bits 2 and 3, so channels 3 and 4, which is item 2. Masks 1
    // and 15 are no pair; both open on item 1 and would apply mask 3.
    const Case outputs[] { { 0u, 0, 0u }, { 3u, 1, 3u }, { 12u, 2, 12u }, { 48u, 3, 48u }, { 192u, 4, 192u },
                           { 1u, 1, 3u }, { 15u, 1, 3u } };
    for (const auto& c : outputs)
    {
        EXPECT_EQ (AudioDevicesView::OutputChannelItem (c.channels), c.item) << c.channels;
        EXPECT_EQ (AudioDevicesView::OutputChannelsOfItem (c.item), c.applied) << c.channels;
    }
    // Past the last output pair the answer is no channels, unlike the inputs, which fall back to
    // channel 1.
    EXPECT_EQ (AudioDevicesView::OutputChannelsOfItem (5), 0u);

    screen.devices->running = "Hex";
    // Mask 5 is channels 1 and 3. The view opens on item 0 for it, so an untouched Apply asks for
    // mask 1 and not for 5.
    screen.devices->runningChannels = 5u;
    auto* view = screen.Open (true);
    EXPECT_EQ (view->inputChannelSelector.Current(), 0);
    EXPECT_EQ (view->inputChannelSelector.ItemText (0), "No Input!");
    EXPECT_EQ (view->inputChannelSelector.ItemText (16), "Channel 16");
    EXPECT_EQ (view->inputChannelSelector.ItemText (19), "Channel 1 ... 8 (HEX PICKUPS)");
    // The items end at 19; the reel answers an index past the end with a question mark.
    EXPECT_EQ (view->inputChannelSelector.ItemText (20), "?");
    EXPECT_EQ (view->MakeRequest().inputChannels, 1u);
}

TEST_F (AudioDevices, TheStandaloneOpensOnItsRunningDevice)
{
    screen.api.standalone = true;
    auto& setup = screen.devices->setup;
    screen.devices->withSetup = true;
    setup.inputs = { "Card A", "Card B" };
    setup.outputs = { "Card A" };
    setup.currentInput = "Card B";
    setup.currentOutput = "Card A";
    setup.inputChannels = 3u;
    setup.outputChannels = 12u;
    setup.rate = 48000;
    setup.buffer = 256;
    auto* view = screen.Open();
    // The reels start with the empty name, so devices sit one place further than in the set-up's
    // list: Card B is at index 1 there and at item 2 here.
    EXPECT_EQ (view->inputSelector.Current(), 2);
    EXPECT_EQ (view->outputSelector.Current(), 1);
    EXPECT_EQ (view->inputChannelChoice, 17);
    EXPECT_EQ (view->outputChannelChoice, 2);
    EXPECT_EQ (view->sampleRateChoice, 1);
    EXPECT_EQ (view->bufferSizeChoice, 2);
    // The request turns the reel positions back into values: rate item 1 into 48000, buffer item 2
    // into 256 and output item 2 into mask 12.
    const auto request = view->MakeRequest();
    EXPECT_EQ (request.sampleRate, 48000);
    EXPECT_EQ (request.bufferSize, 256);
    EXPECT_EQ (request.outputChannels, 12u);
}

// The buffer reel shows the size the interface runs at, also one it does not offer, and Apply keeps it when it is
// left there; no running interface leaves the reel unset and applies the recommended 128.
TEST_F (AudioDevices, TheBufferReelShowsTheRunningSize)
{
    // One running buffer size and what the reel makes of it; applied is the size requested while
    // the reel is left alone.
    struct Case
    {
        int32_t running;
        int32_t current;
        int32_t items;
        // The text of the current item; of the fourth when there is none.
        const char* text;
        int32_t applied;
    };
    // The reel offers three sizes. A running size that is none of them, such as 96 or 512, is
    // added as a fourth item at index 3 and not sorted in, so the other items keep their places.
    const Case cases[] {
        { 64, 0, 3, "64 buffer size", 64 },
        { 128, 1, 3, "128 buffer size (recommended)", 128 },
        { 512, 3, 4, "512 buffer size (too high)", 512 },
        { 96, 3, 4, "96 buffer size", 96 },
        { 0, -1, 3, "?", 128 },
    };
    screen.api.standalone = true;
    screen.devices->withSetup = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.running);
        // The view picks up the running size when it opens, so the size must be set first and each
        // case needs a view of its own.
        screen.devices->setup.buffer = c.running;
        auto* view = screen.Open();
        EXPECT_EQ (view->bufferSizeSelector.Current(), c.current);
        EXPECT_EQ (view->bufferSizeSelector.Count(), c.items);
        EXPECT_EQ (view->bufferSizeSelector.ItemText (c.current >= 0 ? c.current : 3), c.text);
        EXPECT_EQ (view->MakeRequest().bufferSize, c.applied);
        // Item 1 has to mean 128 in each case, with or without the added fourth item.
        view->bufferSizeSelector.DoAction (1);
        EXPECT_EQ (view->MakeRequest().bufferSize, 128);
    }
}

// Apply as a table of the product kinds and what the devices answer.
TEST_F (AudioDevices, ApplyChangesTheDevicesAndReportsWhatFailed)
{
    // The columns from standalone to setupAnswer are what goes in; those after it are the expected
    // outcome. An empty error stands for success.
    struct Case
    {
        const char* what;
        bool standalone;
        const char* input;
        const char* output;
        // Whether the fake can open the input as a device of its own.
        bool opens;
        const char* setupAnswer;
        const char* error;
        int setupCalls;
        // The input name handed to the set-up. It is empty where the input runs apart from the
        // output, since the set-up then opens the output alone.
        const char* setupInput;
        int unmounts;
    };
    // A plug-in makes no set-up call. Standalone makes one: with Hex Box and Card the set-up gets
    // no input and Hex Box is opened separately, while with Card on both sides the set-up takes
    // both and the separate input is unmounted.
    const Case cases[] {
        { "plug-in device opens", false, "Hex Box", "", true, "", "", 0, "", 0 },
        { "plug-in device fails", false, "Hex Box", "", false, "", "Could not open Hex Box as dedicated audio input", 0,
          "", 0 },
        { "plug-in host input", false, "Input from DAW", "", false, "", "", 0, "", 1 },
        { "standalone separate input opens", true, "Hex Box", "Card", true, "", "", 1, "", 0 },
        { "standalone separate input fails", true, "Hex Box", "Card", false, "", "Could not open Hex Box for input", 1,
          "", 0 },
        { "standalone shared device", true, "Card", "Card", false, "", "", 1, "Card", 1 },
        { "standalone set-up refuses", true, "Card", "Card", false, "Error opening Card", "Error opening Card", 1,
          "Card", 1 },
    };
    for (const auto& c : cases)
    {
        // A new fake for each case starts the call and unmount counts at zero. The file on disk
        // does carry over from case to case.
        FakeAudioDevices devices;
        devices.withSetup = c.standalone;
        devices.setup.answer = c.setupAnswer;
        if (c.opens)
            devices.openable = { c.input };
        AudioDevicesView::ApplyRequest request;
        request.standalone = c.standalone;
        request.input = c.input;
        request.output = c.output;
        request.inputChannels = 255u;
        EXPECT_EQ (AudioDevicesView::ApplyDevices (devices, request), c.error) << c.what;
        EXPECT_EQ ((int) devices.setup.calls.size(), c.setupCalls) << c.what;
        // The plug-in cases record no call, so there is no first element to look at.
        if (! devices.setup.calls.empty())
            EXPECT_EQ (devices.setup.calls[0].input, c.setupInput) << c.what;
        EXPECT_EQ (devices.unmounts, c.unmounts) << c.what;

        // The file names the device that runs after the apply, whatever the outcome.
        const auto recorded = DevicesFile::Parse (DevicesFileOnDisk().loadFileAsString().toStdString());
        // The first case records Hex Box. The second fails to open it and must overwrite that
        // entry, or the old name would be read here.
        EXPECT_EQ (recorded.name, c.opens ? c.input : "") << c.what;
        EXPECT_EQ (recorded.channels, c.opens ? 255 : 0) << c.what;
    }
}

TEST_F (AudioDevices, AFailedApplyKeepsTheViewOpenWithTheError)
{
    // The device is listed but not made openable, so it can be chosen and then fails when Apply
    // tries to open it.
    screen.devices->dedicatedInputs = { "Hex Box" };
    auto* view = screen.Open();
    view->inputSelector.DoAction (1);
    ASSERT_EQ (view->chosenInput, "Hex Box");
    screen.Frame (ClickApply (false));
    // A second click while the first apply waits posts nothing more.
    screen.Frame (ClickApply (false));
    EXPECT_EQ (screen.devices->jobs.size(), 1u);
    screen.devices->RunJobs();
    screen.Frame();
    // The same view must still be on top, not a new one with the message; its chosen settings stay
    // as they were.
    ASSERT_EQ (screen.Top<AudioDevicesView>(), view);
    EXPECT_EQ (view->panelText, "Could not open Hex Box as dedicated audio input");
    const auto panelTexts = dynamic_cast<RecordingTexture*> (view->infoPanel)->Find ("DrawText");
    ASSERT_EQ (panelTexts.size(), 1u);
    EXPECT_EQ (panelTexts[0]->text, "Could not open Hex Box as dedicated audio input");

    screen.Frame (ClickCancel (false));
    EXPECT_TRUE (screen.OverlaysClosed());
}

// This selector takes effect without Apply: each choice is written to the setting as soon as it is
// made.
TEST_F (AudioDevices, TheBusSelectorWritesTheSettingAtOnce)
{
    screen.api.settings["forcehex"] = "octophonic";
    auto* view = screen.Open();
    EXPECT_EQ (view->forceHexSelector.Current(), 2);
    const char* const written[] { "", "enabled", "octophonic", "busses" };
    // The reel starts on item 2, and in this order each step picks an item other than the current
    // one, so a choice that writes nothing would show.
    for (int item : { 3, 1, 2, 0 })
    {
        view->forceHexSelector.DoAction (item);
        EXPECT_EQ (screen.api.settings["forcehex"], written[item]);
        EXPECT_EQ (view->forceHexSelector.Current(), item);
    }
    // Item 4 does not exist, so the choice stays at 0, where the loop left it. A setting text that
    // is not known reads as item 0 too.
    view->forceHexSelector.DoAction (4);
    EXPECT_EQ (view->busLayoutChoice, 0);
    EXPECT_EQ (AudioDevicesView::BusLayoutItem ("nonsense"), 0);
}

TEST_F (AudioDevices, BossDevicesAreToldByTheirNames)
{
    struct Case
    {
        const char* name;
        bool boss;
    };
    // The brand is matched in any case, as in bOsS GT, but the model names are not: gp-10 fails. A
    // model name must also not follow other text, as USB GP-10 shows.
    const Case cases[] { { "GP-10", true },   { "SY-1000", true },   { "VG-99", true }, { "GM-800", true },
                         { "Boss Katana", true }, { "bOsS GT", true }, { "gp-10", false }, { "Bos", false },
                         { "USB GP-10", false },  { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ (AudioDevicesView::IsBossDevice (c.name), c.boss) << c.name;

    // One matching name among the scanned devices is enough for the warning, wherever it stands in
    // the list.
    screen.devices->dedicatedInputs = { "Focusrite", "BOSS GT-1" };
    EXPECT_TRUE (screen.Open()->bossWarning);
}

// The view opens at once while a worker asks ALSA and JACK for their devices; the input reel says it is scanning until
// the devices come, and the scanning item cannot be chosen.
TEST_F (AudioDevices, DevicesAreScannedOnAWorkerWhileTheViewShowsScanning)
{
    screen.devices->holdScan = true;
    screen.devices->dedicatedInputs = { "Focusrite", "BOSS GT-1" };
    auto* view = screen.Open();
    screen.Frame();
    EXPECT_EQ (view->inputSelector.Count(), 2);
    EXPECT_EQ (view->inputSelector.ItemText (1), "Scanning audio devices...");
    // Item 1 is the scanning text for now. Choosing it must not make that text the chosen device.
    view->inputSelector.DoAction (1);
    EXPECT_EQ (view->chosenInput, "Input from DAW");
    EXPECT_FALSE (view->bossWarning);

    screen.devices->holdScan = false;
    while (! view->TakeScannedDevices())
        std::this_thread::yield();
    // The fake notes the thread that ran the scan; were it this one, opening the view would block
    // the face.
    EXPECT_NE (screen.devices->scannedOn, std::this_thread::get_id());
    screen.Frame();
    EXPECT_EQ (view->inputDevices, (std::vector<std::string> { "Input from DAW", "Focusrite", "BOSS GT-1" }));
    EXPECT_EQ (view->inputSelector.Count(), 3);
    EXPECT_EQ (view->inputSelector.ItemText (1), "Focusrite");
    EXPECT_TRUE (view->bossWarning);
}

// Closed while the scan still runs: the view waits for its worker, which outlives nothing it uses.
TEST_F (AudioDevices, ClosingDuringAScanWaitsForTheWorker)
{
    screen.devices->holdScan = true;
    // The view is not put on the screen, so that the test can delete it itself at a known moment.
    auto* view = new AudioDevicesView (screen.api, screen.component, screen.devices, false);
    // The delete blocks this thread until the scan ends, so another thread has to lift the hold.
    // It waits for scanStarted first, so that the worker is inside the scan when it is let go.
    std::thread release ([&]
    {
        while (! screen.devices->scanStarted.load())
            std::this_thread::yield();
        screen.devices->holdScan = false;
    });
    delete view;
    release.join();
}

TEST_F (AudioDevices, ChoosingTheOtherModeReplacesTheView)
{
    screen.api.standalone = true;
    auto* view = screen.Open();
    EXPECT_EQ (screen.api.logged, (std::vector<std::string> { "Record audio permission granted!" }));
    // Item 0 is the mode the view is already in, so nothing is replaced.
    view->dedicatedSelector.DoAction (0);
    screen.component.ApplyViewChanges();
    EXPECT_EQ (screen.Top<AudioDevicesView>(), view);
    view->dedicatedSelector.DoAction (1);
    // Changes to the view stack are queued and take effect in this call, so the new view can be
    // fetched from the top after it, not before.
    screen.component.ApplyViewChanges();
    auto* replaced = screen.Top<AudioDevicesView>();
    ASSERT_NE (replaced, nullptr);
    EXPECT_TRUE (replaced->dedicatedMode);
    // The depth is that of one open settings view: the new view takes the place of the old and is
    // not stacked on it.
    EXPECT_EQ (screen.component.viewStack.size(), 2u);
}

TEST_F (AudioDevices, TheStatusLineShowsTheFiguresAtConstruction)
{
    // The figures are given before Open because the view draws its status line once, when it is
    // built.
    screen.devices->status = { 512, 48000, 2, 2, 48000 };
    auto* view = screen.Open();
    auto* status = dynamic_cast<RecordingTexture*> (view->statusLine);
    ASSERT_NE (status, nullptr);
    const auto texts = status->Find ("DrawText");
    ASSERT_EQ (texts.size(), 1u);
    EXPECT_EQ (texts[0]->text, "Processing: 512@48000, Channels: 2/2, Clock: 48000");
}
