#include "trackers/hex/HexTrackerModule.h"

#include "modules/framework/PitchNames.h"

#include <algorithm>

namespace
{
    constexpr const char* flashDescription = "Tavrel 3 HEX FLASH { model : Flash }";

    std::string Item (const char* const* items, int32_t count, int32_t item, const char* outside)
    {
        return item >= 0 && item < count ? items[item] : outside;
    }
}

std::string HexTrackerModule::VersionSelector::ItemText (int32_t item)
{
    static const char* const items[] = { "STRICT (X5)", "DEFAULT (X10)", "LOOSE" };
    return Item (items, 3, item, "?");
}

std::string HexTrackerModule::JitterSelector::ItemText (int32_t item)
{
    static const char* const items[] = { "No Jitter Removal", "Jitter Removal" };
    return Item (items, 2, item, "?");
}

std::string HexTrackerModule::BlockLowSelector::ItemText (int32_t item)
{
    static const char* const items[] = { "NARROW (X5)", "WIDE (X10)" };
    return Item (items, 2, item, "?");
}

std::string HexTrackerModule::TrackingSelector::ItemText (int32_t item)
{
    static const char* const items[] = { "Expressive", "Flash" };
    return Item (items, 2, item, "-");
}

void HexTrackerModule::TrackingSelector::DoAction (int32_t item)
{
    if (item != 1)
        return;
    switchRequested.store (true);
    // The rack's first place, made when the rack has none, is where the tracker sits.
    module.api->LoadPluginAt (0, -1, 6, flashDescription);
}

float HexTrackerModule::StringChannelSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    return module.stringActive[(size_t) string].load() != 0.0f ? 1.0f : SlotMachineSelector::HitTest (area, mouse);
}

std::string HexTrackerModule::StringChannelSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? "CH " + std::to_string (item + 1) : "?";
}

void HexTrackerModule::StringChannelSelector::DoAction (int32_t item)
{
    module.api->SetStringChannel (string, item);
    module.stringChannels[(size_t) string].store (item);
}

float HexTrackerModule::StringTuningSelector::HitTest (const Sprite& area, const MouseState& mouse)
{
    return module.stringActive[(size_t) string].load() != 0.0f ? 1.0f : SlotMachineSelector::HitTest (area, mouse);
}

std::string HexTrackerModule::StringTuningSelector::ItemText (int32_t item)
{
    return item >= 0 && item < Count() ? NoteNameWithOctave (lowestNote + item) : "-";
}

void HexTrackerModule::StringTuningSelector::DoAction (int32_t item)
{
    module.api->SetStringTuning (string, lowestNote + item);
}

int32_t HexTrackerModule::StringTuningSelector::Current()
{
    const int32_t note = module.api->GetStringTuning (string);
    return std::clamp (note - lowestNote, 0, Count() - 1);
}
