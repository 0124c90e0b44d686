/*
 * Turns a selector's item number into its display text: each selector has its own fixed table, and
 * all share one bounds-checked lookup.
 */
#include "trackers/hex/HexTrackerModule.h"

namespace
{
    // The count must match the table passed with it; a negative or too large item yields the
    // outside text.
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
