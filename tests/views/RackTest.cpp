#include "rack_api/EngineTimingRecord.h"
#include "rack_api/SlotInfo.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/rack/BeatLight.h"
#include "ui/views/Style.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/rack/Rack.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SaveWarningView.h"
#include "ui/views/WarningView.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
    // The services the rack and the warnings reach, kept by the first API and shared with every API made from it,
    // each of which has its own recording textures.
    class RackAPI : public FakeModuleAPI
    {
    public:
        RackAPI() : root (this) {}
        explicit RackAPI (RackAPI* first) : root (first) {}

        ModuleAPI* CreateModuleAPI() override { return new RackAPI (root); }
        Texture* CreateButtonTexture (const std::string&, int) override { return CreateTexture (1); }
        ProductInfo* GetProductInfo() override { return &root->product; }
        bool GetAudioFormat (int& rate, int& block) override
        {
            rate = root->rate;
            block = 128;
            return true;
        }
        void GetHostBufferInfo (int& hostBlock, int& buffered) override
        {
            hostBlock = root->hostBlock;
            buffered = 0;
        }
        int GetHostSampleRate() override { return root->hostRate; }
        std::string GetAudioDeviceProblem() override { return root->deviceProblem; }
        void CollectHostIds (std::map<int, SlotInfo*>& hosts) override
        {
            if (root->module.hostId.load() != 0)
                hosts[root->module.hostId.load()] = &root->module;
        }
        const int32_t* GetBlockCounterAddress() override
        {
            return root->timing != nullptr ? reinterpret_cast<const int32_t*> (&root->timing->blockCounter) : &root->blockCounter;
        }
        void SetStandingStatusText (const std::string& text) override
        {
            root->status = text;
            ++root->standingPosts;
        }
        std::string TakeMessage() override { return std::exchange (root->message, {}); }
        int32_t GetPatchState() override { return root->patchState; }
        void SetPatchState (int state) override { root->patchState = state; }
        void OpenURL (const std::string& address) override { root->opened.push_back (address); }
        void PostInterfaceCommand (int, int kind, const std::string&) override { root->commands.push_back (kind); }
        bool GetHoveredParameter (int& host, int& parameter) override
        {
            host = 3;
            parameter = root->hovered;
            return root->hovered >= 0;
        }
        void ResetParameter (int host, int parameter) override { root->resets.push_back ({ host, parameter }); }
        std::string GetSetting (const std::string& key) override
        {
            const std::map<std::string, std::string> settings { { "address Surge XT", "https://surge.example" },
                                                                { "address beta page", "https://beta.example" },
                                                                { "maker domain 2", "quorvane.example" } };
            const auto found = settings.find (key);
            return found != settings.end() ? found->second : std::string();
        }

        RackAPI* root;
        ProductInfo product;
        int rate = 48000;
        int hostRate = 0;
        int hostBlock = 128;
        int32_t blockCounter = 0;
        EngineTimingRecord* timing = nullptr;
        SlotInfo module;
        std::string status;
        int standingPosts = 0;
        std::string deviceProblem;
        std::string message;
        int patchState = 2;
        std::vector<std::string> opened;
        std::vector<int> commands;
        int hovered = -1;
        std::vector<std::pair<int, int>> resets;
    };

    struct RackScreen
    {
        RackScreen()
        {
            component.BeginFrame (1000, 500, 1, true, 100.0f, 60.0f);
        }

        // One frame of the stack as the renderer draws it: top view first, with the frame's keys.
        void Frame (const MouseState& mouse = {}, const KeyState& keys = {})
        {
            component.BeginFrame (1000, 500, 1, true, 100.0f, 60.0f);
            MouseState m = mouse;
            for (int i = static_cast<int> (component.viewStack.size()) - 1; i >= 0; --i)
            {
                View* view = component.viewStack[static_cast<size_t> (i)];
                view->slideOffset = 0.0f;
                component.currentLayer = i;
                if (! view->Draw (component.screen, {}, m, i + 1 == static_cast<int> (component.viewStack.size()) ? keys : KeyState {}, component))
                    component.PopView (view);
                m.mouseTaken = 1;
            }
            component.ApplyViewChanges();
        }

        template <typename T>
        T* Top() { return component.viewStack.empty() ? nullptr : dynamic_cast<T*> (component.viewStack.back()); }

        class Component : public RenderComponent
        {
        public:
            Component() : RenderComponent (nullptr) {}
        };

        RackAPI api;
        Component component;
    };

    MouseState ClickAt (float x, float y)
    {
        MouseState m;
        m.x = static_cast<int> (x);
        m.y = static_cast<int> (y);
        m.clicked = 1;
        return m;
    }

    const Sprite* QuadOf (const RenderLoop& loop, int layer, const Texture* texture)
    {
        for (const auto& s : loop.layers[layer])
            if (s.texture == texture)
                return &s;
        return nullptr;
    }
}

