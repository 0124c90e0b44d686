/*
 * Adds each tone into a shared buffer sample by sample, as a sum of cosines under an envelope.
 * Tones are summed without normalising, so overlapping ones can exceed their own amplitudes.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"

#include <algorithm>
#include <cmath>

std::vector<float> RenderHarmonicTones (const std::vector<HarmonicTone>& tones, int64_t length, int32_t rate)
{
    std::vector<float> out (static_cast<size_t> (std::max<int64_t> (length, 0)), 0.0f);
    for (const auto& tone : tones)
    {
        const double f0 = 440.0 * std::exp2 ((tone.note - 69) / 12.0);
        // The top of the slide fixes the harmonic count for the whole tone, so no partial switches
        // on or off midway. At 48000 Hz, note 108 (4186 Hz) keeps five harmonics below 21600 Hz.
        const double highest = f0 * std::exp2 (std::max (tone.slideSemitones, 0.0) / 12.0);
        double slidCycles = 0.0;
        for (int64_t t = std::max<int64_t> (tone.start, 0); t < length; ++t)
        {
            const double age = static_cast<double> (t - tone.start) / rate;
            const double envelope = std::exp (-age / tone.decaySeconds) * std::min (1.0, age / 0.001);
            double cycles = f0 * age;
            if (tone.slideSemitones != 0.0)
            {
                cycles = slidCycles;
                const double moved = tone.slideSeconds > 0.0
                                         ? std::clamp ((age - tone.slideDelay) / tone.slideSeconds, 0.0, 1.0)
                                         : (age >= tone.slideDelay ? 1.0 : 0.0);
                // Adding up the cycles keeps the phase continuous while the frequency moves.
                slidCycles += f0 * std::exp2 (tone.slideSemitones * moved / 12.0) / rate;
            }
            double sum = 0.0;
            for (int h = 1; h <= 8 && h * highest < 0.45 * rate; ++h)
                sum += std::cos (2 * M_PI * h * cycles + 0.7 * h * tone.note) / h;
            out[static_cast<size_t> (t)] += static_cast<float> (tone.amplitude * envelope * sum);
        }
    }
    return out;
}
