/*
 * Lays out the tracker's panel on each render pass and takes its mouse input. Each knob follows
 * one path: its place is a fraction of the panel area, the mouse is handled there, a reported
 * change goes on to the module API, and the knob's texture is queued with a ring level. The
 * selectors act on a choice through their own classes, so they are only placed here. Textures and
 * shown notes persist between passes, so text is redrawn only when needed.
 */
#include "trackers/hex/HexTracker2Module.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>

namespace
{
    // RGB 48, 80, 144 with the red in the low byte, as the other hexaphonic tracker's knobs.
    constexpr uint32_t knobColour = 0xff905030;

    // A click that something else has already taken is ignored, so one press does not act twice.
    bool FlashClicked (const MouseState& mouse, const Sprite& area)
    {
        return mouse.clicked > 0 && mouse.mouseTaken == 0 && MouseInside (mouse, area);
    }
}

void HexTracker2Module::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    SkelmorModule::Render (area, mouse, loop);
    const Style* style = GetStyle();

    if (FlashClicked (mouse, SubSprite (area, 0.0f, 0.0f, 1.0f, 0.11f)))
        OpenTrackerSelector (*api, loop);

    loop.currentColour = knobColour;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const int32_t index = firstGateParameter + s;
        // String 0 gets 0.193 + 0.07 * 5 = 0.543 and string 5 gets 0.193, the same rows as the
        // channel and tuning selectors in the last loop. Change one formula and the other must
        // follow.
        const Sprite knob = SubSprite (area, 0.02f, 0.193f + 0.07f * (float) (stringCount - 1 - s), 0.33f, 0.06f);
        if (HandleKnobMouse (*this, knob, index, mouse))
            api->SetStringGate (s, GetParameterValue (index, false));
        // The strip holds the round knob on its left and the string's open note beside it.
        const Tavrel32Core* core = cores[(size_t) s].get();
        // The ring shows the core's live gate level, not the knob's own value, and stays at 0
        // while the string has no core.
        QueueTextured (loop, FitSquare (SubSprite (knob, 0.0f, 0.0f, 0.35f, 1.0f)), parameterTextures[index],
                       core != nullptr ? core->gateLevel.load() : 0.0f);
        if (Texture* label = gateLabels[(size_t) s])
        {
            // The tuning is polled on each pass, but the label is drawn again only when the note
            // differs from the one last shown.
            if (const int32_t note = api->GetStringTuning (s); note != shownGateNotes[(size_t) s])
            {
                shownGateNotes[(size_t) s] = note;
                DrawKnobLabel (*label, style, NoteName (note));
            }
            QueueTextured (loop, SubSprite (knob, 0.38f, 0.0f, 0.3f, 1.0f), label);
        }
        RegisterParameterArea (*this, 0, index, knob);
    }

    const Sprite gainKnob = FitSquare (SubSprite (area, 0.0f, 0.77f, 0.5f, 0.22f));
    // The 0..1 knob spans -20 to +20 dB: 0.5 gives 40 * 0.5 - 20 = 0 dB and 0.75 gives 10 dB.
    // AnalyseHop128 repeats this mapping, so the two must stay equal.
    if (HandleKnobMouse (*this, gainKnob, gainParameter, mouse))
        api->SetInputGain (40.0f * GetParameterValue (gainParameter, false) - 20.0f);
    // Nothing measures the input level here, so the ring stays empty.
    QueueTextured (loop, gainKnob, parameterTextures[gainParameter], 0.0f);
    RegisterParameterArea (*this, 0, gainParameter, gainKnob);

    const Sprite bendKnob = FitSquare (SubSprite (area, 0.5f, 0.77f, 0.25f, 0.22f));
    if (HandleKnobMouse (*this, bendKnob, bendTriggerParameter, mouse))
        api->SetInputSensitivity (GetParameterValue (bendTriggerParameter, false));
    QueueTextured (loop, bendKnob, parameterTextures[bendTriggerParameter],
                   GetParameterValue (bendTriggerParameter, false));
    RegisterParameterArea (*this, 0, bendTriggerParameter, bendKnob);

    const Sprite pickupKnob = FitSquare (SubSprite (area, 0.75f, 0.77f, 0.25f, 0.22f));
    if (HandleKnobMouse (*this, pickupKnob, pickupParameter, mouse))
        api->SetInputBrightness (GetParameterValue (pickupParameter, false));
    QueueTextured (loop, pickupKnob, parameterTextures[pickupParameter], GetParameterValue (pickupParameter, false));
    RegisterParameterArea (*this, 0, pickupParameter, pickupKnob);

    QueueTextured (loop, SubSprite (area, 0.02f, 0.61f, 0.96f, 0.05f), summaryTexture, 1.0f);
    const Sprite tracking = SubSprite (area, 0.02f, 0.66f, 0.69f, 0.08f);
    PlaceSlotMachineSelector (trackingSelector, &loop, tracking, trackingTexture, mouse, style, -1);
    // Once: the views would otherwise stay shut for as long as a switch that did not happen is remembered.
    if (trackingSelector.switchRequested.exchange (false))
        if (auto* component = dynamic_cast<RenderComponent*> (&loop))
            component->CloseAllViews();
    if (MouseInside (mouse, tracking))
        api->SetStatusText ("Fastest hexaphonic tracking", true);

    for (int32_t s = 0; s < stringCount; ++s)
    {
        const float row = 0.543f - 0.07f * (float) s;
        PlaceSlotMachineSelector (*stringChannelSelectors[(size_t) s], &loop, SubSprite (area, 0.5f, row, 0.25f, 0.06f),
                                  channelTextures[(size_t) s], mouse, style, -1);
        PlaceSlotMachineSelector (*stringTuningSelectors[(size_t) s], &loop, SubSprite (area, 0.75f, row, 0.25f, 0.06f),
                                  tuningTextures[(size_t) s], mouse, style, -1);
    }
}
