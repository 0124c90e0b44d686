#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <vector>

// The frame being drawn: views and module faces append their sprites to the current layer.
class RenderLoop
{
public:
    virtual ~RenderLoop() = default;

    // Frames rendered since the editor was created, starting at 0.
    virtual int32_t GetFrameCount() const = 0;

    std::vector<Sprite> layers[2];
    uint32_t currentColour = 0xff000000;
    int32_t currentLayer = 0;
};
