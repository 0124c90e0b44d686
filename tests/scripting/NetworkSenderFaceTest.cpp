// The "Quillet" face drawn by the sprite renderer, worked with scripted mouse frames and keys.
#include "modules/scripting/NetworkModule.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/render/Texture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
    constexpr int host = 6;

    MouseState At (int x, int y)
    {
        MouseState m;
        m.x = x;
        m.y = y;
        return m;
    }

    // A reel of 40-pixel rows at (x, y) dragged by whole rows (up, towards later items, for positive rows), held
    // still and let go, then the mouse moved away while the reel settles.
    std::vector<MouseState> Spin (int x, int y, int rows)
    {
        std::vector<MouseState> frames;
        MouseState m = At (x, y);
        m.buttonDown = 1;
        m.pressed = 1;
        frames.push_back (m);
        m.pressed = 0;
        m.dragging = 1;
        for (int step = 1; step <= 4 * std::abs (rows); ++step)
        {
            m.dragDeltaY = rows > 0 ? -10 : 10;
            m.dragDistanceY += m.dragDeltaY;
            frames.push_back (m);
        }
        m.dragDeltaY = 0;
        for (int n = 0; n < 8; ++n)
            frames.push_back (m);
        m.buttonDown = 0;
        m.dragging = 0;
        m.dragReleased = 1;
        frames.push_back (m);
        for (int n = 0; n < 8; ++n)
            frames.push_back (At (x, 300));
        return frames;
    }

    // One frame a key, the mouse resting at (x, y).
    std::vector<FaceSnapshot::Frame> Typing (const std::string& text, int x, int y)
    {
        std::vector<FaceSnapshot::Frame> frames;
        for (const char c : text)
            frames.push_back ({ At (x, y), { { c, 0, c } } });
        return frames;
    }
}

TEST (NetworkSenderFace, ReelsChooseTheDestinationAndTheBoxTakesTheAddressOnceTheMouseLeaves)
{
    FaceModuleAPI api (host);
    // No block runs here, so nothing is ever sent.
    NetworkProcessor processor (api, host, 0, 0);
    auto& module = *static_cast<NetworkModule*> (processor.GetModule());
    // 240 by 400: the output reel y 80..120, the destination reel y 160..200, the address box y 200..240.
    FaceSnapshot face (processor, 240, 400);
    ASSERT_TRUE (face.Play ({}));
    const auto idle = face.Shot ("network-sender-face");
    ASSERT_TRUE (idle.isValid());
    EXPECT_TRUE (module.headerTexture->ShowsText ("BEAM"));
    EXPECT_TRUE (module.bodyTexture->ShowsText ("TO"));
    EXPECT_TRUE (module.outputReelTexture->ShowsText ("AUDIO+MIDI"));
    EXPECT_TRUE (module.destinationReelTexture->ShowsText ("PLUGIN ON THE SAME COMPUTER"));

    ASSERT_TRUE (face.Play (Spin (120, 180, 1)));
    EXPECT_EQ (module.destinationSelector.Current(), 1);
    EXPECT_TRUE (module.destinationReelTexture->ShowsText ("CABLED LAN (WIFI is too slow)"));
    EXPECT_EQ (module.GetSelectedHost(), NetworkModule::defaultLanAddress);
    const auto withBox = face.Shot ("network-sender-face-lan");
    ASSERT_TRUE (withBox.isValid());
    EXPECT_GT (FaceSnapshot::ChangedPixels (idle, withBox, 0, 202, 240, 36), 1000);
    EXPECT_EQ (FaceSnapshot::ChangedPixels (idle, withBox, 0, 250, 240, 150), 0);

    // Typed inside the box, the address is taken over only once the mouse leaves it.
    std::vector<FaceSnapshot::Frame> clearing (1, { At (120, 220), {} });
    for (int n = 0; n < 16; ++n)
        clearing[0].keys.push_back ({ juce::KeyPress::backspaceKey, 0, 8 });
    face.RestMouseAt (120, 220);
    ASSERT_TRUE (face.PlayFrames (clearing));
    ASSERT_TRUE (face.PlayFrames (Typing ("1..", 120, 220)));
    EXPECT_EQ (module.GetLanAddress(), "1.");
    EXPECT_EQ (module.GetSelectedHost(), NetworkModule::defaultLanAddress);
    face.RestMouseAt (-1, -1);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (module.GetSelectedHost(), "1.");

    face.RestMouseAt (120, 220);
    ASSERT_TRUE (face.PlayFrames (Typing ("2.3.4.5.6.7.89", 120, 220)));
    EXPECT_EQ (module.GetLanAddress(), "1.2.3.4.5.6.7.8");
    EXPECT_TRUE (face.Save ("network-sender-face-typing").existsAsFile());
    face.RestMouseAt (-1, -1);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (module.addressTexture->ShowsText ("1.2.3.4.5.6.7.8"));

    // The server that does not exist yet keeps the box and the typed address; back at this computer it goes.
    ASSERT_TRUE (face.Play (Spin (120, 180, 1)));
    EXPECT_EQ (module.destinationSelector.Current(), 2);
    EXPECT_TRUE (module.destinationReelTexture->ShowsText ("VESK SERVER (not working yet)"));
    EXPECT_EQ (module.GetSelectedHost(), "1.2.3.4.5.6.7.8");
    const auto server = face.Shot ("network-sender-face-server");
    ASSERT_TRUE (server.isValid());
    EXPECT_GT (FaceSnapshot::ChangedPixels (idle, server, 0, 202, 240, 36), 1000);
    ASSERT_TRUE (face.Play (Spin (120, 180, -2)));
    EXPECT_EQ (module.destinationSelector.Current(), 0);
    EXPECT_EQ (module.GetSelectedHost(), "127.0.0.1");
    ASSERT_TRUE (face.Play (Spin (120, 100, 1)));
    EXPECT_EQ (module.outputSelector.Current(), 1);
    EXPECT_TRUE (module.outputReelTexture->ShowsText ("USER INTERFACE (not working yet)"));
    ASSERT_TRUE (face.Play ({}));
    const auto local = face.Shot ("network-sender-face-output");
    ASSERT_TRUE (local.isValid());
    EXPECT_EQ (FaceSnapshot::ChangedPixels (idle, local, 0, 202, 240, 36), 0);
}
