#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <string>

class ModuleAPI;
class RenderLoop;
class SkelmorModule;
class Texture;
class VeskModule;
struct MouseState;
struct Style;

// The shared pieces of module faces: relative rectangles, the mouse handling of knobs, sliders and toggles (which
// edit the module's UI-side parameter sources, following cables), parameter areas for the rack view, the standard
// switch and knob placements, and the tracker faces' string meters. Render thread only.

// Out = the rectangle (x, y, w, h) relative to the parent; a negative width or height is that many pixels.
void PlaceSprite (Sprite& out, const Sprite& parent, Texture* texture, float x, float y, float w, float h);
// A negative width or height extends left or up from the given point.
void SubSprite (Sprite& out, const Sprite& parent, float x, float y, float w, float h);
Sprite SubSprite (const Sprite& parent, float x, float y, float w, float h);
// Whether the current pointer (press position plus drag offset) lies in the sprite; right and bottom edges are out.
bool MouseInside (const MouseState& mouse, const Sprite& sprite);
// Whether the press position (without the drag offset) lies in the sprite; right and bottom edges are out.
bool PressInside (const MouseState& mouse, const Sprite& sprite);
// Queues the sprite showing the texture, sized to it, in the loop's current layer and colour; nothing without one.
void QueueTextured (RenderLoop& loop, Sprite sprite, Texture* texture);
// The same with the sprite's meter (a knob's ring, a bar's level) at meter.
void QueueTextured (RenderLoop& loop, Sprite sprite, Texture* texture, float meter);
// Clips the sprites that follow in the loop's current layer to the area, until LiftClip.
void PushClip (RenderLoop& loop, const Sprite& area);
void LiftClip (RenderLoop& loop, const Sprite& area);
// The largest rectangle of the aspect (width : height) centred in the area.
Sprite FitAspect (const Sprite& area, float aspect);
// The largest square centred in the area.
inline Sprite FitSquare (const Sprite& area) { return FitAspect (area, 1.0f); }

// A knob cell cut into a band across its whole width at the bottom for the knob's label, and above it the dial's
// square, as large as fits: a label wider than the dial reads at the size of a short one. The band is a fifth of the
// cell's height for labels on one line, two fifths for labels on two lines, which then read at the size of one line
// in a fifth.
struct KnobCellParts
{
    Sprite dial;
    Sprite label;
};
KnobCellParts SplitKnobCell (const Sprite& cell, bool twoLineLabels = false);
// Whether the label fits on one line across the band its cell gives it, at the band's full size in the style's text
// font: a face whose labels do not all fit gives them two lines.
bool KnobLabelFitsOneLine (const std::string& label, const Style* style, const Sprite& cell);
// A knob's label for such a band in the style's text grey and text font: on one line, or on two, its words split
// near the middle.
void DrawKnobLabel (Texture& texture, const Style* style, const char* label, bool twoLines = false);

// Puts v (clamped to 0..1) into the parameter's UI-side source by its kind and repeats it along cables.
void StoreParameterSource (VeskModule& module, int32_t index, float v);

// True when the value changed or the knob was refreshed. 5 cm to the right or upwards cover the whole range; holding
// still for about a second resets the parameter, which sets reset when given.
bool HandleKnobMouse (VeskModule& module, const Sprite& area, int32_t index, const MouseState& mouse,
                      bool* reset = nullptr);
// A vertical slider: top is 1 unless topIsZero.
bool HandleSliderMouse (VeskModule& module, const Sprite& area, int32_t index, const MouseState& mouse, bool topIsZero);
// True when the button was pressed this frame inside the area; a click flips the value.
bool HandleToggleMouse (VeskModule& module, const Sprite& area, int32_t index, const MouseState& mouse);
// Host 0 stands for the module's own host.
void RegisterParameterArea (VeskModule& module, int32_t host, int32_t index, const Sprite& area);

void PlaceEnableSwitch (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, bool small, char glyph);
void DrawEnableToggle (SkelmorModule& module, const Sprite& area, Texture* texture, char glyph, const MouseState& mouse);
void PlaceMainKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, float level);
void PlaceToggle (SkelmorModule& module, const Sprite& area, Texture* texture, int32_t index, float level, char glyph,
                  const MouseState& mouse);
void PlaceKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, int32_t index, float x, float y,
                float w, float h, float level);
// A knob whose texture is twice as wide as high (a step knob), centred in the rectangle (x, y, w, h) of the panel.
void PlaceWideKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, int32_t index, float x,
                    float y, float w, float h, float level);
// A knob drawn as PlaceKnob draws it whose press flips the parameter between 0 and 1.
void PlaceToggleKnob (SkelmorModule& module, const Sprite& panel, const MouseState& mouse, int32_t index, float x,
                      float y, float w, float h, float level);

// One coloured line per string (at most six) for the pitches against the reference note; the point buffers (two
// (x, y) points, 4 floats, per string in a; four points, 8 floats, in b: 24 and 48 floats for six strings; either may
// be null) must live until the frame is drawn.
void DrawStringMeters (int32_t instrument, SkelmorModule& module, const Sprite& area, int32_t referenceNote,
                       const float* pitches, const float* levels, int32_t count, float* pointsA, float* pointsB,
                       RenderLoop& loop);

// A tracker title's click: the tracker selector once the plug-in catalogue has been built, else a plug-in scan;
// nothing while a scan runs.
void OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop);
// True when the plug-in catalogue has been built, so a browser of plug-ins can open. Otherwise the status line says
// why not: a scan is started, or one runs already.
bool PluginCatalogueReady (ModuleAPI& api);

// The colour of a pitch class on the circle of fifths, saturation 0.5 and value 1, with the given alpha.
uint32_t PitchClassColour (float pitch, uint32_t alpha);
