/*
 * Withdraws admissions that may only be the ringing partials of a lower note. While that note is
 * held, each hop merely refreshes the time and the harmonic floor; the test starts once it is gone
 * and works against the stored floor.
 */
#include "tracker_engine/scorer/OctaveShadow.h"

#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

#include <algorithm>

void TestOctaveShadow (LearnedAdmissionScorer& s) noexcept
{
    const auto& c = s.configuration;
    const uint64_t now = s.sampleCount;
    const auto held = [&] (int32_t p) { return s.slots[static_cast<size_t> (p)].noteKey != 0; };
    const auto bins = static_cast<int32_t> (s.hopMagnitudes.size());
    auto& watch = s.octaveShadow;
    const float least = 0.02f * s.levelFloor;
    for (int32_t n = c.lowestNote; n <= c.highestNote; ++n)
    {
        const auto i = static_cast<size_t> (n);
        if (held (n))
            continue;
        const bool shadowed = (n - 12 >= c.lowestNote && held (n - 12)) || (n - 24 >= c.lowestNote && held (n - 24));
        if (! shadowed && (watch.since[i] == 0 || static_cast<double> (now - watch.since[i]) > 0.3 * c.sampleRate))
            continue;

        std::array<float, 4> m {};
        const double f = PitchFrequency (n);
        for (size_t k = 0; k < m.size(); ++k)
            m[k] = MagnitudeAtBin (s.hopMagnitudes.data(), bins, static_cast<double> (k + 1) * f * s.spectrumSize / c.sampleRate);
        if (shadowed)
        {
            watch.since[i] = now;
            watch.floor[i] = m;
            continue;
        }

        // Only power above 1.5 times the floor magnitude (2.25 in power) counts as growth. A
        // single harmonic rising from 0.1 to 0.2 gives 0.0175 of 0.04, or 44 percent, and passes.
        double power = 0.0, growth = 0.0;
        for (size_t k = 0; k < m.size(); ++k)
        {
            const double floor = std::max (least, watch.floor[i][k]);
            const double square = static_cast<double> (m[k]) * m[k];
            power += square;
            growth += std::max (0.0, square - 2.25 * floor * floor);
            // Lowered after the comparison, so the floor follows the decay and a later attack
            // stands out.
            watch.floor[i][k] = std::min (watch.floor[i][k], m[k]);
        }
        // Clearing the time ends the watch until a lower note is held again.
        if (s.pitchScores.admission[i] >= 0.7f || growth > 0.2 * power)
            watch.since[i] = 0;
        else
        {
            s.pitchScores.admitted[i] = false;
            s.pitchScores.suppressed[i] = true;
        }
    }
}
