/*
 * Draws the settings strip into a render component that keeps its sprites in a layer, then checks
 * places, texts, colours and the effect of clicks. Each Frame empties the layer and draws once;
 * Queued finds an element by its texture, and ClickOn turns the place it had in that frame into a
 * mouse state for the next one. A test therefore draws a frame before it clicks. The module reads
 * patch name, scan state, load and statistics anew on each frame, so tests just change the fields
 * of the API or loop between frames.
 */
#include "modules/catalogue/PatchSettingsModule.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/PatchSelectorView.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SaveWarningView.h"
#include "ui/views/View.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
    // The strip's services, recorded: commands, resets, scans, status texts; real textures for every element.
    class StripAPI : public FaceModuleAPI
    {
    public:
        StripAPI() : FaceModuleAPI (34) {}

        Texture* CreateButtonTexture (const std::string&, int) override { return CreateTexture (1); }
        Texture* CreateTextButtonTexture (const std::string&, float, float, float, float) override { return CreateTexture (1); }
        void PostInterfaceCommand (int, int kind, const std::string& name) override { commands.emplace_back (kind, name); }
        void ResetParameter (int, int parameter) override { resets.push_back (parameter); }
        // Text and count are filled in whether or not a scan runs; the result alone says that one
        // is running.
        bool GetPluginScanStatus (std::string& text, int32_t& count) override
        {
            text = scanStatus;
            count = pluginCount;
            return scanning;
        }
        void ScanForPlugins (const std::string&, bool) override { ++scansStarted; }
        void AbortPluginScan() override { ++scansAborted; }
        const std::string* GetPatchName() override { return &patchName; }
        std::string GetPatchesFolder() override { return "/data/Patches"; }
        void SetStatusText (const std::string& text, bool) override { status = text; }
        int32_t GetPatchState() override { return 2; }
        float GetCpuLoad() override { return cpuLoad; }

        std::vector<std::pair<int, std::string>> commands;
        std::vector<int> resets;
        // Together with the folder above, the default name gives the label "Blues/Riff": folder
        // and extension go, and the extension's case does not matter.
        std::string scanStatus, patchName = "/data/Patches/Blues/Riff.PATCH", status;
        // Not zero, as the label asks for a scan instead of naming the patch when no plugins are
        // known.
        int32_t pluginCount = 12;
        bool scanning = false;
        int scansStarted = 0, scansAborted = 0;
        float cpuLoad = 0.0f;
    };

    // Stands in for the render loop without a window. Views asked for by kind are only noted,
    // while views the module creates itself stay in the opening list, where tests can examine
    // their type.
    class RecordingComponent : public RenderComponent
    {
    public:
        RecordingComponent() : RenderComponent (nullptr) {}
        ~RecordingComponent() override
        {
            // Nothing here takes views out of the list, so they are deleted here, and the list is
            // emptied before the base destructor runs so that it holds no dangling pointers.
            for (View* view : opening)
                delete view;
            opening.clear();
        }
        View* OpenView (int32_t kind, int32_t) override
        {
            namedViews.push_back (kind);
            return nullptr;
        }
        // The numbers are written even when the result is false; hasRenderer alone decides whether
        // they count.
        bool GetStatistics (int& capacity, int& framesPerSecond, int& drawCalls, bool& uploaded) override
        {
            capacity = statistics[0];
            framesPerSecond = statistics[1];
            drawCalls = statistics[2];
            uploaded = false;
            return hasRenderer;
        }
        std::vector<int32_t> namedViews;
        // Capacity, frames per second and draw calls of the renderer.
        int statistics[3] { 1200, 60, 34 };
        bool hasRenderer = true;
    };

    // The module comes after the API, engine and loop among the members, so it is destroyed before
    // them; its renderLoop pointer never outlives the loop.
    struct Strip
    {
        Strip() { module = std::make_unique<PatchSettingsModule> (api, engine, LoadData {}); }

        // One frame of the strip in a 1000 × 50 panel at the origin.
        void Frame (const MouseState& mouse = {}, int fps = 60)
        {
            // Sprites would otherwise pile up over frames, and Queued, which returns the first
            // match, would find an element's old place.
            loop.layers[0].clear();
            loop.parameterAreas.clear();
            loop.statistics[1] = fps;
            module->renderLoop = &loop;
            module->DrawPanel (panel, mouse, KeyState {}, loop);
        }

        // Null means the element was not drawn in the last frame. The pointer leads into the
        // layer, so use it before the next Frame clears it.
        const Sprite* Queued (const Texture* texture) const
        {
            for (const Sprite& sprite : loop.layers[0])
                if (sprite.texture == texture)
                    return &sprite;
            return nullptr;
        }

        // Aims at the middle, cut to whole pixels: a label at 333, 5 of size 333 × 40 is clicked
        // at 499, 25. The click lasts one frame, since a default mouse state carries none.
        static MouseState ClickAt (const Sprite& place)
        {
            MouseState mouse;
            mouse.x = (int) (place.x + place.w / 2.0f);
            mouse.y = (int) (place.y + place.h / 2.0f);
            mouse.clicked = 1;
            return mouse;
        }

        // Returns the state by value, so it can be passed directly to Frame, which clears the
        // layer only after this has read it. A missing element is reported and gives a mouse
        // without a click.
        MouseState ClickOn (const Texture* texture) const
        {
            const Sprite* sprite = Queued (texture);
            EXPECT_NE (sprite, nullptr);
            return sprite != nullptr ? ClickAt (*sprite) : MouseState {};
        }

        StripAPI api;
        SkelmorEngine engine;
        RecordingComponent loop;
        std::unique_ptr<PatchSettingsModule> module;
        Sprite panel { 0.0f, 0.0f, 1000.0f, 50.0f };
    };
}

