/*
 * Draws one slot's own view in place of the rack, centred in the area at 98 or 98.5 percent of its
 * size. The view is opened on the first frame in which the host id resolves to a slot, and is kept
 * from then on. Meanwhile the rack's slide and the mouse light go on working. _Draw returns false
 * once the patch differs from the one read at construction, and true otherwise, even for a frame
 * it skips.
 */
#include "ui/rack/ModuleView.h"

#include "ui/rack/BeatLight.h"
#include "common/RecursivePriorityMutex.h"
#include "rack_api/SlotInfo.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <mutex>

ModuleView::ModuleView (ModuleAPI& api, RenderComponent& component, int32_t shownHostId)
    : View (api, component, 1), hostId (shownHostId)
{
    api.ReadCurrentPatch (shownPatch);
}

ModuleView::~ModuleView()
{
    inner.reset();
}

bool ModuleView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    auto* api = Api();
    if (api == nullptr)
        return true;
    // The mutex is tried, not waited for: while another thread holds it, this frame draws nothing.
    std::unique_lock<RecursivePriorityMutex> lock;
    if (auto* mutex = api->GetPlayerMutex())
    {
        lock = std::unique_lock<RecursivePriorityMutex> (*mutex, std::try_to_lock);
        if (! lock.owns_lock())
            return true;
    }
    api->ReadCurrentPatch (patch);
    if (patch.name != shownPatch.name || patch.number != shownPatch.number)
        return false;

    auto& slide = renderComponent->scrollStates[0];
    for (const auto& event : keys.events)
        if (event.character == 't')
        {
            // Above the middle the slide is thrown back, otherwise forward.
            slide.velocity = loop.screen.h * (slide.position > 0.5 ? -0.25 : 0.25);
            slide.grabbed = 1;
        }

    const BeatLight light = ReadBeatLight (api->GetBlockCounterAddress());
    // Beat 0 doubles the factor while playing, so the light's last value is 0.175 instead of
    // 0.125.
    const float f = light.playing && light.beat == 0 ? 2.0f : 1.0f;
    const float mx = area.w != 0.0f ? static_cast<float> (mouse.x + mouse.dragDistanceX) / area.w : 0.0f;
    const float my = area.h != 0.0f ? static_cast<float> (mouse.y + mouse.dragDistanceY) / area.h : 0.0f;
    PlaceLight (loop, 0.0475f + 0.95f * mx, 0.0475f + 0.95f * my, 1.0f, 0.075f + 0.05f * f);

    if (inner == nullptr)
    {
        const SlotInfo* info = api->FindSlotInfoByHostId (hostId);
        if (info == nullptr)
            return true;
        inner.reset (renderComponent->OpenView (3, info->slotIndex.load()));
        if (inner == nullptr)
            return true;
    }
    if (std::any_of (keys.events.begin(), keys.events.end(),
                     [] (const KeyEvent& e) { return e.keyCode == 27 && e.modifiers == 0; }))
        return true;

    const float s = renderComponent->GetStyle().flatLook != 0 ? 0.98f : 0.985f;
    Sprite content = area;
    content.w = s * area.w;
    content.h = s * area.h;
    content.x = area.x + (area.w - content.w) / 2.0f;
    content.y = area.y + (area.h - content.h) / 2.0f;
    content.x += (inner->fromTheRight ? 1.0f : -1.0f) * inner->slideOffset * content.w;
    // Falls by at least 0.01 a frame, so the offset reaches zero instead of only nearing it.
    inner->slideOffset = std::max (0.0f, std::min (inner->slideDecay * inner->slideOffset, inner->slideOffset - 0.01f));
    inner->DrawContent (content, Sprite {}, mouse, keys, loop);
    return true;
}
