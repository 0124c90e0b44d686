/*
 * Records a pointer gesture in a square pad and hands the result to the module's parameters as
 * modulation sources. Render does most of the work: it turns presses, drags and releases into
 * changes of the pad state, copies the sources over, then draws the trail and two knobs.
 * ObserveFrame supplies the loudest voice, whose age sets how much of the trail is drawn as
 * replayed.
 */
#include "modules/notes/XYPadModule.h"

#include "rack_api/EngineTimingRecord.h"
#include "modules/framework/PanelWidgets.h"
#include "modules/notes/HeldVoices.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>

namespace
{
    constexpr uint32_t trailColour = 0xff00b0b0;
}

XYPadModule::XYPadModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi) {}

void XYPadModule::Prepare (bool, int32_t rate, int32_t)
{
    sampleRate = rate;
}

void XYPadModule::ObserveFrame (SkelmorFrame* frame)
{
    const auto* loudest = frame != nullptr ? LoudestVoice (*frame) : nullptr;
    leadVoice = loudest != nullptr ? *loudest : SkelmorFrame::Voice {};
}

void XYPadModule::DrawParameter (int32_t, Texture* texture, bool)
{
    if (texture != nullptr)
        texture->DrawKnob (false, 0, GetStyle(), nullptr);
}

// The sources reach the parameters here, on the drawing thread, as knob edits do; the audio thread only reads them.
void XYPadModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Sprite padArea;
    SubSprite (padArea, area, 0.05f, 0.10f, 0.90f, 0.90f);
    // Makes the pad square: a wide area is narrowed and centred, a tall one loses height at the
    // bottom.
    if (padArea.w > padArea.h)
    {
        padArea.x += (padArea.w - padArea.h) / 2.0f;
        padArea.w = padArea.h;
    }
    else
        padArea.h = padArea.w;

    // A press inside discards the earlier trail and opens a new gesture, before the drag branch
    // below handles the same frame.
    if (mouse.pressed != 0 && PressInside (mouse, padArea))
    {
        pad.x = pad.y = 0.5f;
        pad.count = 0;
        pad.active = false;
        gestureActive = 0;
    }
    if (mouse.buttonDown != 0 && PressInside (mouse, padArea))
    {
        if (gestureActive == 0)
            HandleXYPadMouse (pad, padArea, mouse, padSources[0], padSources[1]);
    }
    else if (gestureActive == 0)
    {
        // A trail needs two points to be published, so a click that leaves a single point does not
        // publish one.
        if (pad.active && pad.count >= 2)
            pad.PublishTrail (padSources[0], padSources[1]);
        pad.active = false;
        // Closing the gesture makes this release branch run once per gesture.
        gestureActive = -1;
    }
    // Copies the whole array on each drawn frame, so values set elsewhere in these first four
    // parameters are overwritten.
    if (sources != nullptr)
        std::copy (std::begin (padSources), std::end (padSources), sources);

    if (pad.count > 0)
    {
        // Lines add their colour to what lies below, so the trail needs a colour of its own to show.
        const uint32_t colour = loop.currentColour;
        loop.currentColour = trailColour;
        loop.DrawPolyline (padArea, pad.trail, pad.count, 0.1f, 1.0f, 0.0f, false);
        // The extra step in the modulus lets the full trail show before it restarts: with 4
        // points, ages 0 to 4 draw 0 to 4 points and age 5 draws none.
        const int32_t replayed = pad.active ? pad.count : leadVoice.age % (pad.count + 1);
        loop.DrawPolyline (padArea, pad.trail, replayed, 0.1f, 1.0f, 0.0f, false);
        // The loop's colour is shared with later drawing, so it is put back.
        loop.currentColour = colour;
    }

    const float time = (float) PublishedBeatClock (api->GetBlockCounterAddress());
    const auto value = [&] (int32_t index) {
        float v = 0.0f;
        if (sources == nullptr
            || ! EvaluateModulationSourceForNote (&sources[index], &leadVoice, &v, 1, leadVoice.age * 128,
                                                  (float) sampleRate, time))
            return 0.0f;
        return v;
    };
    PlaceKnob (*this, area, mouse, 0, 0.05f + 0.66f * 0.60f, 0.80f, 0.33f * 0.60f, 0.18f, value (0));
    PlaceKnob (*this, area, mouse, 1, 0.05f + 0.99f * 0.60f, 0.80f, 0.33f * 0.60f, 0.18f, value (1));
}

XYPadProcessor::XYPadProcessor (ModuleAPI& motherApi, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "XY Pad", "XY Pad", hostId)
{
    // GetPad casts this pointer without a check, so it must stay an XYPadModule.
    module = new XYPadModule (moduleApi);
    moduleApi.SetParameterState (0, 0, 5);
    moduleApi.SetParameterState (0, 1, 5);
}