TEST (PatchSettingsPanel, StripShapeAndElementPlaces)
{
    struct Case
    {
        Sprite panel;
        Sprite background;
    };
    // In the tall 500 × 100 panel the strip takes only 50 of the height and is centred: (100 - 50)
    // / 2 = 25. The wide panel is filled from end to end, starting at its own x of 10.
    for (const Case& c : { Case { { 0, 0, 1000, 50 }, { 0, 0, 1000, 50 } }, Case { { 0, 0, 500, 100 }, { 0, 25, 500, 50 } },
                           Case { { 10, 0, 2000, 50 }, { 10, 0, 2000, 50 } } })
    {
        Strip strip;
        strip.panel = c.panel;
        strip.Frame();
        const Sprite* background = strip.Queued (strip.module->backgroundTexture);
        ASSERT_NE (background, nullptr);
        EXPECT_FLOAT_EQ (background->x, c.background.x);
        EXPECT_FLOAT_EQ (background->y, c.background.y);
        EXPECT_FLOAT_EQ (background->w, c.background.w);
        EXPECT_FLOAT_EQ (background->h, c.background.h);
    }

    Strip strip;
    strip.Frame();
    const Sprite* label = strip.Queued (strip.module->labelTexture);
    ASSERT_NE (label, nullptr);
    // The label is the middle third of the 1000 wide strip in whole pixels, with a margin of 5
    // above and below: 5 + 40 + 5 = 50.
    EXPECT_FLOAT_EQ (label->x, 333.0f);
    EXPECT_FLOAT_EQ (label->y, 5.0f);
    EXPECT_FLOAT_EQ (label->w, 333.0f);
    EXPECT_FLOAT_EQ (label->h, 40.0f);
}

TEST (PatchSettingsPanel, LabelAndFrameRateTexts)
{
    Strip strip;
    strip.Frame ({}, 58);
    EXPECT_EQ (strip.module->label, "Blues/Riff");
    EXPECT_TRUE (strip.module->labelTexture->ShowsText ("Blues/Riff"));
    EXPECT_EQ (strip.module->frameRateText, "60 FPS");

    strip.api.patchName.clear();
    strip.Frame();
    EXPECT_EQ (strip.module->label, "Select Patch");
    // A patch opened from outside the patches folder shows its name alone.
    strip.api.patchName = "/elsewhere/rock/Lead.patch";
    strip.Frame();
    EXPECT_EQ (strip.module->label, "Lead");

    // Having no plugins outranks the patch name, and a running scan in turn outranks the missing
    // plugins, so the order of these changes walks up the label's priorities.
    strip.api.pluginCount = 0;
    strip.Frame();
    EXPECT_EQ (strip.module->label, "Click here to scan for plugins");
    strip.api.scanning = true;
    strip.api.scanStatus = "Scanning Reverb.vst3";
    strip.Frame();
    EXPECT_EQ (strip.module->label, "Scanning Reverb.vst3");
    EXPECT_TRUE (strip.module->labelTexture->ShowsText ("Please wait..."));
}