TEST (Rack, TurnsModuleMessagesIntoWarningsOneAtATime)
{
    RackScreen screen;
    screen.component.PushView (new Rack (screen.api, screen.component, true));
    screen.component.ApplyViewChanges();

    screen.api.message = "Missing plug-in: Surge XT";
    screen.Frame();
    auto* offer = screen.Top<DownloadPluginWarningView>();
    ASSERT_NE (offer, nullptr);
    EXPECT_EQ (offer->address, "https://surge.example");

    // While a warning sits above the rack, further messages are taken and dropped.
    screen.api.message = "Another problem";
    screen.Frame();
    EXPECT_EQ (screen.Top<WarningView>(), offer);
    EXPECT_TRUE (screen.api.message.empty());

    // Its button opens the page and closes it; at 2:1 the panel is as wide as the screen.
    const Sprite* button = QuadOf (screen.component, 1, offer->button);
    ASSERT_NE (button, nullptr);
    EXPECT_FLOAT_EQ (button->x, 0.3f * 1000.0f);
    EXPECT_FLOAT_EQ (button->w, 0.4f * 1000.0f);
    EXPECT_FLOAT_EQ (button->y, 50.0f + 0.8f * 400.0f);
    screen.Frame (ClickAt (button->x + 1.0f, button->y + 1.0f));
    EXPECT_EQ (screen.api.opened, std::vector<std::string> { "https://surge.example" });
    EXPECT_EQ (screen.Top<WarningView>(), nullptr);

    screen.api.message = "Please install DIZI";
    screen.Frame();
    EXPECT_NE (dynamic_cast<DIZIWarningView*> (screen.component.viewStack.back()), nullptr);
}

TEST (Rack, AGraphicsMemoryMessageRebuildsTheViewsOnlyInTheFirstStates)
{
    RackScreen screen;
    screen.component.PushView (new Rack (screen.api, screen.component, true));
    screen.component.ApplyViewChanges();
    screen.api.message = "Out of graphics memory";
    screen.Frame();
    EXPECT_EQ (screen.api.patchState, 3);
    EXPECT_TRUE (screen.component.viewStack.empty());

    screen.component.PushView (new Rack (screen.api, screen.component, true));
    screen.component.ApplyViewChanges();
    screen.api.patchState = 4;
    screen.api.message = "Out of graphics memory";
    screen.Frame();
    EXPECT_EQ (screen.api.patchState, 4);
    EXPECT_EQ (screen.component.viewStack.size(), 1u);
}

TEST (Rack, SetsTheStatusTextAndResetsTheHoveredParameterOnDelete)
{
    RackScreen screen;
    screen.api.rate = 96000;
    screen.component.PushView (new Rack (screen.api, screen.component, true));
    screen.component.ApplyViewChanges();
    screen.Frame();
    EXPECT_EQ (screen.api.status, "Error: Your interface runs an unsupported samplerate (96000 Hz).");
    // A standing text is posted once, so what other views show for a while is not overwritten in every frame; it is
    // posted again when the set-up changes.
    for (int frame = 0; frame < 5; ++frame)
        screen.Frame();
    EXPECT_EQ (screen.api.standingPosts, 1);
    screen.api.rate = 48000;
    screen.api.blockCounter = 100000;
    screen.Frame();
    EXPECT_EQ (screen.api.standingPosts, 2);

    screen.api.hovered = 7;
    KeyState keys;
    keys.events.push_back ({ 127, 1, 0 });
    screen.Frame ({}, keys);
    EXPECT_TRUE (screen.api.resets.empty());
    keys.events[0].modifiers = 0;
    screen.Frame ({}, keys);
    EXPECT_EQ (screen.api.resets, (std::vector<std::pair<int, int>> { { 3, 7 } }));

    // Escape with a modifier keeps the rack; alone it closes it.
    keys.events = { { 27, 1, 0 } };
    screen.Frame ({}, keys);
    EXPECT_EQ (screen.component.viewStack.size(), 1u);
    keys.events = { { 27, 0, 0 } };
    screen.Frame ({}, keys);
    EXPECT_TRUE (screen.component.viewStack.empty());
}

