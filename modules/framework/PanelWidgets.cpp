/*
 * Turns mouse state into parameter changes and queues the sprites that show a module panel's
 * knobs, sliders, toggles and labels. The knob placers cut an area out of the panel in fractions,
 * pass it to a mouse handler, then queue the texture and register the area with the render loop.
 * Values set by the mouse go through StoreAlongCables, so a cabled parameter also sets what its
 * cable leads to. The placers handle the mouse before they test for a texture or a render loop, so
 * input works without either.
 */
#include "modules/framework/PanelWidgets.h"

#include "rack_api/ModuleAPI.h"
#include "rack_api/ModulationSource.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/render/EmbeddedTypefaces.h"
#include "ui/render/Texture.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"
#include "ui/render/CommandBuffer.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"
#include "common/Utf8Text.h"

#include <algorithm>
#include <cmath>

namespace
{
    // One press drags one knob at a time, so every knob shares these.
    thread_local int knobCounter = 0;
    // The value the current drag is measured from, taken on the press and again after 30 frames in
    // a row without a left drag.
    thread_local double knobOrigin = 0.0;

    float FramesPerSecond (const VeskModule& module)
    {
        return module.renderLoop != nullptr ? module.renderLoop->framesPerSecond : 60.0f;
    }

    float PixelsPerInch (const VeskModule& module)
    {
        // Without a render loop, 160 pixels per inch keeps HandleKnobMouse's drag scale above
        // zero.
        return module.renderLoop != nullptr ? module.renderLoop->dotsPerInch : 160.0f;
    }

    bool IsHoldFrame (const VeskModule& module, const MouseState& mouse)
    {
        // An equality, not a threshold: a long hold resets the parameter on one frame, not on each
        // later one. At 60 frames per second that is frame 60, and a very low rate still needs 2
        // frames.
        return mouse.heldFrames == std::max (2, static_cast<int> (FramesPerSecond (module)));
    }

    ModulationSource* Source (VeskModule& module, int32_t index)
    {
        // The index is not checked here; the caller must pass one that lies within the module's
        // source table.
        return module.sources != nullptr ? &module.sources[index] : nullptr;
    }

    // Stores along a chain of cables; invertOwnCable gives a cable into the module's own host the inverted value.
    void StoreAlongCables (VeskModule& module, ModulationSource* source, float v, bool invertOwnCable)
    {
        v = std::clamp (v, 0.0f, 1.0f);
        // Each cable leads to one parameter in some host, which may itself be a cable. The hop
        // limit ends the walk when cables form a loop.
        for (int hops = 0; source != nullptr && hops <= VeskModule::parameterCount; ++hops)
        {
            StoreModulationValue (*source, v);
            if (source->kind != ModulationSource::Cable)
                return;
            if (source->cableParameter < 0 || source->cableParameter >= VeskModule::parameterCount)
                return;
            // The inversion comes after this source has stored v, so it changes only what the next
            // source gets: 0.25 stays 0.25 here and arrives as 0.75. Each further cable into the
            // own host flips it again.
            if (invertOwnCable && source->cableHost == module.api->GetHostId())
                v = std::clamp (1.0f - v, 0.0f, 1.0f);
            ModulationSource* set = module.api->GetParameterSources (source->cableHost);
            source = set != nullptr ? &set[source->cableParameter] : nullptr;
        }
    }

    void PushSprite (RenderLoop& loop, const Sprite& rect, Texture* texture, float level, uint8_t kind)
    {
        Sprite s = rect;
        s.texture = texture;
        s.meter = level;
        s.kind = kind;
        s.colour = loop.currentColour;
        // Any layer number other than 1 goes to layer 0, so the index stays within the two used
        // here.
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (s);
    }

    void PlaceSquareKnob (SkelmorModule& module, const Sprite& square, uint8_t kind, const MouseState& mouse,
                          int32_t index, float level, bool toggles = false)
    {
        if (toggles)
            HandleToggleMouse (module, square, index, mouse);
        else
            HandleKnobMouse (module, square, index, mouse);
        // A module can have more parameters than textures. One beyond the textures still takes the
        // mouse and is registered, but shows nothing.
        Texture* texture = index >= 0 && index < SkelmorModule::parameterTextureCount ? module.parameterTextures[index]
                                                                                      : nullptr;
        if (texture != nullptr && module.renderLoop != nullptr)
        {
            texture->SetSize (square.w, square.h);
            PushSprite (*module.renderLoop, square, texture, level, kind);
        }
        if (module.renderLoop != nullptr)
            RegisterParameterArea (module, 0, index, square);
    }

