/*
 * Fills its trigonometric tables once at construction, so that measuring a partial later takes
 * lookups and complex multiplications instead of a sine and cosine per tap. NoteGrid fixes its tap
 * count first, and the window, its response and the per-note rotations all build on it.
 * NoteGridAnalyser owns one NoteGrid and adds the phase each harmonic gains over one span, which
 * lines up windows taken a span apart.
 */
#include "tracker_engine/decision/NoteGridAnalyser.h"

#include "tracker_engine/decision/DecimatedKernel.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    NoteGrid::NoteGrid (int rate, double milliseconds)
        : sampleRate (rate),
          taps (static_cast<int32_t> (std::lround (milliseconds * 0.001 * rate * 0.25)) | 1),
          spanSamples (4 * taps),
          twentyMsSamples (static_cast<int32_t> (std::lround (0.02 * rate)))
    {
        for (int h = 1; h <= kPitchHarmonics; ++h)
        {
            for (int j = 0; j < kPitchPoints; ++j)
            {
                const float a = kTwoPi * static_cast<float> (j) / static_cast<float> (kPitchPoints);
                const float weight = (1.0f - std::cos (a)) / static_cast<float> (kPitchPoints);
                const float turn = static_cast<float> (2 * h) * a;
                pitchKernel[static_cast<size_t> (h - 1)][static_cast<size_t> (j)]
                    = { weight * std::cos (turn), weight * std::sin (turn) };
            }
        }

        const int length = taps - 1;
        const int centre = Centre();
        // The values 1 - cos add up to taps - 1 over all taps, because the repeated end point
        // brings one extra cosine of 1; dividing by length therefore gives a sum of 1. This needs
        // at least 3 taps, and no more than the array holds.
        for (int i = 0; i < taps; ++i)
            window[static_cast<size_t> (i)] = (1.0f - std::cos (kTwoPi * static_cast<float> (i) / static_cast<float> (length)))
                                              / static_cast<float> (length);

        const double twoPi = static_cast<double> (kTwoPi);
        for (int hz = 0; hz < kResponseHz; ++hz)
        {
            double sum = 0.0;
            for (int k = 0; k < taps; ++k)
                sum += static_cast<double> (window[static_cast<size_t> (k)])
                       * std::cos (static_cast<double> (k - centre) * (twoPi * hz) * 4.0 / rate);
            response[static_cast<size_t> (hz)] = static_cast<float> (sum);
        }

        for (int n = 0; n < kNotes; ++n)
            noteHz[static_cast<size_t> (n)] = NoteHz (n);

        for (int n = 0; n < kNotes; ++n)
        {
            for (int h = 1; h <= kHarmonics; ++h)
            {
                // The factor is 2π times 4, as neighbouring taps lie four samples apart: 440 Hz at
                // a rate of 48000 turns 0.230 rad per tap.
                const float m = static_cast<float> (h) * 25.132742f * noteHz[static_cast<size_t> (n)]
                                / static_cast<float> (rate);
                const float back = m * static_cast<float> (centre);
                partialRotations[static_cast<size_t> (n)][static_cast<size_t> (h - 1)]
                    = { { std::cos (back), -std::sin (back) }, { std::cos (m), std::sin (m) } };
            }
        }
    }

    NoteGridAnalyser::NoteGridAnalyser (int rate, int milliseconds)
        : sampleRate (rate),
          spanSamples (static_cast<int32_t> (std::lround (rate * (0.001 * milliseconds) * 0.25) << 2) | 4),
          grid (rate, milliseconds)
    {
        for (int q = 0; q < kNotes; ++q)
        {
            const float omega = std::exp2 (static_cast<float> (q - 20) / 12.0f) * 2764.6016f;
            for (int k = 1; k <= kHarmonics; ++k)
            {
                // At 48000 Hz and 20 ms the span is 964 samples, so harmonic 1 of q = 0 advances
                // 17.5 rad and gets the weight 0.56. At q = 20 it advances 55.5 rad and the weight
                // stops at 1.18.
                const float phase = static_cast<float> (k) * omega * static_cast<float> (spanSamples)
                                    / static_cast<float> (rate);
                phaseSteps[static_cast<size_t> (q)][static_cast<size_t> (k - 1)]
                    = { phase, std::min (phase * 0.032f, 1.18f), { std::cos (phase), std::sin (phase) } };
            }
        }
    }
}
