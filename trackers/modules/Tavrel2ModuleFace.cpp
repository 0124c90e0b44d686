/*
 * Draws the tracker's panel and turns mouse actions on it into parameter and interface changes.
 * Render reads the levels, the warning state and the note summary that the tracking side
 * publishes, and queues textured sprites in the render loop. The label, meter shape, header and
 * knobs are drawn into textures separately, so Render mostly sizes and places them. Knob changes
 * are also written to the interface, from which the constructor takes its starting values.
 */
#include "trackers/modules/Tavrel2Module.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr uint32_t hotInputColour = 0xff4040d0;
    constexpr const char* warningIcon = "M12,1 L23.5,22 H0.5 Z M10.6,8 L13.4,8 L12.9,15.5 L11.1,15.5 Z "
                                        "M10.8,17.2 H13.2 V19.6 H10.8 Z";

    // Multiplying by 0x010101 copies the byte into all three colour channels; g stays within 255,
    // so nothing carries over. A level of 0.5 rounds to 128 and gives 0xff808080.
    uint32_t Grey (float level)
    {
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        return 0xff000000u + g * 0x010101u;
    }

    // The fallback is static so that the returned reference stays valid after the call.
    const Style& StyleOf (SkelmorModule& module)
    {
        static const Style standard;
        const Style* style = module.GetStyle();
        return style != nullptr ? *style : standard;
    }

    // Position and size are fractions of the area: x = 0.7 in an area at 10 that is 200 wide
    // starts at 150. The part carries no texture; Queue fills that in.
    Sprite Part (const Sprite& area, float x, float y, float w, float h)
    {
        return { area.x + x * area.w, area.y + y * area.h, w * area.w, h * area.h, nullptr, 0.0f, area.kind, 0 };
    }

    // Takes the loop's colour at the moment of the call, so a tint has to be set before queuing.
    // Any current layer other than 1 goes to layer 0.
    void Queue (RenderLoop& loop, const Sprite& rect, Texture* texture, float value)
    {
        if (texture == nullptr)
            return;
        Sprite sprite = rect;
        sprite.texture = texture;
        sprite.meter = value;
        sprite.colour = loop.currentColour;
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (sprite);
    }
}

void Tavrel2Module::DrawLabel()
{
    if (labelTexture == nullptr)
        return;
    const Style& style = StyleOf (*this);
    labelTexture->SetColour (Grey (style.backgroundLevel));
    // The background covers the whole texture and therefore comes before the text.
    labelTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    labelTexture->SetColour (Grey (style.textLevel));
    labelTexture->DrawText ("TRACKING MODEL", 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void Tavrel2Module::DrawMeterShape()
{
    if (meterTexture == nullptr)
        return;
    const Style& style = StyleOf (*this);
    // The shape is a shade darker than the panel: 0.05 below the background for the flat look, 0.1
    // otherwise.
    const float grey = style.backgroundLevel - (style.flatLook != 0 ? 0.05f : 0.1f);
    meterTexture->DrawBuiltInShape (1, 0.1f, 0.18f, 1.0f, -0.78f, 0.0f, 0.0f, grey);
}

PanelSize Tavrel2Module::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff808080;
    return size;
}

void Tavrel2Module::DrawHeader (const std::string& newTitle)
{
    // The base class draws first, so that the name and the warning icon end up on top of its
    // header.
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture == nullptr)
        return;
    headerTexture->DrawText ("QUORVANE", 1, 2, 0.0f, 0.5f, 1.0f, 0.3f);
    if (warningShown)
        headerTexture->DrawPath (warningIcon, 0.05f, 0.05f, 0.08f, 0.31f);
}

// The model parameter has no case here because its texture belongs to the reel that Render places.
void Tavrel2Module::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;

    const Style* style = GetStyle();
    const float v = GetParameterValue (index, false);
    char text[16] {};
    switch (index)
    {
        case 0:
            texture->DrawParameterKnob (highlight, style, "?", nullptr, 0, v);
            break;
        case gainParameter:
            // Adding 0.5 before floor rounds to the nearest whole dB: knob 0.52 is 10.4 and shows
            // "10dB".
            std::snprintf (text, sizeof (text), "%ddB", (int) std::floor (20.0f * v + 0.5f));
            texture->DrawParameterKnob (highlight, style, "INPUT GAIN", text, 21, v);
            break;
        case gateParameter:
            texture->DrawParameterKnob (highlight, style, "GATE", nullptr, 101, v);
            break;
        case noiseFloorParameter:
        {
            // Same scale as in ReadParameters: knob 0 shows -90, 0.5 shows -80 and 1 shows -70.
            // The lower limit of -99 matters only for values outside the knob's range.
            const int n = (int) std::floor (20.0f * v - 90.0f + 0.5f);
            std::snprintf (text, sizeof (text), "%ddB", n < -98 ? -99 : n);
            texture->DrawParameterKnob (highlight, style, "NOISE FLOOR", text, 21, v);
            break;
        }
        default:
            break;
    }
}