    void DrawToggleWidget (SkelmorModule& module, const Sprite& area, Texture* texture, int32_t index, char glyph,
                           const MouseState& mouse, float level)
    {
        // Tested apart from HandleToggleMouse, which ignores a mouse that is already taken; the
        // hover is reported in that case too.
        if (PressInside (mouse, area))
            module.api->SetHoveredParameter (module.api->GetHostId(), index);
        // The button's picture is redrawn only on a frame where the handler reports a press; on
        // other frames the texture keeps what it holds.
        if (HandleToggleMouse (module, area, index, mouse) && texture != nullptr)
        {
            texture->Clear();
            texture->DrawGlyphButton (static_cast<unsigned char> (glyph), mouse.buttonDown != 0, 1, module.GetStyle());
        }
        if (texture == nullptr || module.renderLoop == nullptr)
            return;
        // The mouse works on the whole area, while the button is drawn in the square fitted into
        // it.
        const Sprite square = FitSquare (area);
        texture->SetSize (square.w, square.w);
        PushSprite (*module.renderLoop, square, texture, level, area.kind);
    }
}

bool PressInside (const MouseState& m, const Sprite& s)
{
    // x and y stay at the point of the press during a drag, so a control keeps the drag that began
    // on it even when the pointer leaves it. The right and bottom edges are excluded, so touching
    // areas do not both answer.
    const float px = static_cast<float> (m.x);
    const float py = static_cast<float> (m.y);
    return s.x <= px && px < s.x + s.w && s.y <= py && py < s.y + s.h;
}

void QueueTextured (RenderLoop& loop, Sprite sprite, Texture* texture)
{
    PlaceTexture (loop, sprite, texture, sprite.meter);
}

void QueueTextured (RenderLoop& loop, Sprite sprite, Texture* texture, float meter)
{
    PlaceTexture (loop, sprite, texture, meter);
}

void PlaceSprite (Sprite& out, const Sprite& parent, Texture* texture, float x, float y, float w, float h)
{
    // Clears every other field before the placement is set, so out must not be the same object as
    // parent: its position and size would be gone before they are read.
    out = Sprite {};
    out.x = parent.x + x * parent.w;
    out.y = parent.y + y * parent.h;
    // A positive size is a fraction of the parent and a negative one an absolute size: with a
    // parent 200 wide, 0.5 gives 100 and -30 gives 30.
    out.w = w == 0.0f ? 0.0f : (w > 0.0f ? w * parent.w : -w);
    out.h = h == 0.0f ? 0.0f : (h > 0.0f ? h * parent.h : -h);
    out.texture = texture;
    if (texture != nullptr)
        texture->SetSize (out.w, out.h);
}

void SubSprite (Sprite& out, const Sprite& parent, float x, float y, float w, float h)
{
    // A negative size reaches back from the given point: x = 1 with w = -0.25 covers 0.75 to 1 of
    // the parent.
    out = PartOf (parent, w < 0.0f ? x + w : x, h < 0.0f ? y + h : y, std::abs (w), std::abs (h));
    out.texture = nullptr;
}

Sprite SubSprite (const Sprite& parent, float x, float y, float w, float h)
{
    Sprite out;
    SubSprite (out, parent, x, y, w, h);
    return out;
}

bool MouseInside (const MouseState& mouse, const Sprite& s)
{
    // Adds the drag distance, so this tests where the pointer is now, unlike PressInside, which
    // tests where the press began.
    const float px = static_cast<float> (mouse.x + mouse.dragDistanceX);
    const float py = static_cast<float> (mouse.y + mouse.dragDistanceY);
    return s.x <= px && px < s.x + s.w && s.y <= py && py < s.y + s.h;
}

void PushClip (RenderLoop& loop, const Sprite& area)
{
    Sprite clip = area;
    clip.texture = nullptr;
    clip.kind = (uint8_t) SpriteKind::Clip;
    clip.colour = loop.currentColour;
    // The clip goes into the same list as the sprites, so its place among the pushes matters: call
    // this before queueing what it should bound, with the same current layer.
    loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (clip);
}

