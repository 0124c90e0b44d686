/*
 * Turns the sample rate into the filter coefficients, steps and sample counts that the
 * articulation works with.
 */
#include "instruments/bow/BowArticulation.h"

#include "instruments/bow/BowMath.h"

#include <cmath>

// Counts are cut down, but captureLength is rounded up: at 44100 Hz attackLength is 970 and
// captureLength 221. Starting onsetAge at attackLifetime, its ceiling, means no onset is under
// way.
BowArticulation::BowArticulation (double fs)
    : sampleRate (fs),
      k750 (CornerCoefficient (750.0, fs)),
      d13 (std::exp (-1.0 / (0.013 * fs))),
      k22 (TimeConstantCoefficient (0.022, fs)),
      ks (TimeConstantCoefficient (0.00065, fs)),
      kh (CornerCoefficient (380.0, fs)),
      kl (CornerCoefficient (5200.0, fs)),
      ke (TimeConstantCoefficient (0.004, fs)),
      noiseGainStep (1.0 / (0.009 * fs)),
      attackLength (static_cast<int32_t> (0.022 * fs)),
      minimumGap (static_cast<int32_t> (0.045 * fs)),
      noiseHold (static_cast<int32_t> (0.058 * fs)),
      attackLifetime (static_cast<int32_t> (0.18 * fs)),
      fadeLength (static_cast<int32_t> (0.02 * fs)),
      onsetAge (attackLifetime),
      captureLength (static_cast<int32_t> (std::ceil (0.005 * fs)))
{
}
