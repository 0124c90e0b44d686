/*
 * Draws the organ's panel and turns mouse input on it into knob values. Render reads the model and
 * circuit settings to choose between drawbars and a tab grid and gives each control its rectangle;
 * the placing methods then act on the mouse, store a new value for an unmodulated knob and queue a
 * texture. Drawbar digits, tab masks and the label mode last painted are remembered in members, so
 * ParameterChanged and the placing methods can tell when a texture is out of step. Drawbars, reels
 * and tab grids take their value from ShownValue, so a modulated knob shows what was last
 * evaluated.
 */
#include "modules/synths/keyboards/OrganModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Opaque grey: the multiplication copies the level into all three colour bytes, so 26 gives
    // 0xff1a1a1a. The level must stay within 0..255, or it carries into the neighbouring byte.
    uint32_t OrganGrey (int32_t level)
    {
        return 0xff000000u + (uint32_t) level * 0x010101u;
    }

    const char* const footageNames[9] = { "16′", "5⅓′", "8′", "4′", "2⅔′", "2′", "1⅗′", "1⅓′", "1′" };
    const char* const toneTabNames[9] = { "BASS 16′", "STRINGS 16′", "FLUTE 8′", "OBOE 8′", "TRUMPET 8′",
                                          "STRINGS 8′", "FLUTE 4′", "STRINGS 4′", "2⅔′" };
    const char* const boosterTabNames[4] = { "16′", "8′", "4′", "2⅔′" };

    // Both tab grids are square, so this one number gives rows as well as columns: 3 by 3 for the
    // nine tone tabs, 2 by 2 for the four booster tabs.
    int32_t TabColumns (int32_t index)
    {
        return index == OrganModule::toneTabs ? 3 : 2;
    }

    // The largest mask, with one bit per tab: 2^9 - 1 = 511 or 2^4 - 1 = 15. A mask is kept in its
    // knob as mask / top and read back by rounding top * value.
    int32_t TabTop (int32_t index)
    {
        return index == OrganModule::toneTabs ? 511 : 15;
    }

    // The handle of a drawbar showing position n (0..8) in its slot: aspect 1 : 2, centred on the slot's n/8 line.
    Sprite DrawbarHandle (const Sprite& column, const Sprite& slot, int32_t n)
    {
        Sprite box { column.x + 0.1f * column.w, slot.y + ((float) n / 8.0f - 0.49f) * slot.h, 0.8f * column.w, 0.98f * slot.h };
        Sprite handle = box;
        // Whichever side of the box is too long is cut back about the box's centre, so the handle
        // stays on its n/8 line in both branches.
        if (box.w / box.h > 0.5f)
        {
            handle.w = 0.5f * box.h;
            handle.x = box.x + (box.w - handle.w) / 2.0f;
        }
        else
        {
            handle.h = 2.0f * box.w;
            handle.y = box.y + (box.h - handle.h) / 2.0f;
        }
        return handle;
    }
}

// Names beyond the capacity of texts are dropped. Only the pointers are kept, so the strings must
// outlive the reel, as literals do.
OrganModule::Choice::Choice (OrganModule& module, int32_t index, std::initializer_list<const char*> names)
    : DarkSlotMachineSelector (1), owner (module), parameter (index)
{
    for (const char* name : names)
        if (count < (int32_t) texts.size())
            texts[(size_t) count++] = name;
}

std::string OrganModule::Choice::ItemText (int32_t item)
{
    return item >= 0 && item < count ? texts[(size_t) item] : "";
}

void OrganModule::Choice::DoAction (int32_t item)
{
    if (owner.sources == nullptr || owner.sources[parameter].kind != ModulationSource::Scalar || count < 2)
        return;
    // Items are spread evenly over 0..1: with three items, item 1 is stored as 1 / 2 = 0.5. The
    // count < 2 test above keeps the divisor from being zero.
    StoreParameterSource (owner, parameter, std::clamp ((float) item / (float) (count - 1), 0.0f, 1.0f));
}

