/*
 * Packs the pictures of sprites into cells of one atlas and turns their queued drawing into pixels
 * for the graphics side. PlaceTextures picks the textures to draw, finds cells for new ones
 * through Place and copies their planes into command buffers, each behind a record that names its
 * cell. Upload replays the buffers, merges relief and meter into the main pixels and hands over
 * the whole atlas after a Reset, else only the queued regions. The nth region of main, relief and
 * meter has to belong to the same texture.
 */
#include "ui/render/RenderBatch.h"

#include "ui/render/SecretTexture.h"
#include "ui/render/TextureRasteriser.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <optional>
#include <set>

namespace
{
    constexpr size_t FreeListReserve = 200;

    struct CellSize
    {
        int w = 0;
        int h = 0;
    };

    // Gives the cell in texels: a 300 × 200 texture with divisors 2 and 2 gets 150 × 100, or 3 ×
    // 100 when it is constant from left to right. A texture without area gets 0 × 0 and is not
    // passed to Place.
    CellSize CellSizeOf (const SecretTexture& texture)
    {
        if (static_cast<int64_t> (texture.width) * texture.height <= 0)
            return {};
        CellSize size { texture.width / std::max (1, texture.GetDivisorX()),
                        texture.height / std::max (1, texture.GetDivisorY()) };
        // A picture constant along an axis needs only three texels along it.
        const int uniform = texture.GetUniformAxes (0);
        if ((uniform & 1) != 0)
            size.w = 3;
        if ((uniform & 2) != 0)
            size.h = 3;
        return size;
    }

    // Measured after the present divisors. The limit of 524288 texels counts only for cells wider
    // than 1024: 1280 × 410 (524800) is halved, 1280 × 400 (512000) and 1024 × 1024 are not. A
    // picture uniform along both axes is left out because its cell is 3 × 3.
    bool NeedsHalfResolution (const SecretTexture& texture)
    {
        if (texture.GetUniformAxes (0) == 3)
            return false;
        const int64_t w = texture.width / std::max (1, texture.GetDivisorX());
        const int64_t h = texture.height / std::max (1, texture.GetDivisorY());
        return w > RenderBatch::AtlasSize || h > RenderBatch::AtlasSize
               || (w > 1024 && w * texture.height / std::max (1, texture.GetDivisorY()) >= 524289);
    }

    // Puts a record naming the cell in front of the plane's records, so that the replay knows
    // where they go. The changed mark is dropped because the drawing is now queued.
    void QueuePlane (CommandBuffer& batch, CommandBuffer& plane, const SecretTexture& texture)
    {
        plane.changed = 0;
        WriteBeginRegion (batch, texture.cellX, texture.cellY, texture.cellW, texture.cellH);
        batch.hasText = batch.hasText != 0 || plane.hasText != 0 ? 1 : 0;
        // Only whole records, so a plane drawn elsewhere cannot spill into its neighbours' regions.
        AppendRecordBytes (batch, plane.data, MeasurePlaneRecords (plane.data, plane.size));
    }

    // Overwrites bytes 0 and 1 of the main pixels with the first byte of relief and meter; bytes 2
    // and 3 keep main's grey and coverage, hence readWrite. A missing image, or one of another
    // size, counts as 0. Painting into main has to be finished before, since the result is no
    // longer a proper JUCE colour.
    void ComposePixels (juce::Image& main, const juce::Image* relief, const juce::Image* meter, int rows)
    {
        const int w = main.getWidth(), h = std::min (rows, main.getHeight());
        juce::Image::BitmapData mainData (main, juce::Image::BitmapData::readWrite);
        std::optional<juce::Image::BitmapData> reliefData, meterData;
        if (relief != nullptr && relief->isValid() && relief->getBounds() == main.getBounds())
            reliefData.emplace (*relief, juce::Image::BitmapData::readOnly);
        if (meter != nullptr && meter->isValid() && meter->getBounds() == main.getBounds())
            meterData.emplace (*meter, juce::Image::BitmapData::readOnly);

        // Strides in locals: the byte writes below could otherwise alias them and force a reload per pixel.
        const int mainStride = mainData.pixelStride;
        const int reliefStride = reliefData ? reliefData->pixelStride : 0;
        const int meterStride = meterData ? meterData->pixelStride : 0;
        for (int y = 0; y < h; ++y)
        {
            uint8_t* pixel = mainData.getLinePointer (y);
            const uint8_t* reliefTexel = reliefData ? reliefData->getLinePointer (y) : nullptr;
            const uint8_t* meterTexel = meterData ? meterData->getLinePointer (y) : nullptr;
            for (int x = 0; x < w; ++x, pixel += mainStride)
            {
                pixel[0] = reliefTexel != nullptr ? reliefTexel[x * reliefStride] : 0;
                pixel[1] = meterTexel != nullptr ? meterTexel[x * meterStride] : 0;
            }
        }
    }

