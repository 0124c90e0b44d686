/*
 * Turns reel items into text and into calls on the interface. The tuning reel keeps no value of
 * its own: it writes a choice through the interface and reads the current item back from there.
 */
#include "trackers/hex/HexSelectors.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "rack_api/ModuleAPI.h"

#include <algorithm>

std::string HexTrackingSelector::ItemText (int32_t item)
{
    static const char* const items[] = { "Expressive", "Flash" };
    return item >= 0 && item < 2 ? items[item] : "-";
}

void HexTrackingSelector::DoAction (int32_t item)
{
    // With own at 0 or 1, 1 - own is the other tracker, so choosing the current one does nothing.
    if (item != 1 - own)
        return;
    switchRequested.store (true);
    api.LoadPluginAt (0, -1, 6, other);
}

float HexStringSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    if (activity != nullptr)
        return activity->load() != 0.0f ? 1.0f : SlotMachineSelector::HitTest (area, mouse);
    return MouseInside (mouse, area) ? 1.0f : 0.0f;
}

std::string HexStringChannelSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? "CH " + std::to_string (item + 1) : "?";
}

void HexStringChannelSelector::DoAction (int32_t item)
{
    api.SetStringChannel (string, item);
    channel.store (item);
}

std::string HexStringTuningSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? NoteNameWithOctave (lowestNote + item) : "-";
}

void HexStringTuningSelector::DoAction (int32_t item)
{
    api.SetStringTuning (string, lowestNote + item);
}

int32_t HexStringTuningSelector::Current()
{
    // A note outside the reel shows as its nearest end: note 20 gives item 0 and note 80 gives
    // item 48.
    return std::clamp (api.GetStringTuning (string) - lowestNote, 0, Count() - 1);
}
