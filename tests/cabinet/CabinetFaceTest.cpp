/*
 * Plays a user at the cabinet's face: mouse states go in through Draw, and the tests read back the
 * status text, the liked cabinet and the sprites drawn. A cabinet chosen by a click or by
 * LoadResource becomes the current one when a block is processed, so RunBlock comes before the
 * seed is read. Liking acts within the draw itself. The snapshot test hands the drawing to
 * FaceSnapshot and changes the cabinet between its plays.
 */
#include "modules/effects/cabinet/ConvolverModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
    constexpr int host = 7;
    constexpr int width = 300;
    constexpr int height = 400;

    class CabinetFaceAPI : public FaceModuleAPI
    {
    public:
        CabinetFaceAPI() : FaceModuleAPI (host) {}
        // The list keeps ownership and the caller gets a bare pointer, so a texture lives as long
        // as this object. The tests declare the API before its processor, which makes it the last
        // of the two to be destroyed.
        Texture* CreateButtonTexture (const std::string& text, int) override
        {
            textures.push_back (std::make_unique<SecretTexture>());
            textures.back()->DrawButton (text, false, &style, 1, 0);
            return textures.back().get();
        }
        // Reports the same rate and block length that the tests pass to PrepareModule; change them
        // together.
        bool GetAudioFormat (int& rate, int& block) override
        {
            rate = 44100;
            block = 128;
            return true;
        }
        // Holds the last text set. A draw that sets none leaves the earlier text standing, so a
        // test for silence has to clear it first.
        void SetStatusText (const std::string& text, bool) override { status = text; }
        std::string status;
    };

    void RunBlock (CabinetProcessor& processor)
    {
        AudioBlock block (AudioBlock::stereo, 128);
        block.GetStereo();
        SkelmorFrame frame;
        bool extra = false;
        processor.ProcessBlock (block, &frame, &extra);
    }

    // Each call gets its own render loop, so no layers carry over from the draw before.
    void Draw (CabinetProcessor& processor, const MouseState& mouse)
    {
        FakeRenderLoop loop;
        processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, mouse, KeyState {}, loop);
    }

    MouseState Hover (int x, int y)
    {
        MouseState mouse;
        mouse.x = x;
        mouse.y = y;
        return mouse;
    }

    // Button centres in pixels.
    constexpr int similarX = width / 2, similarY = static_cast<int> (0.68f * height);
    // The cast cuts the fraction off: 0.365 of 300 is 109.5 and becomes x = 109.
    constexpr int randomX = static_cast<int> (0.365f * width), buttonsY = static_cast<int> (0.59f * height);
    constexpr int likeX = static_cast<int> (0.815f * width);
}

TEST (CabinetFace, ButtonsTellWhatTheyDoAndAct)
{
    CabinetFaceAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, 128);
    auto& cabinet = processor.GetCabinet();

    Draw (processor, Hover (randomX, buttonsY));
    EXPECT_EQ (api.status, "Generate a new random Cabinet IR.");
    Draw (processor, Hover (likeX, buttonsY));
    EXPECT_EQ (api.status, "Find a random Cabinet you like to evolve similar Cabinets out of it.");
    // No liked cabinet yet: no "Evolve Similar".
    api.status.clear();
    // Without the clear just before, the like button's text would still be standing here and hide
    // what this hover does.
    Draw (processor, Hover (similarX, similarY));
    EXPECT_EQ (api.status, "");

    Draw (processor, Gesture::Click (randomX, buttonsY));
    RunBlock (processor);
    const int64_t random = cabinet.GetSeed();
    EXPECT_GT (random, 0);
    EXPECT_NE (random, CabinetResponse::kDefaultSeed);

    // No block is run between this click and the checks: the liked label and curve are set by the
    // time Draw returns.
    Draw (processor, Gesture::Click (likeX, buttonsY));
    EXPECT_EQ (cabinet.GetLikedLabel(), std::to_string (random));
    EXPECT_EQ (cabinet.GetLikedCurve(), cabinet.GetCurrentCurve());

    Draw (processor, Hover (similarX, similarY));
    EXPECT_EQ (api.status, "Generate a new Cabinet IR that is somewhat similar to the liked Cabinet.");

    // The search runs beside the face, which keeps drawing; its result comes with a later frame.
    Draw (processor, Gesture::Click (similarX, similarY));
    EXPECT_TRUE (cabinet.IsSearching());
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    while (cabinet.IsSearching())
    {
        // Drawing is the only thing in this loop that can collect the finished search, and the
        // default mouse state clicks nothing. The time limit turns a search that never ends into a
        // failure instead of a hang.
        Draw (processor, MouseState {});
        ++frames;
        ASSERT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 60.0);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // More than one frame means that at least one draw returned while the search was still
    // running, so drawing does not wait for it.
    EXPECT_GT (frames, 1);
    RunBlock (processor);
    // Evolving replaces the current cabinet but not the liked one, which stays the parent for
    // further searches.
    EXPECT_NE (cabinet.GetSeed(), random);
    EXPECT_EQ (cabinet.GetLikedLabel(), std::to_string (random));
}

TEST (CabinetFace, SnapshotsBeforeAndAfterLike)
{
    CabinetFaceAPI api;
    CabinetProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, 128);
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("cabinet-face").existsAsFile());

    // Liked and then changed through the face, which draws on its own thread, as the user does it.
    const int64_t liked = processor.GetCabinet().GetSeed();
    // The seed was read before this click, so the label is compared with the cabinet that was
    // current when it was liked.
    ASSERT_TRUE (face.Play ({ Gesture::Click (likeX, buttonsY) }));
    EXPECT_EQ (processor.GetCabinet().GetLikedLabel(), std::to_string (liked));
    EXPECT_EQ (processor.LoadResource ("42"), "");
    ASSERT_TRUE (face.Play ({}));
    RunBlock (processor);
    EXPECT_EQ (processor.GetCabinet().GetSeed(), 42);
    // Another play after the block lets the face draw seed 42 beside the older liked cabinet
    // before the picture is saved.
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("cabinet-face-liked").existsAsFile());
}

// A cabinet whose saved file is gone warns over its file reel, by the file's name; one with a response does not.
TEST (CabinetFace, AMissingFileIsShownOnTheFace)
{
    // Draws once into a render loop of its own and looks through every layer for a texture showing
    // the warning. Sprites may carry no texture, hence the null test.
    const auto warned = [] (CabinetProcessor& processor) {
        FakeRenderLoop loop;
        processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, MouseState {}, KeyState {}, loop);
        for (const auto& layer : loop.layers)
            for (const auto& sprite : layer)
                if (sprite.texture != nullptr && sprite.texture->ShowsText ("Missing: Gone.wav"))
                    return true;
        return false;
    };

    const std::string text = "{ file : \"/nonexistent/face/Gone.wav\" }";
    TextTreeParser parser (text.data(), (int32_t) text.size(), nullptr);
    // LoadData takes the address of this node, so it is declared before the processor and outlives
    // it.
    TextTreeNode saved ('b');
    ASSERT_TRUE (parser.ParseBlock (&saved, nullptr));
    CabinetFaceAPI api;
    CabinetProcessor missing (api, host, LoadData { &saved, nullptr, nullptr, nullptr });
    missing.PrepareModule (44100, 128);
    EXPECT_TRUE (warned (missing));

    // The counterpart without a saved file shows that the search for the warning can also come out
    // false.
    CabinetFaceAPI otherApi;
    CabinetProcessor generated (otherApi, host, LoadData {});
    generated.PrepareModule (44100, 128);
    EXPECT_FALSE (warned (generated));
}
