#pragma once

#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/synth/SynthRig.h"
#include "tests/widgets/WidgetFixture.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

// A drag ending at (x, y).
inline MouseState Released (int x, int y)
{
    MouseState m;
    m.x = x;
    m.y = y;
    m.dragReleased = 1;
    return m;
}

// A keyboard instrument's rack node on a face API, drawn frame by frame in a square of 400 pixels, as the faces
// of the organ and the tape keyboard are tested.
template <typename Processor>
struct KeyboardInstrumentFace
{
    static constexpr int host = 7;
    static constexpr float size = 400.0f;

    explicit KeyboardInstrumentFace (const std::string& lines = {})
        : state (lines), processor (std::make_unique<Processor> (api, host, state.data, 48000))
    {
    }

    auto& Instrument() { return processor->GetInstrument(); }

    // One drawn frame; answers the parameters whose areas it registered.
    std::set<int32_t> Frame (const MouseState& mouse = {})
    {
        FakeRenderLoop loop;
        loop.frame = ++frames;
        processor->Draw (Rect (0.0f, 0.0f, size, size), Sprite {}, mouse, KeyState {}, loop);
        sprites = loop.layers[0];
        areas = loop.parameterAreas;
        std::set<int32_t> shown;
        for (const auto& area : loop.parameterAreas)
            shown.insert (area.parameter);
        return shown;
    }

    Sprite AreaOf (int32_t parameter) const
    {
        for (const auto& area : areas)
            if (area.parameter == parameter)
                return area.area;
        return {};
    }

    float Value (int32_t parameter) { return api.GetParameterValue (host, parameter, false); }

    FaceModuleAPI api { host };
    SynthState state;
    std::unique_ptr<Processor> processor;
    std::vector<ParameterArea> areas;
    std::vector<Sprite> sprites;
    int32_t frames = 0;
};
