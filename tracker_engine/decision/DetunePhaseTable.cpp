/*
 * Precomputes unit phasors once in the constructor, so users can look up rotations by note,
 * detuning and harmonic instead of evaluating sines and cosines. A second, smaller table holds
 * rotations for five lags and depends on neither rate nor span.
 */
#include "tracker_engine/decision/DetunePhaseTable.h"

#include "tracker_engine/decision/DecimatedKernel.h"

#include <cmath>

namespace decision73
{
    DetunePhaseTable::DetunePhaseTable (int rate, int span) : sampleRate (rate), spanSamples (span)
    {
        for (int n = 0; n < kNotes; ++n)
        {
            const float f = NoteHz (kFirstNote + n);
            for (int c = 0; c < kDetunings; ++c)
            {
                // The negative sign makes the stored phasors conjugates. Column c = 36 is the
                // undetuned note.
                const float g = std::exp2 (static_cast<float> (kLowestCents + c) / 1200.0f) * f * -kTwoPi;
                for (int k = 1; k <= kHarmonics; ++k)
                {
                    // At 441 Hz, span 100 and rate 44100, harmonic 1 turns exactly once.
                    const float phase = static_cast<float> (k) * g * static_cast<float> (span) / static_cast<float> (rate);
                    phases[static_cast<size_t> (n)][static_cast<size_t> (c)][static_cast<size_t> (k - 1)]
                        = { std::cos (phase), std::sin (phase) };
                }
            }
        }

        for (int row = 0; row < kLags; ++row)
        {
            for (int k = 1; k <= kHarmonics; ++k)
            {
                // Row 2 is the identity; row 4 at harmonic 6 turns by 1.32 radians.
                const float angle = 0.11f * static_cast<float> (row - 2) * static_cast<float> (k);
                lagRotations[static_cast<size_t> (row)][static_cast<size_t> (k - 1)] = { std::cos (angle), std::sin (angle) };
            }
        }
    }
}