TEST (Rack, ChecksTheHostsOwnRateAndBlockNotTheEngines)
{
    struct Case
    {
        bool standalone;
        int engineRate, hostRate, hostBlock;
        const char* text;
    };
    const Case cases[] = {
        { false, 44100, 44100, 64, "" },
        { false, 44100, 44100, 512, "Error: Your DAW runs with too much latency (512). Try a DAW buffer of 128 samples." },
        { false, 48000, 96000, 64, "" },
        { false, 48000, 96000, 512, "" },
        { false, 48000, 192000, 64, "" },
        { false, 48000, 192000, 512, "" },
        { false, 48000, 50000, 64, "Error: Your DAW runs an unsupported samplerate (50000 Hz)." },
        // Before the host prepares the plug-in the engine's rate stands in.
        { false, 48000, 0, 128, "" },
        { true, 48000, 96000, 64, "Error: Your interface runs an unsupported samplerate (96000 Hz)." },
        { true, 44100, 44100, 64, "" },
    };
    for (const auto& c : cases)
    {
        RackScreen screen;
        screen.api.rate = c.engineRate;
        screen.api.hostRate = c.hostRate;
        screen.api.hostBlock = c.hostBlock;
        // A counter far from the ring's zeros: the audio keeps coming.
        screen.api.blockCounter = 100000;
        screen.component.PushView (new Rack (screen.api, screen.component, c.standalone));
        screen.component.ApplyViewChanges();
        screen.Frame();
        EXPECT_EQ (screen.api.status, c.text) << (c.standalone ? "standalone " : "plug-in ") << c.hostRate << " Hz, "
                                              << c.hostBlock << " frames";
    }
}

// What keeps the standalone's own device from playing is said while it lasts, over what the rack's check would say
// of the blocks that stopped meanwhile, and the check's own text comes back when it is over.
TEST (Rack, TheStandalonesDeviceProblemStandsWhileItLasts)
{
    RackScreen screen;
    screen.api.blockCounter = 100000;
    screen.component.PushView (new Rack (screen.api, screen.component, true));
    screen.component.ApplyViewChanges();
    screen.Frame();
    EXPECT_EQ (screen.api.status, "");
    screen.api.deviceProblem = "The sound server went away";
    for (int frame = 0; frame < 120; ++frame)
        screen.Frame();
    EXPECT_EQ (screen.api.status, "The sound server went away");
    screen.api.deviceProblem.clear();
    screen.Frame();
    EXPECT_EQ (screen.api.status, "Error: Your audio system has hickups. Tavrel is not receiving audio continously.");
    for (int frame = 0; frame < 120; ++frame)
    {
        screen.api.blockCounter += 10;
        screen.Frame();
    }
    EXPECT_EQ (screen.api.status, "");
}

TEST (BeatLight, SwellsTowardsEachBeatAndHarderOnTheBarsFirst)
{
    struct Case
    {
        bool playing;
        double ppq;
        int beat;
        double pulse;
    };
    const Case cases[] = {
        { false, 8.0, 3, 0.0 },
        { true, 0.0, 0, 1.0 },
        { true, 4.0, 0, 1.0 },
        { true, 5.25, 1, std::pow (0.75, 8) },
        { true, 6.5, 3, std::pow (0.5, 8) },
        { true, 7.9, 0, std::pow (0.9, 8) },
        // Before the bar's start the remainder keeps the position's sign.
        { true, -1.0, -1, 1.0 },
    };
    for (const auto& c : cases)
    {
        EngineTimingRecord timing;
        timing.playing = c.playing;
        timing.ppq = c.ppq;
        const auto light = ReadBeatLight (reinterpret_cast<const int32_t*> (&timing.blockCounter));
        EXPECT_EQ (light.beat, c.beat) << c.ppq;
        EXPECT_NEAR (light.pulse, c.pulse, 1e-6) << c.ppq;
    }
    EXPECT_EQ (ReadBeatLight (nullptr).beat, 3);
}

