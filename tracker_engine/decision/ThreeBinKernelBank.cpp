/*
 * Precomputes the tables for comparing each harmonic with the bins next to it: decimated kernels,
 * the window's response at fractions of a bin, and small rotations per harmonic. All the work
 * happens in the constructor, where the lengths derived from the sample rate come first because
 * the tables are built from them.
 */
#include "tracker_engine/decision/ThreeBinKernelBank.h"

#include <cmath>

namespace decision73
{
    // Setting the lowest bit makes taps odd: 48000 Hz gives 288, then 289, a windowSpan of 1156
    // and bins of about 41.5 Hz. In spanSamples, setting bit 4 makes the number of four-sample
    // steps odd, here 768 to 772.
    ThreeBinKernelBank::ThreeBinKernelBank (int rate)
        : sampleRate (rate),
          taps (static_cast<int32_t> (std::lround (0.024 * rate * 0.25)) | 1),
          windowSpan (4 * taps),
          spanSamples (static_cast<int32_t> (std::lround (rate * 0.016 * 0.25) << 2) | 4),
          binHz (static_cast<float> (rate) / static_cast<float> (4 * taps))
    {
        const auto span = static_cast<float> (windowSpan);
        for (int d = -kResponseCentre; d <= kResponseCentre; ++d)
        {
            double real = 0.0;
            double imaginary = 0.0;
            for (int j = 0; j < taps; ++j)
            {
                // Taps lie four samples apart, hence 4j + 1; d = 64 is one whole bin.
                const float psi = static_cast<float> (d) * (1.0f / kStepsPerBin) * kTwoPi * static_cast<float> (4 * j + 1) / span;
                const float weight = HalfSampleHann (j, taps);
                real += static_cast<double> (weight * std::cos (psi));
                imaginary += static_cast<double> (weight * std::sin (psi));
            }
            windowResponse[static_cast<size_t> (d + kResponseCentre)]
                = { static_cast<float> (real), static_cast<float> (imaginary) };
        }

        for (int n = 0; n < kNotes; ++n)
        {
            const float f = NoteHz (kFirstNote + n);
            for (int h = 1; h <= kHarmonics; ++h)
                for (int o = -1; o <= 1; ++o)
                    FillDecimatedKernel (kernels[static_cast<size_t> (n)][static_cast<size_t> (h - 1)][static_cast<size_t> (o + 1)],
                                         taps, static_cast<float> (o) * binHz + static_cast<float> (h) * f, rate);
        }

        for (int k = 1; k <= kHarmonics; ++k)
        {
            for (int o = -1; o <= 1; ++o)
            {
                // The angle grows with the harmonic, up to 0.84 radians at k = 6, and offsets -1
                // and 1 are conjugates.
                const float angle = 0.14f * static_cast<float> (o) * static_cast<float> (k);
                lagRotations[static_cast<size_t> (k - 1)][static_cast<size_t> (o + 1)]
                    = o == 0 ? std::complex<float> (1.0f, 0.0f) : std::complex<float> (std::cos (angle), std::sin (angle));
            }
        }
    }
}
