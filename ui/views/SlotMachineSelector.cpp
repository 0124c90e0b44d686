/*
 * Draws a reel of items into a texture and lets the mouse spin it to choose one.
 * PlaceSlotMachineSelector does a frame's work: it offers a click to the selector, recentres the
 * reel if the item changed elsewhere, pushes the sprite, scrolls, and reports a newly settled item
 * through DoAction. A cleared valid flag asks for recentring, and syncedItem remembers which item
 * the reel already stands for.
 */
#include "ui/views/SlotMachineSelector.h"

#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    const Style& Or (const Style* style)
    {
        static const Style defaults;
        return style != nullptr ? *style : defaults;
    }

    uint32_t OpaqueGrey (float g)
    {
        // Clamping keeps each channel within a byte: 0.5 rounds to 128 and gives 0xff808080, and
        // 1.5 gives white.
        const auto level = static_cast<uint32_t> (std::lround (255.0f * std::clamp (g, 0.0f, 1.0f)));
        return 0xff000000u | (level << 16) | (level << 8) | level;
    }

    bool PressIn (const MouseState& m, const Sprite& s)
    {
        const float px = static_cast<float> (m.x);
        const float py = static_cast<float> (m.y);
        return s.x <= px && px < s.x + s.w && s.y <= py && py < s.y + s.h;
    }

    void DrawReel (SlotMachineSelector& selector, Texture* texture, const Style* style, double p)
    {
        selector.DrawBackground (texture, style);
        const int32_t n = selector.Count();
        // Visibility goes by the rounded position, while the text is placed by the exact one, so
        // items slide between rows. With 5 rows and p = -1.4, items 1 to 5 are drawn, item 1
        // starting slightly above the top edge.
        const long f = std::lround (p);
        for (int32_t i = 0; i < n; ++i)
            if (f + i >= 0 && f + i < selector.reel.rows)
                selector.DrawItem (i, texture, style, p);
    }

    void DrawItemText (SlotMachineSelector& selector, int32_t item, Texture* texture, double p,
                       float grey, int32_t font)
    {
        const int32_t rows = std::max (1, selector.reel.rows);
        const std::string text = selector.ItemText (item);
        texture->SetColour (OpaqueGrey (grey));
        texture->DrawText (text.c_str(), 3, font, 0.05f, static_cast<float> ((item + p) / rows), 0.9f,
                           1.0f / static_cast<float> (rows));
    }

    bool IsCentreRow (const SlotMachineSelector& selector, int32_t item, double p)
    {
        return std::lround (p) + item == selector.reel.rows / 2;
    }
}

SlotMachineSelector::SlotMachineSelector (int32_t rows) : rowsSetting (rows) {}

void SlotMachineSelector::DrawBackground (Texture* texture, const Style* style)
{
    texture->Clear();
    texture->DrawTile (style, false);
}

void SlotMachineSelector::DrawItem (int32_t item, Texture* texture, const Style* style, double p)
{
    const Style& s = Or (style);
    const bool centre = IsCentreRow (*this, item, p);
    float grey;
    if (s.flatLook != 0)
        grey = centre ? s.valueLevel : (s.valueLevel + s.backgroundLevel) / 2.0f;
    else
        grey = centre ? s.textLevel : s.textLevel / 2.0f;
    DrawItemText (*this, item, texture, p, grey, s.textStyle);
}

float SlotMachineSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    return PressIn (mouse, area) ? 1.0f : 0.0f;
}

void DarkSlotMachineSelector::DrawBackground (Texture* texture, const Style* style)
{
    texture->Clear();
    // The corner is a tenth of a row, so it shrinks as rows are added; max keeps a setting of 0
    // from dividing by zero.
    const float corner = 0.1f / static_cast<float> (std::max (1, rowsSetting));
    texture->DrawRoundedRectIn (OpaqueGrey (0.5f * Or (style).backgroundLevel), 0.0f, 0.0f, 1.0f, 1.0f, corner, 0.0f);
}

void DarkSlotMachineSelector::DrawItem (int32_t item, Texture* texture, const Style* style, double p)
{
    const Style& s = Or (style);
    if (s.flatLook != 0)
    {
        SlotMachineSelector::DrawItem (item, texture, style, p);
        return;
    }
    const bool centre = IsCentreRow (*this, item, p);
    DrawItemText (*this, item, texture, p, centre ? s.textLevel : s.textLevel - 0.3f, 1);
}

double SlotMachineScroll (ScrollState& reel, const MouseState& mouse, bool leftButtonDrag, bool pressGrabs,
                          const Sprite& area)
{
    ScrollState::Motion motion;
    motion.leftButtonDrag = leftButtonDrag;
    motion.pressGrabs = pressGrabs;
    motion.wheel = false;
    motion.rightClickStepsForward = true;
    return reel.Advance (mouse, area, motion);
}

void PlaceSlotMachineSelector (SlotMachineSelector& selector, RenderLoop* loop, const Sprite& area,
                               Texture* texture, const MouseState& mouse, const Style* style, int32_t current)
{
    // A click the selector handles itself ends the call, before the reel is placed or scrolled.
    if (mouse.clicked != 0 && mouse.mouseTaken == 0 && PressIn (mouse, area) && selector.HandleClick())
        return;

    if (current >= 0)
    {
        if (current != selector.syncedItem)
            selector.valid.exchange (false);
    }
    else if (! selector.valid.load())
        current = selector.Current();

    auto& reel = selector.reel;
    const int32_t n = selector.Count();
    // Reading and setting the flag in one step means that an invalidation arriving later survives
    // to the next call.
    if (! selector.valid.exchange (true))
    {
        selector.syncedItem = current;
        reel.rows = std::max (1, selector.rowsSetting);
        if (current >= 0 && current < n)
        {
            // With 5 rows and item 3 current the position is 2 - 3 = -1, which puts item 3 in row
            // 2, the middle. For 8 items the limits below become -5 and 2, where the last and the
            // first item stand in the middle.
            reel.position = reel.restPosition = reel.rows / 2 - current;
            reel.velocity = 0.0;
        }
        reel.lower = reel.rows - n - reel.rows / 2;
        reel.upper = reel.rows / 2;
        if (texture != nullptr)
            texture->Clear();
    }

    if (texture != nullptr && texture->IsEmpty())
        DrawReel (selector, texture, style, reel.position);

    if (texture != nullptr && loop != nullptr)
    {
        Sprite s = area;
        s.texture = texture;
        s.meter = selector.HitTest (area, mouse);
        s.colour = s.meter > 0.0f ? hoverLightColour : loop->currentColour;
        texture->SetSize (area.w, area.h);
        loop->layers[loop->currentLayer == 1 ? 1 : 0].push_back (s);
    }

    const double p = SlotMachineScroll (reel, mouse, true, true, area);
    if (reel.moved && texture != nullptr)
        DrawReel (selector, texture, style, p);

    if (reel.settled)
    {
        reel.settled = 0;
        const long r = std::lround (reel.restPosition);
        if (texture != nullptr)
            DrawReel (selector, texture, style, p);
        if (n > 0)
        {
            // The inverse of the centring above: a rest position of -1 with 5 rows gives 2 + 1,
            // item 3. Adding n before the second remainder keeps the result from being negative.
            const auto chosen = static_cast<int32_t> (((reel.rows / 2 - r) % n + n) % n);
            selector.DoAction (chosen);
            // Remembering the choice keeps the next call from recentring when the caller passes
            // that same item.
            selector.syncedItem = chosen;
        }
    }
}
