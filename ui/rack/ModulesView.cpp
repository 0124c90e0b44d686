/*
 * Draws the whole rack each frame and turns mouse input into scrolling, module moves and cables.
 * _Draw takes the patch, the layout tree and the host map under the player mutex, lets one of
 * three layouters turn them into a list of placements, and draws each placement through a view
 * cached by host id. Cables and drop places are looked up in loop.parameterAreas, so that work
 * comes after the modules are drawn. A copy of those areas is kept for the next frame, where a new
 * press is looked up before anything has been drawn.
 */
#include "ui/rack/ModulesView.h"

#include "ui/rack/BeatLight.h"
#include "rack_api/ModulationSource.h"
#include "common/RecursivePriorityMutex.h"
#include "rack_api/SlotInfo.h"
#include "ui/views/SlotMachineSelector.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace
{
    constexpr float rackUnit = 0.85f;
    constexpr float panelAspect = 1.167f;
    // In an area with this state, hostId holds a slot index and parameter holds the position to
    // drop at; MoveModule reads them that way.
    constexpr int32_t dropPlaceState = 8;

    bool HoldsEscape (const KeyState& keys)
    {
        return std::any_of (keys.events.begin(), keys.events.end(),
                            [] (const KeyEvent& e) { return e.keyCode == 27 && e.modifiers == 0; });
    }

    // A band of 7 percent of the height, divided by the rows: 1000 high with two rows gives 35.
    // SpecialSlotPlace leaves this same height free under its strip.
    float StatusHeight (const Sprite& area, int32_t rowCount)
    {
        return 0.07f * area.h / static_cast<float> (std::max (1, rowCount));
    }

    // States 4 and 7 can both start and receive a cable; 0, 2 and 5 can start one but not receive
    // it.
    bool CanStartCable (int32_t state)
    {
        return state == 0 || state == 2 || state == 4 || state == 5 || state == 7;
    }

    // The rule has a direction: a cable from state 4 may end on 7, but one from 7 may not end on
    // 4.
    bool Accepts (int32_t targetState, int32_t sourceState)
    {
        switch (sourceState)
        {
            case 0: return targetState == 1;
            case 2:
            case 4: return targetState == 3 || targetState == 4 || targetState == 6 || targetState == 7;
            case 5:
            case 7: return targetState == 6 || targetState == 7;
            default: return false;
        }
    }

    // Among overlapping areas the smallest one under the point wins, so a small widget lying on a
    // large one can still be picked. Areas that accept refuses are passed over, which lets a
    // larger one beneath them be found. Returns an index into areas, or -1.
    template <typename Accept>
    int SmallestAreaAt (const std::vector<ParameterArea>& areas, float x, float y, Accept accept)
    {
        int best = -1;
        int64_t bestSize = 0;
        for (size_t i = 0; i < areas.size(); ++i)
        {
            const auto& a = areas[i];
            if (! accept (a.state) || ! SpriteContains (a.area, x, y))
                continue;
            // Sizes are compared as whole numbers: 10.2 and 10.9 count as equal, and the earlier
            // entry stays.
            const auto size = static_cast<int64_t> (std::floor (static_cast<double> (a.area.w) * a.area.h));
            if (best < 0 || size < bestSize)
            {
                best = static_cast<int> (i);
                bestSize = size;
            }
        }
        return best;
    }

    // The result points into the vector, so it holds only until the vector changes.
    const ParameterArea* AreaOf (const std::vector<ParameterArea>& areas, int32_t host, int32_t parameter)
    {
        for (const auto& a : areas)
            if (a.hostId == host && a.parameter == parameter)
                return &a;
        return nullptr;
    }

    // The centre of a widget in units of the rack row.
    void CentreIn (const Sprite& widget, const Sprite& row, float& x, float& y)
    {
        // A centre at 300 in a row that begins at 100 and is 400 wide becomes 0.5. A row without
        // width or height gives 0 instead of a division by zero.
        x = row.w != 0.0f ? (widget.x + 0.5f * widget.w - row.x) / row.w : 0.0f;
        y = row.h != 0.0f ? (widget.y + 0.5f * widget.h - row.y) / row.h : 0.0f;
    }

    void SlideIn (View& view, Sprite& content)
    {
        // An offset of 0.5 shifts a face 400 wide by 200. The offset is lowered after its use, so
        // the first frame shows the full shift.
        content.x += (view.fromTheRight ? 1.0f : -1.0f) * view.slideOffset * content.w;
        view.slideOffset = std::max (0.0f, std::min (view.slideOffset - 0.01f, view.slideDecay * view.slideOffset));
    }
}