void LiftClip (RenderLoop& loop, const Sprite& area)
{
    // Nothing is removed from the layer; a second clip that starts at the area's corner and is a
    // million units wide and high follows the first.
    PushClip (loop, { area.x, area.y, 1000000.0f, 1000000.0f });
}

Sprite FitAspect (const Sprite& area, float aspect)
{
    Sprite box = area;
    // The aspect is width over height and must be above 0. An area of 300 by 100 with aspect 2
    // becomes 200 wide and moves 50 to the right; a zero height takes the other branch, which does
    // not divide by it.
    if (area.h > 0.0f && area.w / area.h > aspect)
    {
        box.w = aspect * area.h;
        box.x += (area.w - box.w) / 2.0f;
    }
    else
    {
        box.h = area.w / aspect;
        box.y += (area.h - box.h) / 2.0f;
    }
    return box;
}

void StoreParameterSource (VeskModule& module, int32_t index, float v)
{
    StoreAlongCables (module, Source (module, index), v, false);
}

bool HandleKnobMouse (VeskModule& module, const Sprite& area, int32_t index, const MouseState& mouse, bool* reset)
{
    if (reset != nullptr)
        *reset = false;
    if (mouse.mouseTaken != 0 || ! PressInside (mouse, area))
        return false;
    module.api->SetHoveredOwnParameter (index);

    ModulationSource* source = Source (module, index);
    // This is the source's stored value, not the evaluated one that HandleToggleMouse uses.
    const double current = source != nullptr ? source->value : 0.0;
    bool refreshed = false;
    // Counts frames on which the button is held without a left drag. On the 30th in a row the
    // origin is taken again, so a value that changed since the press becomes the new start, and
    // the caller is told by the return value.
    if (mouse.buttonDown != 0 && (mouse.dragging == 0 || mouse.rightButton != 0))
    {
        if (knobCounter >= 29)
        {
            knobCounter = 0;
            knobOrigin = current;
            refreshed = true;
        }
        else
            ++knobCounter;
    }
    else
        knobCounter = 0;

    if (mouse.pressed != 0)
        knobOrigin = current;

    // The reset returns before the drag code, which would otherwise store a value over it in the
    // same frame.
    if (IsHoldFrame (module, mouse))
    {
        module.api->ResetParameter (0, index);
        if (reset != nullptr)
            *reset = true;
        return refreshed;
    }

    if (mouse.dragging != 0 && mouse.dragReleased == 0 && mouse.rightButton == 0)
    {
        // Five centimetres of travel cover the whole range, right and up raising the value. At 160
        // pixels per inch a centimetre is about 63 pixels, so a drag 63 pixels up adds 0.2.
        const double perCm = PixelsPerInch (module) / 2.54;
        const double v = knobOrigin + (mouse.dragDistanceX / perCm) / 5.0 - (mouse.dragDistanceY / perCm) / 5.0;
        StoreParameterSource (module, index, static_cast<float> (std::clamp (v, 0.0, 1.0)));
        module.api->SetHoveredOwnParameter (index);
        return true;
    }
    return refreshed;
}

bool HandleSliderMouse (VeskModule& module, const Sprite& area, int32_t index, const MouseState& mouse, bool topIsZero)
{
    if (mouse.mouseTaken != 0)
        return false;
    const float px = static_cast<float> (mouse.x);
    const float py = static_cast<float> (mouse.y);
    // The area is extended by 17.5 percent of its height above and below, so the ends are easy to
    // hit: a slider 100 high at y = 0 answers from -17.5 to 117.5. setFromY clamps what lies
    // outside to 0 or 1.
    if (! (area.x <= px && px < area.x + area.w && area.y - 0.175f * area.h <= py && py < area.y + 1.175f * area.h))
        return false;

    const bool leftDrag = mouse.dragging != 0 && mouse.rightButton == 0;
    if (! leftDrag)
        module.api->SetHoveredOwnParameter (index);

    auto setFromY = [&] (float y)
    {
        float t = area.h > 0.0f ? (y - area.y) / area.h : 0.0f;
        if (! topIsZero)
            t = 1.0f - t;
        // With zero at the bottom, a click a quarter of the way down gives t = 0.25 and stores
        // 0.75; a cable into the module's own host then passes on 0.25. With zero at the top
        // nothing is inverted.
        StoreAlongCables (module, Source (module, index), std::clamp (t, 0.0f, 1.0f), ! topIsZero);
    };

    bool set = false;
    if (mouse.clicked != 0)
    {
        setFromY (py);
        set = true;
    }
    // A click on this same frame has already stored its value, so the reset comes after it and the
    // return value still reports the click.
    if (IsHoldFrame (module, mouse))
    {
        module.api->ResetParameter (0, index);
        return set;
    }
    if (mouse.dragging != 0 && mouse.dragReleased == 0 && mouse.rightButton == 0)
    {
        // The press point plus the distance dragged gives the pointer's present height, so the
        // slider follows the pointer itself rather than moving relative to its old value as a knob
        // does.
        setFromY (py + static_cast<float> (mouse.dragDistanceY));
        return true;
    }
    return set;
}

