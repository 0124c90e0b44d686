/*
 * Subtracts a delayed, interpolated copy of the input from the input and keeps both signals in two
 * rings that share one write index, so equal positions belong to the same sample.
 */
#include "tracker_engine/stages/chord/ResidualComb.h"

#include "tracker_engine/stages/Wrap.h"
#include "tracker_engine/stages/chord/HarmonicAnalysis.h"

#include <algorithm>
#include <cmath>

namespace chord
{
    ResidualComb::ResidualComb() : raw (kLength, 0.0f), residual (kLength, 0.0f) {}

    void ResidualComb::Reset() noexcept
    {
        writeIndex = 0;
        // After this the comb passes its input until SetDelay is called again.
        delay = 0.0f;
        std::fill (raw.begin(), raw.end(), 0.0f);
        std::fill (residual.begin(), residual.end(), 0.0f);
    }

    float ResidualComb::Step (float x) noexcept
    {
        const float clean = HarmonicAnalysis::CleanSample (x);
        float delayed = 0.0f;
        if (delay > 0.0f)
        {
            // writeIndex still points at the slot for the current sample, so k slots back is k
            // samples ago. A delay of 100.25 takes 0.75 of the sample 100 ago and 0.25 of the one
            // 101 ago.
            const auto k = static_cast<int32_t> (std::floor (delay));
            const float r = delay - static_cast<float> (k);
            const float a = raw[static_cast<size_t> (stages::Wrap (writeIndex - k, kLength))];
            const float b = raw[static_cast<size_t> (stages::Wrap (writeIndex - k - 1, kLength))];
            delayed = (1.0f - r) * a + r * b;
        }
        const float y = clean - delayed;
        raw[static_cast<size_t> (writeIndex)] = clean;
        residual[static_cast<size_t> (writeIndex)] = y;
        // The mask wraps correctly only while kLength is a power of two.
        writeIndex = (writeIndex + 1) & (kLength - 1);
        return y;
    }

    float ResidualComb::ResidualAgo (int32_t lag) const noexcept
    {
        return residual[static_cast<size_t> (stages::Wrap (writeIndex - lag, kLength))];
    }
}
