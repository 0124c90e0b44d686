#pragma once

#include "trackers/bass/Level1Analysis.h"

#include <array>

using BassSpectrum = std::array<float, Level1Analysis::binCount>;

// A harmonic series at f0 as the banks show it: a peak of amplitude / k at each harmonic's nearest bin with half of
// it on either side.
inline void AddComb (BassSpectrum& spectrum, float f0, float amplitude, int harmonics = 11)
{
    for (int k = 1; k <= harmonics; ++k)
    {
        const int b = Level1Analysis::Bin ((float) k * f0);
        if (b < 1 || b > Level1Analysis::binCount - 2)
            continue;
        const float a = amplitude / (float) k;
        spectrum[(size_t) b] += a;
        spectrum[(size_t) b - 1] += 0.5f * a;
        spectrum[(size_t) b + 1] += 0.5f * a;
    }
}

inline float NoteHz (double note)
{
    return (float) Level1Analysis::NoteFrequency (note);
}