// The frame-rate display shows the renderer's frame rate in tens, below ten as it is (a window paced to a few frames
// a second read "0 FPS"), and under the pointer its capacity and draw calls too; without a renderer it shows nothing.
TEST (PatchSettingsPanel, FrameRateHoverShowsTheRenderersStatistics)
{
    Strip strip;
    // Halves round up, so 15 shows 20 while 14 shows 10. From 9 down the number stays as it is;
    // rounding would turn 9 into 10 and 4 into 0.
    for (const auto& [fps, text] : { std::pair { 58, "60 FPS" }, std::pair { 15, "20 FPS" }, std::pair { 14, "10 FPS" },
                                     std::pair { 9, "9 FPS" }, std::pair { 4, "4 FPS" }, std::pair { 1, "1 FPS" } })
    {
        strip.Frame ({}, fps);
        EXPECT_EQ (strip.module->frameRateText, text) << fps;
    }

    strip.loop.statistics[0] = 1234;
    strip.loop.statistics[2] = 47;
    strip.Frame ({}, 57);
    EXPECT_EQ (strip.module->frameRateText, "60 FPS");
    const Sprite* shown = strip.Queued (strip.module->frameRateTexture);
    ASSERT_NE (shown, nullptr);

    // The pointer position is copied out of the sprite here because the next frame clears the
    // layer it lives in.
    MouseState over;
    over.x = (int) (shown->x + shown->w / 2.0f);
    over.y = (int) (shown->y + shown->h / 2.0f);
    strip.Frame (over, 57);
    // Each number is rounded to tens separately: 57 to 60, 1234 to 1230 and 47 to 50.
    EXPECT_EQ (strip.module->frameRateText, "60/1230FPS b:50");
    EXPECT_TRUE (strip.module->frameRateTexture->ShowsText ("60/1230FPS b:50"));

    strip.loop.hasRenderer = false;
    strip.Frame (over, 57);
    EXPECT_EQ (strip.Queued (strip.module->frameRateTexture), nullptr);
}

// The CPU meter shows the load in twentieths: its needle stays while a steady load jitters, follows a load that moves
// (red above three quarters), and comes down to nothing once the load has gone, where the smoothed level only ever
// nears it.
TEST (PatchSettingsPanel, TheCpuMeterMovesWhenTheLoadLeavesItsStep)
{
    Strip strip;
    // The needle in twentieths, and the colour.
    const auto shown = [&] (float load, int frames)
    {
        strip.api.cpuLoad = load;
        for (int frame = 0; frame < frames; ++frame)
            strip.Frame();
        const Sprite* meter = strip.Queued (strip.module->cpuTexture);
        if (meter == nullptr)
            return std::pair { -1.0f, 0u };
        return std::pair { meter->meter * 20.0f, meter->colour };
    };
    constexpr uint32_t green = 0xffb0ff80u, red = 0xffff5050u;
    // The needle is a float fraction scaled by 20, so it is compared with a small tolerance, and
    // the colour exactly.
    const auto near = [] (std::pair<float, uint32_t> seen, float twentieths, uint32_t colour)
    {
        return std::abs (seen.first - twentieths) < 1.0e-4f && seen.second == colour;
    };
    // 0.06 × 20 = 1.2, which settles on step 1.
    EXPECT_TRUE (near (shown (0.06f, 200), 1, green));
    // The load swings between 0.6 and 1.8 twentieths around the same 1.2. Every single frame is
    // checked, so even one brief move of the needle fails.
    for (int frame = 0; frame < 200; ++frame)
        ASSERT_TRUE (near (shown (frame % 2 == 0 ? 0.03f : 0.09f, 1), 1, green)) << frame;
    EXPECT_TRUE (near (shown (0.5f, 200), 10, green));
    // 0.9 is step 18, past the 15 where red begins.
    EXPECT_TRUE (near (shown (0.9f, 200), 18, red));
    EXPECT_TRUE (near (shown (0.0f, 400), 0, green));
}

