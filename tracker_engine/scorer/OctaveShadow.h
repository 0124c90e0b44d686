#pragma once

#include <array>
#include <cstdint>

class LearnedAdmissionScorer;

// Per MIDI pitch without a note of its own: when a note one or two octaves below it last sounded (0 = no watch), and
// the lowest magnitudes of its harmonics 1..4 in the hop spectrum since then.
struct OctaveShadowWatch
{
    std::array<uint64_t, 128> since {};
    std::array<std::array<float, 4>, 128> floor {};
};

// The pitches one and two octaves above a sounding note coincide with its 2nd and 4th partials. For 300 ms after
// such a note last sounded, a slotless pitch above it is withdrawn from the hop's admissions unless its harmonics
// have grown clearly above their floor or the network scores it at least 0.7.
void TestOctaveShadow (LearnedAdmissionScorer& scorer) noexcept;