// With the light following the mouse, the rack's light is higher on the bar's first beat while the host plays.
TEST (Rack, TheMouseLightPulsesWithThePublishedTransport)
{
    RackScreen screen;
    EngineTimingRecord timing;
    screen.api.timing = &timing;
    screen.api.module.hostId = 1;
    screen.api.module.slotIndex = 1;
    screen.api.module.name = "Tavrel 3";
    screen.api.module.panelSize.width = 3.0f;
    screen.component.GetStyle().reservedFlag = 1;
    screen.component.PushView (new Rack (screen.api, screen.component, false));
    screen.component.ApplyViewChanges();
    const auto mouseLight = [&]
    {
        screen.Frame();
        for (const auto& s : screen.component.layers[0])
            if (s.kind == static_cast<uint8_t> (SpriteKind::Light) && s.w == 10.0f)
                return s.h;
        return -1.0f;
    };
    EXPECT_FLOAT_EQ (mouseLight(), 0.2f);
    timing.playing = true;
    timing.ppq = 4.0;
    EXPECT_FLOAT_EQ (mouseLight(), 0.4f);
    timing.ppq = 5.0;
    EXPECT_FLOAT_EQ (mouseLight(), 0.3f);
    timing.ppq = 5.5;
    EXPECT_NEAR (mouseLight(), 0.2f + 0.1f * std::pow (0.5f, 8.0f), 1e-6);
    screen.component.GetStyle().reservedFlag = 0;
}

// The first rack that sees notice lines slides down to them, once per process: four lines of the six in rows over
// the middle half of the screen, a line that names the maker's site marked as a link (not the first), the OK button
// below; a click on a line opens the beta page and slides back, a click on OK only slides back.
TEST (Rack, ShowsTheNoticePageOncePerProcess)
{
    RackScreen screen;
    screen.api.product.notices = { "Tavrel 3 beta", "See quorvane.example for news", "Three", "Four at quorvane.example",
                                   "Five", "Six" };
    Rack::noticeShown = false;
    auto* rack = new Rack (screen.api, screen.component, false);
    screen.component.PushView (rack);
    screen.component.ApplyViewChanges();
    auto& slide = screen.component.scrollStates[0];
    screen.Frame();
    EXPECT_TRUE (Rack::noticeShown);
    EXPECT_DOUBLE_EQ (slide.velocity, 0.25 * 500.0);
    EXPECT_EQ (slide.grabbed, 1);
    // Slid down: the page is drawn. The screen is 1000 by 500, so the block is 1000 by 125 from y 187.5.
    slide.position = 1.0;
    screen.Frame();
    for (int k = 0; k < Rack::noticeRows; ++k)
    {
        SCOPED_TRACE (k);
        const auto* notice = static_cast<RecordingTexture*> (rack->notices[k]);
        const auto texts = notice->Find ("DrawText");
        ASSERT_EQ (texts.size(), 1u);
        EXPECT_EQ (texts[0]->text, screen.api.product.notices[(size_t) k]);
        EXPECT_EQ (notice->Find ("DrawPlaneMeterRect").size(), k == 1 || k == 3 ? 1u : 0u);
        const Sprite* placed = QuadOf (screen.component, 0, notice);
        ASSERT_NE (placed, nullptr);
        EXPECT_FLOAT_EQ (placed->x, 250.0f);
        EXPECT_FLOAT_EQ (placed->y, 187.5f + 25.0f * (float) k);
        EXPECT_FLOAT_EQ (placed->w, 500.0f);
        EXPECT_EQ (placed->colour, 0xff607050u);
    }
    const Sprite* ok = QuadOf (screen.component, 0, rack->noticeButton);
    ASSERT_NE (ok, nullptr);
    EXPECT_FLOAT_EQ (ok->w, 50.0f);
    EXPECT_FLOAT_EQ (ok->x, 475.0f);

    screen.Frame (ClickAt (500.0f, 187.5f + 25.0f * 1.5f));
    EXPECT_EQ (screen.api.opened, std::vector<std::string> { "https://beta.example" });
    EXPECT_DOUBLE_EQ (slide.velocity, -0.25 * 500.0);
    slide.velocity = 0.0;
    screen.Frame (ClickAt (500.0f, 187.5f + 112.0f));
    EXPECT_EQ (screen.api.opened.size(), 1u);
    EXPECT_DOUBLE_EQ (slide.velocity, -0.25 * 500.0);
    // Beside the column nothing happens.
    slide.velocity = 0.0;
    screen.Frame (ClickAt (100.0f, 187.5f + 37.0f));
    EXPECT_EQ (screen.api.opened.size(), 1u);
    EXPECT_DOUBLE_EQ (slide.velocity, 0.0);

    // A later rack in the same process does not slide down again; slid back, the page is not drawn.
    slide.position = 0.0;
    screen.component.PopView (rack);
    screen.component.ApplyViewChanges();
    auto* next = new Rack (screen.api, screen.component, false);
    screen.component.PushView (next);
    screen.component.ApplyViewChanges();
    screen.Frame();
    EXPECT_DOUBLE_EQ (slide.velocity, 0.0);
    EXPECT_EQ (QuadOf (screen.component, 0, next->notices[0]), nullptr);

    // Slid down by hand with no notice lines, the rack draws no page: no empty rows, no lone OK button.
    screen.api.product.notices.clear();
    slide.position = 1.0;
    screen.Frame();
    EXPECT_EQ (QuadOf (screen.component, 0, next->noticeButton), nullptr);
    for (auto* notice : next->notices)
        EXPECT_EQ (QuadOf (screen.component, 0, notice), nullptr);
}

