/*
 * Draws the panel of a stage with three pads and lets the mouse record a path for pad 0, while
 * Process hands its frame back untouched. Render works in a fixed order: a press on marker 0
 * empties and selects the pad, the held button passes the mouse to it, and the release publishes
 * the trail to two modulation sources. Trails and markers are then drawn from the same pads,
 * animated by the engine's block counter. selectedPad carries the selection from one Render call
 * to the next.
 */
#include "modules/effects/soundstage/SoundstageModule.h"

#include "modules/framework/ModuleEngine.h"
#include "modules/framework/PanelWidgets.h"
#include "rack_api/SlotInfo.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>

namespace
{
    constexpr uint32_t trailColour = 0xff00b0b0;

    uint32_t Grey (uint32_t level, uint32_t alpha = 0xff)
    {
        // The product copies level into the three colour bytes, so Grey (77) gives 0xff4d4d4d. A
        // level above 255 would carry into the neighbouring byte.
        return (alpha << 24) | level * 0x010101u;
    }
}

namespace Soundstage
{
    SoundstageModule::SoundstageModule (ModuleAPI& moduleApi, ModuleEngine& moduleEngine)
        : SkelmorModule (moduleApi), engine (moduleEngine)
    {
        caption = api->CreateTexture (1);
        // Every pad starts with a trail of one point at its own position, so its marker has a
        // place to stand before anything is drawn.
        const float starts[padCount] = { 0.3f, 0.5f, 0.7f };
        for (int32_t k = 0; k < padCount; ++k)
        {
            pads[k].x = starts[k];
            pads[k].y = 0.5f;
            pads[k].trail[0] = starts[k];
            pads[k].trail[1] = 0.5f;
            pads[k].count = 1;
        }
    }

    void SoundstageModule::Prepare (bool, int32_t rate, int32_t)
    {
        sampleRate = rate;
    }

    SkelmorFrame* SoundstageModule::Process (AudioBlock*, SkelmorFrame* frame, bool*)
    {
        return frame;
    }

    void SoundstageModule::DrawHeader (const std::string&)
    {
        if (caption != nullptr)
        {
            caption->Clear();
            caption->DrawCaptionTile ("INCOMPLETE/PREVIEW");
        }
        if (bodyTexture != nullptr)
        {
            bodyTexture->Clear();
            bodyTexture->DrawTriangle (0.1f, 0.4f, 0.5f, 0.7f, 0.9f, 0.4f, Grey (77));
            bodyTexture->DrawRectangleIn (Grey (102), 0.1f, 0.2f, 0.8f, 0.3f, 0.0f);
        }
    }