// Inverse of the spacing in DoAction, rounding to the nearest item: with three items 0.5 gives 1,
// and 0.8 * 2 = 1.6 gives 2. A reel without items gives 0.
int32_t OrganModule::Choice::Current()
{
    return (int32_t) std::lroundf (owner.ShownValue (parameter) * (float) std::max (0, count - 1));
}

float OrganModule::ShownValue (int32_t index)
{
    if (index < 0 || index >= knobCount || sources == nullptr)
        return 0.0f;
    return Unit (sources[index].kind == ModulationSource::Scalar ? GetParameterValue (index, false) : cache[(size_t) index]);
}

bool OrganModule::ParameterChanged (int32_t index)
{
    // Compares what is painted with what should show now. The drawn values start at -1, which no
    // digit or mask equals, so a drawbar or tab grid counts as changed until it is first painted.
    bool changed = false;
    if (index >= drawbar16 && index < drawbar16 + 9)
        changed = std::lroundf (8.0f * ShownValue (index)) != drawnDigits[(size_t) (index - drawbar16)];
    else if (Choice* choice = ChoiceOf (index))
        changed = ! choice->valid.load() || choice->syncedItem != choice->Current();
    else if (index == toneTabs || index == boosterTabs)
        changed = (index == toneTabs ? drawnToneTabs : drawnBoosterTabs)
                  != std::lroundf ((float) TabTop (index) * ShownValue (index));
    // The base call stands left of the || so that it runs even when a change has already been
    // found here.
    return VeskModule::ParameterChanged (index) || changed;
}

void OrganModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    // The footage strip and the section labels are drawn again by the next frame.
    for (Texture* texture : { footageTexture, labelTexture })
        if (texture != nullptr)
            texture->Clear();
}

void OrganModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= knobCount)
        return;
    const Style* style = GetStyle();
    if (index >= drawbar16 && index < drawbar16 + 9)
    {
        const auto n = (int32_t) std::lroundf (8.0f * ShownValue (index));
        texture->Clear();
        texture->DrawTile (style, highlight);
        // ShownValue lies in 0..1, so n is 0..8 and always fits a single character.
        const char digit[2] = { (char) ('0' + n), 0 };
        texture->SetColour (style != nullptr && style->backgroundLevel >= 0.4f ? OrganGrey (26) : OrganGrey (245));
        texture->DrawText (digit, 1, 0, 0.0f, 0.0f, 1.0f, 0.48f);
        drawnDigits[(size_t) (index - drawbar16)] = n;
        return;
    }
    if (Choice* choice = ChoiceOf (index))
    {
        // Without a loop the reel is only brought in step with the knob and drawn.
        PlaceSlotMachineSelector (*choice, nullptr, Sprite {}, texture, MouseState {}, style, choice->Current());
        return;
    }
    if (index == toneTabs || index == boosterTabs)
    {
        DrawTabGrid (index, texture, (int32_t) std::lroundf ((float) TabTop (index) * ShownValue (index)));
        return;
    }
    // Indexed by index - expression, so the order must follow the enum. Entry 4 belongs to model,
    // which the test below excludes, but it has to stay for comboSwell, 18 - 13 = 5, to find its
    // own label.
    static const char* const labels[] = { "EXPRESSION", "KEY CLICK", "PERC DECAY", "DRIVE", "", "SWELL", "BOOSTER" };
    if (index >= expression && index <= boosterKnee && index != model)
    {
        const char* label = labels[index - expression];
        // With the built-in pressure source the knob sets the whole manual, so its dial shows the
        // source's own value instead of a modulated one.
        if ((index == expression || index == comboSwell) && sources[index].kind == ModulationSource::Pressure)
            texture->DrawParameterKnob (highlight, style, label, "", 101, Unit (sources[index].value));
        else
            DrawParameterKnob (index, texture, highlight, label, false);
        return;
    }
    VeskModule::DrawParameter (index, texture, highlight);
}

PanelSize OrganModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 4.0f;
    size.colour = 0xff000000;
    return size;
}

