/*
 * Checks what the Halvek synth's face puts on screen and how it reacts to clicks. Single
 * parameters are drawn into a RecordingTexture, whose calls are then looked up by operation name,
 * while whole panels go through processor.Draw into a FakeRenderLoop whose queued sprites and
 * parameter areas are inspected. The display flag lives in the synth and carries over from one
 * drawn frame to the next, so the order of draws within a test matters.
 */
#include "modules/synths/splitter/HalvekSawModule.h"

#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    constexpr int host = 5;
    constexpr int width = 150;
    constexpr int height = 400;

    // Also keeps the labels of the cable sockets it is asked to draw.
    class SocketRecordingTexture : public RecordingTexture
    {
    public:
        // A null label is kept as an empty string, because building a std::string from a null
        // pointer is undefined.
        void DrawKnob (bool, int, const Style*, const char* label) override
        {
            sockets.push_back (label != nullptr ? label : "");
        }
        std::vector<std::string> sockets;
    };

    std::vector<std::string> Texts (const RecordingTexture& texture, const char* operation)
    {
        std::vector<std::string> texts;
        for (const auto* call : texture.Find (operation))
            texts.push_back (call->text);
        return texts;
    }

    // The colours the face queued the ATTACK, PRESSURE and FILTER knobs in.
    std::vector<uint32_t> KnobColours (const HalvekSawModule& synth, const RenderLoop& loop)
    {
        std::vector<uint32_t> colours;
        // Sprites are the outer loop, so the colours come back in the order they were queued. The
        // null check keeps a sprite without a texture from matching a parameter texture that is
        // itself null.
        for (const auto& sprite : loop.layers[0])
            for (int32_t index : { 2, 3, 4 })
                if (sprite.texture != nullptr && sprite.texture == synth.parameterTextures[index])
                    colours.push_back (sprite.colour);
        return colours;
    }
}

TEST (HalvekSynthFace, TheGainKnobShowsDecibelsAndCabledKnobsBecomeLabelledSockets)
{
    FaceModuleAPI api (host);
    HalvekSynthProcessor processor (api, host, LoadData {});
    auto& synth = processor.GetSynth();
    // The captions fit 20 · (value - 0.5) decibels rounded to a whole number: 0.74 gives 4.8 and
    // must read 5dB, where truncation would give 4dB.
    const std::pair<float, const char*> gains[] = { { 0.5f, "GAIN|0dB" }, { 1.0f, "GAIN|10dB" }, { 0.0f, "GAIN|-10dB" },
                                                    { 0.74f, "GAIN|5dB" } };
    for (const auto& [value, text] : gains)
    {
        api.SetParameterValue (host, HalvekSawModule::gainParameter, value);
        RecordingTexture knob;
        synth.DrawParameter (HalvekSawModule::gainParameter, &knob, false);
        EXPECT_EQ (Texts (knob, "DrawParameterKnob"), std::vector<std::string> { text }) << value;
    }

    RecordingTexture pressure;
    synth.DrawParameter (HalvekSawModule::pressureParameter, &pressure, false);
    EXPECT_EQ (Texts (pressure, "DrawParameterKnob"), std::vector<std::string> { "PRESSURE|" });
    ASSERT_EQ (pressure.Find ("DrawParameterKnob")[0]->numbers[0], 101.0);

    // The plain knob has to be drawn before this cable exists. Once it is connected, the same
    // parameter goes through DrawKnob with its label and no longer through DrawParameterKnob.
    ASSERT_TRUE (api.ConnectCable (CabledModuleAPI::driverHost, 1, host, HalvekSawModule::pressureParameter));
    SocketRecordingTexture socket;
    synth.DrawParameter (HalvekSawModule::pressureParameter, &socket, false);
    EXPECT_EQ (socket.sockets, std::vector<std::string> { "PRESSURE" });
    EXPECT_TRUE (socket.Find ("DrawParameterKnob").empty());

    for (int32_t index = 11; index <= 18; ++index)
    {
        RecordingTexture tile;
        synth.DrawParameter (index, &tile, false);
        // Index 11 reads 1 and index 17 reads 7; only 18 breaks the pattern.
        EXPECT_EQ (Texts (tile, "DrawText"), std::vector<std::string> { index == 18 ? "H" : std::to_string (index - 10) });
    }
}

TEST (HalvekSynthFace, AClickInTheTopBandDimsTheKnobsUntilTheNextClick)
{
    FaceModuleAPI api (host);
    HalvekSynthProcessor processor (api, host, LoadData {});
    auto& synth = processor.GetSynth();
    const Sprite panel = Rect (0.0f, 0.0f, (float) width, (float) height);
    // Draws one frame into a fresh loop, so nothing queued by an earlier frame is counted; the
    // processor is what keeps state between calls.
    const auto draw = [&] (const MouseState& mouse)
    {
        FakeRenderLoop loop;
        processor.Draw (panel, Sprite {}, mouse, KeyState {}, loop);
        EXPECT_EQ (loop.currentColour, 0xff99ff80u);
        int32_t areas = 0;
        for (const auto& area : loop.parameterAreas)
            if (area.parameter >= 2 && area.parameter <= 4)
            {
                // On the 400-high panel the three areas start at 44, 132 and 220.
                EXPECT_FLOAT_EQ (area.area.y, height * (0.11f + 0.22f * (float) (area.parameter - 2)));
                ++areas;
            }
        EXPECT_EQ (areas, 3);
        return KnobColours (synth, loop);
    };

    EXPECT_EQ (draw ({}), std::vector<uint32_t> (3, 0xff000000u));
    // Just below the band: nothing flips.
    draw (Gesture::Click (width / 2, (int) (0.12f * height)));
    // That click landed at row 48 and the next one lands at row 20, so the lower edge of the band
    // must lie between them.
    EXPECT_FALSE (synth.DisplayFlag());
    draw (Gesture::Click (width / 2, (int) (0.05f * height)));
    EXPECT_TRUE (synth.DisplayFlag());
    EXPECT_EQ (draw ({}), std::vector<uint32_t> (3, 0xff303030u));
    draw (Gesture::Click (10, 2));
    EXPECT_FALSE (synth.DisplayFlag());
    EXPECT_EQ (draw ({}), std::vector<uint32_t> (3, 0xff000000u));
}

TEST (HalvekSynthFace, TheFaceDrawsItsThreeKnobs)
{
    FaceModuleAPI api (host);
    HalvekSynthProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("halvek-synth-face").existsAsFile());
    ASSERT_TRUE (face.Play ({ Gesture::Click (width / 2, 10) }));
    // Ten frames without a click follow, so the flag must outlast ordinary redraws.
    ASSERT_TRUE (face.Play (std::vector<MouseState> (10)));
    EXPECT_TRUE (processor.GetSynth().DisplayFlag());
    EXPECT_TRUE (face.Save ("halvek-synth-face-dimmed").existsAsFile());
}
