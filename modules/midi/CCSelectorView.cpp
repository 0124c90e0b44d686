/*
 * Draws the source list with a transfer-curve editor beside it, where the floor, top and bend of
 * the row's modulation source are dragged and three buttons reset, invert or switch its mode. Each
 * draw arranges the square, lets the editor see the mouse before the list, then paints the curve
 * and a trail of the live input. Editing, curve and trail share Transfer, so what is drawn is what
 * the drag is measured against. Rows without a source behave as a plain list.
 */
#include "modules/midi/CCSelectorView.h"

#include "rack_api/ModuleAPI.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{

    // The output at full input. The field ceil lies halfway between floor and top, so floor 0.2
    // with ceil 0.5 gives a top of 0.8.
    float Top (const ModulationSource& source)
    {
        return source.floor + 2.0f * (source.ceil - source.floor);
    }

    bool IsController (const ModulationSource& source)
    {
        return source.kind == ModulationSource::Controller && source.linkNumber >= 1 && source.linkNumber <= 127;
    }
}

MIDIControlModule::CCSelectorView::CCSelectorView (MIDIControlModule& owner, int32_t selectorRow,
                                                   const ButtonTextures& buttonTextures, ModuleAPI& api,
                                                   RenderComponent& component)
    : SlotMachineSelectorView (api, component, owner.selectors[(size_t) std::clamp (selectorRow, 0, selectorCount - 1)]),
      module (owner), row (std::clamp (selectorRow, 0, selectorCount - 1)), buttons (buttonTextures)
{
    // The base class is initialised before row, which is why the initialiser list clamps the row
    // number twice.
    if (Api() != nullptr)
    {
        curveBackground = Api()->CreateTexture (1);
        marker = Api()->CreateTexture (1);
    }
    if (curveBackground != nullptr)
        curveBackground->DrawRoundedRectIn (0xff202020u, 0.0f, 0.0f, 1.0f, 1.0f, 0.02f, 0.0f);
    if (marker != nullptr)
        marker->DrawEllipseIn (0xffffffffu, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
}

// Rows 0 and 1 have no source to edit. Null also stands for a missing parameter table, so callers
// must test the answer.
ModulationSource* MIDIControlModule::CCSelectorView::Source() const
{
    return row >= 2 && module.sources != nullptr ? &module.sources[Parameter()] : nullptr;
}

// Maps an input x of 0..1 to floor..top along an exponential. A positive curve sags below the
// straight line: with curve 0.1, x 0.5 gives (e - 1) / (e² - 1), about 0.27 of the way up. A
// negative one bulges above it.
float MIDIControlModule::CCSelectorView::Transfer (const ModulationSource& source, float x)
{
    const double c = source.curve;
    double s = x;
    // Near zero the quotient tends to 0 / 0, so the straight line stands in for it.
    if (std::abs (c) >= 0.001)
        s = (std::exp (20.0 * c * x) - 1.0) / (std::exp (20.0 * c) - 1.0);
    return (float) (source.floor + 2.0 * (source.ceil - source.floor) * s);
}

MIDIControlModule::CCSelectorView::Layout MIDIControlModule::CCSelectorView::Arrange (const Sprite& area, float unit)
{
    // The list takes the first side-length; the square keeps right of it.
    const float offset = std::min (8.0f * unit, area.h);
    float side = offset;
    // When the list and a full square do not both fit, the square takes what the list leaves: an
    // offset of 100 in a width of 150 gives a side of 50.
    if (area.w < 2.0f * side)
        side -= 2.0f * side - area.w;
    // The button row adds a fifth of the side below the square, so the side is held to height /
    // 1.2 for both to fit.
    side = std::max (0.0f, std::min (side, area.h / 1.2f));

    Layout layout;
    layout.curve = area;
    layout.curve.texture = nullptr;
    layout.curve.x = area.x + offset;
    layout.curve.y = area.y + (area.h - 1.2f * side) / 2.0f;
    layout.curve.w = side;
    layout.curve.h = side;
    for (int32_t i = 0; i < 3; ++i)
    {
        auto& button = layout.buttons[i];
        button = layout.curve;
        button.x = layout.curve.x + (float) i * side / 3.0f;
        button.y = layout.curve.y + side;
        button.w = side / 3.0f;
        button.h = 0.2f * side;
    }
    return layout;
}

// Answers whether the press lies on the square or its buttons, so that _Draw can keep it from the
// list.
bool MIDIControlModule::CCSelectorView::HandleEditor (const Layout& layout, const MouseState& mouse)
{
    auto* source = Source();
    if (source == nullptr)
        return false;

    const Sprite& area = layout.curve;
    bool onEditor = PressInside (mouse, area);
    for (const auto& button : layout.buttons)
        onEditor = onEditor || PressInside (mouse, button);
    // A collapsed square would make the divisions below divide by zero.
    if (area.w <= 0.0f || area.h <= 0.0f)
        return onEditor;

    // Relative to the square, y upwards; during a drag the pointer is the press plus the drag distance.
    const float mx = ((float) (mouse.x + mouse.dragDistanceX) - area.x) / area.w;
    const float my = 1.0f - ((float) (mouse.y + mouse.dragDistanceY) - area.y) / area.h;

    // The target is chosen once, at the press, and kept until the button is released, even when
    // the pointer leaves the square.
    if (mouse.buttonDown == 0)
        dragTarget = noTarget;
    else if (mouse.pressed != 0 && mouse.mouseTaken == 0 && PressInside (mouse, area))
    {
        dragTarget = noTarget;
        // Nothing farther than a tenth of the side is grabbed. On equal distances the later
        // candidate wins, so a curve point beats the floor and top lines.
        float nearest = 0.1f;
        const auto consider = [&] (float distance, int32_t target)
        {
            if (distance <= nearest)
            {
                nearest = distance;
                dragTarget = target;
            }
        };
        consider (std::abs (my - Top (*source)), topTarget);
        consider (std::abs (my - source->floor), floorTarget);
        for (int32_t k = 0; k < curvePointCount; ++k)
        {
            const float x = (float) k / (float) curvePointCount;
            consider (std::hypot (mx - x, my - Transfer (*source, x)), k);
        }
    }

    if (mouse.buttonDown != 0 && dragTarget != noTarget)
        Drag (*source, my);

    if (mouse.clicked > 0 && mouse.mouseTaken == 0)
        for (int32_t i = 0; i < 3; ++i)
            if (PressInside (mouse, layout.buttons[i]))
                Click (i, *source);
    return onEditor;
}

// Changes the source in place so that the grabbed line or point follows the pointer height my, and
// sets where the marker is drawn.
void MIDIControlModule::CCSelectorView::Drag (ModulationSource& source, float my)
{
    if (dragTarget == topTarget || dragTarget == floorTarget)
    {
        // The top is worked out before the floor moves, and ceil is rebuilt from both. Dragging
        // the floor from 0 to 0.2 under a top of 1 thus moves ceil from 0.5 to 0.6 and leaves the
        // top where it was.
        float top = std::clamp (Top (source), 0.0f, 1.0f);
        if (dragTarget == topTarget)
            top = std::clamp (my, 0.0f, 1.0f);
        else
            source.floor = std::clamp (my, 0.0f, 1.0f);
        source.ceil = (top - source.floor) / 2.0f + source.floor;
        markerX = 0.5f;
        markerY = dragTarget == topTarget ? top : source.floor;
        return;
    }

    const float x = (float) dragTarget / (float) curvePointCount;
    // Measures on a copy how far the curve at this point would miss the pointer, so trying a bend
    // leaves the source alone.
    const auto error = [&] (float curve)
    {
        ModulationSource trial = source;
        trial.curve = curve;
        return std::abs (Transfer (trial, x) - my);
    };
    // Past 0.9 on either side the bend goes no further out, but a drag back still brings it in.
    for (int32_t step = 0; step < 8; ++step)
    {
        // Compares one small step each way and takes the better, stopping when neither helps.
        // Eight steps of 0.01 limit the change to 0.08 per call, so a fast drag catches up over
        // several draws.
        const float here = error (source.curve);
        const float up = source.curve > 0.9f ? here : error (source.curve + 0.01f);
        const float down = source.curve < -0.9f ? here : error (source.curve - 0.01f);
        if (up < here && up <= down)
            source.curve += 0.01f;
        else if (down < here)
            source.curve -= 0.01f;
        else
            break;
    }
    markerX = x;
    markerY = Transfer (source, x);
}

void MIDIControlModule::CCSelectorView::Click (int32_t button, ModulationSource& source)
{
    const int32_t p = Parameter();
    if (button == 0)
    {
        // A controller gets a freshly built source with the same number; any other kind keeps its
        // identity and returns to a straight line from 0 to 1.
        if (IsController (source))
            module.SetSource (p, module.ControllerSource (source.linkNumber, false));
        else
        {
            source.floor = 0.0f;
            source.ceil = 0.5f;
            source.curve = 0.0f;
        }
    }
    else if (button == 1)
    {
        // Swaps floor and top. Floor 0.2 and top 0.8 become 0.8 and 0.2, while ceil stays at 0.5;
        // a floor above the top is therefore a valid, falling curve.
        const float oldFloor = source.floor;
        source.floor = Top (source);
        source.ceil = (oldFloor - source.floor) / 2.0f + source.floor;
    }
    else if (button == 2 && IsController (source))
    {
        // Toggles: mode 2 is rebuilt with false, any other mode with true. The button's picture in
        // _Draw follows the same test.
        module.SetSource (p, module.ControllerSource (source.linkNumber, source.mode != 2));
    }
}

// Finds the present input on the curve's 0..1 axis. Answers false, leaving x alone, for kinds not
// handled here and for note-based kinds while no voice is displayed.
bool MIDIControlModule::CCSelectorView::LiveInput (float& x) const
{
    const auto* source = Source();
    if (source == nullptr)
        return false;
    if (IsController (*source))
    {
        x = module.GetHistory (source->linkNumber)[historyLength - 1];
        return true;
    }
    const auto& voice = module.GetDisplayVoice();
    if (voice.nid <= 0)
        return false;
    switch (source->kind)
    {
        case ModulationSource::Strike: x = voice.strike / 127.0f; return true;
        case ModulationSource::Pressure: x = std::max (1.0f, voice.NewestPressure()) / 127.0f; return true;
        case ModulationSource::Brightness:
        {
            // Averages the newest 1 to 19 samples, no more than the voice's age, walking back from
            // the head of the ring. Adding historyLength before the remainder keeps the index from
            // going negative: head 0 and i 1 give the last slot.
            const int32_t n = std::clamp (voice.age, 1, 19);
            float sum = 0.0f;
            for (int32_t i = 0; i < n; ++i)
                sum += voice.brightness[(voice.brightnessHead - i + SkelmorFrame::historyLength) % SkelmorFrame::historyLength];
            x = sum / (float) n;
            return true;
        }
        default: return false;
    }
}

void MIDIControlModule::CCSelectorView::Trace (const ModulationSource& source)
{
    float x = 0.0f;
    if (! LiveInput (x))
        return;
    // The noise, up to 0.005 either way, keeps the trail moving while the input is steady.
    const float y = Transfer (source, x) + random.nextFloat() * 0.01f - 0.005f;
    // A controller keeps the stored id, so its trail runs on across notes.
    const int32_t nid = source.kind == ModulationSource::Controller ? tracedNoteId : module.GetDisplayVoice().nid;
    // A new note fills the whole trail with its first point; otherwise a line would join it to the
    // previous note.
    if (nid != tracedNoteId)
    {
        tracedNoteId = nid;
        for (int32_t i = 0; i < trailLength; ++i)
        {
            trail[(size_t) (2 * i)] = x;
            trail[(size_t) (2 * i + 1)] = 1.0f - y;
        }
        return;
    }
    // Drops the oldest x, y pair and appends the newest, so the trail advances one point per draw.
    // Heights are stored flipped because the drawing's y runs downwards.
    std::copy (trail.begin() + 2, trail.end(), trail.begin());
    trail[2 * trailLength - 2] = x;
    trail[2 * trailLength - 1] = 1.0f - y;
}

bool MIDIControlModule::CCSelectorView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys,
                                               RenderLoop& loop)
{
    const float unit = renderComponent->GetActiveStyle().lineHeight * loop.dotsPerInch / 2.54f;
    const auto layout = Arrange (area, unit);

    // The editor's presses are kept from the list, which would take a press beside it for a close.
    MouseState listMouse = mouse;
    if (HandleEditor (layout, mouse))
        listMouse.mouseTaken = 1;
    const bool keep = ListView::_Draw (area, listMouse, keys, loop);

    // Fetched again after the list has run, since handling the list may have changed the row's
    // source.
    const auto* source = Source();
    if (source == nullptr || layout.curve.w <= 0.0f)
        return keep;

    QueueTextured (loop, layout.curve, curveBackground);
    for (int32_t k = 0; k < curvePointCount; ++k)
    {
        const float x = (float) k / (float) curvePointCount;
        curvePoints[(size_t) (2 * k)] = x;
        // Only the drawn height is clamped to the square; the source keeps its own values.
        curvePoints[(size_t) (2 * k + 1)] = 1.0f - std::clamp (Transfer (*source, x), 0.0f, 1.0f);
    }
    loop.currentColour = 0xffd0d0d0u;
    loop.DrawPolyline (layout.curve, curvePoints.data(), curvePointCount, 0.01f, 0.0f, 1.0f, false);

    Trace (*source);
    loop.currentColour = 0xff40c0ffu;
    loop.DrawPolyline (layout.curve, trail.data(), trailLength, 0.02f, 0.0f, 1.0f, false);

    if (dragTarget != noTarget)
    {
        Sprite spot = layout.curve;
        spot.w = spot.h = 0.04f * layout.curve.w;
        spot.x = layout.curve.x + markerX * layout.curve.w - spot.w / 2.0f;
        spot.y = layout.curve.y + (1.0f - markerY) * layout.curve.h - spot.h / 2.0f;
        QueueTextured (loop, spot, marker);
    }

    QueueTextured (loop, layout.buttons[0], buttons.reset);
    QueueTextured (loop, layout.buttons[1], buttons.invert);
    if (IsController (*source))
        QueueTextured (loop, layout.buttons[2], source->mode == 2 ? buttons.latched : buttons.expression);
    return keep;
}