void OrganModule::PlaceChoice (Choice& choice, const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    const int32_t index = choice.parameter;
    if (MouseInside (mouse, area))
        api->SetHoveredParameter (api->GetHostId(), index);
    Texture* texture = parameterTextures[index];
    if (sources[index].kind == ModulationSource::Scalar)
        PlaceSlotMachineSelector (choice, &loop, area, texture, mouse, GetStyle(), choice.Current());
    else
    {
        // A modulated setting cannot be chosen: the reel only follows the value.
        HandleKnobMouse (*this, area, index, mouse);
        PlaceSlotMachineSelector (choice, &loop, area, texture, MouseState {}, GetStyle(), choice.Current());
    }
    RegisterParameterArea (*this, api->GetHostId(), index, area);
}

void OrganModule::PlaceDrawbar (int32_t index, const Sprite& column, const MouseState& mouse, RenderLoop& loop)
{
    // The slot's 0.34 and 0.43 are also the top and height of the grooves painted by
    // DrawFootageStrip; change them together or the handles leave their grooves.
    const Sprite slot { column.x, column.y + 0.34f * column.h, column.w, 0.43f * column.h };
    auto n = (int32_t) std::lroundf (8.0f * ShownValue (index));
    Sprite handle = DrawbarHandle (column, slot, n);

    MouseState pointer = mouse;
    const bool dragHolds = mouse.mouseTaken == 0 && mouse.dragging != 0 && mouse.dragReleased == 0 && mouse.rightButton == 0;
    if (dragHolds && PressInside (mouse, column))
    {
        // A drag keeps to the drawbar it began on and moves it by the drag, so grabbing the handle never makes it jump.
        if (draggedDrawbar != index)
        {
            draggedDrawbar = index;
            // The anchor is fixed once, when the drag begins: the handle's centre if the press was
            // on the handle, else the pressed height. Taking it again while the handle moves would
            // add the movement already made.
            dragAnchor = PressInside (mouse, handle) ? (int32_t) std::lround (handle.y + handle.h / 2.0f) : mouse.y;
        }
        pointer.y = dragAnchor;
    }
    else if (PressInside (mouse, handle))
        pointer.y = (int32_t) std::lround (std::clamp ((float) mouse.y, slot.y, slot.y + slot.h));

    if (HandleSliderMouse (*this, slot, index, pointer, true) && mouse.rightButton == 0 && mouse.rightClick == 0
        && sources[index].kind == ModulationSource::Scalar)
    {
        // The slider leaves a continuous value, which is snapped to a ninth-step position: 0.4
        // gives 3.2, so n is 3 and 0.375 is stored. The handle is then placed again for the new n.
        n = (int32_t) std::lroundf (8.0f * ShownValue (index));
        StoreParameterSource (*this, index, (float) n / 8.0f);
        handle = DrawbarHandle (column, slot, n);
    }

    const int32_t footage = index - drawbar16;
    // Drawbars 0 and 1 set no colour and use the one the loop already has. That works because
    // Render places them before the others and restores the colour afterwards.
    if (footage == 2 || footage == 3 || footage == 5 || footage == 8)
        loop.currentColour = 0xff808080;
    else if (footage == 4 || footage == 6 || footage == 7)
        loop.currentColour = 0xff202020;
    if (Texture* texture = parameterTextures[index])
    {
        texture->SetSize (handle.w, handle.h);
        QueueTextured (loop, handle, texture);
    }
    // The handle is registered, not the whole column, so the knob's area moves with the drawbar.
    RegisterParameterArea (*this, api->GetHostId(), index, handle);
}