ModulesView::CableRope::CableRope (float ax, float ay, float bx, float by)
{
    for (int i = 0; i < pointCount; ++i)
    {
        const float t = static_cast<float> (i) / static_cast<float> (pointCount - 1);
        points[2 * i] = ax + (bx - ax) * t;
        points[2 * i + 1] = ay + (by - ay) * t;
    }
    // Equal old and new points mean that the rope starts at rest.
    std::memcpy (previous, points, sizeof (points));
    // The rest length is a tiny part of the distance between the ends, so the links pull nearly
    // all the time and the rope stays taut. It is set once here; SetEnds does not change it.
    restLength = std::hypot (bx - ax, by - ay) / static_cast<float> (pointCount) / 20000.0f;
}

// Moves the ends alone. Step does not integrate them, so a jump of an end gives it no speed of its
// own; the inner points follow through the pulls between neighbours.
void ModulesView::CableRope::SetEnds (float ax, float ay, float bx, float by)
{
    points[0] = ax;
    points[1] = ay;
    points[2 * (pointCount - 1)] = bx;
    points[2 * (pointCount - 1) + 1] = by;
}

// Advances the rope by one fixed time step with Verlet integration: a point's speed is the
// difference between its present and previous place, and gravity is added to the vertical part.
void ModulesView::CableRope::Step()
{
    // The copy must be taken before the points move, because it becomes the next step's previous
    // place. The corrections made further down are not in it, so they feed into the next step's
    // speed.
    float current[2 * pointCount];
    std::memcpy (current, points, sizeof (points));
    for (int i = 1; i < pointCount - 1; ++i)
    {
        points[2 * i] += points[2 * i] - previous[2 * i];
        points[2 * i + 1] += points[2 * i + 1] - previous[2 * i + 1] + 0.016f * gravity;
    }
    std::memcpy (previous, current, sizeof (current));

    // Pulls a pair back to the rest length: the first pair moves only its inner point, the last only its inner
    // point too, so the ends stay on their widgets.
    const auto relax = [this] (int i, bool moveFirst, bool moveSecond)
    {
        float* p = points + 2 * i;
        float* q = points + 2 * (i + 1);
        const float dx = p[0] - q[0];
        const float dy = p[1] - q[1];
        const float d = std::sqrt (dx * dx + dy * dy);
        float nx = 0.0f, ny = 0.0f;
        // The direction is turned round for a pair that is too close, which pushes it apart. Two
        // points in the same place keep a zero direction and are left alone, without dividing by
        // zero.
        if (d > restLength && d > 0.0f)
        {
            nx = dx / d;
            ny = dy / d;
        }
        else if (d < restLength && d > 0.0f)
        {
            nx = -dx / d;
            ny = -dy / d;
        }
        // Each free point moves by 0.7 of the error. With a length of 0.10 and a rest length near
        // zero, a pair with one fixed end is left at 0.03, while a pair with two free points
        // crosses over to 0.04 on the other side.
        const float m = 0.7f * std::abs (d - restLength);
        if (moveFirst)
        {
            p[0] -= m * nx;
            p[1] -= m * ny;
        }
        if (moveSecond)
        {
            q[0] += m * nx;
            q[1] += m * ny;
        }
    };
    // Correcting one pair disturbs its neighbours, so the chain is gone through several times; six
    // passes bound the cost and leave a small remaining error.
    for (int pass = 0; pass < 6; ++pass)
    {
        relax (0, false, true);
        for (int i = 1; i < pointCount - 1; ++i)
            relax (i, true, i + 1 < pointCount - 1);
    }
}

int ModulesView::FindCableSource (const std::vector<ParameterArea>& areas, float x, float y)
{
    return SmallestAreaAt (areas, x, y, CanStartCable);
}

// The state passed in is that of the widget the cable comes from, not of the one sought.
int ModulesView::FindCableTarget (const std::vector<ParameterArea>& areas, float x, float y, int32_t state)
{
    return SmallestAreaAt (areas, x, y, [state] (int32_t target) { return Accepts (target, state); });
}

// Gives the area to mark as refusing, or -1 when an accepting target is under the point, when
// nothing is there, or when the smallest area there is the cable's own start.
int ModulesView::FindRefusingKnob (const std::vector<ParameterArea>& areas, float x, float y, int32_t host,
                                   int32_t parameter, int32_t state)
{
    if (FindCableTarget (areas, x, y, state) >= 0)
        return -1;
    const int under = SmallestAreaAt (areas, x, y, [] (int32_t) { return true; });
    if (under < 0)
        return -1;
    const auto& a = areas[static_cast<size_t> (under)];
    return a.hostId == host && a.parameter == parameter ? -1 : under;
}

