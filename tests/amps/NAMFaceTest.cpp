/*
 * Draws the amp's face without a window and checks what it shows, which knobs it offers, and how
 * the tone-stack reel answers the pointer. KnobAreas renders one frame with a given mouse state
 * and reads back the areas the face registered, while the API subclass catches the status text
 * that hovering produces. The choice of tone stack lives in the module's selector and decides
 * which knobs appear, so the order of the steps inside a test matters.
 */
#include "modules/amps/nam/NAMModule.h"

#include "common/SkelmorQueue.h"
#include "ui/views/SlotMachineSelectorView.h"
#include "state/LoadData.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/RenderComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 6;
    constexpr int width = 300, height = 400;

    class NeuralAmpFaceAPI : public FaceModuleAPI
    {
    public:
        NeuralAmpFaceAPI() : FaceModuleAPI (host) {}
        SkelmorQueue* CreateQueue (int count) override { return new JuceSkelmorQueue (count); }
        void SetStatusText (const std::string& text, bool) override { status = text; }
        std::string status;
    };

    // With clicked left at 0 the pointer only hovers.
    MouseState At (int x, int y, int clicked = 0)
    {
        MouseState mouse;
        mouse.x = x;
        mouse.y = y;
        mouse.clicked = clicked;
        return mouse;
    }

    std::vector<int32_t> KnobAreas (NAMModule& amp, const MouseState& mouse)
    {
        RenderComponent component { nullptr };
        amp.renderLoop = &component;
        amp.Render ({ 0.0f, 0.0f, (float) width, (float) height }, mouse, component);
        std::vector<int32_t> knobs;
        for (const auto& entry : component.parameterAreas)
            if (entry.parameter != NAMModule::enableParameter)
                knobs.push_back (entry.parameter);
        // Sorted, so the comparison does not depend on the order in which the face draws its
        // knobs.
        std::sort (knobs.begin(), knobs.end());
        return knobs;
    }

    // The tone-stack reel's centre.
    constexpr int reelX = static_cast<int> (0.165f * width), reelY = static_cast<int> (0.855f * height);
}

TEST (NAMModuleFace, KnobTextsToneKnobsAndTheToneStackList)
{
    NeuralAmpFaceAPI api;
    NAMProcessor node (api, host, LoadData {});
    auto& amp = node.GetNeuralAmp();

    const auto knobShows = [&amp] (int32_t index, const char* text) {
        SecretTexture probe;
        probe.SetSize (112.0f, 112.0f);
        amp.DrawParameter (index, &probe, true); // the value shows while hovered
        return probe.ShowsText (text);
    };
    api.SetParameterValue (host, NAMModule::gateParameter, 0.0f);
    EXPECT_TRUE (knobShows (NAMModule::gateParameter, "-100dB"));
    EXPECT_TRUE (knobShows (NAMModule::inputParameter, "0dB"));
    // Slightly off centre still reads 0dB, because the text is rounded to whole decibels.
    api.SetParameterValue (host, NAMModule::inputParameter, 0.51f);
    EXPECT_TRUE (knobShows (NAMModule::inputParameter, "0dB"));
    EXPECT_TRUE (knobShows (NAMModule::bassParameter, "50"));

    // The tone knobs are shown only while a tone stack is chosen.
    EXPECT_EQ (KnobAreas (amp, {}), (std::vector<int32_t> { 1, 2, 3, 5, 6, 7 }));
    // Entry 0 is the choice without a tone stack, so 5, 6 and 7 disappear from the list.
    amp.toneStackSelector.DoAction (0);
    EXPECT_EQ (KnobAreas (amp, {}), (std::vector<int32_t> { 1, 2, 3 }));

    // Hovering the reel tells what it is for; a click opens its list, and a row of the list is the new choice.
    api.status.clear();
    KnobAreas (amp, At (reelX, reelY));
    EXPECT_EQ (api.status, "Select a tone stack for the Neural Amp model");
    // Not done through KnobAreas, because the view that the click opens is read from this
    // component afterwards.
    RenderComponent component { nullptr };
    amp.renderLoop = &component;
    amp.Render ({ 0.0f, 0.0f, (float) width, (float) height }, At (reelX, reelY, 1), component);
    ASSERT_EQ (component.opening.size(), 1u);
    auto* list = dynamic_cast<SlotMachineSelectorView*> (component.opening[0]);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->selector, &amp.toneStackSelector);
    EXPECT_EQ (list->GetItemCount (0), 13);
    // The row index is also the selector's index: clicking row 4 selects entry 4, "TWIN".
    list->ClickItem (4, 0, 0.5f);
    EXPECT_EQ (amp.toneStackSelector.Current(), 4);
    EXPECT_EQ (amp.toneStackSelector.ItemText (4), "TWIN");
}

TEST (NAMModuleFace, Snapshot)
{
    NeuralAmpFaceAPI api;
    NAMProcessor node (api, host, LoadData {});
    FaceSnapshot face (node, width, height);
    ASSERT_TRUE (face.Play ({}));
    EXPECT_TRUE (face.Save ("neural-amp-face-default").existsAsFile());
    node.GetNeuralAmp().toneStackSelector.DoAction (0);
    // The pointer rests on the reel, so this picture shows the hovered reel together with the
    // missing tone knobs.
    ASSERT_TRUE (face.Play ({ At (reelX, reelY) }));
    EXPECT_TRUE (face.Save ("neural-amp-face-eq-disabled").existsAsFile());
}
