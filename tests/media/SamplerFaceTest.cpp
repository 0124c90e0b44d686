/*
 * Draws the sampler's face without a window and checks its group reels, key preview, knob texts
 * and notice. The fixture writes two short sine samples and an SFZ bank that names them, then
 * builds a processor on that bank and prepares it. Each test sends mouse states through Draw or a
 * note through Play and then asks the sampler what it shows. Face state lives in the processor and
 * carries over from one Draw to the next, so the order of calls within a test matters.
 */
#include "modules/media/SFZSamplerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "ui/render/SecretTexture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <numbers>

namespace
{
    constexpr int host = 6;
    constexpr int width = 400;
    constexpr int height = 400;

    class SamplerFaceAPI : public FaceModuleAPI
    {
    public:
        SamplerFaceAPI() : FaceModuleAPI (host) {}
        bool GetAudioFormat (int& rate, int& block) override
        {
            // The same rate and block size that the fixture passes to PrepareModule and uses for
            // its samples and audio blocks.
            rate = 48000;
            block = 128;
            return true;
        }
    };

    class SamplerFace : public ::testing::Test
    {
    protected:
        SamplerFace()
        {
            for (const int key : { 48, 60 })
            {
                const juce::File file = folder.GetChild ("s" + juce::String (key) + ".wav");
                juce::WavAudioFormat wav;
                // The writer takes over the stream. Both go at the end of each pass, which
                // completes the file on disk before the processor loads it.
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
                juce::AudioBuffer<float> buffer (1, 24000);
                // Half a second of sine at the key's own pitch, with key 69 at 440 Hz: key 60
                // gives about 261.6 Hz and key 48 half of that.
                for (int i = 0; i < 24000; ++i)
                    buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * std::numbers::pi * 440.0 * std::pow (2.0, (key - 69) / 12.0) * i / 48000.0)));
                writer->writeFromAudioSampleBuffer (buffer, 0, 24000);
            }
            // The sample names are relative and resolve to the temporary folder. The first group
            // has roots 48 and 60, the second only 60.
            folder.GetChild ("Keys.sfz").replaceWithText ("<group> group_label=Steinway V2\n"
                                                         "<region> sample=s48.wav pitch_keycenter=48 lovel=1 hivel=127\n"
                                                         "<region> sample=s60.wav pitch_keycenter=60 lovel=1 hivel=127\n"
                                                         "<group> group_label=Soft\n"
                                                         "<region> sample=s60.wav pitch_keycenter=60 lovel=1 hivel=127\n");
            processor = std::make_unique<SamplerProcessor> (api, host, LoadData {}, folder.GetChild ("Keys.sfz").getFullPathName());
            processor->PrepareModule (48000, 128);
        }

        SFZSamplerModule& Sampler() { return processor->GetSampler(); }

        void Draw (const MouseState& mouse)
        {
            FakeRenderLoop loop;
            processor->Draw (Rect (0.0f, 0.0f, (float) width, (float) height), Sprite {}, mouse, KeyState {}, loop);
        }

        // Takes fractions of the face and rounds them to whole pixels, so (0.5, 0.26) becomes
        // (200, 104).
        static MouseState Hover (float x, float y)
        {
            MouseState mouse;
            mouse.x = (int) std::lround (x * width);
            mouse.y = (int) std::lround (y * height);
            return mouse;
        }

        // The preview zone's point for a key on a layer's row.
        static MouseState OverKey (int key, int row)
        {
            // The zone has 101 keys across half the width and three rows, so a key is about 2
            // pixels wide. Key 60 on row 0 lands at (219, 235).
            return Hover (0.25f + 0.5f * ((float) key + 0.2f) / 101.0f, 0.55f + 0.22f * ((float) row + 0.5f) / 3.0f);
        }

        // Runs one block of 128 frames with a single voice on the key. A key of 0 or less sets up
        // no voice.
        void Play (int key)
        {
            AudioBlock block (AudioBlock::stereo, 128);
            SkelmorFrame frame;
            if (key > 0)
            {
                frame.count = 1;
                InitVoice (frame.voices[0], 21, key, false, 0, (float) key, 0.9f, 0.5f);
            }
            bool extra = false;
            processor->ProcessBlock (block, &frame, &extra);
        }

        // Members are destroyed in reverse order, so the processor goes before the api and the
        // files it was built from.
        TempFolder folder;
        SamplerFaceAPI api;
        std::unique_ptr<SamplerProcessor> processor;
    };
}