//==============================================================================
ModulesView::ModulesView (ModuleAPI& api, RenderComponent& component) : View (api, component, 1)
{
    slideOffset = 0.0f;
    // A starting range only: _Draw sets it anew from the measured content width whenever the
    // layouter reports one.
    scroll.lower = -1.0;
    scroll.upper = 0.0;
    scroll.rows = 1;
    scroll.snap = 0;
    scroll.clickStep = 0;
    api.ReadCurrentPatch (shownPatch);
    if (Api() == nullptr)
        return;
    background = Api()->CreateTexture (1);
    if (background != nullptr)
    {
        background->SetDivisors (16, 16);
        background->SetGradient ({ 3, 0.5f, 0.1f, 1.0f, 0.5f, 1, 0x50ffffff, 0x40ffffff, 0x20ffffff, 0, 50, 100 });
        background->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    separator = Api()->CreateTexture (1);
    if (separator != nullptr)
    {
        separator->SetGradient ({ 3, 0.5f, 0.0f, 0.5f, 0.5f, 0, 0x00000000, 0x60000000, 0xa0000000, 0, 90, 100 });
        separator->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        separator->SetUniformAxes (1);
    }
    // Stays blank until DrawStatus gets its first text.
    status = Api()->CreateTexture (1);
    // The same vector is filled again each frame, so the room is reserved once.
    placements.reserve (256);
}

ModulesView::~ModulesView()
{
    // The module views go before the view's own API, which owns the textures they may have borrowed.
    moduleViews.clear();
    specialViews.clear();
}

const SlotInfo* ModulesView::GetSlot (int32_t slotIndex)
{
    return Api() != nullptr ? Api()->GetSlotInfo (slotIndex) : nullptr;
}

// Evaluates the first parameter of the chain at the song position, so the switch can change while
// the song plays. A value of 0.4 is off and 0.5 is on; a chain without sources counts as on.
bool ModulesView::IsChainOff (const SlotInfo& chain)
{
    auto* api = Api();
    const ModulationSource* sources = api != nullptr ? api->GetParameterSources (chain.slotIndex.load()) : nullptr;
    return sources != nullptr && EvaluateModulationSource (sources, api->GetSongPosition()) < 0.5f;
}

// Drops entries whose slot now reports another host id, then has the API add the current ones.
// Without the first step a module would stay listed under its old id as well.
void ModulesView::CollectHosts (ModuleAPI& api)
{
    // Entries stay from frame to frame, so a steady rack adds and frees no map nodes.
    for (auto it = hosts.begin(); it != hosts.end();)
        it = it->second->hostId.load() != it->first ? hosts.erase (it) : std::next (it);
    api.CollectHostIds (hosts);
}

// Opens a module's view at its first placing and returns the cached one afterwards. A null result
// is cached too, so a view that could not be opened is not tried again each frame.
View* ModulesView::ViewOf (int32_t hostId, int32_t slotIndex)
{
    auto found = moduleViews.find (hostId);
    if (found == moduleViews.end())
        found = moduleViews.emplace (hostId, std::unique_ptr<View> (renderComponent->OpenView (3, slotIndex))).first;
    // A module loaded into the slot since replaces the face that showed the one before it.
    else if (found->second != nullptr && ! renderComponent->ShowsSlot (*found->second, slotIndex))
        found->second.reset (renderComponent->OpenView (3, slotIndex));
    return found->second.get();
}

// With escape set, the view is still opened and the colour still set, but nothing is drawn.
void ModulesView::DrawPlacement (const RackPlacement& placed, const MouseState& mouse, const KeyState& keys,
                                 RenderLoop& loop, float fill, bool escape)
{
    if (placed.kind == RackPlacement::Kind::light)
    {
        PlaceLight (loop, placed.cell.x, placed.cell.y, placed.cell.w, placed.cell.h);
        return;
    }
    View* view = ViewOf (placed.hostId, placed.slotIndex);
    loop.currentColour = placed.colour;
    if (view == nullptr || escape)
        return;
    Sprite content = placed.cell;
    // A cell 400 wide with a fill of 0.985 gives a face 394 wide, moved in by 3. The extra rows
    // skip this and fill their cell.
    if (placed.kind == RackPlacement::Kind::module)
    {
        content.x += (1.0f - fill) * placed.cell.w / 2.0f;
        content.y += (1.0f - fill) * placed.cell.h / 2.0f;
        content.w = fill * placed.cell.w;
        content.h = fill * placed.cell.h;
    }
    SlideIn (*view, content);
    view->DrawContent (content, placed.kind == RackPlacement::Kind::module ? placed.overlay : Sprite {}, mouse, keys,
                       loop);
}

// Slot 34 lies along the top edge, 0.2 of a row high. Slots 32 and 33 share the band of 0.3 of a
// row under the last row, and slot 33 keeps its place beside slot 32 even when that one is empty.
Sprite ModulesView::SpecialSlotPlace (int32_t slot, const Sprite& area, const Sprite& row, float scale,
                                      int32_t rowCount)
{
    const Sprite& a = area;
    Sprite place = a;
    if (slot == 34)
    {
        place.h = 0.2f * row.h;
        return place;
    }
    const float h = 0.3f * row.h;
    const float bottom = row.y + scale * row.h;
    // With an area 1000 wide and h at 120 this holds: slot 32 gets 480 and slot 33 the remaining
    // 520. In a narrower area slot 32 takes the whole width, and _Draw then skips slot 33 because
    // of its missing width.
    const bool strip = a.w / h > 4.0f;
    // The status line keeps the band under the strip, so it never covers the controllers' labels; the strip keeps
    // its width.
    const float stripH = std::max (0.5f * h, h - StatusHeight (a, rowCount));
    const float w32 = strip ? 4.0f * h : a.w;
    const float h32 = strip ? stripH : 0.25f * a.w;
    // Without the strip the height is a quarter of the width, centred in the band: 400 wide with h
    // at 120 gives 100 high, 10 below the rows.
    place.y = strip ? bottom : bottom + (h - 0.25f * a.w) / 2.0f;
    place.h = h32;
    place.w = w32;
    if (slot == 33)
    {
        const float left = a.x + w32;
        place.x = left + h32 / 20.0f;
        place.w = a.w - left;
    }
    return place;
}

// Returns false when the patch, the scale or the layouter no longer matches what this view began
// with. Frames cut short for another reason return true.
bool ModulesView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    auto* ownApi = Api();
    if (ownApi == nullptr)
        return true;
    auto& api = *ownApi;
    // Held until the method returns, because the host map carries raw slot pointers that are used
    // throughout the frame. If the mutex is taken, the frame is skipped rather than waited for.
    std::unique_lock<RecursivePriorityMutex> lock;
    if (auto* mutex = api.GetPlayerMutex())
    {
        lock = std::unique_lock<RecursivePriorityMutex> (*mutex, std::try_to_lock);
        if (! lock.owns_lock())
            return true;
    }

    api.ReadCurrentPatch (patch);
    if (patch.name != shownPatch.name || patch.number != shownPatch.number)
        return false;

    const Sprite& a = area;
    PlaceTexture (loop, a, background);

    // Copied, so that placing and the later move check see the same tree within the frame.
    if (const RackLayoutNode* live = api.GetRackLayout())
        tree = *live;
    else
        tree = RackLayoutNode {};

    // This slide belongs to the render component and ModuleView uses the same one, so its position
    // outlives a change between the two views.
    auto& slide = renderComponent->scrollStates[0];
    for (const auto& event : keys.events)
        if (event.character == 't')
        {
            slide.velocity = loop.screen.h * (slide.position > 0.5 ? -0.25 : 0.25);
            slide.grabbed = 1;
        }

    CollectHosts (api);
    if (hosts.empty())
        return true;

    Style& style = renderComponent->GetStyle();
    const float fill = style.flatLook != 0 ? 0.98f : 0.985f;
    const bool normalPatch = patch.name.find (" MINI") == std::string::npos && patch.name != "INTRODUCTION";
    // Only patch states up to 0 can be wide: 2000 by 1000 is, 1920 by 1080 is not. The height test
    // keeps a flat area from dividing by zero.
    bool wide = false;
    if (patch.state <= 0 && std::abs (a.h) >= 0.001f)
        wide = a.w / a.h > 1.99f;

    Layouter* layouter = patch.state == 0 ? static_cast<Layouter*> (&adaptive)
                         : patch.state == 2 ? static_cast<Layouter*> (&twoRows)
                                            : static_cast<Layouter*> (&chains);
    const float fitted = layouter->FitScale (a, tree, hosts, *this, wide);
    // Just the adaptive layouter reports a fit. For the others the state gives the rows: 3 means
    // three, and a negative state means one.
    const float s = fitted > 0.0f ? fitted : std::max (1.0f, static_cast<float> (patch.state));
    if (scale <= 0.0f)
        scale = s;
    // The scale is fixed by the first frame that gets here. If an added module raises the adaptive
    // fit from 1.5 to 1.6, this frame ends with no more than the background drawn.
    if (s != scale || (lastLayouter != nullptr && lastLayouter != layouter))
        return false;
    lastLayouter = layouter;
    // Rounds to whole rows, halves upwards: 1.5 becomes 2 and 2.4 becomes 2.
    style.rowCount = std::max (1, static_cast<int32_t> (std::floor (s + 0.5f)));

    const bool click = mouse.clicked != 0 && mouse.mouseTaken == 0;
    const float band = 0.1f / s * a.h;
    const float mx = static_cast<float> (mouse.x);
    const float my = static_cast<float> (mouse.y);
    // A click in the bottom band brings a slid rack back; for two rows and a height of 1000 the
    // band is 50 high. Returning here keeps the same click from reaching a module.
    if (slide.position > 0.5 && a.x <= mx && mx < a.x + a.w && a.y + a.h - band <= my && my < a.y + a.h && click)
    {
        slide.velocity = loop.screen.h * -0.25;
        slide.grabbed = 1;
        return true;
    }

    const BeatLight light = ReadBeatLight (api.GetBlockCounterAddress());
    const float pulse = light.pulse;
    const int32_t beat = light.beat;

    // The part of the screen outside the rows, in row heights: 0.2 above for slot 34 and 0.3 below
    // for slots 32 and 33, which a wide rack does not show.
    const float d = wide ? 0.2f : 0.5f;
    const float k = 1.0f / (d + s);
    // The way the slide travels. For s = 2 in a normal rack, k is 0.4 and f is 0.88, so the rows
    // begin at 0.08 of the height and, fully slid, at 0.96, leaving a thin edge in sight.
    const float f = wide ? 1.0f : 1.0f - 0.3f * k;
    Sprite row = a;
    row.y = a.y + (0.2f * k + f * static_cast<float> (slide.position)) * a.h;
    row.h = k * a.h;
    row.texture = nullptr;
    // Keeps the area's own x and width while row takes on those of the scrolled content.
    // Separators, ropes and horizontal dragging are measured against this one.
    const Sprite row0 = row;

    for (const int32_t slot : { 32, 33, 34 })
    {
        if (slot == 32 && wide)
            continue;
        const SlotInfo* info = api.GetSlotInfo (slot);
        if (info == nullptr || info->hostId.load() == 0)
            continue;
        const auto found = specialViews.find (slot);
        if (found == specialViews.end())
            specialViews.emplace (slot, std::unique_ptr<View> (renderComponent->OpenView (3, slot)));
        else if (found->second != nullptr && ! renderComponent->ShowsSlot (*found->second, slot))
            found->second.reset (renderComponent->OpenView (3, slot));
    }

    const float e = layouter->MeasureHeight (tree, hosts, static_cast<int> (s), normalPatch, rackUnit);
    if (e > 0.0f)
    {
        // Content 1200 wide in an area of 1000 gives a ratio of -0.2, so the position runs from
        // -0.2 to 0. Content 800 wide gives 0.2, and both limits become 0.1, which holds the rack
        // in the centre.
        const float c = e * row.h / panelAspect;
        const float ratio = (a.w - c) / a.w;
        scroll.lower = ratio > 0.0f ? ratio / 2.0f : ratio;
        scroll.upper = ratio > 0.0f ? ratio / 2.0f : 0.0;
        // Clamped before the row is placed, because the width may have changed since the last
        // frame.
        scroll.position = std::clamp (scroll.position, scroll.lower, scroll.upper);
        slide.lower = 0.0;
        slide.upper = 1.0;
        row.x = a.x + a.w * static_cast<float> (scroll.position);
        row.w = c;
    }

    const bool lightFollowsMouse = style.reservedFlag == 1;
    const auto mouseLight = [&]
    {
        PlaceLight (loop, (mx + static_cast<float> (mouse.dragDistanceX)) / a.w,
                    (my + static_cast<float> (mouse.dragDistanceY)) / a.h, 10.0f,
                    0.2f + 0.1f * pulse * (beat == 0 ? 2.0f : 1.0f));
    };
    if (lightFollowsMouse)
        mouseLight();
    else
        PlaceLight (loop, 0.5f, -0.5f, 1.0f, 0.075f);

    for (auto& [slot, view] : specialViews)
    {
        if (view == nullptr || (wide && slot != 34))
            continue;
        if (slot == 34)
            PlaceLight (loop, 0.5f, -0.3f / s, 1.0f, 0.075f);
        const Sprite place = SpecialSlotPlace (slot, a, row, s, style.rowCount);
        // Drops places too narrow to use, including the empty one slot 33 gets in a narrow area.
        if (place.w > 100.0f)
            view->Draw (place, Sprite {}, mouse, keys, loop);
    }

    if (lightFollowsMouse)
        mouseLight();
    else
        PlaceLight (loop, 0.5f, (row.y - 0.7f * row.h) / a.h, 1.0f, 0.075f);

    // The faces turn a knob in the press's own frame when the pointer has moved already, before a cable is known to
    // start there: the value a refused cable gives back is the one the knob had before the press, read over the
    // areas the last frame drew.
    if (mouse.pressed != 0 && mouse.mouseTaken == 0)
    {
        // Cleared at each press, so a press beside the cable widgets leaves no value from an
        // earlier one behind.
        pressedHost = pressedParameter = -1;
        const int found = FindCableSource (lastAreas, static_cast<float> (mouse.x), static_cast<float> (mouse.y));
        if (found >= 0)
        {
            pressedHost = lastAreas[static_cast<size_t> (found)].hostId;
            pressedParameter = lastAreas[static_cast<size_t> (found)].parameter;
            const auto* sources = api.GetParameterSources (pressedHost);
            pressedSource = sources != nullptr ? sources[pressedParameter] : ModulationSource {};
        }
    }

    RackFrame frame;
    frame.area = a;
    frame.row = row;
    frame.scale = s;
    frame.unit = rackUnit;
    frame.aspect = panelAspect;
    frame.wide = wide;
    frame.normalPatch = normalPatch;
    // Place empties the list before filling it, and asks this object for slots and chain switches.
    layouter->Place (frame, tree, hosts, *this, placements);
    const bool escape = HoldsEscape (keys);
    for (const auto& placed : placements)
        DrawPlacement (placed, mouse, keys, loop, fill, escape);

    const float bottom = row.y + s * row.h;
    // Draws a line at the top of each row and one under the last: s = 2 gives three. At s = 2.9
    // the index reaches 3, whose line at 2.98 lies past the rows and is drawn only in a wide rack.
    for (int i = 0; static_cast<float> (i) <= 1.05f * s; ++i)
    {
        Sprite shadow = row0;
        shadow.y = row0.y + (static_cast<float> (i) - 0.02f) * row0.h;
        shadow.h = 0.02f * row0.h;
        if (wide || shadow.y < bottom)
            PlaceTexture (loop, shadow, separator);
    }

    if (mouse.mouseTaken == 0)
        MoveModule (api, mouse, loop);
    // Runs even while the mouse is taken, so the ropes keep swinging; only the pulling of a new
    // cable stops.
    UpdateCables (api, loop, row0);
    if (mouse.mouseTaken == 0)
        PullCable (api, mouse, loop, row0);
    else
        sourceHost = sourceParameter = -1;

    if (mouse.mouseTaken == 0)
    {
        Sprite rack = row0;
        rack.h = s * row0.h;
        // The horizontal drag or wheel scrolls the rack while it is up. Once it is down, the wheel
        // sets the transport speed instead, and a mainly vertical turn counts as 0.
        if (slide.position < 0.5)
            ScrollState::UpdateHorizontal (scroll, mouse, rack);
        else
            api.SetTransportSpeed (true, std::abs (mouse.wheelX) > std::abs (mouse.wheelY) ? mouse.wheelX : 0.0);
        // The slide gets a copy of the mouse without the vertical wheel, so turning the wheel does
        // not move the rack up or down.
        MouseState reelMouse = mouse;
        reelMouse.wheelY = 0.0f;
        rack = row;
        rack.h = s * row.h;
        // A right-button press takes hold of the slide as well, so the rack slides down from the top too.
        SlotMachineScroll (slide, reelMouse, false, slide.position >= 0.5 || mouse.rightButton != 0, rack);
    }

    DrawStatus (api, a, loop, style.rowCount, slide.position > 0.5 ? &row0 : nullptr);
    // Frames that return early leave the older copy in place.
    lastAreas = loop.parameterAreas;
    return true;
}