// Bit i of the mask is tab i, counted along the rows from the top left. A set tab is light with
// its bar near the bottom, a clear one dark with the bar near the top. The mask is recorded at the
// end for later comparisons.
void OrganModule::DrawTabGrid (int32_t index, Texture* texture, int32_t mask)
{
    const int32_t columns = TabColumns (index);
    const float h = 1.0f / (float) columns;
    texture->Clear();
    texture->DrawRoundedRectIn (OrganGrey (46), 0.0f, 0.0f, 1.0f, 1.0f, 0.055f, 0.0f);
    for (int32_t i = 0; i < columns * columns; ++i)
    {
        const bool set = (mask >> i & 1) != 0;
        const float l = ((float) (i % columns) + 0.045f) * h;
        const float t = ((float) (i / columns) + 0.07f) * h;
        texture->DrawRoundedRectIn (OrganGrey (set ? 209 : 82), l, t, 0.91f * h, 0.86f * h, 0.035f, 0.0f);
        texture->DrawRectangleIn (OrganGrey (set ? 130 : 120), l + 0.06f * h, t + (set ? 0.73f : 0.08f) * h, 0.79f * h,
                                  0.035f * h, 0.0f);
        const char* name = index == toneTabs ? toneTabNames[i] : boosterTabNames[i];
        texture->DrawTextIn (name, OrganGrey (set ? 23 : 237), l + 0.03f * h, t + 0.18f * h, 0.85f * h, 0.48f * h);
    }
    (index == toneTabs ? drawnToneTabs : drawnBoosterTabs) = mask;
}

void OrganModule::PlaceTabGrid (int32_t index, const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    const int32_t columns = TabColumns (index);
    const int32_t top = TabTop (index);
    if (MouseInside (mouse, area))
    {
        api->SetHoveredParameter (api->GetHostId(), index);
        if (sources[index].kind != ModulationSource::Scalar)
            HandleKnobMouse (*this, area, index, mouse);
        else if (mouse.mouseTaken == 0 && mouse.clicked > 0 && mouse.rightClick == 0)
        {
            const float cw = area.w / (float) columns, ch = area.h / (float) columns;
            for (int32_t i = 0; i < columns * columns; ++i)
            {
                // The same insets as in DrawTabGrid, so the clickable part is the painted tab and
                // the gaps between tabs do nothing.
                const Sprite hit { area.x + ((float) (i % columns) + 0.045f) * cw, area.y + ((float) (i / columns) + 0.07f) * ch,
                                   0.91f * cw, 0.86f * ch };
                if (! PressInside (mouse, hit))
                    continue;
                const auto mask = (int32_t) std::lroundf ((float) top * Unit (GetParameterValue (index, false)));
                // The exclusive or flips just the clicked tab: mask 5 with tab 1 clicked becomes 5
                // ^ 2 = 7, stored as 7 / 511 and read back as 7.
                StoreParameterSource (*this, index, Unit ((float) (mask ^ (1 << i)) / (float) top));
                break;
            }
        }
    }
    Texture* texture = parameterTextures[index];
    if (texture == nullptr)
        return;
    const auto mask = (int32_t) std::lroundf ((float) top * ShownValue (index));
    // The emptiness test is needed besides the mask, since a texture may be cleared while the mask
    // stays the same.
    if (texture->IsEmpty() || mask != (index == toneTabs ? drawnToneTabs : drawnBoosterTabs))
        DrawTabGrid (index, texture, mask);
    texture->SetSize (area.w, area.h);
    QueueTextured (loop, area, texture);
    RegisterParameterArea (*this, api->GetHostId(), index, area);
}

void OrganModule::DrawFootageStrip (const Sprite& area, RenderLoop& loop)
{
    if (footageTexture == nullptr)
        return;
    // Painted once and then reused; DrawHeader empties the texture to have it painted again, while
    // size and position are set on each call.
    if (footageTexture->IsEmpty())
    {
        footageTexture->DrawRoundedRectIn (OrganGrey (56), 0.0f, 0.0f, 1.0f, 1.0f, 0.055f, 0.0f);
        for (int32_t i = 0; i < 9; ++i)
        {
            footageTexture->DrawTextIn (footageNames[i], OrganGrey (237), (float) i / 9.0f, 0.006f, 1.0f / 9.0f, 0.11f);
            footageTexture->DrawRoundedRectIn (OrganGrey (20), ((float) i + 0.5f) / 9.0f - 0.008f, 0.34f, 0.016f, 0.43f,
                                               0.007f, 0.0f);
        }
    }
    footageTexture->SetSize (area.w, area.h);
    QueueTextured (loop, area, footageTexture);
}

