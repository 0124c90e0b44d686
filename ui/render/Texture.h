#pragma once

#include "ui/render/CommandBuffer.h"

#include <cstdint>
#include <string>

struct Style;

// A rectangle in fractions of a surface.
struct TextureRect
{
    float x = 0.0f;
    float y = 0.0f;
    float w = 1.0f;
    float h = 1.0f;
};

// The drawing surface of a view or module face. Drawing is recorded into three planes (0 main, 1 relief, 2 meter;
// any other plane number means the main plane) and rasterised later by the sprite server. Coordinates are fractions
// of the surface (0, 0, 1, 1 is all of it). Composite operations paint a whole widget with a fixed recipe.
class Texture
{
public:
    virtual ~Texture() = default;

    virtual uint32_t GetSerial() const = 0;
    // Each divisor changes only when its new value is above 0.
    virtual void SetDivisors (int x, int y) = 0;
    // Follows the given pixel size (rounded) unless either side is below 1 or an image surface already has a size.
    virtual void SetSize (float w, float h) = 0;
    // Takes the other surface's width and height where this one has none yet.
    virtual void AdoptSize (const Texture& other) = 0;
    virtual int GetDivisorX() const = 0;
    virtual int GetDivisorY() const = 0;
    virtual bool IsChanged() const = 0;
    // 0 whenever any plane holds text, else the plane's uniformity bits.
    virtual int GetUniformAxes (int plane) const = 0;
    virtual bool IsPlaneEmpty (int plane) const = 0;
    virtual void GetPlaneBytes (int plane, const uint8_t*& data, int& length) const = 0;
    virtual void SetPlaneChanged (int plane, bool changed) = 0;
    virtual void Clear() = 0;
    virtual bool IsEmpty() const = 0;
    virtual bool ShowsText (const char* text) const = 0;
    virtual void SetColour (uint32_t colour) = 0;
    virtual void SetPlaneColour (int plane, uint32_t colour) = 0;
    virtual void SetGradient (GradientSpec gradient) = 0;
    // Declares the main plane uniform along x (1), y (2) or both (3) after drawing.
    virtual void SetUniformAxes (int axes) = 0;

    virtual void DrawInsetPanel (float x, float y, float w, float h) = 0;
    virtual void DrawRoundButton (const std::string& text, const Style* style) = 0;
    virtual void DrawButton (const std::string& text, bool active, const Style* style, int maxLines, int fontStyle) = 0;
    virtual void DrawTile (const Style* style, bool lit) = 0;
    virtual void DrawPanel (float x, float y, float w, float h, const Style* style) = 0;
    virtual void DrawListItem (const char* text, int maxLines, const Style* style, bool selected, float level,
                               float textShift) = 0;
    virtual void DrawSwatchItem (const char* text, int maxLines, const Style* style, bool selected, bool marked,
                                 float level, float textShift, bool hovered) = 0;
    virtual void DrawLabel (const char* text) = 0;
    virtual void DrawMetalButton (const char* text) = 0;
    virtual void DrawKnob (bool highlighted, int unused, const Style* style, const char* label) = 0;
    virtual void DrawDial (bool inner, bool noSweep, float unused, float from, float to) = 0;
    virtual void DrawSlider (bool useSecond, const Style* style, const char* first, const char* second, float position,
                             bool marker) = 0;
    virtual void DrawLevelStrip (bool lit, int unused, const Style* style, const char* text) = 0;
    // The standard parameter widget; with |steps| ≥ 2 the value is shown quantised to that many steps.
    virtual void DrawParameterKnob (bool highlighted, const Style* style, const char* label, const char* valueText,
                                    int steps, float value) = 0;
    virtual void DrawPointerDial (bool inner, bool noSweep, float pointer, float from, float to) = 0;
    virtual void DrawRoundSwitch (bool raised, const Style* style) = 0;
    virtual void DrawGlyphButton (int code, bool state, int level, const Style* style) = 0;
    virtual void DrawToggle (bool on, const Style* style) = 0;
    virtual void DrawPlainTile() = 0;
    virtual void DrawPath (const char* svgPath, float x, float y, float w, float h) = 0;
    // Shape 50 a saxophone, 20 a bass guitar, 1 an electric guitar, any other a violin.
    virtual void DrawBuiltInShape (int shape, float x, float y, float w, float h, float unused1, float unused2,
                                   float level) = 0;
    virtual void DrawArrowButton (bool flat, float x, float y, float w, float h, float a, float b) = 0;
    virtual void DrawCaptionTile (const std::string& text) = 0;
    // Clears the surface, then a small dark tile with the text in the style's text grey.
    virtual void DrawLabelTile (const std::string& text, const Style* style) = 0;
    // A cable socket: variant 0 the look of a cabled knob, variant 1 an output; a meter ring shows the sprite's value.
    virtual void DrawSocket (bool highlighted, int variant, const Style* style) = 0;
    virtual void DrawColourPicker (float hue, float value, float saturation) = 0;

