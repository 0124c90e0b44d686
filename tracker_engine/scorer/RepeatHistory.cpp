/*
 * Files one periodicity snapshot per hop in a ring, then searches back from the newest for four
 * fixed delays; filing comes first so that the zero delay finds the current snapshot.
 */
#include "tracker_engine/scorer/RepeatHistory.h"

#include <algorithm>
#include <cmath>

void RepeatHistory::Clear() noexcept
{
    entries.fill ({});
    writeIndex = 0;
    key = 0;
}

void RepeatHistory::Update (float* out, const PeriodicitySnapshot& snapshot, uint64_t noteKey, uint64_t now,
                            double sampleRate) noexcept
{
    if (noteKey != key)
    {
        Clear();
        key = noteKey;
    }
    entries[static_cast<size_t> (writeIndex)] = { snapshot.values, now, snapshot.valid };
    writeIndex = (writeIndex + 1) % kEntries;

    std::fill (out, out + kInputs, 0.0f);
    const auto tolerance = static_cast<uint64_t> (std::ceil (0.005 * sampleRate));
    const double delays[4] { 0.0, 0.005, 0.012, 0.025 };
    for (int32_t k = 0; k < 4; ++k)
    {
        const auto delay = static_cast<uint64_t> (std::round (delays[k] * sampleRate));
        // Times are unsigned, so a delay longer than the time so far is skipped before the
        // subtraction can wrap.
        if (now < delay)
            continue;
        const uint64_t latest = now - delay;
        for (int32_t back = 1; back <= kEntries; ++back)
        {
            const auto& entry = entries[static_cast<size_t> ((writeIndex - back + kEntries) % kEntries)];
            if (entry.time < 1 || entry.time > latest)
                continue;
            // The newest entry that is old enough settles the lookup: if it is invalid or more
            // than the tolerance too old, values and flag stay zero, since entries further back
            // are only older.
            if (entry.valid && latest - entry.time <= tolerance)
            {
                std::copy (entry.values.begin(), entry.values.end(), out + 32 * k);
                out[128 + k] = 1.0f;
            }
            break;
        }
    }
}
