/*
 * Plays three strings through a sustainer until two of them are held, then checks the face: the
 * knob texts, the string columns and the freeze toggle. The audio blocks must run first, since the
 * columns show what those blocks left behind. FaceSnapshot then plays gestures on the panel, and
 * the results are read from the module, from the api's parameter values and from saved pictures.
 */
#include "modules/effects/sustainer/SustainerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/notes/HalvekSustainerProcessor.h"
#include "state/LoadData.h"
#include "tests/support/StringFrameGenerator.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <string>

TEST (SustainerFace, KnobsFreezeToggleAndTheMetersOfTwoSustainingStrings)
{
    constexpr int host = 8;
    constexpr int width = 300, height = 400;
    FaceModuleAPI api (host);
    HalvekSustainerProcessor processor (api, host, LoadData {}, 0,
                                        [] (ModuleAPI& moduleApi, int32_t mode) -> SkelmorModule* {
                                            return new SustainerModule (moduleApi, mode);
                                        });
    // The lambda above returns a SustainerModule, which is what makes this static_cast valid;
    // change the two together.
    auto& module = static_cast<SustainerModule&> (*processor.GetModule());
    processor.PrepareModule (44100, 128);

    // Two strings falling through the threshold, a third still loud.
    StringFrameGenerator strings (44100);
    strings.Start ({ 0, 1101, 110.0, 0.1, 30.0 });
    strings.Start ({ 2, 1102, 196.0, 0.05, 20.0 });
    strings.Start ({ 4, 1103, 330.0, 0.2 });
    StringBuffer plane;
    AudioBlock block;
    SkelmorFrame frame;
    bool extra = false;
    // 260 blocks of 128 samples are about 0.75 s at 44100 Hz, long enough for strings 1101 and
    // 1102 to become sustained.
    for (int b = 0; b < 260; ++b)
    {
        plane = strings.Next();
        block.count = 128;
        block.stringPlane = &plane;
        block.layout = AudioBlock::sixStrings;
        // A fresh frame keeps the notes of one block from entering the next one as input.
        frame = SkelmorFrame {};
        processor.ProcessBlock (block, &frame, &extra);
    }
    ASSERT_NE (module.GetEngine().QueryVoice (1101) & 1, 0u);
    ASSERT_NE (module.GetEngine().QueryVoice (1102) & 1, 0u);

    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));
    const auto knobShows = [&module] (int32_t index, const char* text) {
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        module.DrawParameter (index, &probe, true);
        return probe.ShowsText (text);
    };
    EXPECT_TRUE (knobShows (1, "3.0 dB/s"));
    EXPECT_TRUE (knobShows (2, "60 ms"));
    EXPECT_TRUE (knobShows (3, "150 ms"));
    EXPECT_TRUE (knobShows (4, "-36.0 dBFS"));
    EXPECT_TRUE (knobShows (6, "OFF"));
    // The face's columns: the three strings in record order.
    EXPECT_EQ (module.GetFaceColumns()[0], 1101u);
    EXPECT_EQ (module.GetFaceColumns()[1], 1102u);
    EXPECT_EQ (module.GetFaceColumns()[2], 1103u);
    EXPECT_TRUE (face.Save ("sustainer-face-two-strings-sustaining").existsAsFile());

    // The freeze toggle's square in (0.66, 0.11, 0.33, 0.22) of the panel.
    ASSERT_TRUE (face.Play ({ Gesture::Click ((int) (0.825f * width), (int) (0.22f * height)) }));
    // The click hits the middle of the square: 0.66 + 0.33 / 2 = 0.825 across and 0.11 + 0.22 / 2
    // = 0.22 down, pixel (247, 88).
    EXPECT_FLOAT_EQ (api.own[6].value, 1.0f);
    EXPECT_TRUE (knobShows (6, "ON"));
    EXPECT_TRUE (face.Save ("sustainer-face-frozen").existsAsFile());
}
