#include "modules/media/SamplerRegionChoice.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>

namespace
{
    // A region answering the velocity is taken only this close to the key, in semitones (exclusive).
    constexpr int32_t reach = 8;
    constexpr int32_t none = -1;
    // The root keys a key of the keyboard can reach.
    constexpr int32_t lowestRoot = -(reach - 1);
    constexpr int32_t highestRoot = SamplerRegionChoice::keys - 1 + reach - 1;

    // Of two region indices, the earlier one that is set.
    int32_t Earlier (int32_t a, int32_t b) { return a == none ? b : b == none ? a : std::min (a, b); }
}

SamplerRegionChoice::SamplerRegionChoice (const SamplerLibraryGroup& regionsOf)
    : group (regionsOf), chosen ((size_t) (keys * velocities), none)
{
    const auto& regions = group.regions;
    // For each root key within reach of the keyboard and each velocity, the first region of that root answering it:
    // at a distance, the nearest root key's first region wins, and of two equally near ones the earlier.
    constexpr int32_t roots = highestRoot - lowestRoot + 1;
    std::vector<int32_t> firstOfRoot ((size_t) (roots * velocities), none);
    std::vector<int32_t> unanswered ((size_t) roots, velocities);
    // And the first region of every root key, for a note no region within reach answers.
    std::map<int32_t, int32_t> firstOfAnyRoot;
    for (int32_t r = 0; r < (int32_t) regions.size(); ++r)
    {
        const SamplerLibraryEntry& region = regions[(size_t) r];
        firstOfAnyRoot.emplace (region.rootKey, r);
        if (region.rootKey < lowestRoot || region.rootKey > highestRoot)
            continue;
        const int32_t root = region.rootKey - lowestRoot;
        for (int32_t v = std::max (region.lowVelocity, 1); v <= std::min (region.highVelocity, velocities) && unanswered[(size_t) root] > 0; ++v)
            if (int32_t& first = firstOfRoot[(size_t) (root * velocities + v - 1)]; first == none)
            {
                first = r;
                --unanswered[(size_t) root];
            }
    }

    for (int32_t key = 0; key < keys; ++key)
    {
        int32_t nearestOfAll = none;
        if (const auto above = firstOfAnyRoot.lower_bound (key); above == firstOfAnyRoot.end())
        {
            if (! firstOfAnyRoot.empty())
                nearestOfAll = firstOfAnyRoot.rbegin()->second;
        }
        else if (above == firstOfAnyRoot.begin())
            nearestOfAll = above->second;
        else
        {
            const auto below = std::prev (above);
            const int64_t up = (int64_t) above->first - key, down = (int64_t) key - below->first;
            nearestOfAll = up < down ? above->second : down < up ? below->second : std::min (above->second, below->second);
        }
        for (int32_t v = 1; v <= velocities; ++v)
        {
            int32_t found = none;
            for (int32_t distance = 0; distance < reach && found == none; ++distance)
            {
                const auto at = [&] (int32_t root) { return firstOfRoot[(size_t) ((root - lowestRoot) * velocities + v - 1)]; };
                found = distance == 0 ? at (key) : Earlier (at (key - distance), at (key + distance));
            }
            chosen[(size_t) (key * velocities + v - 1)] = found != none ? found : nearestOfAll;
        }
    }
}

const SamplerLibraryEntry* SamplerRegionChoice::Choose (int32_t key, int32_t velocity) const
{
    if (key < 0 || key >= keys || velocity < 1 || velocity > velocities)
        return Search (group, key, velocity);
    const int32_t index = chosen[(size_t) (key * velocities + velocity - 1)];
    return index == none ? nullptr : &group.regions[(size_t) index];
}

const SamplerLibraryEntry* SamplerRegionChoice::Search (const SamplerLibraryGroup& group, int32_t key, int32_t velocity)
{
    // A bank may give any root key: the distance is taken in 64 bits.
    const auto distanceOf = [key] (const SamplerLibraryEntry& region) { return std::abs ((int64_t) region.rootKey - key); };
    const SamplerLibraryEntry* found = nullptr;
    int64_t nearest = reach;
    for (const auto& region : group.regions)
    {
        const int64_t distance = distanceOf (region);
        if (region.lowVelocity <= velocity && velocity <= region.highVelocity && distance < nearest)
        {
            nearest = distance;
            found = &region;
        }
    }
    if (found != nullptr)
        return found;
    for (const auto& region : group.regions)
    {
        const int64_t distance = distanceOf (region);
        if (found == nullptr || distance < nearest)
        {
            nearest = distance;
            found = &region;
        }
    }
    return found;
}
