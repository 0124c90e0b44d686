/*
 * Drives the hex tracker's Render one frame at a time with a made-up mouse state and no audio;
 * what analysis would find out is stored straight into the module's atomics. Frame empties both
 * sprite layers first, so Queued answers for the last frame, while Shows searches the texts
 * recorded by the API's textures. The views asked for pile up in loop.opened, so the tests compare
 * running totals.
 */
#include "tests/hex_tracker/HexTestAPI.h"

#include "state/LoadData.h"
#include "tests/tracker_modules/ViewRecordingComponent.h"
#include "tests/widgets/WidgetFixture.h"
#include "trackers/hex/HexTrackerModule.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

// The face's clicks and texts on a 240 x 400 panel, drawn into recording textures on a render component that
// records the views asked for.
namespace
{
    struct FaceFixture : ::testing::Test
    {
        FaceFixture() { module = std::make_unique<HexTrackerModule> (api, input, LoadData {}); }

        void Frame (const MouseState& mouse = {})
        {
            loop.layers[0].clear();
            loop.layers[1].clear();
            module->Render (area, mouse, loop);
        }

        bool Queued (const Texture* texture) const
        {
            // Looks in the lower layer alone. A null texture counts as not queued; without that
            // test it would match any sprite that has no texture.
            return std::any_of (loop.layers[0].begin(), loop.layers[0].end(),
                                [&] (const Sprite& s) { return texture != nullptr && s.texture == texture; });
        }

        bool Shows (const std::string& text) const
        {
            // Compares whole strings, so "0%" is not found inside "50%".
            for (const auto& texture : api.textures)
                for (const auto* call : texture->Find ("DrawText"))
                    if (call->text == text)
                        return true;
            return false;
        }

        // The module is built on api and input, so both are declared before it and destroyed after
        // it.
        HexTestAPI api;
        NoDedicatedInput input;
        std::unique_ptr<HexTrackerModule> module;
        ViewRecordingComponent loop;
        const Sprite area { 0.0f, 0.0f, 240.0f, 400.0f };
    };
}

// Clicks where the status button will be, but before Configure: no button is queued and no view is
// asked for.
TEST_F (FaceFixture, ShowsOnlyTheDefaultFaceBeforeItIsConfigured)
{
    Frame (Gesture::Click (40, 80));
    EXPECT_FALSE (Queued (api.buttons["CONFIGURE"]));
    EXPECT_FALSE (Queued (api.buttons[""]));
    EXPECT_TRUE (loop.opened.empty());
}

// The same click at (40, 80) has two meanings, chosen by hexInputPresent: without a hex input it
// asks for a view, with one it toggles configureMode.
TEST_F (FaceFixture, StatusButtonConfiguresOrOpensTheAudioDevices)
{
    module->Configure (44100);
    Frame();
    EXPECT_TRUE (Queued (api.buttons[""])) << "\"NO HEX INPUT!\" without an eight-channel input";
    EXPECT_FALSE (Queued (api.buttons["CONFIGURE"]));
    Frame (Gesture::Click (40, 80));
    EXPECT_FALSE (module->configureMode.load()) << "the channel reels cannot be opened";
    ASSERT_EQ (loop.opened.size(), 1u);
    EXPECT_EQ (loop.opened[0], std::pair (4, HexTestAPI::host));

    // Set by hand in place of an eight-channel block, since no audio runs in this test.
    module->hexInputPresent.store (true);
    Frame();
    EXPECT_TRUE (Queued (api.buttons["CONFIGURE"]));
    EXPECT_FALSE (module->channelSelectors[0]->valid.load()) << "no channel reel placed yet";
    Frame (Gesture::Click (40, 80));
    EXPECT_TRUE (module->configureMode.load());
    // The reel's valid flag is read after one more frame, drawn with configureMode already on.
    Frame();
    EXPECT_TRUE (module->channelSelectors[0]->valid.load()) << "the channel reels are placed";
    Frame (Gesture::Click (40, 80));
    EXPECT_FALSE (module->configureMode.load());
    // Still one view: toggling the reels on and off asked for none.
    EXPECT_EQ (loop.opened.size(), 1u);

    Frame (Gesture::Click (60, 150));
    ASSERT_EQ (loop.opened.size(), 2u);
    EXPECT_EQ (loop.opened[1], std::pair (4, 0)) << "the input-mode button";
}

TEST_F (FaceFixture, TitleOpensTheTrackerSelectorOnceTheCatalogueExists)
{
    module->Configure (44100);
    // One click on the title in a given catalogue state, with the scans and views expected in
    // total so far, not for that click alone.
    struct Case
    {
        bool scanning;
        int plugins;
        int scans;
        size_t views;
    };
    // The first click finds no plug-ins and starts a scan, the second comes while that scan runs
    // and starts no other, and the third finds 12 plug-ins and opens the selector. The module is
    // shared, so the order matters.
    for (const auto& c : { Case { false, 0, 1, 0 }, Case { true, 0, 1, 0 }, Case { false, 12, 1, 1 } })
    {
        api.scanning = c.scanning;
        api.pluginCount = c.plugins;
        Frame (Gesture::Click (120, 20));
        EXPECT_EQ (api.scans, c.scans);
        EXPECT_EQ (loop.opened.size(), c.views);
    }
    EXPECT_EQ (loop.opened.back(), std::pair (5, HexTestAPI::host));
}

TEST_F (FaceFixture, StatisticsShowTheirFiguresAndTurningGateClearsThem)
{
    module->Configure (44100);
    // 58 ms summed over 10 new voices is 5.8 ms, shown as 6ms; the tracked share of 0.5 is shown
    // as 50%.
    module->latencySumMs.store (58.0f);
    module->newVoiceCount.store (10);
    module->shortVoiceAgeSum.store (3);
    module->endedVoiceCount.store (4);
    module->trackedShare.store (0.5f);
    Frame();
    EXPECT_TRUE (Shows ("6ms"));
    EXPECT_TRUE (Shows ("25%"));
    EXPECT_TRUE (Shows ("50%"));

    // Press on the GATE knob, then drag it up by a centimetre and a half.
    const float gateBefore = api.inputGate;
    // The press needs a frame of its own, so that the knob is held before the drag arrives.
    Frame (Gesture::Press (180, 350));
    Frame (Gesture::Drag (180, 350, 0, -95));
    EXPECT_NE (api.inputGate, gateBefore);
    EXPECT_FLOAT_EQ (api.inputGate, api.GetParameterValue (0, HexTrackerModule::gateParameter, false));
    EXPECT_EQ (module->newVoiceCount.load(), 0);
    EXPECT_EQ (module->endedVoiceCount.load(), 0);
    EXPECT_EQ (module->latencySumMs.load(), 0.0f);
    Frame();
    // No new voices are left to divide the latency by, and the face must still show a plain zero.
    EXPECT_TRUE (Shows ("0ms"));
    EXPECT_TRUE (Shows ("0%"));
}

TEST_F (FaceFixture, TrackingReelExplainsItselfAndASwitchClosesTheViewsOnce)
{
    module->Configure (44100);
    // A bare position with no button pressed: hovering alone must bring up the text.
    MouseState hover;
    hover.x = 60;
    hover.y = 200;
    Frame (hover);
    ASSERT_FALSE (api.status.empty());
    EXPECT_EQ (api.status.back(), std::pair (std::string ("Default hexaphonic tracking"), true));

    module->trackingSelector.DoAction (1);
    Frame();
    // One frame must use up the request, or later frames would act on it again.
    EXPECT_FALSE (module->trackingSelector.switchRequested.load());
}