// rows must be 2 for the combo organ and 3 for the tonewheel organ, as it indexes the label
// tables. A change of mode clears the texture, since both sets of labels share it.
void OrganModule::DrawSectionLabels (const Sprite& area, int32_t rows, bool combo, RenderLoop& loop)
{
    if (labelTexture == nullptr)
        return;
    if (drawnComboMode != combo)
    {
        labelTexture->Clear();
        drawnComboMode = combo;
    }
    if (labelTexture->IsEmpty())
    {
        static const char* const tonewheelLabels[] = { "PERCUSSION", "SCANNER", "ROTARY" };
        static const char* const comboLabels[] = { "CIRCUIT", "VIBRATO" };
        // Low enough for "PERCUSSION" to fit the width at its full size, not at the half a tall box would take.
        for (int32_t i = 0; i < rows; ++i)
            labelTexture->DrawTextIn (combo ? comboLabels[i] : tonewheelLabels[i], OrganGrey (209), 0.0f,
                                      ((float) i + 0.29f) / (float) rows, 1.0f, 0.42f / (float) rows);
    }
    labelTexture->SetSize (area.w, area.h);
    QueueTextured (loop, area, labelTexture);
}

void OrganModule::Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop)
{
    // Besides skipping tiny areas, this guards the placing methods, which index sources without
    // testing it.
    if (area.w < 10.0f || area.h < 10.0f || sources == nullptr)
        return;
    SkelmorModule::Render (area, mouse, loop);
    const float X = area.x, Y = area.y, W = area.w, H = area.h;
    const bool combo = ShownValue (model) >= 0.5f;
    const bool booster = ShownValue (comboCircuit) >= 0.5f;

    PlaceChoice (modelChoice, { X + 0.355f * W, Y + 0.108f * H, 0.29f * W, 0.082f * H }, mouse, loop);

    const int32_t knobs[2][4] = { { click, expression, decay, drive }, { click, comboSwell, boosterKnee, drive } };
    for (int32_t row = 0; row < 4; ++row)
    {
        const int32_t index = knobs[combo ? 1 : 0][row];
        // Without the booster its knob is left out and its row stays empty, so drive keeps the
        // same place in every mode.
        if (index == boosterKnee && ! booster)
            continue;
        PlaceKnob (*this, area, mouse, index, 0.0f, 0.11f + 0.22f * (float) row, 0.25f, 0.22f, ShownValue (index));
    }

    const Sprite main { X + 0.26f * W, Y + 0.218f * H, 0.73f * W, 0.47f * H };
    if (! combo)
    {
        // Once no left drag is held the drawbar is forgotten, so the next drag takes a new anchor
        // even on the same drawbar.
        if (mouse.dragging == 0 || mouse.rightButton != 0 || mouse.dragReleased != 0)
            draggedDrawbar = -1;
        DrawFootageStrip (main, loop);
        const uint32_t colour = loop.currentColour;
        for (int32_t k = 0; k < 9; ++k)
            PlaceDrawbar (drawbar16 + k, { main.x + (float) k * main.w / 9.0f, main.y, main.w / 9.0f, main.h }, mouse, loop);
        loop.currentColour = colour;
    }
    else
        PlaceTabGrid (booster ? boosterTabs : toneTabs, main, mouse, loop);

    const int32_t rows = combo ? 2 : 3;
    const float r = 0.098f * H;
    // Moves a shorter block down so that both end at 0.99 of the height: two rows shift it by a
    // third of 0.294, which is 0.098, exactly one row.
    const float blockY = Y + 0.696f * H + (1.0f - (float) rows / 3.0f) * 0.294f * H;
    const float strip = 0.34f * W;
    DrawSectionLabels ({ X + 0.65f * W, blockY, 0.39f * strip, (float) rows * r }, rows, combo, loop);
    Choice* const tonewheelChoices[] = { &percussionChoice, &scannerChoice, &rotaryChoice };
    Choice* const comboChoices[] = { &circuitChoice, &vibratoChoice };
    for (int32_t i = 0; i < rows; ++i)
        PlaceChoice (combo ? *comboChoices[i] : *tonewheelChoices[i],
                     { X + 0.65f * W + 0.4f * strip, blockY + ((float) i + 0.08f) * r, 0.6f * strip, 0.84f * r }, mouse, loop);

    PlaceEnableSwitch (*this, area, mouse, false, ' ');
}
