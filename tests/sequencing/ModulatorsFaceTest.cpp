// The Modulators face drawn by the sprite renderer: synthetic drags on the handles, the kind list opened from a kind
// name, and pictures of every kind.
#include "modules/sequencing/ModulatorsModule.h"

#include "ui/views/SlotMachineSelectorView.h"
#include "state/LoadData.h"
#include "tests/sequencing/ModulatorsTestAPI.h"
#include "tests/support/face/FaceSnapshot.h"
#include "tests/widgets/WidgetFixture.h"
#include "ui/views/RenderComponent.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    constexpr int host = ModulatorsTestAPI::host;
    constexpr int width = 600, height = 400;

    // Row k spans x 24..420 and y 56 + 88k .. 120 + 88k.
    constexpr int RowTop (int k) { return 56 + 88 * k; }
    constexpr int RowX (double cx) { return (int) (24.0 + 396.0 * cx); }

    std::vector<MouseState> DragTo (int x, int y, int toX, int toY)
    {
        MouseState release;
        release.x = toX;
        release.y = toY;
        return { Gesture::Press (x, y), Gesture::Drag (x, y, toX - x, toY - y), release };
    }

    // A held note in its fortieth block, so that the plots have a note to follow.
    void ObserveANote (ModulatorsModule& module)
    {
        SkelmorFrame frame;
        frame.count = 1;
        auto& voice = frame.voices[0];
        InitVoice (voice, 1001, 52, false, 2, 52.0f, 90.0f, 0.6f);
        voice.age = 40;
        module.ObserveFrame (&frame);
    }
}

TEST (ModulatorsFaceSnapshot, DragsOnTheRenderedFaceAndEveryKind)
{
    ModulatorsTestAPI api;
    ModulatorsProcessor processor (api, host, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& module = processor.GetModulators();
    ObserveANote (module);
    FaceSnapshot face (processor, width, height);
    ASSERT_TRUE (face.Play ({}));

    // WOBBLE's DEPTH to the bottom of the hit area.
    ASSERT_TRUE (face.Play (DragTo (RowX (0.2), RowTop (3) + 32, RowX (0.2), RowTop (3) + 67)));
    EXPECT_EQ (module.Modulator (3).value, 0.0f);
    // A cabled handle loses its cable at the first edited frame.
    ASSERT_TRUE (api.ConnectCable (CabledModuleAPI::driverHost, 1, host, ModulatorsModule::InputParameter (0, 2)));
    StoreModulationValue (api.driver[1], 0.5f);
    ASSERT_TRUE (face.Play (DragTo (RowX (0.65), RowTop (0) + 32, RowX (0.65), RowTop (0) + 16)));
    EXPECT_EQ (module.Input (0, 2).kind, ModulationSource::Unset);
    EXPECT_NEAR (module.Modulator (0).ceil, 0.75f, 0.01f);

    const int32_t kindSets[3][4] = {
        { ModulationSource::ADSR, ModulationSource::Sine, ModulationSource::Wobble, ModulationSource::Mux },
        { ModulationSource::Strike, ModulationSource::Pressure, ModulationSource::Brightness, ModulationSource::Pitch },
        { ModulationSource::Sawtooth, ModulationSource::Square, ModulationSource::Invert, ModulationSource::Scalar },
    };
    const char* names[3] = { "modulators-face-adsr-sine-wobble-mux", "modulators-face-note-features",
                             "modulators-face-saw-square-invert-off" };
    for (int s = 0; s < 3; ++s)
    {
        for (int32_t k = 0; k < 4; ++k)
            module.ChangeKind (k, kindSets[s][k]);
        // The song moves on a little every frame, so the plots fill.
        for (int f = 0; f < 64; ++f)
        {
            api.timing.beatClock.store (0.25 * f);
            ASSERT_TRUE (face.Play ({ MouseState {} }));
        }
        EXPECT_TRUE (face.Save (names[s]).existsAsFile());
    }
}

TEST (ModulatorsFaceSnapshot, AClickOnAKindNameOpensItsKindList)
{
    ModulatorsTestAPI api;
    ModulatorsProcessor processor (api, host, LoadData {});
    auto& module = processor.GetModulators();
    RenderComponent component { nullptr };
    module.renderLoop = &component;
    module.DrawHeader ("Modulators");
    // Modulator 2's kind name: x 420..600, y 286..308.
    module.Render ({ 0.0f, 0.0f, (float) width, (float) height }, Gesture::Click (500, 296), component);
    ASSERT_EQ (component.opening.size(), 1u);
    auto* list = dynamic_cast<SlotMachineSelectorView*> (component.opening[0]);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->selector, &module.selectors[2]);
    EXPECT_EQ (list->GetItemCount (0), 12);
    list->ClickItem (9, 0, 0.5f);
    EXPECT_EQ (module.Modulator (2).kind, ModulationSource::Sawtooth);
}