TEST (WarningView, LaysOutItsTextsAndClosesOnlyOnAnUnsuppressedClickOnItsButton)
{
    RackScreen screen;
    auto* empty = new WarningView (screen.api, screen.component, "");
    auto* emptyMessage = static_cast<RecordingTexture*> (empty->messageText);
    EXPECT_TRUE (emptyMessage->IsEmpty());
    delete empty;

    auto* warning = new WarningView (screen.api, screen.component, "1\n2\n3\n4\n5\n6\n7");
    const auto lines = static_cast<RecordingTexture*> (warning->messageText)->Find ("DrawTextLeft");
    ASSERT_EQ (lines.size(), 5u);
    EXPECT_EQ (lines[4]->text, "5");
    EXPECT_NEAR (lines[4]->numbers[3], 0.8, 1e-6);
    EXPECT_NEAR (lines[4]->numbers[5], 0.2, 1e-6);

    screen.component.PushView (warning);
    screen.component.ApplyViewChanges();
    screen.Frame();
    // The panel is min(w, h) wide and a 2.5th of that high, centred; the message gets the tall row.
    const Sprite* message = QuadOf (screen.component, 0, warning->messageText);
    ASSERT_NE (message, nullptr);
    EXPECT_FLOAT_EQ (message->x, 250.0f);
    EXPECT_FLOAT_EQ (message->y, 150.0f + 0.1f * 200.0f);
    EXPECT_FLOAT_EQ (message->h, 100.0f);
    ASSERT_NE (QuadOf (screen.component, 0, warning->button), nullptr);
    const Sprite button = *QuadOf (screen.component, 0, warning->button);

    screen.Frame (ClickAt (button.x - 5.0f, button.y + 1.0f));
    EXPECT_EQ (screen.Top<WarningView>(), warning);
    auto suppressed = ClickAt (button.x + 1.0f, button.y + 1.0f);
    suppressed.mouseTaken = 1;
    screen.Frame (suppressed);
    EXPECT_EQ (screen.Top<WarningView>(), warning);
    screen.Frame (ClickAt (button.x + 1.0f, button.y + 1.0f));
    EXPECT_EQ (screen.Top<WarningView>(), nullptr);
}

TEST (SaveWarningView, SaveKeepsItOpenAndClearClosesIt)
{
    RackScreen screen;
    auto* view = new SaveWarningView (screen.api, screen.component);
    EXPECT_EQ (view->button, nullptr);
    screen.component.PushView (view);
    screen.component.ApplyViewChanges();

    screen.Frame (ClickAt (0.3f * 1000 + 1.0f, 0.55f * 500 + 1.0f));
    EXPECT_EQ (screen.api.commands, std::vector<int> { 4 });
    EXPECT_EQ (screen.Top<SaveWarningView>(), view);
    screen.Frame (ClickAt (0.5f * 1000 + 1.0f, 0.55f * 500 + 1.0f));
    EXPECT_EQ (screen.api.commands, (std::vector<int> { 4, 2 }));
    EXPECT_TRUE (screen.component.viewStack.empty());
}