TEST_F (SamplerFace, AClickOnAGroupReelOpensItsListOnTheNextFrame)
{
    const auto before = Sampler().LayerGroup (0);
    ASSERT_NE (before, nullptr);
    Draw (Gesture::Click (width / 2, (int) ((0.23f + 0.04f) * height)));
    EXPECT_EQ (Sampler().FocusedLayer(), 0);
    // The focus lasts for one frame: the click's own Draw sets layer 0, and this one clears it.
    Draw (MouseState {});
    EXPECT_EQ (Sampler().FocusedLayer(), -1);
    EXPECT_EQ (Sampler().LayerGroup (0), before) << "the click does not turn the reel";
    EXPECT_EQ (Sampler().GetLayer (0).groupSelector.Current(), 1);
}

TEST_F (SamplerFace, AReelLightsWhileItsLayerSounds)
{
    // The reel's place on the 400 by 400 face. The point (200, 104) is inside it and away, at (4,
    // 396), is not.
    Sprite reel = Rect (100.0f, 92.0f, 200.0f, 32.0f);
    auto& selector = Sampler().GetLayer (0).groupSelector;
    const MouseState away = Hover (0.01f, 0.99f);
    EXPECT_EQ (selector.HitTest (reel, away), 0.0f);
    EXPECT_EQ (selector.HitTest (reel, Hover (0.5f, 0.26f)), 1.0f);
    Play (60);
    EXPECT_EQ (selector.HitTest (reel, away), 1.0f);
    EXPECT_EQ (Sampler().GetLayer (1).groupSelector.HitTest (reel, away), 0.0f);
}

TEST_F (SamplerFace, ThePreviewRedrawsOnlyForANewKeyOrRow)
{
    // The draw counts below are running totals, so each step depends on the ones before it.
    Draw (OverKey (60, 0));
    EXPECT_EQ (Sampler().PreviewDraws(), 1);
    EXPECT_EQ (Sampler().PreviewKey(), 60);
    EXPECT_TRUE (Sampler().PreviewTexture()->ShowsText ("Steinway V2 C 4"));
    Draw (OverKey (61, 0));
    Draw (OverKey (60, 0));
    EXPECT_EQ (Sampler().PreviewDraws(), 1) << "key 61 shows the region at 60 as well";
    // Key 49 is one semitone from root 48 and eleven from 60, so the region changes and the
    // preview is drawn again.
    Draw (OverKey (49, 0));
    EXPECT_EQ (Sampler().PreviewDraws(), 2);
    EXPECT_EQ (Sampler().PreviewKey(), 48);
    // Key 80 is 20 semitones above the nearest root, 60.
    Draw (OverKey (80, 0));
    EXPECT_EQ (Sampler().PreviewDraws(), 2) << "more than 9 semitones from every root";
    Draw (OverKey (60, 1));
    EXPECT_EQ (Sampler().PreviewDraws(), 2) << "layer 1 is off";
    Sampler().GetLayer (1).groupSelector.DoAction (2);
    Draw (OverKey (60, 1));
    EXPECT_EQ (Sampler().PreviewDraws(), 3);
    EXPECT_EQ (Sampler().PreviewRow(), 1);
}

TEST_F (SamplerFace, KnobTextsAndTheNotice)
{
    // The knob spans 20 dB around its middle: 0.62 gives 20 * 0.62 - 10 = 2.4, shown without
    // decimals.
    for (const auto& [value, text] : { std::pair { 0.5f, "0dB" }, std::pair { 1.0f, "10dB" }, std::pair { 0.0f, "-10dB" }, std::pair { 0.62f, "2dB" } })
    {
        StoreModulationValue (Sampler().sources[SFZSamplerModule::gainKnob], value);
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        Sampler().DrawParameter (SFZSamplerModule::gainKnob, &probe, true);
        EXPECT_TRUE (probe.ShowsText (text)) << text;
    }
    Draw (MouseState {});
    EXPECT_TRUE (Sampler().NoticeTexture()->ShowsText ("SAMPLER IS UNDER CONSTRUCTION!"));
}

TEST_F (SamplerFace, Snapshot)
{
    Play (60);
    FaceSnapshot face (*processor, width, height);
    // The mouse rests on a key that has a region, so the picture includes the preview as well as
    // the sounding layer.
    face.RestMouseAt (OverKey (60, 0).x, OverKey (60, 0).y);
    ASSERT_TRUE (face.Play ({}));
    // Only the writing of the picture is checked, not what it shows.
    EXPECT_TRUE (face.Save ("sampler-face").existsAsFile());
}