void Tavrel2Module::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Style* style = GetStyle();

    if (mouse.mouseTaken == 0 && mouse.clicked > 0 && MouseInside (mouse, Part (area, 0.0f, 0.0f, 1.0f, 0.11f)))
        OpenTrackerSelector (*api, loop);

    const Sprite tuningArea = Part (area, 0.7f, 0.66f, 0.23f, 0.08f);
    PlaceSlotMachineSelector (stringTuningSelector, &loop, tuningArea, tuningSelectorTexture, mouse, style, -1);
    if (MouseInside (mouse, tuningArea))
        api->SetStatusText ("Set the lowest note of your guitar tuning", false);

    const bool warning = countdown.load() != 0;
    // The header is redrawn only when the warning appears or goes. The flag is updated first
    // because DrawHeader reads it to decide on the icon.
    if (warning != warningShown)
    {
        warningShown = warning;
        DrawHeader ("Tavrel 3");
    }

    if (labelTexture != nullptr)
    {
        labelTexture->SetSize (0.96f * area.w, 0.05f * area.h);
        Queue (loop, Part (area, 0.02f, 0.61f, 0.96f, 0.05f), labelTexture, 0.0f);
    }

    const Sprite modelArea = Part (area, 0.02f, 0.66f, 0.69f, 0.08f);
    PlaceSlotMachineSelector (polyphonySelector, &loop, modelArea, parameterTextures[modelParameter], mouse, style, -1);
    const PluginHostID host = api->GetHostId();
    // Registers the reel's area under its parameter, with the parameter's current state.
    loop.parameterAreas.push_back ({ host, modelParameter, api->GetParameterState (host, modelParameter), modelArea });
    if (MouseInside (mouse, modelArea))
    {
        static const char* const texts[] = { "Monophonic tracking (fastest)", "Polyphonic tracking with no bends",
                                             "Expressive tracking, polyphonic expression (default)" };
        // Rounds as ModelFromKnob does, so the text matches the model in use: 0.5 gives 1, the
        // text for model 2. The range check keeps odd values, NaN included, from indexing outside
        // the three texts.
        const double c = std::floor (2.0 * GetParameterValue (modelParameter, false) + 0.5);
        api->SetStatusText (c >= 0.0 && c <= 2.0 ? texts[(int) c] : "", true);
    }

    if (warningShown && MouseInside (mouse, Part (area, 0.05f, 0.01f, 0.1f, 0.06f)))
        api->SetStatusText ("Tavrel is missing some audio buffers which may cause degraded tracking quality. Try to "
                            "change the buffer size in the DAW.", true);

    const float rms = GetInputRms();
    // Maps -60 to 0 dB onto 0 to 60, and zero input is caught before the logarithm. An rms of 0.1
    // is -20 dB, so meter is 40 and the knob receives about 0.67.
    const float meter = rms > 0.0f ? std::max (20.0f * std::log10 (rms), -60.0f) + 60.0f : 0.0f;

    const Sprite gainKnob = FitSquare (Part (area, 0.0f, 0.77f, 0.5f, 0.22f));
    // The interface takes dB, so knob 0.5 is stored as 10; the constructor divides by 20 to get
    // back to 0.5.
    if (HandleKnobMouse (*this, gainKnob, gainParameter, mouse))
        api->SetInputGain (20.0f * GetParameterValue (gainParameter, false));
    if (rms > 0.0f && std::max (20.0f * std::log10 (rms), -100.0f) > -6.0f)
        loop.currentColour = hotInputColour;
    if (Texture* texture = parameterTextures[gainParameter])
    {
        texture->SetSize (gainKnob.w, gainKnob.w);
        Queue (loop, gainKnob, texture, meter / 60.0f);
    }

    const Sprite gateKnob = FitSquare (Part (area, 0.5f, 0.77f, 0.5f, 0.22f));
    // Stores the knob position itself, not the halved gate the analysis uses, because the
    // constructor reads it back unscaled.
    if (HandleKnobMouse (*this, gateKnob, gateParameter, mouse))
        api->SetInputGate (GetParameterValue (gateParameter, false));
    if (Texture* texture = parameterTextures[gateParameter])
    {
        texture->SetSize (gateKnob.w, gateKnob.w);
        Queue (loop, gateKnob, texture, GetIndicatorLevel());
    }

    OutputNoteSummary summary = GetNoteSummary();
    // Only the local copy is emptied, so notes from another generation are hidden without touching
    // the shared summary.
    if (generation.load() != summaryGeneration.load (std::memory_order_relaxed))
        summary.count = 0;
    const Sprite meterArea = Part (area, 0.0f, 0.1f, 1.0f, 0.44f);
    // The meters start at the wanted lowest note, which may be ahead of the recognisers until
    // their new set is in place.
    DrawStringMeters (10, *this, meterArea, GetLowestStringNote(), summary.pitch, summary.pressure, summary.count,
                      meterPoints, meterLevels, loop);
    if (meterTexture != nullptr)
    {
        meterTexture->SetSize (area.w, 0.44f * area.h);
        Queue (loop, meterArea, meterTexture, 0.0f);
    }
}
