#pragma once

#include "ui/render/Texture.h"

#include <cstdint>

// The one implementation of Texture: three record planes plus what the module API and the sprite server keep about
// the surface. Drawn and read on the render thread only.
class SecretTexture : public Texture
{
public:
    enum Kind : int32_t
    {
        Layered = 1,
        ImageSurface = 2,
        ShaderSurface = 3
    };

    SecretTexture();
    ~SecretTexture() override = default;
    SecretTexture (const SecretTexture&) = delete;
    SecretTexture& operator= (const SecretTexture&) = delete;

    uint32_t GetSerial() const override { return serial; }
    void SetDivisors (int x, int y) override;
    void SetSize (float w, float h) override;
    void AdoptSize (const Texture& other) override;
    int GetDivisorX() const override { return divisorX; }
    int GetDivisorY() const override { return divisorY; }
    bool IsChanged() const override { return planes[0].changed != 0; }
    int GetUniformAxes (int plane) const override;
    bool IsPlaneEmpty (int plane) const override { return Plane (plane).size == 0; }
    void GetPlaneBytes (int plane, const uint8_t*& data, int& length) const override;
    void SetPlaneChanged (int plane, bool changed) override { Plane (plane).changed = changed ? 1 : 0; }
    void Clear() override;
    bool IsEmpty() const override;
    bool ShowsText (const char* text) const override;
    void SetColour (uint32_t colour) override;
    void SetPlaneColour (int plane, uint32_t colour) override;
    void SetGradient (GradientSpec gradient) override;
    void SetUniformAxes (int axes) override { planes[0].uniformAxes = axes; }

    void DrawInsetPanel (float x, float y, float w, float h) override;
    void DrawRoundButton (const std::string& text, const Style* style) override;
    void DrawButton (const std::string& text, bool active, const Style* style, int maxLines, int fontStyle) override;
    void DrawTile (const Style* style, bool lit) override;
    void DrawPanel (float x, float y, float w, float h, const Style* style) override;
    void DrawListItem (const char* text, int maxLines, const Style* style, bool selected, float level,
                       float textShift) override;
    void DrawSwatchItem (const char* text, int maxLines, const Style* style, bool selected, bool marked, float level,
                         float textShift, bool hovered) override;
    void DrawLabel (const char* text) override;
    void DrawMetalButton (const char* text) override;
    void DrawKnob (bool highlighted, int unused, const Style* style, const char* label) override;
    void DrawDial (bool inner, bool noSweep, float unused, float from, float to) override;
    void DrawSlider (bool useSecond, const Style* style, const char* first, const char* second, float position,
                     bool marker) override;
    void DrawLevelStrip (bool lit, int unused, const Style* style, const char* text) override;
    void DrawParameterKnob (bool highlighted, const Style* style, const char* label, const char* valueText, int steps,
                            float value) override;
    void DrawPointerDial (bool inner, bool noSweep, float pointer, float from, float to) override;
    void DrawRoundSwitch (bool raised, const Style* style) override;
    void DrawGlyphButton (int code, bool state, int level, const Style* style) override;
    void DrawToggle (bool on, const Style* style) override;
    void DrawPlainTile() override;
    void DrawPath (const char* svgPath, float x, float y, float w, float h) override;
    void DrawBuiltInShape (int shape, float x, float y, float w, float h, float unused1, float unused2,
                           float level) override;
    void DrawArrowButton (bool flat, float x, float y, float w, float h, float a, float b) override;
    void DrawCaptionTile (const std::string& text) override;
    void DrawLabelTile (const std::string& text, const Style* style) override;
    void DrawSocket (bool highlighted, int variant, const Style* style) override;
    void DrawColourPicker (float hue, float value, float saturation) override;