// Works in two phases: during the drag it notes the drop place under the pointer and draws the
// ghost; after the release it sends the move. movedId is set only over a drop place, so a drag
// that met none sends nothing.
void ModulesView::MoveModule (ModuleAPI& api, const MouseState& mouse, RenderLoop& loop)
{
    int32_t dragged = 0;
    Sprite ghost;
    const bool hovering = api.GetHoverTarget (dragged, ghost) && dragged != 0;
    if (hovering && mouse.dragging != 0 && mouse.rightButton == 0)
    {
        // Sought afresh each frame, so the place under the pointer in the last frame of the drag
        // is the one that counts.
        targetHost = 0;
        targetPosition = 0;
        const float x = static_cast<float> (mouse.x + mouse.dragDistanceX);
        const float y = static_cast<float> (mouse.y + mouse.dragDistanceY);
        for (const auto& place : loop.parameterAreas)
        {
            if (place.state != dropPlaceState || ! SpriteContains (place.area, x, y))
                continue;
            // The area names a slot, while the move needs a host id, so the map is searched
            // backwards.
            for (const auto& [id, info] : hosts)
                if (info->slotIndex.load() == place.hostId)
                {
                    movedId = dragged;
                    targetHost = id;
                    targetPosition = place.parameter;
                    // The ghost snaps to the corner of the place but keeps its own size.
                    ghost.x = place.area.x;
                    ghost.y = place.area.y;
                    break;
                }
        }
        ghost.meter = 1.0f;
        ghost.kind = static_cast<uint8_t> (SpriteKind::Quad);
        loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (ghost);
        return;
    }
    // The right button ends the drag like a release. While the target is not in the tree, movedId
    // stays set and the move is tried again next frame.
    if ((mouse.dragging == 0 || mouse.rightButton != 0) && movedId != 0)
    {
        // The place is named by the module beside it; the command finds it in the live layout when it runs.
        if (targetHost != 0 && tree.FindParentOf (targetHost) == nullptr)
            return;
        api.MoveModule (movedId, targetHost, targetPosition);
        movedId = targetHost = targetPosition = 0;
    }
}

