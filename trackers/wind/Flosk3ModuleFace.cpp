/*
 * Draws the wind tracker's panel and turns clicks and knob moves into settings. Render lets the
 * shared module code draw first, then works through input gain, gate, lowest-note reel, tracking
 * knobs and note display, each in an area given as fractions of the panel. Changed knobs are
 * passed to the interface through the api, and the gate also goes into the core's atomic
 * threshold. Levels and notes come the other way, from atomics and a loaded copy of the note
 * summary.
 */
#include "trackers/wind/Flosk3Module.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr uint32_t loudInputColour = 0xff4040d0;

    Sprite Area (const Sprite& panel, float x, float y, float w, float h)
    {
        Sprite area;
        SubSprite (area, panel, x, y, w, h);
        return area;
    }

    void QueueWithIndicator (RenderLoop& loop, Sprite area, Texture* texture, float indicator)
    {
        area.meter = indicator;
        QueueTextured (loop, area, texture);
    }

    bool ClickedInside (const MouseState& mouse, const Sprite& area)
    {
        return mouse.clicked > 0 && mouse.mouseTaken == 0 && MouseInside (mouse, area);
    }
}

PanelSize Flosk3Module::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff808080;
    return size;
}

void Flosk3Module::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    const Style* style = GetStyle();
    const float v = GetParameterValue (index, false);
    switch (index)
    {
        case 0: texture->DrawParameterKnob (highlight, style, "?", nullptr, 0, v); break;
        // GainText returns a temporary string that lives until this call ends, so the pointer is
        // valid only during the call.
        case gainParameter: texture->DrawParameterKnob (highlight, style, "INPUT GAIN", GainText (v).c_str(), 21, v); break;
        case brightnessParameter: texture->DrawParameterKnob (highlight, style, "INST. BRIGHT.", nullptr, 101, v); break;
        case gateParameter: texture->DrawParameterKnob (highlight, style, "GATE", nullptr, 101, v); break;
        case resolutionParameter: texture->DrawParameterKnob (highlight, style, "RESOLUTION", nullptr, 101, v); break;
        case bendTriggerParameter: texture->DrawParameterKnob (highlight, style, "BEND/TRIGGER", nullptr, 101, v); break;
        case offsetParameter: texture->DrawParameterKnob (highlight, style, "OFFSET", nullptr, 101, v); break;
        default: VeskModule::DrawParameter (index, texture, highlight); break;
    }
}

bool Flosk3Module::QueueKnob (const Sprite& panel, const MouseState& mouse, RenderLoop& loop, int32_t index, float x,
                              float y, float w, float h, float indicator)
{
    // One square serves both the mouse and the picture, so the knob reacts where it is drawn.
    const Sprite knob = FitSquare (Area (panel, x, y, w, h));
    const bool changed = HandleKnobMouse (*this, knob, index, mouse);
    QueueWithIndicator (loop, knob, parameterTextures[index], indicator);
    return changed;
}

void Flosk3Module::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);

    if (ClickedInside (mouse, Area (area, 0.0f, 0.0f, 1.0f, 0.11f)))
        OpenTrackerSelector (*api, loop);

    const float level = inputLevel.load();
    // Maps -60 to 0 dB onto 0 to 60, with silence and anything quieter at 0: a level of 0.1 is -20
    // dB, gives 40 and fills two thirds of the indicator. Testing the level first keeps log10 away
    // from 0.
    const float meter = level > 0.0f ? std::max (20.0f * std::log10 (level), -60.0f) + 60.0f : 0.0f;
    {
        // Does QueueKnob's two steps by hand, because the colour is chosen between handling the
        // mouse and queueing the knob.
        const Sprite knob = FitSquare (Area (area, 0.0f, 0.77f, 0.5f, 0.22f));
        if (HandleKnobMouse (*this, knob, gainParameter, mouse))
            api->SetInputGain (20.0f * GetParameterValue (gainParameter, false));
        // Above -6 dB, a level of about 0.501, the knob is queued in the loud colour.
        if (level > 0.0f && std::max (20.0f * std::log10 (level), -100.0f) > -6.0f)
            loop.currentColour = loudInputColour;
        QueueWithIndicator (loop, knob, parameterTextures[gainParameter], meter / 60.0f);
    }

    if (QueueKnob (area, mouse, loop, gateParameter, 0.5f, 0.77f, 0.5f, 0.22f, core.gateLevel.load()))
    {
        api->SetInputGate (GetParameterValue (gateParameter, false));
        // Reads the gate back from the interface, so the core compares against the value the
        // interface reports and not the raw knob position.
        core.gateThreshold.exchange (api->GetInputGate());
    }

    const Sprite reel = Area (area, 0.7f, 0.4f, 0.23f, 0.08f);
    PlaceSlotMachineSelector (tuningSelector, &loop, reel, reelTexture, mouse, GetStyle(), -1);
    if (MouseInside (mouse, reel))
        api->SetStatusText ("Set the lowest note your wind instrument can play. Lower notes => more latency.", false);

    // The button is drawn only while the knobs are hidden, so a click here takes the flag from
    // false to true and not back.
    if (! trackingKnobsShown.load())
    {
        const Sprite button = Area (area, 0.25f, 0.62f, 0.5f, 0.08f);
        PlaceButton (loop, button, trackingButton, MouseInside (mouse, button));
        if (ClickedInside (mouse, button))
            trackingKnobsShown.exchange (! trackingKnobsShown.load());
    }
    else
    {
        if (QueueKnob (area, mouse, loop, bendTriggerParameter, 0.53f, 0.52f, 0.33f, 0.16f,
                       GetParameterValue (bendTriggerParameter, false)))
            api->SetInputSensitivity (GetParameterValue (bendTriggerParameter, false));
        if (QueueKnob (area, mouse, loop, brightnessParameter, 0.2f, 0.52f, 0.33f, 0.16f,
                       GetParameterValue (brightnessParameter, false)))
            api->SetInputBrightness (GetParameterValue (brightnessParameter, false));
        QueueWithIndicator (loop, Area (area, 0.0f, 0.09f, 1.0f, 0.11f), bannerTexture, 0.0f);
    }

    const Sprite display = Area (area, 0.0f, 0.1f, 1.0f, 0.44f);
    // One copy is loaded, so the pitches, pressures and count drawn below belong together.
    const OutputNoteSummary summary = noteSummary.Load();
    DrawStringMeters (instrument, *this, display, ReferenceNote (displayedLowestFrequency.load()), summary.pitch,
                      summary.pressure, summary.count, meterLinesA, meterLinesB, loop);
    QueueWithIndicator (loop, display, frameTexture, 0.0f);
}
