// A script-drawn Lua panel through the sprite renderer, written to PNG for a person to look at.
#include "tests/scripting/LuaPanelRig.h"
#include "tests/support/face/FaceSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace LuaPanel;

TEST (LuaModuleFace, AScriptDrawsBoxesTextAndAKnob)
{
    Rig rig;
    const std::string path = rig.Write ("Face.lua", R"(
Texture(-1, "Gain")
local box = Texture(0, "box")
local label = Texture(0, "label")
function Initialize() end
function Process(t, b, n) return n end
function Render(t, b, window, mouse, keys, notes)
    Color(0.2, 0.4, 0.8, 1)
    Rect(box, 0, 0, 1, 1)
    Color(1, 0.8, 0.2, 1)
    Rect(box, 0.25, 0.25, 0.5, 0.5)
    Color(0.1, 0.1, 0.1, 1)
    Rect(label, 0, 0, 1, 1)
    Color(0.9, 0.9, 0.9, 1)
    Text(label, 0, 0, 1, 1, "Hello")
    Draw(box, 0.05, 0.3, 0.4, 0.6, 1)
    Draw(label, 0.05, 0.12, 0.4, 0.12)
    Draw(1, 0.55, 0.3, 0.4, 0.6)
end
)");
    rig.Build (path);
    ASSERT_FALSE (rig.Module().HasError()) << rig.Module().GetErrorText();
    FaceSnapshot face (*rig.processor, 480, 240);
    ASSERT_TRUE (face.Play ({}));
    const auto empty = face.Shot ("lua-face-empty");
    // No block has run the script: the face says what it waits for instead of showing its title alone.
    EXPECT_EQ (rig.Module().Waiting().Shown(), "Waiting for audio: the script draws its face while audio runs");
    ASSERT_NE (rig.Module().Waiting().texture, nullptr);
    EXPECT_TRUE (rig.Module().Waiting().texture->ShowsText ("Waiting for audio: the script draws its face while audio runs"));
    // A frame shows what the script rendered since the one before, so blocks run beside the drawing as they do in
    // the rack.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        while (running.load())
        {
            rig.Block();
            ++blocks;
            std::this_thread::yield();
        }
    });
    // On a loaded machine the blocks may lag the frames: frames are drawn until one shows the script's drawing.
    juce::Image drawn;
    for (int frame = 0; frame < 300; ++frame)
    {
        ASSERT_TRUE (face.Play ({}));
        drawn = face.Shot ("lua-face");
        if (blocks.load() > 1 && FaceSnapshot::ChangedPixels (empty, drawn, 24, 72, 192, 144) > 1000)
            break;
    }
    // The notice goes once the blocks come.
    const bool noticeGone = rig.Module().Waiting().Shown().empty();
    running.store (false);
    audio.join();
    EXPECT_TRUE (noticeGone);
    ASSERT_TRUE (drawn.isValid());
    EXPECT_FALSE (rig.Module().HasError()) << rig.Module().GetErrorText();
    EXPECT_GT (FaceSnapshot::ChangedPixels (empty, drawn, 24, 72, 192, 144), 1000);
}