    // The pixel pointer is valid only while data and the image live, so upload has to finish
    // reading before it returns.
    void UploadImage (const juce::Image& image, int x, int y, const RenderBatch::UploadFunction& upload)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        upload (x, y, image.getWidth(), image.getHeight(), data.data, data.lineStride);
    }
}

RenderBatch::RenderBatch()
{
    Reset();
}

// Forgets the cells without touching the textures, whose old cell fields stay set. Afterwards
// PlaceTextures without force picks up only changed textures; unchanged ones need a forced call.
void RenderBatch::Reset()
{
    for (auto* buffer : { &imageBuffer, &mainBuffer, &reliefBuffer, &meterBuffer })
        *buffer = CommandBuffer();
    fullUpload = true;
    full = false;
    messageShown = false;
    freeList.clear();
    freeList.shrink_to_fit();
    freeList.reserve (FreeListReserve);
    freeList.push_back ({ 2, 2, width - 2, height - 2 });
    placed.clear();
    usedHeight = 0;
}

bool RenderBatch::IsPlaced (const SecretTexture& texture) const
{
    const auto found = placed.find (&texture);
    return found != placed.end() && found->second == texture.GetSerial();
}

bool RenderBatch::PlaceTextures (const std::vector<Sprite>& layer, bool force)
{
    std::set<SecretTexture*> textures;
    for (const auto& sprite : layer)
    {
        if (sprite.kind != static_cast<uint8_t> (SpriteKind::Quad) || sprite.texture == nullptr)
            continue;
        auto* texture = dynamic_cast<SecretTexture*> (sprite.texture);
        if (texture != nullptr && (force || (texture->IsChanged() && ! texture->IsPlaneEmpty (0))))
            textures.insert (texture);
    }

    if (force)
    {
        Reset();
        for (auto* texture : textures)
            texture->cellW = texture->cellH = 0;
    }
    if (textures.empty())
        return true;

    std::vector<SecretTexture*> work;
    for (auto* texture : textures)
    {
        if (texture->width == 0 || texture->height == 0 || texture->IsPlaneEmpty (0))
            continue;
        if (IsPlaced (*texture) && ! texture->IsChanged() && ! force)
            continue;
        if (NeedsHalfResolution (*texture))
            texture->SetDivisors (2, 2);
        work.push_back (texture);
        // QueuePlane takes this mark off again, so a texture that the loop below does not reach,
        // because the atlas ran full, keeps it.
        texture->SetPlaneChanged (0, true);
    }

    // Largest first, so that big cells take the tall free space before small ones cut it into
    // shelves. The products are 64-bit because 50000 × 50000 would overflow an int.
    std::stable_sort (work.begin(), work.end(), [] (const SecretTexture* a, const SecretTexture* b)
    {
        return static_cast<int64_t> (a->width) * a->height > static_cast<int64_t> (b->width) * b->height;
    });

    for (auto* texture : work)
    {
        const auto cell = CellSizeOf (*texture);
        // A texture already placed is redrawn into the cell it has, whatever size CellSizeOf gives
        // now; a new size needs a new placement.
        if (! IsPlaced (*texture) && static_cast<int64_t> (cell.w) * cell.h > 0 && ! Place (*texture, cell.w, cell.h))
        {
            full = true;
            return false;
        }
        if (static_cast<int64_t> (texture->cellW) * texture->cellH > 0)
            QueuePlanes (*texture);
    }
    return true;
}

// Shelf packing: a cell uses cellWidth + 4 texels of a shelf and starts one texel in, leaving one
// free on its left and three on its right. In an empty atlas a 100 × 50 cell lands at (3, 2),
// opens a shelf at (106, 2) of 3990 × 50 and leaves 4094 × 4042 free from (2, 54).
bool RenderBatch::Place (SecretTexture& texture, int cellWidth, int cellHeight)
{
    const int pad = cellWidth + 4;
    const auto take = [&] (const AtlasRect& r)
    {
        texture.cellX = r.x + 1;
        texture.cellY = r.y;
        texture.cellW = cellWidth;
        texture.cellH = cellHeight;
        placed[&texture] = texture.GetSerial();
        usedHeight = std::max (usedHeight, texture.cellY + texture.cellH);
    };

    // A shelf of exactly this height first.
    for (auto& r : freeList)
    {
        if (r.h == cellHeight && r.w > pad)
        {
            take (r);
            r.x += pad;
            r.w -= pad;
            return true;
        }
    }

    // Else the free rectangle that leaves the least height unused opens a new shelf.
    int best = -1;
    int bestGap = height;
    for (size_t i = 0; i < freeList.size(); ++i)
    {
        const auto& r = freeList[i];
        if (r.w > pad && r.h > cellHeight && r.h - cellHeight < bestGap)
        {
            bestGap = r.h - cellHeight;
            best = static_cast<int> (i);
        }
    }
    if (best < 0)
        return false;

    // A copy, since push_back may move the list and leave a reference dangling.
    const AtlasRect chosen = freeList[static_cast<size_t> (best)];
    take (chosen);
    freeList.push_back ({ chosen.x + pad, chosen.y, chosen.w - pad, cellHeight });
    freeList[static_cast<size_t> (best)].y += cellHeight + 2;
    // May drop to -1, as with 51 rows free and a cell of 50; neither search above can pick such a
    // rectangle.
    freeList[static_cast<size_t> (best)].h -= cellHeight + 2;
    return true;
}

