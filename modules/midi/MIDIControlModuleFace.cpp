/*
 * Draws the module's face and turns keys and clicks on it into requests. Each DrawPanel call
 * passes the arrow keys to ArrowKeys and digits to RequestToggle, then lays out the rows from
 * ArrangeRows with their knobs and reels. A click on a reel is not handled on the spot: the
 * selector leaves its row in openSelector, and the end of DrawPanel opens the matching view. Knob
 * values come from DisplayValue, which for note-driven sources follows the voice that ObserveFrame
 * chose.
 */
#include "modules/midi/MIDIControlModule.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/midi/CCSelectorView.h"
#include "modules/midi/DeviceSelectorView.h"
#include "ui/render/Texture.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/PatchStepperView.h"
#include "ui/views/RenderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t wideRowCount = 11;
    constexpr int32_t narrowRowCount = 8;
    // Width to height of a reel on which "BRIGHTNESS" stands whole at half the reel's height, with room to spare.
    constexpr float widestItemReelAspect = 2.4f;

    // Opaque grey with the level clamped first, so the shifts cannot spill into a neighbouring
    // channel: 0.5 gives 128 and thus 0xff808080.
    uint32_t Grey (float level)
    {
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        return 0xff000000u | (g << 16) | (g << 8) | g;
    }

    // The sprite is passed by value, so setting its meter leaves the caller's copy unchanged.
    void Push (RenderLoop& loop, Sprite sprite, Texture* texture, float meter)
    {
        sprite.meter = meter;
        QueueTextured (loop, sprite, texture);
    }

    const char* RowStatus (int32_t selector)
    {
        if (selector == 0)
            return "Step to previous patch using this CC.";
        if (selector == 1)
            return "Step to next patch using this CC.";
        return "Use a MIDI pedal to control everything.";
    }
}

void MIDIControlModule::DrawHeader (const std::string&)
{
    // Uses a fixed title in place of the one passed in.
    SkelmorModule::DrawHeader ("CONTROLLERS");
    if (labelTexture == nullptr)
        return;
    labelTexture->Clear();
    labelTexture->DrawTextIn ("PATCH CHANGE", Grey (0.6f * GetStyle()->textLevel), 0.0f, 0.0f, 1.0f, 1.0f);
}

// Copies the shared style afresh on each call, so the darkening does not add up from frame to
// frame. The returned pointer refers to a member that the next call overwrites.
Style* MIDIControlModule::GetStyle()
{
    const Style* shared = api->GetStyle();
    faceStyle = shared != nullptr ? *shared : Style();
    faceStyle.backgroundLevel -= 0.04f;
    return &faceStyle;
}

void MIDIControlModule::DrawParameter (int32_t index, Texture* texture, bool highlight)
{
    if (texture == nullptr || sources == nullptr || index < 0 || index >= 10)
        return;
    const float v = DisplayValue (index);
    // Shown as a rounded percentage: 0.734 reads "73".
    const auto text = std::to_string (std::lround (100.0f * v));
    texture->DrawParameterKnob (highlight, GetStyle(), "", text.c_str(), 0, v);
}

// Sources that do not depend on a note are evaluated at the song position alone. The others need a
// shown voice with an age above 0; without one, or when the evaluation fails, the value is 0.
float MIDIControlModule::DisplayValue (int32_t parameter)
{
    if (sources == nullptr || parameter < 0 || parameter >= 10)
        return 0.0f;
    const auto& source = sources[parameter];
    if (! DependsOnNote (&source))
        return EvaluateModulationSource (&source, api->GetSongPosition());
    float value = 0.0f;
    if (displayVoice.age > 0
        && EvaluateModulationSourceForNote (&source, &displayVoice, &value, 1, 0, 0.0f, api->GetSongPosition()))
        return value;
    return 0.0f;
}

// Row numbers are selector indices, so a narrow face ends with selector 7, parameter 5, and a wide
// one with selector 10, parameter 8.
std::vector<MIDIControlModule::FaceRow> MIDIControlModule::ArrangeRows (const Sprite& panel)
{
    std::vector<FaceRow> rows;
    const bool wide = panel.w >= panel.h;
    const int32_t count = wide ? wideRowCount : narrowRowCount;
    for (int32_t i = 0; i < count; ++i)
    {
        FaceRow row;
        row.selector = i;
        // Under the header, the value (or the label) above and the reel below, each a quarter of the panel's
        // height: on the strip under the rack, a panel of a fifth to a sixth as high as wide, the reels' texts read at
        // the size of the rack's labels.
        if (wide)
            SubSprite (row.area, panel, (float) i / wideRowCount, 0.24f, 1.0f / wideRowCount, 0.5f);
        else
            SubSprite (row.area, panel, 0.0f, 0.36f + 0.5f * (float) i / narrowRowCount, 1.0f, 0.5f / narrowRowCount);
        rows.push_back (row);
    }
    return rows;
}

bool MIDIControlModule::ArrowKeysStepPatches (const RenderLoop& loop, const Style& style)
{
    if (style.arrowKeys != "patchchange")
        return false;
    const auto* component = dynamic_cast<const RenderComponent*> (&loop);
    // A loop that is not a RenderComponent has no view stack to check, so nothing can lie over the
    // rack.
    if (component == nullptr)
        return true;
    // The rack is the bottom view.
    const auto& stack = component->viewStack;
    return stack.size() <= 1 || (stack.size() == 2 && dynamic_cast<const PatchStepperView*> (stack[1]) != nullptr);
}

void MIDIControlModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    Render (area, mouse, loop);

    const Style* style = GetStyle();
    if (ArrowKeysStepPatches (loop, *style))
    {
        // Up steps back and wins when both keys are down.
        const int32_t held = isKeyDown (juce::KeyPress::upKey) ? -1 : isKeyDown (juce::KeyPress::downKey) ? 1 : 0;
        bool arrowEvent = false;
        for (const auto& key : keys.events)
            arrowEvent = arrowEvent || key.keyCode == juce::KeyPress::upKey || key.keyCode == juce::KeyPress::downKey;
        // Called with 0 too, since ArrowKeys recognises a release by the change from held to not
        // held.
        ArrowKeys (held, arrowEvent);
    }

    // If several digits arrive in one frame, the last one counts.
    int32_t digit = 0;
    for (const auto& key : keys.events)
        if (key.character >= '1' && key.character <= '9')
            digit = key.character - '0';
    if (digit != 0)
        RequestToggle (digit);

    const auto rows = ArrangeRows (area);
    const bool wide = area.w >= area.h;
    for (const auto& row : rows)
    {
        auto& selector = selectors[(size_t) row.selector];
        Sprite reel = row.area;
        if (row.selector >= 2)
        {
            // The parameter's value above (wide) or beside (narrow) its reel.
            const int32_t p = row.selector - 2;
            Sprite knob;
            if (wide)
                SubSprite (knob, row.area, 0.0f, 0.0f, 1.0f, 0.45f);
            else
                SubSprite (knob, row.area, 0.0f, 0.0f, 0.25f, 1.0f);
            knob = FitSquare (knob);
            Push (loop, knob, parameterTextures[p], DisplayValue (p));
            RegisterParameterArea (*this, 0, p, knob);
        }
        if (wide)
        {
            SubSprite (reel, row.area, 0.0f, 0.5f, 1.0f, 0.5f);
            // An item too wide for its reel is set at half the reel's height, and a single word that is still too
            // wide is cut short: a reel no higher than this for its width keeps the widest, "BRIGHTNESS", whole.
            const float highest = reel.w / widestItemReelAspect;
            // Shrinks the reel around its middle: at 96 wide the limit is 40, so a height of 60
            // becomes 40 and the top moves down by 10.
            if (reel.h > highest)
            {
                reel.y += 0.5f * (reel.h - highest);
                reel.h = highest;
            }
        }
        else
            SubSprite (reel, row.area, 0.3f, 0.0f, 0.7f, 1.0f);
        if (mouse.mouseTaken == 0 && MouseInside (mouse, row.area))
            api->SetStatusText (RowStatus (row.selector), false);
        // Current is read each frame, so a reel also follows changes made without a click, such as
        // a learned controller.
        PlaceSlotMachineSelector (selector, &loop, reel, controllerTextures[(size_t) row.selector], mouse, style,
                                  selector.Current());
    }

    if (! rows.empty())
    {
        // Wide, over the two patch rows where the parameter rows show their values.
        Sprite label = rows[0].area;
        if (wide)
            SubSprite (label, rows[0].area, 0.0f, 0.0f, 2.0f, 0.5f);
        else
        {
            label.h = 0.08f * area.h;
            label.y = rows[0].area.y - label.h;
        }
        Push (loop, label, labelTexture, 0.0f);
    }

    Sprite deviceRow;
    if (wide)
        SubSprite (deviceRow, area, 0.05f, 0.76f, 0.9f, 0.23f);
    else
        SubSprite (deviceRow, area, 0.05f, 0.865f, 0.9f, 0.125f);
    PlaceSlotMachineSelector (Input().deviceSelector, &loop, deviceRow, deviceTexture, mouse, style, -1);

    auto* component = dynamic_cast<RenderComponent*> (&loop);
    // Views can be pushed only onto a RenderComponent. Returning before the exchanges below leaves
    // any click waiting for a later frame.
    if (component == nullptr)
        return;
    // Taking the row and resetting it to -1 in one step opens the list once per click; an index
    // outside the selectors is dropped.
    if (const int32_t index = openSelector.exchange (-1); index >= 0 && index < selectorCount)
    {
        if (buttonTextures[0] == nullptr)
        {
            const char* labels[] = { "Reset", "Invert", "Latched", "Expression" };
            for (size_t i = 0; i < buttonTextures.size(); ++i)
                buttonTextures[i] = api->CreateButtonTexture (labels[i], 0);
        }
        const CCSelectorView::ButtonTextures buttons { buttonTextures[0], buttonTextures[1], buttonTextures[2],
                                                       buttonTextures[3] };
        component->PushView (new CCSelectorView (*this, index, buttons, *api, *component));
    }
    // Cleared as it is read, so one request opens one view. If a controller list was opened in the
    // same frame, the device list is pushed after it.
    if (Input().deviceListRequested.exchange (false))
        component->PushView (new AbstractMIDIInputModule::DeviceSelectorView (Input(), *api, *component));
}