bool HandleToggleMouse (VeskModule& module, const Sprite& area, int32_t index, const MouseState& mouse)
{
    if (mouse.mouseTaken != 0 || ! PressInside (mouse, area))
        return false;
    module.api->SetHoveredOwnParameter (index);
    // The end of a left drag counts as a click, so a press that slid a little still flips the
    // toggle; the end of a right drag does not.
    if (mouse.clicked != 0 || (mouse.dragReleased != 0 && mouse.rightDragReleased == 0))
    {
        // Uses the evaluated value, so a modulated toggle flips away from the state it has at the
        // present song position. Exactly 0.5 counts as off and becomes 1.
        const float current = EvaluateModulationSource (Source (module, index), module.api->GetSongPosition());
        StoreParameterSource (module, index, current > 0.5f ? 0.0f : 1.0f);
    }
    if (IsHoldFrame (module, mouse))
        module.api->ResetParameter (0, index);
    // Reports the press, not the flip, which DrawToggleWidget uses to redraw the button.
    return mouse.pressed != 0;
}

void RegisterParameterArea (VeskModule& module, int32_t host, int32_t index, const Sprite& area)
{
    // Host 0 stands for the module's own host, so the entry holds a real host id.
    if (host == 0)
        host = module.api->GetHostId();
    const int32_t state = module.api->GetParameterState (host, index);
    if (module.renderLoop != nullptr)
    {
        ParameterArea entry { host, index, state, area };
        entry.area.texture = nullptr;
        module.renderLoop->parameterAreas.push_back (entry);
    }
}

KnobCellParts SplitKnobCell (const Sprite& cell, bool twoLineLabels)
{
    // In a cell 100 high the label takes the bottom 20, or 40 for two lines, and the dial gets the
    // largest square that FitSquare finds in the rest.
    const float band = twoLineLabels ? 0.4f : 0.2f;
    KnobCellParts parts;
    parts.label = SubSprite (cell, 0.0f, 1.0f - band, 1.0f, band);
    parts.dial = FitSquare (SubSprite (cell, 0.0f, 0.0f, 1.0f, 1.0f - band));
    return parts;
}

bool KnobLabelFitsOneLine (const std::string& label, const Style* style, const Sprite& cell)
{
    static const Style defaults;
    const Style& s = style != nullptr ? *style : defaults;
    const Sprite band = SplitKnobCell (cell).label;
    // The renderer sets a line in four fifths of its box's height, in whole pixels of the texture it sizes to the
    // band, in the style's module or default font.
    const float height = std::floor (0.8f * std::round (band.h) + 0.5f);
    // This must match the font and height the label is drawn with, or the answer will not fit the
    // picture. A band 20 high gives a height of 16.
    const juce::Font font = EmbeddedTypefaces::MakeFont (TextFromUtf8 (s.textStyle == 0 ? s.moduleFont : s.defaultFont),
                                                         height);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, TextFromUtf8 (label), 0.0f, 0.0f);
    // From glyph 0, with -1 for all the rest, and blanks counted in the width. A label exactly as
    // wide as the band does not fit.
    return glyphs.getBoundingBox (0, -1, true).getWidth() < std::round (band.w);
}