    // A thickness of 0 fills.
    virtual void DrawRectangle (float x, float y, float w, float h, float thickness) = 0;
    virtual void DrawRectangleIn (uint32_t colour, float x, float y, float w, float h, float thickness) = 0;
    virtual void DrawMeterRect (float x, float y, float w, float h, float level) = 0;
    virtual void DrawRoundedRect (float x, float y, float w, float h, float corner, float thickness) = 0;
    virtual void DrawRoundedRectIn (uint32_t colour, float x, float y, float w, float h, float corner,
                                    float thickness) = 0;
    virtual void DrawEllipseIn (uint32_t colour, float x, float y, float w, float h, float thickness) = 0;
    virtual void DrawEllipse (float x, float y, float w, float h, float thickness) = 0;
    virtual void DrawPlaneRectangle (int plane, uint32_t colour, float x, float y, float w, float h,
                                     float thickness) = 0;
    virtual void DrawPlaneMeterRect (int plane, float x, float y, float w, float h, float level) = 0;
    virtual void DrawPlaneRoundedRect (int plane, uint32_t colour, float x, float y, float w, float h, float corner,
                                       float thickness) = 0;
    virtual void DrawPlaneEllipse (int plane, uint32_t colour, float x, float y, float w, float h,
                                   float thickness) = 0;
    virtual void DrawPlaneMeterEllipse (int plane, float x, float y, float w, float h, float level) = 0;
    // An empty font name means the module font.
    virtual void DrawTextInFont (const std::string& text, int maxLines, const std::string& fontName, TextureRect box,
                                 float level) = 0;
    // A null text draws nothing.
    virtual void DrawText (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h) = 0;
    // Colour, then the text on one line in font style 0; a null text writes nothing, not even the colour.
    virtual void DrawTextIn (const char* text, uint32_t colour, float x, float y, float w, float h) = 0;
    virtual void DrawTextLeft (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h) = 0;
    virtual void DrawLineIn (uint32_t colour, float x1, float y1, float x2, float y2, float thickness) = 0;
    virtual void DrawLine (float x1, float y1, float x2, float y2, float thickness) = 0;
    virtual void DrawPlaneLine (int plane, float x1, float y1, float x2, float y2, float thickness) = 0;
    // One dot per value (−1 bottom .. 1 top) across the width; fewer than two values draw nothing.
    virtual void DrawPlaneDots (int plane, const float* values, int count, float x, float y, float w, float h,
                                float reserved) = 0;
    virtual void DrawDots (const float* values, int count, float x, float y, float w, float h, float reserved) = 0;
    // Rows of w ARGB words; the picture is painted 1:1 from the surface's top-left corner.
    virtual void DrawImage (const void* pixels, int strideBytes, int unused1, int unused2, int w, int h) = 0;
    virtual void DrawKeyboardShading (int first, int second, float low, float high) = 0;
    virtual void DrawPlaneKeyboardShading (int plane, int first, int second, float low, float high) = 0;
    virtual void DrawMeterSweep (float cx, float cy, float inner, float outer, uint8_t mode) = 0;
    virtual void DrawTriangle (float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour) = 0;
    virtual void DrawPlaneTriangle (int plane, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                                    float y3) = 0;
    virtual void DrawPlaneText (int plane, const char* text, int maxLines, int fontStyle, float x, float y, float w,
                                float h) = 0;
    virtual void DrawReliefBevelEven (float x, float y, float w, float h, float corner, float slope, float low,
                                      float high) = 0;
    virtual void DrawReliefBevel (float x, float y, float w, float h, float corner, float slopeX, float slopeY,
                                  float low, float high) = 0;
    virtual void DrawReliefPill (float x, float y, float w, float h, float slope, float low, float high) = 0;
    // A thickness of 0 fills the polygon.
    virtual void DrawPolyline (const PointList& points, uint32_t colour, float thickness) = 0;
    virtual void DrawPlanePolyline (int plane, const PointList& points, uint32_t colour, float thickness) = 0;
    virtual void DrawReliefRings (float x, float y, float w, float h, float style, float level) = 0;
    virtual const CommandBuffer* ReadPlane (int plane) const = 0;
    virtual CommandBuffer* EditPlane (int plane) = 0;
};