// Brings the ropes into line with the cables in the parameter sources, then moves and draws them.
// There is one rope for each receiving parameter, found by host and parameter number.
void ModulesView::UpdateCables (ModuleAPI& api, RenderLoop& loop, const Sprite& row0)
{
    for (int h = 0; h < cableHosts; ++h)
    {
        const ModulationSource* sources = api.GetParameterSources (h);
        for (int j = 0; j < cableParameters; ++j)
        {
            auto& rope = ropes[static_cast<size_t> (h * cableParameters + j)];
            if (sources == nullptr || sources[j].kind != ModulationSource::Cable)
            {
                rope.reset();
                continue;
            }
            const auto* from = AreaOf (loop.parameterAreas, sources[j].cableHost, sources[j].cableParameter);
            const auto* into = AreaOf (loop.parameterAreas, h, j);
            // When either widget was not drawn this frame, an existing rope keeps its last ends.
            if (from == nullptr || into == nullptr)
                continue;
            float ax, ay, bx, by;
            CentreIn (from->area, row0, ax, ay);
            CentreIn (into->area, row0, bx, by);
            // Moving the ends of an existing rope keeps its swing; a new rope would start straight
            // and at rest.
            if (rope != nullptr)
                rope->SetEnds (ax, ay, bx, by);
            else
                rope = std::make_unique<CableRope> (ax, ay, bx, by);
        }
    }

    loop.currentColour = 0x80a0a0a0;
    for (auto& rope : ropes)
    {
        if (rope == nullptr)
            continue;
        // One fixed step for each drawn frame, so the swing follows the frame rate.
        rope->Step();
        // The rope's width is its own, not scaled by the screen as a face's polylines are.
        loop.PushLineRecord (row0, rope->points, CableRope::pointCount, 0.01f / scale, 0.0f, 1.0f,
                             SpriteKind::Polyline);
    }
}

