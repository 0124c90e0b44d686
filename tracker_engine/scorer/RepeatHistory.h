#pragma once

#include "tracker_engine/scorer/PeriodicitySnapshot.h"

#include <array>
#include <cstdint>

// The periodicity snapshots of one held note, one per hop, from which the snapshots of 0, 5, 12 and 25 ms ago are
// looked up. A new note key empties it.
class RepeatHistory
{
public:
    static constexpr int32_t kEntries = 129;
    static constexpr int32_t kInputs = 132;

    struct Entry
    {
        std::array<float, PeriodicitySnapshot::kValues> values {};
        // Input samples seen when filed; 0 = empty.
        uint64_t time = 0;
        bool valid = false;
    };

    void Clear() noexcept;

    // Files the snapshot under key at time now and writes the 132 repeat inputs: four snapshots, then one flag each
    // for whether it was found.
    void Update (float* out, const PeriodicitySnapshot& snapshot, uint64_t key, uint64_t now, double sampleRate) noexcept;

    uint64_t key = 0;
    int32_t writeIndex = 0;
    std::array<Entry, kEntries> entries {};
};
