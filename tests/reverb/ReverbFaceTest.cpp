/*
 * Works the reverb's face with made-up mouse states and checks what the module behind it does.
 * Draw plays one frame of the interface and RunBlock one block of audio; the tests run a block
 * after asking for a new room and only then read the seed. The face has two modes, a generated
 * room and a loaded file, and currentPath tells which one is active. The last test saves a picture
 * of each.
 */
#include "modules/effects/reverb/ReverbModule.h"
#include "modules/effects/reverb/RoomResponse.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
    constexpr int host = 7;
    constexpr int width = 300;
    constexpr int height = 400;

    // Answers the calls that the face makes to its host and keeps the last status text for the
    // tests to compare. The processor is given a reference to it, so it has to be declared first
    // and outlive the processor.
    class ReverbFaceAPI : public FaceModuleAPI
    {
    public:
        ReverbFaceAPI() : FaceModuleAPI (host) {}
        Texture* CreateButtonTexture (const std::string& text, int) override
        {
            // The list owns the textures and the face gets a bare pointer. Each texture has its
            // own allocation, so earlier pointers stay valid when the list grows.
            textures.push_back (std::make_unique<SecretTexture>());
            textures.back()->DrawButton (text, false, &style, 1, 0);
            return textures.back().get();
        }
        bool GetAudioFormat (int& rate, int& block) override
        {
            // These match the values that the tests pass to PrepareModule and the block length in
            // RunBlock; change them together.
            rate = 44100;
            block = 128;
            return true;
        }
        void SetStatusText (const std::string& text, bool) override { status = text; }
        std::string status;
    };

    void RunBlock (ReverbProcessor& processor)
    {
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        processor.ProcessBlock (block, &frame, &extra);
    }

    // One call is one frame, so a gesture of several steps takes several calls in order.
    void Draw (ReverbProcessor& processor, const MouseState& mouse)
    {
        FakeRenderLoop loop;
        processor.Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, mouse, KeyState {}, loop);
    }

    // The centre of the Generate button and of the ROOM SIZE knob, in pixels.
    constexpr int generateX = width / 2, generateY = static_cast<int> (0.41f * height);
    // Fractions of the face's size, cut to whole pixels: 0.165 * 300 is 49.5 and gives 49, and
    // 0.61 * 400 gives 244. They have to follow the layout if the knob or the button moves.
    constexpr int sizeX = static_cast<int> (0.165f * width), sizeY = static_cast<int> (0.61f * height);

    juce::File WriteResponse (const juce::File& file)
    {
        juce::WavAudioFormat format;
        // The writer takes over the stream. The WAV file is finished when the writer is destroyed
        // at the end of this function, so callers get a file that is ready to open.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
        juce::AudioBuffer<float> samples (2, 8000);
        // A decaying sine at 0.8 that fades to about 0.001 by the last sample. The second channel
        // has twice the pitch, so the two channels differ.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 8000; ++i)
                samples.setSample (c, i, 0.8f * std::exp (-0.0008f * i) * std::sin (0.05f * i * (c + 1)));
        writer->writeFromAudioSampleBuffer (samples, 0, 8000);
        return file;
    }
}

TEST (ReverbFace, GenerateMakesARoomFromTheKnobsAndRedrawsThePlot)
{
    ReverbFaceAPI api;
    ReverbProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, 128);
    auto& module = processor.GetReverb();
    module.SetParameterValue (ReverbModule::sizeParameter, 0.1f);
    module.SetParameterValue (ReverbModule::dampingParameter, 0.25f);
    module.SetParameterValue (ReverbModule::reflectionParameter, 0.9f);

    // No button is pressed in this frame: resting the mouse on Generate is enough to show its help
    // text.
    MouseState hover;
    hover.x = generateX;
    hover.y = generateY;
    Draw (processor, hover);
    EXPECT_EQ (api.status, "Generate a new randomized reverb response with the below parameters");

    Draw (processor, Gesture::Click (generateX, generateY));
    RunBlock (processor);
    const uint64_t seed = module.GetSeed();
    // The seed carries the knob settings as percentages, so 0.1, 0.25 and 0.9 come back as 10, 25
    // and 90.
    EXPECT_EQ (RoomSeed::Size (seed), 10u);
    EXPECT_EQ (RoomSeed::Damping (seed), 25u);
    EXPECT_EQ (RoomSeed::Reflections (seed), 90u);
    // Only the low 40 bits are compared, so a difference higher up in the seed is not enough to
    // pass.
    EXPECT_NE (seed & 0xffffffffffull, RoomSeed::kDefault & 0xffffffffffull);
    // The length follows from the size in steps of 512: a size of 10 gives 5120.
    EXPECT_EQ (module.GetResponseLength(), 10 * 512);

    // The pseudo entry of the file list does the same.
    module.LoadFile ("./Custom Room Reverb");
    RunBlock (processor);
    // The knobs have not moved since the first room, so the new seed shows that each request draws
    // a fresh one.
    EXPECT_NE (module.GetSeed(), seed);
    EXPECT_EQ (RoomSeed::Size (module.GetSeed()), 10u);
}

TEST (ReverbFace, FileModeHidesTheRoomKnobs)
{
    TempFolder folder;
    ReverbFaceAPI api;
    ReverbProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, 128);
    auto& module = processor.GetReverb();
    module.LoadFile (WriteResponse (folder.GetChild ("plate.wav")).getFullPathName().toStdString());
    // Without a loaded file the face would still be in room mode and the checks below would test
    // the wrong thing, so the test stops here.
    ASSERT_TRUE (module.currentPath.isNotEmpty());

    const float before = module.GetParameterValue (ReverbModule::sizeParameter, false);
    // A press on the spot where ROOM SIZE sits in room mode, then ten steps of 10 pixels up to a
    // distance of 100. In room mode that spot belongs to the knob.
    std::vector<MouseState> drag { Gesture::Press (sizeX, sizeY) };
    for (int dy = -10; dy >= -100; dy -= 10)
        drag.push_back (Gesture::Drag (sizeX, sizeY, 0, dy, -10));
    for (const auto& mouse : drag)
        Draw (processor, mouse);
    EXPECT_FLOAT_EQ (module.GetParameterValue (ReverbModule::sizeParameter, false), before);

    // A click where Generate sits in the other mode makes no room.
    Draw (processor, Gesture::Click (generateX, generateY));
    // A new room would have replaced the file, so a path that is still set shows that the click
    // did nothing.
    EXPECT_TRUE (module.currentPath.isNotEmpty());
}

TEST (ReverbFace, SnapshotsOfBothModes)
{
    TempFolder folder;
    ReverbFaceAPI api;
    ReverbProcessor processor (api, host, LoadData {});
    processor.PrepareModule (44100, 128);
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("reverb-face-room").existsAsFile());

    // Picked as the interface hands a file over: the face, which draws on its own thread, loads it in its next frame.
    EXPECT_EQ (processor.LoadResource (WriteResponse (folder.GetChild ("plate.wav")).getFullPathName().toStdString()), "");
    // This frame has to come before the check of currentPath, because the call above only hands
    // the file over.
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (processor.GetReverb().currentPath.endsWith ("plate.wav"));
    // The pictures are only checked for having been written. Nothing compares them with a
    // reference, so a change in looks does not fail this test.
    EXPECT_TRUE (face.Save ("reverb-face-file").existsAsFile());
}