// Takes hold of a widget, draws the band to the pointer and connects on release. The release is
// handled in a frame where dragging is still set, since the first test drops the cable otherwise.
void ModulesView::PullCable (ModuleAPI& api, const MouseState& mouse, RenderLoop& loop, const Sprite& row0)
{
    const auto& areas = loop.parameterAreas;
    if (mouse.dragging == 0 || mouse.rightButton != 0)
    {
        sourceHost = sourceParameter = -1;
        return;
    }
    // Looks at the point of the press, not at where the pointer has got to, which adds the drag
    // distance.
    if (mouse.dragReleased == 0 && sourceHost < 0)
    {
        const int found = FindCableSource (areas, static_cast<float> (mouse.x), static_cast<float> (mouse.y));
        if (found >= 0)
        {
            sourceHost = areas[static_cast<size_t> (found)].hostId;
            sourceParameter = areas[static_cast<size_t> (found)].parameter;
            sourceState = areas[static_cast<size_t> (found)].state;
            const auto* sources = api.GetParameterSources (sourceHost);
            // The value saved at the press is preferred, because the present one may already have
            // been turned by this drag.
            sourceBefore = sourceHost == pressedHost && sourceParameter == pressedParameter ? pressedSource
                           : sources != nullptr ? sources[sourceParameter]
                                                : ModulationSource {};
        }
    }
    if (sourceHost < 0 || sourceParameter < 0)
        return;

    // The knob the cable started on was turned by the same drag: a cable that does not come about turns it back.
    const auto giveBack = [&] (const char* why)
    {
        // Without sources nothing is written back, but the reason is still posted.
        if (auto* sources = api.GetParameterSources (sourceHost))
            sources[sourceParameter] = sourceBefore;
        api.PostStatusText (why);
    };

    float endX = static_cast<float> (mouse.x + mouse.dragDistanceX);
    float endY = static_cast<float> (mouse.y + mouse.dragDistanceY);
    const int target = FindCableTarget (areas, endX, endY, sourceState);
    const bool refused = FindRefusingKnob (areas, endX, endY, sourceHost, sourceParameter, sourceState) >= 0;
    if (target >= 0)
    {
        const auto& t = areas[static_cast<size_t> (target)];
        // States 4 and 7 accept their own kind, so the widget the cable started on can be found as
        // its target; a release there must not connect it to itself.
        if (mouse.dragReleased != 0 && (t.hostId != sourceHost || t.parameter != sourceParameter)
            && ! api.ConnectCable (sourceHost, sourceParameter, t.hostId, t.parameter))
            giveBack ("This cable would close a loop.");
        // The band's end jumps to the centre of a widget that would take the cable.
        endX = t.area.x + 0.5f * t.area.w;
        endY = t.area.y + 0.5f * t.area.h;
    }
    else if (refused && mouse.dragReleased != 0)
    {
        giveBack ("These two knobs cannot be joined by a cable.");
    }
    const auto* source = AreaOf (areas, sourceHost, sourceParameter);
    if (source == nullptr)
        return;
    CentreIn (source->area, row0, rubberBand[0], rubberBand[1]);
    rubberBand[2] = row0.w != 0.0f ? (endX - row0.x) / row0.w : 0.0f;
    rubberBand[3] = row0.h != 0.0f ? (endY - row0.y) / row0.h : 0.0f;
    // Red over a knob that refuses the cable.
    loop.currentColour = refused ? 0xff4040ffu : 0xffffffffu;
    loop.DrawPolyline (row0, rubberBand, 2, 0.05f / scale, 0.0f, 1.0f, false);
    // Back to white, so that what is drawn next does not take on the red.
    loop.currentColour = 0xffffffff;
}