void RenderBatch::QueuePlanes (SecretTexture& texture)
{
    if (texture.kind == SecretTexture::ImageSurface)
    {
        QueuePlane (imageBuffer, texture.planes[0], texture);
    }
    else if (texture.kind == SecretTexture::Layered)
    {
        // All three planes are queued even when relief or meter is empty, because Upload pairs
        // their regions by index.
        QueuePlane (mainBuffer, texture.planes[0], texture);
        QueuePlane (reliefBuffer, texture.planes[1], texture);
        QueuePlane (meterBuffer, texture.planes[2], texture);
    }
}

bool RenderBatch::Upload (bool flat, float inverseScale, FontCache& fonts, const UploadFunction& upload)
{
    if (mainBuffer.size == 0 && imageBuffer.size == 0)
        return false;

    if (fullUpload)
    {
        juce::Image main (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Image relief (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
        if (! flat)
        {
            // main serves as scratch here: the relief is painted in ARGB, then byte 0 of each
            // pixel goes to the single-channel image. With flat the relief stays at its cleared 0.
            ReplayIntoImage (reliefBuffer, main, inverseScale, fonts);
            const juce::Image::BitmapData from (main, juce::Image::BitmapData::readOnly);
            juce::Image::BitmapData to (relief, juce::Image::BitmapData::writeOnly);
            const int fromStride = from.pixelStride;
            for (int y = 0; y < usedHeight; ++y)
            {
                const uint8_t* source = from.getLinePointer (y);
                uint8_t* target = to.getLinePointer (y);
                for (int x = 0; x < width; ++x)
                    target[x] = source[x * fromStride];
            }
        }
        juce::Image meter (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
        ReplayIntoImage (meterBuffer, meter, inverseScale, fonts);
        // The relief drawn into main lies inside cells that the main replay clears again region by region (every
        // layered texture queues all three planes), so main needs no clearing of its own here.
        ReplayIntoImage (mainBuffer, main, inverseScale, fonts);
        ComposePixels (main, &relief, &meter, usedHeight);
        // Sends the empty rows below usedHeight too, so nothing of the atlas's earlier contents
        // survives a full upload.
        UploadImage (main, 0, 0, upload);
    }
    else if (mainBuffer.size > 0)
    {
        std::vector<juce::Image> mains, reliefs, meters;
        std::vector<juce::Rectangle<int>> mainRegions, reliefRegions, meterRegions;
        ReplayIntoRegionImages (mainBuffer, mains, mainRegions, false, inverseScale, fonts);
        if (! flat)
            ReplayIntoRegionImages (reliefBuffer, reliefs, reliefRegions, false, inverseScale, fonts);
        ReplayIntoRegionImages (meterBuffer, meters, meterRegions, true, inverseScale, fonts);
        for (size_t k = 0; k < mains.size(); ++k)
        {
            if (! mains[k].isValid())
                continue;
            ComposePixels (mains[k], k < reliefs.size() ? &reliefs[k] : nullptr,
                           k < meters.size() ? &meters[k] : nullptr, mains[k].getHeight());
            UploadImage (mains[k], mainRegions[k].getX(), mainRegions[k].getY(), upload);
        }
    }

    // Image cells follow the full upload, which would otherwise overwrite them with its empty
    // pixels.
    if (imageBuffer.size > 0)
    {
        std::vector<juce::Image> images;
        std::vector<juce::Rectangle<int>> regions;
        ReplayIntoRegionImages (imageBuffer, images, regions, false, inverseScale, fonts);
        for (size_t k = 0; k < images.size(); ++k)
            if (images[k].isValid())
                UploadImage (images[k], regions[k].getX(), regions[k].getY(), upload);
    }

    for (auto* buffer : { &imageBuffer, &mainBuffer, &reliefBuffer, &meterBuffer })
        buffer->Clear();
    fullUpload = false;
    return true;
}