void DrawKnobLabel (Texture& texture, const Style* style, const char* label, bool twoLines)
{
    static const Style defaults;
    const Style& s = style != nullptr ? *style : defaults;
    texture.Clear();
    texture.SetColour (GreyColour (s.textLevel));
    if (! twoLines)
    {
        texture.DrawText (label, 1, s.textStyle, 0.0f, 0.0f, 1.0f, 1.0f);
        return;
    }
    juce::String first, second;
    // A label that cannot be split is drawn in the middle half of the texture, so its letters get
    // the same box height as those of a two-line label.
    if (! SplitNearMiddle (TextFromUtf8 (label != nullptr ? label : ""), first, second))
    {
        texture.DrawText (label, 1, s.textStyle, 0.0f, 0.25f, 1.0f, 0.5f);
        return;
    }
    texture.DrawText (first.toRawUTF8(), 1, s.textStyle, 0.0f, 0.0f, 1.0f, 0.5f);
    texture.DrawText (second.toRawUTF8(), 1, s.textStyle, 0.0f, 0.5f, 1.0f, 0.5f);
}

void PlaceEnableSwitch (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, bool small, char glyph)
{
    struct Placement
    {
        float size;
        float normal[4];
        float small[4];
    };
    static constexpr Placement placements[] = {
        { 1.5f, { 0.0f, 0.72f, 1.0f, 0.28f }, { 0.0f, 0.76f, 1.0f, 0.24f } },
        { 2.0f, { 0.2f, 0.72f, 0.6f, 0.28f }, { 0.2f, 0.76f, 0.6f, 0.24f } },
        { 3.0f, { 0.3f, 0.72f, 0.4f, 0.28f }, { 0.335f, 0.76f, 0.33f, 0.24f } },
        { 4.0f, { 0.35f, 0.72f, 0.3f, 0.28f }, { 0.375f, 0.76f, 0.25f, 0.24f } },
        { 6.0f, { 0.3f, 0.72f, 0.2f, 0.28f }, { 0.333f, 0.76f, 0.167f, 0.24f } },
    };
    const float size = module.GetPanelSize (0, 4).width;
    // The width is compared exactly, which works because these sizes have exact float values. A
    // panel of a width not in the table gets no switch and no registered area.
    for (const auto& placement : placements)
    {
        if (placement.size != size)
            continue;
        const float* r = small ? placement.small : placement.normal;
        Sprite area;
        SubSprite (area, panel, r[0], r[1], r[2], r[3]);
        DrawEnableToggle (module, area, module.parameterTextures[0], glyph, mouse);
        RegisterParameterArea (module, 0, 0, area);
        return;
    }
}

void DrawEnableToggle (SkelmorModule& module, const Sprite& area, Texture* texture, char glyph, const MouseState& mouse)
{
    // The enable switch is parameter 0, and its evaluated value decides the lit state, so a cable
    // or modulation shows on the button.
    const float on = EvaluateModulationSource (Source (module, 0), module.api->GetSongPosition());
    DrawToggleWidget (module, area, texture, 0, glyph, mouse, on > 0.5f ? 1.0f : 0.0f);
}

void PlaceToggle (SkelmorModule& module, const Sprite& area, Texture* texture, int32_t index, float level, char glyph,
                  const MouseState& mouse)
{
    DrawToggleWidget (module, area, texture, index, glyph, mouse, level);
}

void PlaceMainKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, float level)
{
    const float size = module.GetPanelSize (0, 4).width;
    Sprite area;
    if (size == 1.5f)
        SubSprite (area, panel, 0.1f, 0.37f, 0.8f, 0.28f);
    else if (size == 2.0f)
        SubSprite (area, panel, 0.0f, 0.37f, 1.0f, 0.28f);
    else
        SubSprite (area, panel, 0.22f, 0.44f, 0.54f, 0.28f);
    // The main knob is parameter 1. Widths other than 1.5 and 2 share the last placement above.
    PlaceSquareKnob (module, FitSquare (area), panel.kind, mouse, 1, level);
}

void PlaceKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, int32_t index, float x, float y,
                float w, float h, float level)
{
    Sprite area;
    SubSprite (area, panel, x, y, w, h);
    PlaceSquareKnob (module, FitSquare (area), panel.kind, mouse, index, level);
}

void PlaceWideKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, int32_t index, float x,
                    float y, float w, float h, float level)
{
    Sprite area;
    SubSprite (area, panel, x, y, w, h);
    Sprite wide = area;
    // Fits a box twice as wide as it is high and centres it: 300 by 100 becomes 200 by 100, moved
    // 50 to the right, and 100 by 100 becomes 100 by 50, moved 25 down.
    if (area.w > 2.0f * area.h)
    {
        wide.w = 2.0f * area.h;
        wide.x = area.x + (area.w - wide.w) / 2.0f;
    }
    else
    {
        wide.h = area.w / 2.0f;
        wide.y = area.y + (area.h - wide.h) / 2.0f;
    }
    HandleKnobMouse (module, wide, index, mouse);
    Texture* texture = index >= 0 && index < SkelmorModule::parameterTextureCount ? module.parameterTextures[index]
                                                                                  : nullptr;
    if (module.renderLoop == nullptr)
        return;
    if (texture != nullptr)
    {
        texture->SetSize (wide.w, wide.h);
        PushSprite (*module.renderLoop, wide, texture, level, panel.kind);
    }
    // Registered even without a texture, since the knob still answers the mouse.
    RegisterParameterArea (module, 0, index, wide);
}

void PlaceToggleKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, int32_t index, float x,
                      float y, float w, float h, float level)
{
    Sprite area;
    SubSprite (area, panel, x, y, w, h);
    // The last argument sends the mouse to HandleToggleMouse, so a click flips the value where a
    // knob would be dragged.
    PlaceSquareKnob (module, FitSquare (area), panel.kind, mouse, index, level, true);
}

uint32_t PitchClassColour (float pitch, uint32_t alpha)
{
    // Entry c is 7 * c modulo 12, so notes a fifth apart are neighbours on the colour wheel.
    static constexpr int fifths[12] = { 0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5 };
    // The second modulo brings negative pitches into 0..11: -1 gives 11, where % alone would leave
    // -1 as the index.
    const long c = ((std::lround (pitch) % 12) + 12) % 12;
    const int m = ((28 - fifths[c]) % 12 + 12) % 12;
    const double hue = m / 12.0;
    // The small addition keeps a product that rounding left just under a whole number from falling
    // into the sector before.
    const double scaled = 6.0 * hue + 0.00001;
    const int sector = static_cast<int> (std::floor (scaled));
    const double g = scaled - sector;
    const uint32_t low = 128;
    const uint32_t high = 255;
    const auto rising = static_cast<uint32_t> (std::lround (255.0 * (0.5 + 0.5 * g)));
    const auto falling = static_cast<uint32_t> (std::lround (255.0 * (1.0 - 0.5 * g)));
    uint32_t r = high, gr = low, b = low;
    switch (sector % 6)
    {
        case 0: r = high; gr = rising; b = low; break;
        case 1: r = falling; gr = high; b = low; break;
        case 2: r = low; gr = high; b = rising; break;
        case 3: r = low; gr = falling; b = high; break;
        case 4: r = rising; gr = low; b = high; break;
        default: r = high; gr = low; b = falling; break;
    }
    // Red is in the lowest byte and alpha in the highest. Pitch 60 has c = 0, m = 4 and sector 2,
    // so red and blue are 128 and green 255; with alpha 255 the result is 0xFF80FF80.
    return (alpha << 24) | (b << 16) | (gr << 8) | r;
}

