/*
 * Chooses a string for each distinct key of the frame and writes it back to every voice holding
 * that key. The keys are sorted and freed of duplicates first, so pairing them in order with an
 * ascending string set keeps lower keys on lower strings. With fewer than six keys every possible
 * set is priced and the cheapest kept.
 */
#include "trackers/recognition/processors/AssignStrings.h"

#include "rack_api/SkelmorFrame.h"
#include "trackers/recognition/processors/StringTuning.h"

#include <algorithm>

namespace
{
    constexpr int32_t kStrings = 6;
    constexpr StringTuning kTuning = StringTuning::Standard();

    int32_t Cost (int32_t key, int32_t string) noexcept
    {
        const int32_t open = kTuning.openNote[string];
        // A key two below the open string counts as -8 frets and costs 64, against 4 for a key two
        // above it.
        const int32_t frets = key >= open ? key - open : key - open - 6;
        return frets * frets;
    }

    // Visits the n-string sets in descending lexicographic order of their ascending lists, starting from strings.
    template <typename Visit>
    void VisitStringSets (int32_t n, Visit&& visit) noexcept
    {
        int32_t strings[kStrings];
        // Begins with the highest strings; for two keys the visits run {4,5}, {3,5}, {3,4}, {2,5}
        // and so on to {0,1}.
        for (int32_t i = 0; i < n; ++i)
            strings[i] = kStrings - n + i;
        for (;;)
        {
            visit (strings);
            // Step back to the previous set in ascending lexicographic order.
            int32_t i = n - 1;
            while (i >= 0 && (i == 0 ? strings[0] == 0 : strings[i] == strings[i - 1] + 1))
                --i;
            if (i < 0)
                return;
            --strings[i];
            for (int32_t k = i + 1; k < n; ++k)
                strings[k] = kStrings - n + k;
        }
    }
}

void AssignStrings (SkelmorFrame& frame) noexcept
{
    const int32_t voiceCount = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    int32_t keys[SkelmorFrame::voiceCapacity];
    int32_t n = 0;
    for (int32_t v = 0; v < voiceCount; ++v)
        keys[n++] = frame.voices[v].key;
    std::sort (keys, keys + n);
    n = static_cast<int32_t> (std::unique (keys, keys + n) - keys);
    if (n == 0)
        return;

    int32_t placed[kStrings];
    const int32_t placedCount = std::min (n, kStrings);
    if (n >= kStrings)
    {
        for (int32_t s = 0; s < kStrings; ++s)
            placed[s] = s;
    }
    else
    {
        int32_t bestCost = -1;
        VisitStringSets (n, [&] (const int32_t* strings) {
            int32_t cost = 0;
            for (int32_t i = 0; i < n; ++i)
                cost += Cost (keys[i], strings[i]);
            // Only a strictly lower cost replaces the best, so on a tie the set visited first
            // stays.
            if (bestCost < 0 || cost < bestCost)
            {
                bestCost = cost;
                std::copy (strings, strings + n, placed);
            }
        });
    }

    for (int32_t v = 0; v < voiceCount; ++v)
    {
        auto& voice = frame.voices[v];
        // Searches only the placed keys, so voices of a seventh or higher key keep their string.
        const auto* at = std::find (keys, keys + placedCount, voice.key);
        if (at != keys + placedCount)
            voice.string = placed[at - keys];
    }
}