    void DrawRectangle (float x, float y, float w, float h, float thickness) override;
    void DrawRectangleIn (uint32_t colour, float x, float y, float w, float h, float thickness) override;
    void DrawMeterRect (float x, float y, float w, float h, float level) override;
    void DrawRoundedRect (float x, float y, float w, float h, float corner, float thickness) override;
    void DrawRoundedRectIn (uint32_t colour, float x, float y, float w, float h, float corner,
                            float thickness) override;
    void DrawEllipseIn (uint32_t colour, float x, float y, float w, float h, float thickness) override;
    void DrawEllipse (float x, float y, float w, float h, float thickness) override;
    void DrawPlaneRectangle (int plane, uint32_t colour, float x, float y, float w, float h, float thickness) override;
    void DrawPlaneMeterRect (int plane, float x, float y, float w, float h, float level) override;
    void DrawPlaneRoundedRect (int plane, uint32_t colour, float x, float y, float w, float h, float corner,
                               float thickness) override;
    void DrawPlaneEllipse (int plane, uint32_t colour, float x, float y, float w, float h, float thickness) override;
    void DrawPlaneMeterEllipse (int plane, float x, float y, float w, float h, float level) override;
    void DrawTextInFont (const std::string& text, int maxLines, const std::string& fontName, TextureRect box,
                         float level) override;
    void DrawText (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h) override;
    void DrawTextIn (const char* text, uint32_t colour, float x, float y, float w, float h) override;
    void DrawTextLeft (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h) override;
    void DrawLineIn (uint32_t colour, float x1, float y1, float x2, float y2, float thickness) override;
    void DrawLine (float x1, float y1, float x2, float y2, float thickness) override;
    void DrawPlaneLine (int plane, float x1, float y1, float x2, float y2, float thickness) override;
    void DrawPlaneDots (int plane, const float* values, int count, float x, float y, float w, float h,
                        float reserved) override;
    void DrawDots (const float* values, int count, float x, float y, float w, float h, float reserved) override;
    void DrawImage (const void* pixels, int strideBytes, int unused1, int unused2, int w, int h) override;
    void DrawKeyboardShading (int first, int second, float low, float high) override;
    void DrawPlaneKeyboardShading (int plane, int first, int second, float low, float high) override;
    void DrawMeterSweep (float cx, float cy, float inner, float outer, uint8_t mode) override;
    void DrawTriangle (float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour) override;
    void DrawPlaneTriangle (int plane, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                            float y3) override;
    void DrawPlaneText (int plane, const char* text, int maxLines, int fontStyle, float x, float y, float w,
                        float h) override;
    void DrawReliefBevelEven (float x, float y, float w, float h, float corner, float slope, float low,
                              float high) override;
    void DrawReliefBevel (float x, float y, float w, float h, float corner, float slopeX, float slopeY, float low,
                          float high) override;
    void DrawReliefPill (float x, float y, float w, float h, float slope, float low, float high) override;
    void DrawPolyline (const PointList& points, uint32_t colour, float thickness) override;
    void DrawPlanePolyline (int plane, const PointList& points, uint32_t colour, float thickness) override;
    void DrawReliefRings (float x, float y, float w, float h, float style, float level) override;
    const CommandBuffer* ReadPlane (int plane) const override { return &Plane (plane); }
    CommandBuffer* EditPlane (int plane) override { return &Plane (plane); }

    // Pixel size; 0 until set.
    int32_t width = 0;
    int32_t height = 0;
    // The interface image entry whose shader draws an image or shader surface.
    int32_t imageIndex = 0;
    int32_t kind = Layered;
    // Main, relief and meter plane.
    CommandBuffer planes[3];
    uint8_t divisorX = 1;
    uint8_t divisorY = 1;
    const uint32_t serial;
    // The surface's place in the sprite server's atlas, in atlas pixels.
    int32_t cellX = 0;
    int32_t cellY = 0;
    int32_t cellW = 0;
    int32_t cellH = 0;

private:
    CommandBuffer& Plane (int plane) { return planes[plane == 1 || plane == 2 ? plane : 0]; }
    const CommandBuffer& Plane (int plane) const { return planes[plane == 1 || plane == 2 ? plane : 0]; }
};
