/*
 * Draws the panel of the tracker and turns mouse input on it into knob changes. Render runs on the
 * interface side and takes the input level, note level and note summary through their getters,
 * while the analysis goes on writing them. Knob changes are also written back to the API's input
 * preferences, the ones the constructor starts from.
 */
#include "trackers/modules/Tavrel4Module.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
    Sprite Tavrel4Part (const Sprite& area, float x, float y, float w, float h)
    {
        Sprite part;
        SubSprite (part, area, x, y, w, h);
        return part;
    }

    void Tavrel4Queue (RenderLoop& loop, Sprite rect, Texture* texture, float ring)
    {
        // The rectangle is a copy, so the ring value does not reach the caller's sprite.
        rect.meter = ring;
        QueueTextured (loop, rect, texture);
    }

    // The ring of a level in dB over a span of dB below 0 (−60 dB for the input, −72..−24 dB for the gate).
    float RingValue (double dB, double floorDb, double spanDb)
    {
        // Clamps to the ends of the range: with a floor of -60 and a span of 60, -30 dB gives 0.5,
        // and 0 dB or more gives 1.
        return (float) std::clamp ((std::max (dB, floorDb) - floorDb) / spanDb, 0.0, 1.0);
    }
}

void Tavrel4Module::DrawMeterShape()
{
    if (meterTexture == nullptr)
        return;
    static const Style standard;
    const Style* style = GetStyle();
    // Falls back to a default style, so that the shape can be drawn before any style is set.
    const Style& s = style != nullptr ? *style : standard;
    const float grey = s.backgroundLevel - (s.flatLook != 0 ? 0.05f : 0.1f);
    meterTexture->DrawBuiltInShape (1, 0.1f, 0.18f, 1.0f, -0.78f, 0.0f, 0.0f, grey);
}

PanelSize Tavrel4Module::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff808080;
    return size;
}

void Tavrel4Module::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture != nullptr)
        headerTexture->DrawText ("QUORVANE", 1, 2, 0.0f, 0.5f, 1.0f, 0.3f);
}

void Tavrel4Module::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr)
        return;
    const Style* style = GetStyle();
    const float v = GetParameterValue (index, false);
    switch (index)
    {
        case modelParameter:
            modelSelector.DrawBackground (texture, style);
            modelSelector.DrawItem (modelSelector.Current(), texture, style, 0.0);
            break;
        case gainParameter:
            // The caption shows the knob in the unit it acts in: 0.5 reads as 10 dB.
            texture->DrawParameterKnob (highlight, style, "INPUT GAIN",
                                        (std::to_string (std::lround (20.0f * v)) + " dB").c_str(), 21, v);
            break;
        case gateParameter:
            texture->DrawParameterKnob (highlight, style, "GATE", (std::to_string (std::lround (100.0f * v)) + "%").c_str(),
                                        101, v);
            break;
        default:
            VeskModule::DrawParameter (index, texture, highlight);
            break;
    }
}

void Tavrel4Module::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    Style* style = GetStyle();

    // A click in the top tenth of the panel, not already taken by something else, opens the
    // tracker list.
    if (mouse.clicked != 0 && mouse.mouseTaken == 0 && mouse.x >= area.x && mouse.x < area.x + area.w
        && mouse.y >= area.y && mouse.y < area.y + 0.1f * area.h)
        if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            component->OpenNamedView ("Tracker Selector", api->GetHostId());

    OutputNoteSummary summary = GetNoteSummary();
    // A summary from another generation describes notes that no longer apply, so none of them are
    // drawn.
    if (generation.load() != summaryGeneration.load (std::memory_order_relaxed))
        summary.count = 0;
    const Sprite meterArea = Tavrel4Part (area, 0.0f, 0.1f, 1.0f, 0.44f);
    DrawStringMeters (10, *this, meterArea, api->GetStringTuning (0), summary.pitch, summary.pressure, summary.count,
                      meterPoints, meterLevels, loop);
    Tavrel4Queue (loop, meterArea, meterTexture, 0.0f);

    const Sprite modelArea = Tavrel4Part (area, 0.06f, 0.55f, 0.88f, 0.1f);
    PlaceSlotMachineSelector (modelSelector, &loop, modelArea, parameterTextures[modelParameter], mouse, style, -1);
    RegisterParameterArea (*this, 0, modelParameter, modelArea);

    const float level = GetInputLevel();
    // A level of 0 has no logarithm and shows an empty ring. An RMS of 0.1 is -20 dB and fills
    // 40/60 of it.
    const float gainRing = level > 0.0f ? RingValue (20.0 * std::log10 ((double) level), -60.0, 60.0) : 0.0f;
    const Sprite gainKnob = FitSquare (Tavrel4Part (area, 0.0f, 0.77f, 0.5f, 0.22f));
    // Inverse of the division by 20 in the constructor, so the preference restores the same knob
    // position next time.
    if (HandleKnobMouse (*this, gainKnob, gainParameter, mouse))
        api->SetInputGain (20.0f * GetParameterValue (gainParameter, false));
    Tavrel4Queue (loop, gainKnob, parameterTextures[gainParameter], gainRing);
    RegisterParameterArea (*this, 0, gainParameter, gainKnob);

    // Undoes StartThreshold: squaring level / 200 gives back 10^(dB / 20). A note level of 12.6
    // comes out near -48 dB and fills half the ring, just where a gate of 0.5 points, so ring and
    // pointer can be compared directly.
    const double q = std::pow ((double) GetNoteLevel() / 200.0, 2.0);
    const float gateRing = q > 0.0 ? RingValue (20.0 * std::log10 (q), -72.0, 48.0) : 0.0f;
    const Sprite gateKnob = FitSquare (Tavrel4Part (area, 0.5f, 0.77f, 0.5f, 0.22f));
    if (HandleKnobMouse (*this, gateKnob, gateParameter, mouse))
        api->SetInputGate (GetParameterValue (gateParameter, false));
    Tavrel4Queue (loop, gateKnob, parameterTextures[gateParameter], gateRing);
    RegisterParameterArea (*this, 0, gateParameter, gateKnob);
}
