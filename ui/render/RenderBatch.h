#pragma once

#include "ui/render/CommandBuffer.h"
#include "ui/render/Sprite.h"

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class SecretTexture;
struct FontCache;

// A free rectangle of the atlas, in atlas pixels.
struct AtlasRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// One 4096 × 4096 texture atlas and the drawing it is waiting to receive. The atlas step gives the textures of a
// view's sprites cells with a shelf packer and queues their planes; the upload step rasterises the queue and hands
// the composed pixels (red relief, green meter, blue grey, alpha coverage) to the graphics side. Render thread only.
class RenderBatch
{
public:
    static constexpr int32_t AtlasSize = 4096;

    // Receives one rectangle of composed atlas pixels: bytes red, green, blue, alpha per pixel, lineStride bytes per
    // row. The graphics side writes them into the atlas texture at (x, y).
    using UploadFunction = std::function<void (int x, int y, int w, int h, const uint8_t* pixels, int lineStride)>;

    RenderBatch();

    // Empties the atlas: the next upload rebuilds it whole.
    void Reset();

    // The atlas step for one view: places the textures of its quads that must be drawn (all of them with force,
    // which resets the batch first) and queues their planes. False when the atlas has no room; full is then set.
    bool PlaceTextures (const std::vector<Sprite>& layer, bool force);

    // The upload step; false when nothing was queued.
    bool Upload (bool flat, float inverseScale, FontCache& fonts, const UploadFunction& upload);

    bool IsPlaced (const SecretTexture& texture) const;

    // Placed textures with their serials: a texture freed and another made at the same address is not placed.
    std::map<const SecretTexture*, uint32_t> placed;
    bool fullUpload = true;
    bool full = false;
    bool messageShown = false;
    int32_t width = AtlasSize;
    int32_t height = AtlasSize;
    CommandBuffer imageBuffer;
    CommandBuffer mainBuffer;
    CommandBuffer reliefBuffer;
    CommandBuffer meterBuffer;
    std::vector<AtlasRect> freeList;

private:
    // Rows below the lowest cell hold nothing, so a full rebuild only has to paint and compose the rows above.
    int32_t usedHeight = 0;

    bool Place (SecretTexture& texture, int cellWidth, int cellHeight);
    void QueuePlanes (SecretTexture& texture);
};
