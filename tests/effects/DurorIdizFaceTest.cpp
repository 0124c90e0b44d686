#include "modules/effects/duroridiz/DurorIdizModule.h"

#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <vector>

// Dragging the Amount knob of the tone row reaches the processor at once and redraws the response plot.
TEST (DurorIdizFace, DraggingAmountRaisesTheMidAndRedrawsTheCurve)
{
    constexpr int host = 6;
    FaceModuleAPI api (host);
    DurorIdizProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& module = processor.GetDurorIdiz();
    FaceSnapshot face (processor, 360, 400);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("duroridiz-face").existsAsFile());
    const auto flat = module.ResponseCurve();

    // Amount is the second cell of the tone row: x 90..180, y 176..264.
    const int x = 135, y = 220;
    std::vector<MouseState> gesture { Gesture::Press (x, y) };
    for (int dy = -10; dy >= -60; dy -= 10)
        gesture.push_back (Gesture::Drag (x, y, 0, dy, -10));
    ASSERT_TRUE (face.Play (gesture));
    const auto current = module.CurrentProcessor();
    EXPECT_GT (current->Value (DurorIdiz::GainProcessor::midGain), 1.0f);
    EXPECT_NE (module.ResponseCurve(), flat);
    EXPECT_TRUE (face.Save ("duroridiz-face-amount-dragged").existsAsFile());
}