void ModulesView::DrawStatus (ModuleAPI& api, const Sprite& area, RenderLoop& loop, int32_t rowCount,
                              const Sprite* slidRack)
{
    const std::string text = api.GetStatusText();
    // The text is drawn into the texture only when it changes. An empty text is remembered too, so
    // the same message coming back later is drawn again.
    if (text != statusText)
    {
        statusText = text;
        if (! text.empty() && status != nullptr)
        {
            status->Clear();
            status->SetGradient ({ 2, 0.5f, 0.0f, 0.5f, 1.0f, 0, 0x00000000, 0xff000000, 0, 0, 100, 0 });
            status->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            status->SetColour (Grey (230));
            status->DrawText (text.c_str(), 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        }
    }
    if (text.empty())
        return;
    Sprite strip = area;
    // For two rows and a height of 1000 the strip is 35 high and stands at 965. With the slid rack
    // at 960 it moves up to 925; without room above the rack it stays at the bottom.
    strip.h = StatusHeight (area, rowCount);
    strip.y = area.y + area.h - strip.h;
    // A rack slid down shows its headers at the bottom: the line stands above them instead of over them.
    if (slidRack != nullptr && slidRack->y - strip.h >= area.y)
        strip.y = std::min (strip.y, slidRack->y - strip.h);
    PlaceTexture (loop, strip, status);
}