void DrawStringMeters (int32_t instrument, SkelmorModule&, const Sprite& area, int32_t referenceNote,
                       const float* pitches, const float* levels, int32_t count, float* pointsA, float* pointsB,
                       RenderLoop& loop)
{
    constexpr double twoPi = 6.283185307179586;
    // At most six strings are drawn; pitches and levels must each hold that many values, or count
    // if it is smaller.
    const int32_t strings = std::min (count, 6);
    for (int32_t i = 0; i < strings; ++i)
    {
        const float p = pitches[i];
        const float level = levels[i];
        // The angle in turns: 0.05 at the reference note, less by 0.004 for each semitone above
        // it. At the reference note s is about 0.31.
        const double t = 0.05 - (p - referenceNote) / 250.0;
        const auto sine = [] (double turns) { return static_cast<float> (std::sin (twoPi * turns)); };
        const float s = sine (t);

        // Each string has 4 floats in pointsA and 8 in pointsB, so six strings need 24 and 48.
        // Either buffer may be null, which skips its lines.
        float* a = pointsA != nullptr ? pointsA + 4 * i : nullptr;
        if (a != nullptr)
        {
            if (instrument == 30 || instrument == 100)
            {
                a[0] = 0.0f; a[1] = 0.65f - 0.5f * s; a[2] = 1.0f; a[3] = 0.65f + 0.5f * s;
            }
            else if (instrument == 50)
            {
                a[0] = 0.0f; a[1] = 0.65f + 0.5f * s; a[2] = 1.0f; a[3] = 0.65f + 0.5f * s;
            }
            else
            {
                a[0] = 0.33f; a[1] = 0.65f; a[2] = 1.0f; a[3] = 0.65f + 2.0f * s;
            }
        }

        // The alpha is masked out because the two lines of a string use the same colour with
        // different alphas. The loop's current colour is not restored afterwards.
        const uint32_t colour = PitchClassColour (p, 0) & 0x00ffffffu;
        loop.currentColour = colour | (60u << 24);
        // For instrument 50 these points are stored but not drawn.
        if (instrument != 50 && a != nullptr)
            loop.DrawPolyline (area, a, 2, 0.0009f * level, 0.0f, 1.0f, false);

        loop.currentColour = colour | ((instrument == 50 ? 100u : 30u) << 24);
        const float w = std::min (0.7f, 90.0f * std::max (0.01f, 0.0001f * level));
        float* b = pointsB != nullptr ? pointsB + 8 * i : nullptr;
        if (b == nullptr)
            continue;
        if (instrument == 50)
        {
            // Two-point lines fill only the first 4 of the string's 8 floats and leave the others
            // as they were.
            const float line[4] = { 0.0f, 0.65f, 1.0f, 0.65f };
            std::copy (std::begin (line), std::end (line), b);
            loop.DrawPolyline (area, b, 2, 2.0f * w, 0.0f, 1.0f, false);
        }
        else if (instrument == 30 || instrument == 100)
        {
            const float line[4] = { 0.0f, 0.65f - 0.5f * s, 1.0f, 0.65f + 0.5f * s };
            std::copy (std::begin (line), std::end (line), b);
            loop.DrawPolyline (area, b, 2, 2.0f * w, 0.0f, 1.0f, false);
        }
        else
        {
            const float c1 = static_cast<float> (std::cos (twoPi * (t + 0.2)));
            const float c2 = static_cast<float> (std::cos (twoPi * (t - 0.2)));
            // Four points as x, y pairs: the line starts at the right edge, passes two points near
            // x = 0.33 that lie 0.2 turns either side of t, and returns to the right edge.
            const float points[8] = { 1.0f, 0.65f + 2.0f * sine (t + 0.001),
                                      0.33f - c1 / 12.0f, 0.65f - sine (t + 0.2) / 12.0f,
                                      0.33f - c2 / 12.0f, 0.65f - sine (t - 0.2) / 12.0f,
                                      1.0f, 0.65f + 2.0f * sine (t - 0.001) };
            std::copy (std::begin (points), std::end (points), b);
            loop.DrawPolyline (area, b, 4, w, 0.0f, 1.0f, false);
        }
    }
}

bool PluginCatalogueReady (ModuleAPI& api)
{
    std::string scanText;
    int32_t pluginCount = 0;
    // A running scan is tested before the count, so a count of 0 during a scan does not start a
    // second one.
    if (api.GetPluginScanStatus (scanText, pluginCount))
    {
        api.PostStatusText ("The plug-in scan is still running" + (scanText.empty() ? std::string (".") : ": " + scanText));
        return false;
    }
    if (pluginCount == 0)
    {
        // The scan is only started here, so false is returned and the user has to click again once
        // it has finished.
        api.ScanForPlugins ({}, false);
        api.PostStatusText ("Scanning for plug-ins. Click again when the scan has finished to choose one.");
        return false;
    }
    return true;
}

void OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop)
{
    if (! PluginCatalogueReady (api))
        return;
    // With a render loop that is not a RenderComponent the cast gives null and no view opens.
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        component->OpenNamedView ("Tracker Selector", api.GetHostId());
}
