#pragma once

#include <cmath>

namespace live
{
    // The equal-tempered frequency of a MIDI pitch, A4 = 440 Hz.
    inline double NoteFrequency (double pitch) noexcept { return 440.0 * std::exp2 ((pitch - 69.0) / 12.0); }
}