TEST (PatchSettingsPanel, TheIntroductionPatchShowsTheHintInsteadOfSaveAndShare)
{
    Strip strip;
    strip.Frame();
    EXPECT_NE (strip.Queued (strip.module->saveTexture), nullptr);
    EXPECT_NE (strip.Queued (strip.module->shareTexture), nullptr);
    EXPECT_EQ (strip.Queued (strip.module->introductionTexture), nullptr);
    // A bare name without folder or extension. The strip is not rebuilt, so the change must show
    // in the very next frame.
    strip.api.patchName = "INTRODUCTION";
    strip.Frame();
    EXPECT_EQ (strip.Queued (strip.module->saveTexture), nullptr);
    EXPECT_EQ (strip.Queued (strip.module->shareTexture), nullptr);
    EXPECT_NE (strip.Queued (strip.module->introductionTexture), nullptr);
}

TEST (PatchSettingsPanel, ClicksPostCommandsAndOpenViews)
{
    Strip strip;
    strip.Frame();
    auto& module = *strip.module;

    // The texture pointers are copied once for the whole loop, so the module has to keep the same
    // textures from frame to frame for ClickOn to find them.
    for (const auto& [texture, kind, name] : { std::tuple { module.upTexture, 3, "-1" }, std::tuple { module.downTexture, 3, "+1" },
                                               std::tuple { module.saveTexture, 4, "" }, std::tuple { module.shareTexture, 5, "" } })
    {
        // Emptied before each button, so the comparison also fails if a click posts more than its
        // one command.
        strip.api.commands.clear();
        strip.Frame (strip.ClickOn (texture));
        EXPECT_EQ (strip.api.commands, (std::vector<std::pair<int, std::string>> { { kind, name } })) << name;
        strip.Frame();
    }

    // Preferences are asked for by kind through OpenView, whereas the views below are created by
    // the module and land in the opening list.
    strip.Frame (strip.ClickOn (module.preferencesTexture));
    EXPECT_EQ (strip.loop.namedViews, std::vector<int32_t> { 1 });

    strip.Frame (strip.ClickOn (module.newTexture));
    ASSERT_EQ (strip.loop.opening.size(), 1u);
    EXPECT_NE (dynamic_cast<SaveWarningView*> (strip.loop.opening.back()), nullptr);
    EXPECT_EQ (strip.api.status, "Create a new patch.");

    strip.Frame (strip.ClickOn (module.labelTexture));
    // Frame does not empty the opening list, so its size grows by one with each view opened in
    // this test.
    ASSERT_EQ (strip.loop.opening.size(), 2u);
    EXPECT_NE (dynamic_cast<PatchSelectorView*> (strip.loop.opening.back()), nullptr);

    // A click on the tempo reel opens the whole list on the next frame.
    module.tempoSelector.HandleClick();
    strip.Frame();
    ASSERT_EQ (strip.loop.opening.size(), 3u);
    auto* list = dynamic_cast<SlotMachineSelectorView*> (strip.loop.opening.back());
    ASSERT_NE (list, nullptr);
    // The list offers the same 301 tempos, 0 to 300, as the selector itself.
    EXPECT_EQ (list->GetItemCount (0), 301);
}

TEST (PatchSettingsPanel, TheLabelScansAbortsOrOffersPatches)
{
    Strip strip;
    strip.api.pluginCount = 0;
    strip.Frame();
    strip.Frame (strip.ClickOn (strip.module->labelTexture));
    EXPECT_EQ (strip.api.scansStarted, 1);
    strip.api.scanning = true;
    // The place comes from a frame drawn before the scan flag was set; the click arrives in the
    // first frame that sees the scan, and must abort it rather than start a second one.
    strip.Frame (strip.ClickOn (strip.module->labelTexture));
    EXPECT_EQ (strip.api.scansAborted, 1);
    EXPECT_EQ (strip.api.scansStarted, 1);
    EXPECT_TRUE (strip.loop.opening.empty());
}
