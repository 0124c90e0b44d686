#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <vector>

// Where a parameter widget was drawn this frame; the rack view finds the parameter under the mouse with it.
struct ParameterArea
{
    int32_t hostId = 0;
    int32_t parameter = 0;
    int32_t state = 0;
    Sprite area;
};

// The frame being drawn: views and module faces append their sprites to the current layer.
class RenderLoop
{
public:
    static constexpr int32_t paletteSize = 13;

    RenderLoop();
    virtual ~RenderLoop() = default;

    // Frames rendered since the editor was created, starting at 0.
    virtual int32_t GetFrameCount() const = 0;

    // Starts a frame: the screen becomes (0, 0, width, height), and the layers and parameter areas are emptied with
    // their storage kept.
    virtual void BeginFrame (int32_t width, int32_t height, int32_t updateMouse, bool viewsMayOpen, float dpi,
                             float fps);

    // Pushes the area in the current colour, then a line record over the caller's (x, y) points (which must live
    // until the frame is drawn), in units of the area: x 0..1 across it, y the value top at its top edge and bottom
    // at its bottom edge. The width is scaled by area height / screen height and capped at 0.5. Fewer than two
    // points push nothing.
    void DrawPolyline (const Sprite& area, const float* points, int32_t count, float width, float top, float bottom,
                       bool sharp);
    // The same for count values drawn as a line plot evenly across the area.
    void DrawPlot (const Sprite& area, const float* values, int32_t count, float width, float top, float bottom);
    // The two records of either, with the width stored as given.
    void PushLineRecord (const Sprite& area, const float* data, int32_t count, float width, float top, float bottom,
                         SpriteKind kind);

    std::vector<Sprite> layers[2];
    std::vector<ParameterArea> parameterAreas;
    Sprite screen;
    float dotsPerInch = 160.0f;
    float framesPerSecond = 60.0f;
    uint32_t currentColour = 0xff000000;
    int32_t currentLayer = 0;
    uint32_t palette[paletteSize];
};
