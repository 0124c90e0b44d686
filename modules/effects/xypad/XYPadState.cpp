/*
 * Records the pointer's path over a pad as pairs of coordinates from 0 to 1 and publishes it for
 * modulation sources to follow. HandleXYPadMouse fills the working trail and sets both sources to
 * the current position; PublishTrail copies that trail into one of two buffers, which
 * PublishedPoints reads.
 */
#include "modules/effects/xypad/XYPadState.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Sprite.h"
#include "ui/views/MouseState.h"

#include <algorithm>

void XYPadState::PublishTrail (ModulationSource& xSource, ModulationSource& ySource)
{
    // The idle buffer is the one no published source has pointed at since the previous path was published.
    const int32_t next = current.load (std::memory_order_relaxed) == 0 ? 1 : 0;
    std::copy (trail, trail + 2 * count, published[next]);
    publishedCount[next] = count;
    // Stored only after points and count are in place; the release pairs with the acquire in
    // PublishedPoints, so a reader that sees the index also sees the full path.
    current.store (next, std::memory_order_release);
    for (auto* source : { &xSource, &ySource })
    {
        *source = ModulationSource {};
        // The sources point into the pad's own buffer, so the pad must outlive them.
        source->link = published[next];
        source->linkNumber = count;
    }
    xSource.kind = ModulationSource::TrailX;
    ySource.kind = ModulationSource::TrailY;
}

const float* XYPadState::PublishedPoints (int32_t& pointCount) const
{
    const int32_t index = current.load (std::memory_order_acquire);
    pointCount = index < 0 ? 0 : publishedCount[index];
    return index < 0 ? nullptr : published[index];
}

void HandleXYPadMouse (XYPadState& pad, const Sprite& area, const MouseState& mouse, ModulationSource& xSource,
                       ModulationSource& ySource)
{
    if (mouse.buttonDown == 0)
        pad.active = false;
    if (! PressInside (mouse, area))
    {
        pad.active = false;
        return;
    }
    if (mouse.mouseTaken == 0 && mouse.clicked > 0)
        pad.count = 0;
    if (mouse.buttonDown == 0)
        return;
    // The trail survives the release of the button and is cleared when the next drag starts.
    if (! pad.active)
        pad.count = 0;
    xSource = ModulationSource {};
    ySource = ModulationSource {};
    pad.active = true;

    if (pad.count == XYPadState::capacity)
    {
        // A full trail drops its oldest point, so long drags keep the latest part.
        std::move (pad.trail + 2, pad.trail + 2 * XYPadState::capacity, pad.trail);
        pad.count = XYPadState::capacity - 1;
    }
    const float u = ((float) (mouse.x + mouse.dragDistanceX) - area.x) / area.w;
    // Screen y grows downwards, so v is flipped: a quarter of the way down gives 0.75. The pad
    // keeps the raw position, while trail and sources get the clamped one.
    const float v = 1.0f - ((float) (mouse.y + mouse.dragDistanceY) - area.y) / area.h;
    pad.x = u;
    pad.y = v;
    const float cu = std::clamp (u, 0.0f, 1.0f);
    const float cv = std::clamp (v, 0.0f, 1.0f);
    pad.trail[2 * pad.count] = cu;
    pad.trail[2 * pad.count + 1] = cv;
    ++pad.count;
    StoreModulationValue (xSource, cu);
    StoreModulationValue (ySource, cv);
}
