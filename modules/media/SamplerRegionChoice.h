#pragma once

#include "modules/media/SampleBank.h"

#include <cstdint>
#include <vector>

// The region a group offers each note: of the regions answering the note's velocity, the one whose root key lies
// nearest the note's key, less than 8 semitones away; failing that the one of nearest root key of all; the earlier
// region wins ties. Worked out once for every key of the keyboard (0 to 127) at every velocity (1 to 127) when a
// layer takes the group, so that a note start costs one look-up however many regions the group holds; a key outside
// the keyboard is chosen by looking through the regions.
class SamplerRegionChoice
{
public:
    static constexpr int32_t keys = 128;
    static constexpr int32_t velocities = 127;

    // Message thread: the group must outlive the choice.
    explicit SamplerRegionChoice (const SamplerLibraryGroup& group);

    // Audio thread, no allocation. Null for an empty group.
    const SamplerLibraryEntry* Choose (int32_t key, int32_t velocity) const;

    // The same, looking through every region.
    static const SamplerLibraryEntry* Search (const SamplerLibraryGroup& group, int32_t key, int32_t velocity);

private:
    const SamplerLibraryGroup& group;
    // Region index by key and velocity; -1 for none.
    std::vector<int32_t> chosen;
};
