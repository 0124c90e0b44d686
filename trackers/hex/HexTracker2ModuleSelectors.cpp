/*
 * Supplies the texts and actions of the panel's three kinds of selector. Choosing a channel or
 * tuning stores it through the module API, while choosing the other tracking model loads that
 * tracker.
 */
#include "trackers/hex/HexTracker2Module.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/framework/PitchNames.h"
#include "ui/views/MouseState.h"

#include <algorithm>

std::string HexTracker2Module::TrackingSelector::ItemText (int32_t item)
{
    static const char* const items[] = { "Expressive", "Flash" };
    return item >= 0 && item < 2 ? items[item] : "-";
}

void HexTracker2Module::TrackingSelector::DoAction (int32_t item)
{
    // Item 1, "Flash", is the module already running, so choosing it does nothing.
    if (item != 0)
        return;
    chosen.store (true);
    // The rack's first place, made when the rack has none, is where the tracker sits.
    module.api->LoadPluginAt (0, -1, 6, "Tavrel 3 HEX { model : Expressive }");
}

float HexTracker2Module::StringChannelSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    return MouseInside (mouse, area) ? 1.0f : 0.0f;
}

std::string HexTracker2Module::StringChannelSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? "CH " + std::to_string (item + 1) : "?";
}

// The API gets the setting, and the atomic gives the same channel to the analysis and routing from
// their next read.
void HexTracker2Module::StringChannelSelector::DoAction (int32_t item)
{
    module.api->SetStringChannel (string, item);
    module.stringChannel[(size_t) string].exchange (item);
}

float HexTracker2Module::StringTuningSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    return MouseInside (mouse, area) ? 1.0f : 0.0f;
}

std::string HexTracker2Module::StringTuningSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? NoteNameWithOctave (lowestNote + item) : "-";
}

void HexTracker2Module::StringTuningSelector::DoAction (int32_t item)
{
    module.api->SetStringTuning (string, lowestNote + item);
}

// The inverse of DoAction: a tuning of lowestNote + 5 shows item 5. Tunings outside the list show
// its nearest end.
int32_t HexTracker2Module::StringTuningSelector::Current()
{
    return std::clamp (module.api->GetStringTuning (string) - lowestNote, 0, Count() - 1);
}