    void SoundstageModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
    {
        if (texture == nullptr)
            return;
        // Indices 10 to 19 get a plain tile here, lower ones go to the base class, and from 20 up
        // the texture is left as it is.
        if (index >= 10 && index <= 19)
        {
            texture->Clear();
            texture->DrawRectangleIn (Grey (128, 230), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            texture->DrawPlaneRectangle (2, 0xffffffff, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            return;
        }
        if (index < 20)
            SkelmorModule::DrawParameter (index, texture, highlight);
    }

    int32_t SoundstageModule::MarkerIndex (int32_t count, int32_t t)
    {
        if (count <= 0)
            return -1;
        // The way back repeats the far end but not the start. With count 3 the period is 5 and t =
        // 0 to 4 gives 0, 1, 2, 2, 1.
        const int32_t period = 2 * count - 1;
        // The second modulo keeps j from going negative: for count 3, t = -1 gives 4 and so index
        // 1.
        const int32_t j = ((t % period) + period) % period;
        return j < count ? j : period - j;
    }

    bool SoundstageModule::SlotHoldsModule (int32_t slot)
    {
        const SlotInfo* info = api->GetSlotInfo (slot);
        return info != nullptr && info->hostId.load() != 0;
    }

    void SoundstageModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
    {
        SkelmorModule::Render (area, mouse, loop);
        const float x = area.x, y = area.y, w = area.w, h = area.h;
        const Sprite stage { x + 0.05f * w, y + 0.33f * h, 0.9f * w, 0.54f * h };
        const int32_t t = engine.timing.blockCounter.load (std::memory_order_relaxed);

        const auto marker = [&] (int32_t k)
        {
            const XYPadState& pad = pads[k];
            // The marker is 0.2 of the stage wide and high, so taking 0.1 off a trail point
            // centres it there. The defaults centre the marker of an empty path on the stage.
            float px = 0.4f, py = 0.4f;
            if (const int32_t i = MarkerIndex (pad.count, t); i >= 0)
            {
                px = pad.trail[2 * i] - 0.1f;
                py = pad.trail[2 * i + 1] - 0.1f;
            }
            return Sprite { stage.x + px * stage.w, stage.y + py * stage.h, 0.2f * stage.w, 0.2f * stage.h };
        };

        const bool pressInPanel = PressInside (mouse, area);
        if (pressInPanel && mouse.pressed != 0 && PressInside (mouse, marker (0)))
        {
            bool anySlot = false;
            for (int32_t slot = 1; slot <= 99 && ! anySlot; ++slot)
                anySlot = SlotHoldsModule (slot);
            // The path is emptied only when one of slots 1 to 99 holds a module; otherwise the
            // press leaves the old path alone.
            if (anySlot)
            {
                pads[0].x = pads[0].y = 0.5f;
                pads[0].count = 0;
                pads[0].active = false;
                selectedPad = 0;
            }
        }

        const bool stageShown = SlotHoldsModule (0);
        if (stageShown)
        {
            // selectedPad stays 0 from the press on the marker until a Render call finds the
            // button up, so dragging off the marker goes on drawing.
            if (pressInPanel && mouse.buttonDown != 0 && selectedPad == 0)
                HandleXYPadMouse (pads[0], stage, mouse, stageSources[0], stageSources[1]);
            else
            {
                // active is cleared right after this, so a finished path is published once and not
                // on every later frame. A path of fewer than two points is not published.
                if (pads[0].active && pads[0].count >= 2)
                    pads[0].PublishTrail (stageSources[0], stageSources[1]);
                pads[0].active = false;
                selectedPad = -1;
            }

            const uint32_t colour = loop.currentColour;
            loop.currentColour = trailColour;
            // A path being drawn is shown whole. Otherwise it grows by one point a block and
            // starts over: with count 4 the lengths run 0, 1, 2, 3, 4, 0.
            for (auto& pad : pads)
                if (pad.count > 0)
                    loop.DrawPolyline (stage, pad.trail,
                                       pad.active ? pad.count : std::min (pad.count, t % (pad.count + 1)), 0.1f,
                                       1.0f, -1.0f, false);
            loop.currentColour = colour;

            for (int32_t k = 0; k < padCount; ++k)
                if (! pads[k].active && parameterTextures[k] != nullptr)
                    QueueTextured (loop, marker (k), parameterTextures[k]);
        }

        loop.currentColour = trailColour;
        QueueTextured (loop, { x + 0.25f * w, y + 0.14f * h, 0.5f * w, 0.15f * h }, caption);
        const Sprite knobs { x + 0.05f * w, y + 0.8f * h, 0.6f * w, 0.18f * h };
        for (int32_t i = 0; i < 3; ++i)
            PlaceKnob (*this, knobs, mouse, 4 + i, 0.33f * (float) i, 0.0f, 0.33f, 1.0f, 0.8f);
        PlaceKnob (*this, area, mouse, 9, 0.66f, 0.7f, 0.33f, 0.3f, 0.8f);
    }
}

SoundstageProcessor::SoundstageProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId)
    : ModuleHostProcessor (motherApi, "Soundstage", "Soundstage", hostId)
{
    // GetSoundstage casts module to this type without a check, so nothing else may be stored here.
    module = new Soundstage::SoundstageModule (moduleApi, engine);
}
