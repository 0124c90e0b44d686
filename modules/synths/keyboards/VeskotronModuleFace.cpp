/*
 * Draws the tape keyboard's panel and turns mouse gestures on it into parameter values. Render
 * lays everything out in fractions of the given area, and its static artwork is painted into
 * cached textures just when they are empty, so DrawHeader clears them to force a repaint. Values
 * that the audio thread evaluates arrive through atomics, by way of ShownValue and TapeMeter. The
 * sweep's drag state lives in members because a drag spans many frames.
 */
#include "modules/synths/keyboards/VeskotronModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    uint32_t Grey (int32_t level)
    {
        return 0xff000000u + (uint32_t) level * 0x010101u;
    }
}

// A Scalar source is evaluated right here, so a plain knob follows the mouse even while no audio
// block runs. Other kinds may depend on a voice, so the face shows what the audio thread last
// stored. Without sources, or for an index out of range, the result is 0.
float VeskotronModule::ShownValue (int32_t index)
{
    if (sources == nullptr || index < 0 || index >= knobCount)
        return 0.0f;
    if (sources[index].kind != ModulationSource::Scalar)
        return CurrentValue (index);
    return std::clamp (EvaluateModulationSource (&sources[index], api->GetSongPosition()), 0.0f, 1.0f);
}

void VeskotronModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    // Emptying these makes the IsEmpty tests in Render paint them afresh.
    for (Texture* texture : { panelTexture, meterBarTexture, meterPanelTexture })
        if (texture != nullptr)
            texture->Clear();
}

void VeskotronModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr)
        return;
    // An index out of range borrows source 0 just to keep the reference valid; the switch still
    // sees the real index and hands it on to the base class.
    const ModulationSource& source = sources[index < 0 || index >= knobCount ? 0 : index];
    switch (index)
    {
        case track:
            texture->DrawTile (GetStyle(), highlight);
            return;
        case speed:
            // A cabled speed leaves the switch and gets the general knob drawing below instead of
            // the ratio text.
            if (source.kind == ModulationSource::Cable)
                break;
            {
                char text[24];
                // The knob spans two octaves of speed around its centre: 0 shows 0.50x, 0.5 shows
                // 1.00x and 1 shows 2.00x.
                std::snprintf (text, sizeof (text), "%.2fx", std::exp2 (2.0 * ShownValue (speed) - 1.0));
                texture->DrawParameterKnob (highlight, GetStyle(), "TAPE SPEED", text, 0, StoredModulationValue (source));
            }
            return;
        case pressure:
            // Pressure varies by note, so no single number is printed and the dial shows the
            // source's ceiling.
            if (source.kind == ModulationSource::Pressure)
            {
                texture->DrawParameterKnob (highlight, GetStyle(), "PRESSURE", "", 0, source.ceil);
                return;
            }
            break;
        default:
            break;
    }
    // The first two entries stay null because the test below admits indices from speed upwards.
    static const char* const labels[knobCount] = { nullptr, nullptr, "TAPE SPEED", "FLUTTER", "PRESSURE" };
    if (index >= speed && index < knobCount)
        DrawParameterKnob (index, texture, highlight, labels[index], false);
    else
        SkelmorModule::DrawParameter (index, texture, highlight);
}

PanelSize VeskotronModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 2.0f;
    size.colour = 0xff000000;
    return size;
}

void VeskotronModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    // Runs before the size test, so a displaced engine is freed even when the panel is too small
    // to draw.
    CollectRetired();
    if (area.w < 10.0f || area.h < 10.0f || sources == nullptr)
        return;
    SkelmorModule::Render (area, mouse, loop);
    const float X = area.x, Y = area.y, W = area.w, H = area.h;
    const PluginHostID host = api->GetHostId();

    // The track selector: flute at the bottom, brass at the top.
    const Sprite panel { X + 0.06f * W, Y + 0.16f * H, 0.51f * W, 0.47f * H };
    if (panelTexture != nullptr)
    {
        if (panelTexture->IsEmpty())
        {
            panelTexture->DrawRoundedRectIn (Grey (51), 0.0f, 0.0f, 1.0f, 1.0f, 0.045f, 0.0f);
            panelTexture->DrawRoundedRectIn (Grey (17), 0.213f, 0.15f, 0.054f, 0.7f, 0.015f, 0.0f);
            for (const float y : { 0.845f, 0.495f, 0.145f })
                panelTexture->DrawRectangleIn (Grey (166), 0.31f, y, 0.07f, 0.01f, 0.0f);
            panelTexture->DrawTextIn ("FLUTE", Grey (235), 0.41f, 0.785f, 0.54f, 0.13f);
            panelTexture->DrawTextIn ("CELLO", Grey (235), 0.41f, 0.435f, 0.54f, 0.13f);
            panelTexture->DrawTextIn ("BRASS", Grey (235), 0.41f, 0.085f, 0.54f, 0.13f);
        }
        panelTexture->SetSize (panel.w, panel.h);
        QueueTextured (loop, panel, panelTexture);
    }

    // The sweep handle rides a travel of 0.7 of the panel; a drag keeps the grip it began with.
    const float travelTop = panel.y + 0.15f * panel.h;
    const float travel = 0.7f * panel.h;
    // The handle is 0.28 of the panel high, which is 0.4 of the travel, so starting at 0.8 - value
    // puts its centre at 1 - value. Value 0 centres it at 0.85 of the panel beside FLUTE, 0.5 at
    // the middle and 1 at 0.15 beside BRASS.
    Sprite handle { panel.x + 0.1f * panel.w, travelTop + (0.8f - ShownValue (track)) * travel, 0.3f * panel.w, 0.28f * panel.h };
    const bool dragHolds = mouse.dragging != 0 && mouse.dragReleased == 0 && mouse.rightButton == 0;
    if (! dragHolds)
        dragging = false;
    else if (! dragging && mouse.mouseTaken == 0)
    {
        dragging = true;
        // A press on the handle stores the distance from pointer to handle centre; gripped 6
        // pixels below the centre, the offset is -6 and the slider is given the centre itself, so
        // the handle doesn't jump. A press elsewhere uses no offset.
        dragOffset = PressInside (mouse, handle) ? handle.y + handle.h / 2.0f - (float) mouse.y : 0.0f;
    }
    MouseState pointer = mouse;
    if (dragging)
        pointer.y = (int32_t) std::lround ((float) mouse.y + dragOffset);
    // The handle was placed from the old value, so a change moves it again before it is drawn and
    // registered.
    if (HandleSliderMouse (*this, { handle.x, travelTop, handle.w, travel }, track, pointer, false))
        handle.y = travelTop + (0.8f - ShownValue (track)) * travel;
    if (Texture* texture = parameterTextures[track])
    {
        texture->SetSize (handle.w, handle.h);
        QueueTextured (loop, handle, texture);
    }
    RegisterParameterArea (*this, host, track, handle);

    // A click on a track name snaps the sweep to it.
    const Sprite names { panel.x + 0.42f * panel.w, panel.y, 0.58f * panel.w, panel.h };
    if (mouse.mouseTaken == 0 && MouseInside (mouse, names))
    {
        api->SetHoveredParameter (host, track);
        // Only a Scalar source is overwritten; a click must not replace a modulation with a fixed
        // value.
        if (mouse.clicked > 0 && mouse.rightClick == 0 && sources[track].kind == ModulationSource::Scalar)
        {
            // The same scale as the handle's centre, rounded to the nearest of 0, 0.5 and 1.
            // Clicks above about 0.325 of the panel's height pick brass, those below about 0.675
            // flute, and between them cello.
            const float position = 1.0f - ((float) mouse.y - travelTop) / travel;
            StoreParameterSource (*this, track, (float) std::clamp (std::lround (2.0f * position), 0L, 2L) * 0.5f);
        }
    }

    // Top to bottom on the panel, which differs from the enum's order.
    const int32_t column[3] = { pressure, speed, flutter };
    const float row = 0.55f / 3.0f;
    for (int32_t i = 0; i < 3; ++i)
        PlaceKnob (*this, area, mouse, column[i], 0.58f, 0.09f + (float) i * row, 0.39f, row, ShownValue (column[i]));

    const Sprite meterBox { X + 0.1f * W, Y + 0.65f * H, 0.8f * W, 0.065f * H };
    if (meterPanelTexture != nullptr)
    {
        if (meterPanelTexture->IsEmpty())
        {
            // A line two thirds of the box high, which the label's width holds at its full size.
            meterPanelTexture->DrawTextIn ("TAPE TRAVEL", Grey (209), 0.0f, 0.17f, 0.47f, 0.66f);
            meterPanelTexture->DrawRoundedRectIn (Grey (48), 0.5f, 0.28f, 0.5f, 0.44f, 0.018f, 0.0f);
        }
        meterPanelTexture->SetSize (meterBox.w, meterBox.h);
        QueueTextured (loop, meterBox, meterPanelTexture);
    }
    const float travelled = TapeMeter();
    if (travelled > 0.0f && meterBarTexture != nullptr)
    {
        if (meterBarTexture->IsEmpty())
            meterBarTexture->DrawRectangleIn (Grey (196), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        // The bar grows from the middle of the box, where its trough begins: a travel of 0.25
        // fills an eighth of the box's width, and 1 reaches the right edge.
        const Sprite bar { meterBox.x + 0.5f * meterBox.w, meterBox.y + 0.31f * meterBox.h, travelled * 0.5f * meterBox.w, 0.38f * meterBox.h };
        meterBarTexture->SetSize (bar.w, bar.h);
        QueueTextured (loop, bar, meterBarTexture);
    }

    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}
