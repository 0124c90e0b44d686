// The Remote panel through the sprite renderer: the example script's box and knobs, and an interface a sender on
// loopback draws into it.
#include "modules/scripting/RemoteModule.h"
#include "tests/scripting/RemoteDatagrams.h"
#include "tests/scripting/UdpListener.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/render/CommandBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace RemoteDatagrams;

TEST (RemoteModuleFace, TheExampleScriptAndASendersInterface)
{
    FaceModuleAPI api (9);
    int listen = 0;
    {
        UdpListener probe;
        listen = probe.port;
    }
    UdpListener answers;
    RemoteProcessor processor (api, 9, listen, answers.port);
    RemoteModule& remote = processor.GetRemote();
    while (! remote.IsSetUp())
        std::this_thread::yield();
    ASSERT_TRUE (remote.IsListening());

    CommandBuffer drawing;
    WriteColour (drawing, 0xffe08020);
    WriteRoundedRect (drawing, 0.05f, 0.05f, 0.9f, 0.9f, 0.2f, 0.0f);
    Bytes texture { 'q', 0, 0 };
    Put (texture, (int32_t) 5);
    texture.push_back (3);
    Put (texture, (uint32_t) drawing.size);
    texture.insert (texture.end(), drawing.data, drawing.data + drawing.size);
    texture.push_back (3);
    Put (texture, (uint32_t) 0);
    const auto frame = [] (int32_t n) {
        Bytes bytes { 'm' };
        Put (bytes, n);
        return bytes;
    };
    Bytes sprites { 'o', 1, 0 };
    Put (sprites, (int32_t) 5);
    for (float v : { 260.0f, 175.0f, 180.0f, 50.0f })
        Put (sprites, v);
    SendTo (listen, texture);
    SendTo (listen, frame (1));
    SendTo (listen, sprites);
    SendTo (listen, frame (2));
    SendTo (listen, sprites);

    FaceSnapshot face (processor, 480, 240);
    // Before any block the script has placed nothing: the face says so.
    ASSERT_TRUE (face.Play ({}));
    EXPECT_EQ (remote.Waiting().Shown(), "Waiting for audio: the script draws its face while audio runs");
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        SkelmorFrame none;
        while (running.load())
        {
            processor.ProcessNotes (&none);
            std::this_thread::yield();
        }
    });
    bool shown = false;
    for (int attempt = 0; attempt < 200 && ! shown; ++attempt)
    {
        ASSERT_TRUE (face.Play ({}));
        shown = remote.GetRemoteTexture (5) != nullptr && remote.GetShownFrame() == 1;
    }
    ASSERT_TRUE (face.Play ({}));
    const auto picture = face.Shot ("remote-face");
    running.store (false);
    audio.join();
    EXPECT_TRUE (shown);

    ASSERT_TRUE (picture.isValid());
    // The sender's box, bright where the panel behind it is grey (module textures are drawn in the sprite's tint).
    const auto centre = picture.getPixelAt (350, 200);
    EXPECT_GT (centre.getBrightness(), 0.9f) << centre.toDisplayString (true);
}
