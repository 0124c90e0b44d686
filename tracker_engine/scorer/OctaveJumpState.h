#pragma once

#include <array>
#include <cstdint>

// Follows the monophonic note and watches the admission scores 11 to 13 semitones above it for a pitch that rose
// from a low score within 30 ms and now clearly leads: the sign of a note an octave above the monophonic one.
class OctaveJumpState
{
public:
    struct MonoNote
    {
        uint64_t key = 0;
        int32_t pitch = -1;
    };

    // The initial values: no note followed, nothing seen.
    void Reset() noexcept;

    // The pitch that shows the pattern on this hop and the one before it, or -1. admission is indexed by MIDI pitch.
    int32_t Find (const MonoNote& note, const float* admission, int32_t lowPitch, int32_t highPitch, uint64_t now,
                  double sampleRate) noexcept;

    uint64_t noteKey = 0;
    int32_t notePitch = -1;
    uint64_t noteStartedAt = 0;
    // When pitches notePitch + 11, + 12, + 13 last scored below 0.4; 0 = never.
    std::array<uint64_t, 3> lowScoreTime {};
    int32_t lastResult = -1;
    int32_t resultRun = 0;
    // Set when the lead pitch's note has started; nothing is searched while set.
    bool leadStarted = false;
    // The octave search of the monophonic octave admission: when it may run next, the pitch it found that waits for
    // the next hop to find it again and when it was found, and the last hop whose spectrum confirmed the exact
    // octave.
    uint64_t nextSearchAt = 0;
    int32_t pendingSearchPitch = -1;
    uint64_t pendingSearchAt = 0;
    uint64_t lastSpectralPassAt = 0;
};
