/*
 * Draws the panel of the network module and turns its input into a destination. The two selectors
 * take their item texts from the tables here, and choosing a destination calls SelectHost. While
 * the mouse is inside the address box, DrawPanel passes the frame's keys to EditLanAddress and
 * redraws the box if the text changed; once the mouse is outside, it passes the text to
 * SelectHost.
 */
#include "modules/scripting/NetworkModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/KeyState.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/RenderLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    constexpr uint32_t lightGrey = 0xffb3b3b3;
    constexpr uint32_t darkGrey = 0xff333333;

    constexpr const char* outputItems[] = { "AUDIO+MIDI", "USER INTERFACE (not working yet)" };
    // The position in the table is the item number that DoAction and DrawPanel compare with 0 and
    // 1. The length must agree with the selector's Count().
    constexpr const char* destinationItems[] = { "PLUGIN ON THE SAME COMPUTER", "CABLED LAN (WIFI is too slow)",
                                                 "VESK SERVER (not working yet)" };

    // The array's length is deduced from the table; an item outside it, such as -1, gives an empty
    // text.
    template <size_t n>
    std::string ItemOf (const char* const (&items)[n], int32_t item)
    {
        return item >= 0 && item < (int32_t) n ? items[item] : "";
    }

    bool Removes (const KeyEvent& key)
    {
        return key.keyCode == 127 || key.keyCode == juce::KeyPress::backspaceKey
               || key.keyCode == juce::KeyPress::deleteKey;
    }
}

std::string NetworkModule::OutputSelector::ItemText (int32_t item)
{
    return ItemOf (outputItems, item);
}

std::string NetworkModule::DestinationSelector::ItemText (int32_t item)
{
    return ItemOf (destinationItems, item);
}

// Being a nested class, the selector may read its owner's private lanAddress.
void NetworkModule::DestinationSelector::DoAction (int32_t item)
{
    index.store (item);
    if (item == 0)
        module.SelectHost (sameComputerHost);
    else if (item == 1)
        module.SelectHost (module.lanAddress);
}

// Checks only the length and doubled dots, so "999" or a leading dot can be typed. Whether the
// text is an address is decided by inet_pton in SelectHost.
bool NetworkModule::EditLanAddress (const KeyEvent& key)
{
    const bool roomLeft = (int32_t) lanAddress.size() < maxAddressLength;
    if (Removes (key))
    {
        // pop_back on an empty string is undefined, and there is nothing to redraw.
        if (lanAddress.empty())
            return false;
        lanAddress.pop_back();
        return true;
    }
    // empty() is tested before back(), which must not be called on an empty string.
    if (key.character == '.' && roomLeft && (lanAddress.empty() || lanAddress.back() != '.'))
    {
        lanAddress += '.';
        return true;
    }
    if (key.character >= '0' && key.character <= '9' && roomLeft)
    {
        lanAddress += (char) key.character;
        return true;
    }
    return false;
}

PanelSize NetworkModule::GetPanelSize (int32_t, int32_t)
{
    PanelSize size;
    size.width = 1.5f;
    size.colour = 0xff000000;
    return size;
}

void NetworkModule::DrawAddressBox()
{
    if (addressTexture == nullptr)
        return;
    // This runs again after edits, so the old text is cleared first. The rectangle comes before
    // the text, which it would otherwise cover.
    addressTexture->Clear();
    addressTexture->SetColour (lightGrey);
    addressTexture->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    addressTexture->SetColour (darkGrey);
    addressTexture->DrawText (lanAddress.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void NetworkModule::DrawHeader (const std::string& newTitle)
{
    SkelmorModule::DrawHeader (newTitle);
    if (headerTexture != nullptr)
    {
        headerTexture->SetColour (lightGrey);
        headerTexture->DrawText ("BEAM", 1, 1, 0.0f, 0.5f, 1.0f, 0.5f);
    }
    if (bodyTexture != nullptr)
    {
        bodyTexture->SetColour (lightGrey);
        bodyTexture->DrawText ("TO", 1, 1, 0.0f, 0.11f, 1.0f, 0.15f);
    }
    // Outside both checks, because the box has its own texture and DrawAddressBox tests it.
    DrawAddressBox();
}

void NetworkModule::DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    // The screen may go dark while notes are only being sent.
    if (auto* component = dynamic_cast<RenderComponent*> (&loop))
        component->idleShutdown = 1;
    Render (area, mouse, loop);

    const float x = area.x, y = area.y, w = area.w, h = area.h;
    PlaceSlotMachineSelector (outputSelector, &loop, { x, y + 0.2f * h, w, 0.1f * h }, outputReelTexture, mouse,
                              GetStyle(), -1);
    PlaceSlotMachineSelector (destinationSelector, &loop, { x, y + 0.4f * h, w, 0.1f * h }, destinationReelTexture,
                              mouse, GetStyle(), -1);
    if (destinationSelector.Current() == 0)
        return;

    // The box touches the lower edge of the destination selector: with h = 400 the selector covers
    // y + 160 to y + 200 and the box y + 200 to y + 240.
    Sprite box { x, y + 0.5f * h, w, 0.1f * h };
    const bool inside = MouseInside (mouse, box);
    PlaceButton (loop, box, addressTexture, inside);

    // The address is taken over once the mouse leaves the box, not while it is being typed.
    if (! inside)
    {
        SelectHost (lanAddress);
        return;
    }
    bool changed = false;
    // EditLanAddress stands before the "or" so that it runs for every key; the other way round,
    // the keys after the first change would be skipped.
    for (const KeyEvent& key : keys.events)
        changed = EditLanAddress (key) || changed;
    if (changed)
        DrawAddressBox();
}
