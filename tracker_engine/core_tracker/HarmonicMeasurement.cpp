/*
 * Measures how strong each harmonic of a pitch is by correlating stored samples with one rotating
 * phasor per harmonic. The routine first fixes a window and its sum, then weights the samples
 * once, subtracting a copy delayed by the rival's period when there is a rival. The phasors then
 * run over these weighted samples four at a time. The last step divides out the window sum and the
 * comb's gain, so all three must describe the same samples.
 */
#include "tracker_engine/core_tracker/HarmonicMeasurement.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace
{
    // Equal temperament around note 69 = 440 Hz: pitch 81 gives 880, pitch 57 gives 220.
    float NoteFrequency (float pitch) { return 440.0f * std::pow (2.0f, (pitch - 69.0f) / 12.0f); }

    // Two harmonics in a vector of the processor's own width, two vectors side by side.
    typedef double ProbeLanes __attribute__ ((vector_size (2 * sizeof (double))));
    constexpr int32_t kProbeSideBySide = 4;

    struct ProbeRotors
    {
        // A lane that is never set up keeps a zero phasor and so adds nothing, which lets the last
        // group hold fewer than four harmonics.
        ProbeLanes rotationRe {}, rotationIm {}, phasorRe {}, phasorIm {}, sumRe {}, sumIm {};

        // sum += yw · phasor; phasor *= rotation, as the complex product computes it (a unit rotation never needs its
        // check for infinities).
        inline __attribute__ ((always_inline)) void Step (double yw) noexcept
        {
            sumRe = sumRe + yw * phasorRe;
            sumIm = sumIm + yw * phasorIm;
            // The new real part waits in a temporary because the imaginary part still needs the
            // old one.
            const ProbeLanes re = phasorRe * rotationRe - phasorIm * rotationIm;
            phasorIm = phasorRe * rotationIm + phasorIm * rotationRe;
            phasorRe = re;
        }
    };
}

void ProbeHarmonicAmplitudes (HarmonicMeasurement& out, const MonophonicPitchTracker& tracker, bool wholePeriods,
                              float pitch, float rivalPitch, float windowMilliseconds) noexcept
{
    // Cleared before any early return, so a refused measurement reads as count 0.
    out = {};
    const float lowest = static_cast<float> (tracker.configuration.lowestNote) - 0.6f;
    const float highest = static_cast<float> (tracker.configuration.highestNote) + 0.6f;
    const auto inRange = [=] (float p) { return std::isfinite (p) && p >= lowest && p <= highest; };
    if (! inRange (pitch))
        return;

    const float f0 = NoteFrequency (pitch);
    const double rival = inRange (rivalPitch) ? NoteFrequency (rivalPitch) : 0.0;
    const double h = tracker.decimatedRate;
    constexpr auto kCapacity = static_cast<size_t> (MonophonicPitchTracker::kRecentLength);

    std::array<double, kCapacity> ownWindow;
    const double* window = ownWindow.data();
    double windowSum = 0.0;
    size_t n = 0;
    if (wholePeriods)
    {
        // At 440 Hz, 0.006 · 440 = 2.64 gives three periods; at 110 Hz, 0.66 gives one. Rounding
        // to whole samples follows, so the window holds the periods only to within half a sample.
        const double periods = std::max (1.0, std::ceil (0.006 * f0));
        n = static_cast<size_t> (std::max (0.0, std::round (periods * h / f0)));
        n = std::min (n, kCapacity);
        std::fill_n (ownWindow.begin(), n, 1.0);
        windowSum = static_cast<double> (n);
    }
    else
    {
        double seconds = windowMilliseconds > 0.0f && std::isfinite (windowMilliseconds) ? windowMilliseconds / 1000.0
                                                                                         : 2.0 / f0;
        // Two periods of 82.4 Hz last 24 ms and are cut to 20; two of 440 Hz last 4.5 ms and are
        // stretched to 8.
        seconds = std::clamp (seconds, 0.008, 0.02);
        n = std::min (static_cast<size_t> (std::round (seconds * h)), kCapacity);
        // Window and sum are taken together, since the amplitudes are normalised by the sum of the
        // very window applied.
        if (n == static_cast<size_t> (tracker.windowLength))
        {
            window = tracker.window.data();
            windowSum = tracker.windowSum;
        }
        else
        {
            for (size_t i = 0; i < n; ++i)
            {
                // The half-sample offset makes the window symmetric and keeps its end values above
                // zero.
                ownWindow[i] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (static_cast<double> (i) + 0.5) / static_cast<double> (n));
                windowSum += ownWindow[i];
            }
        }
    }
    if (! (windowSum > 0.0))
        return;

    const double limit = std::min (0.43 * h, 4200.0);
    if (f0 > limit)
        return;

    // The rival's period split into whole and fractional samples for the cubic Lagrange delay.
    const double period = rival > 0.0 ? h / rival : 0.0;
    const auto whole = static_cast<size_t> (std::floor (period));
    const double d = period - std::floor (period);
    // The weights sum to 1: d = 0 gives 0, 1, 0, 0 and d = 0.5 gives -0.0625, 0.5625, 0.5625,
    // -0.0625.
    const double l0 = -d * (d - 1.0) * (d - 2.0) / 6.0;
    const double l1 = (d + 1.0) * (d - 1.0) * (d - 2.0) / 2.0;
    const double l2 = -(d + 1.0) * d * (d - 2.0) / 2.0;
    const double l3 = (d + 1.0) * d * (d - 1.0) / 6.0;
    const float* x = tracker.recent.data();
    // The delay reads from x[whole - 1] to x[n + whole + 1]; both ends must lie inside the stored
    // samples.
    if (rival > 0.0 && (whole < 1 || n + whole + 2 > kCapacity))
        return;

    // The windowed samples (less the rival's comb) are the same for every harmonic: made once.
    std::array<double, kCapacity> weighted;
    for (size_t k = 0; k < n; ++k)
    {
        double y = x[k];
        if (rival > 0.0)
            y -= l0 * x[k + whole - 1] + l1 * x[k + whole] + l2 * x[k + whole + 1] + l3 * x[k + whole + 2];
        weighted[k] = y * window[k];
    }

    std::array<double, HarmonicMeasurement::kHarmonics> gains {};
    int32_t count = 0;
    for (int32_t j = 1; j <= HarmonicMeasurement::kHarmonics && j * static_cast<double> (f0) <= limit; ++j)
    {
        count = j;
        const double fj = j * static_cast<double> (f0);
        double gain = 1.0;
        // Subtracting a copy one rival period away scales a sine at fj by this factor. With a
        // rival of 220 Hz, 330 Hz is doubled and 440 Hz vanishes.
        if (rival > 0.0)
            gain = 2.0 * std::abs (std::sin (std::numbers::pi * fj / rival));
        gains[static_cast<size_t> (j - 1)] = gain;
    }
    if (count == 0)
        return;
    out.count = count;

    // Each harmonic's sum runs over the samples in order as before; four harmonics go side by side.
    for (int32_t first = 0; first < count; first += kProbeSideBySide)
    {
        ProbeRotors low, high;
        for (int32_t g = 0; g < kProbeSideBySide && first + g < count; ++g)
        {
            const double fj = (first + g + 1) * static_cast<double> (f0);
            const std::complex<double> rotation = std::polar (1.0, 2.0 * std::numbers::pi * fj / h);
            auto& pair = g < 2 ? low : high;
            pair.rotationRe[g % 2] = rotation.real();
            pair.rotationIm[g % 2] = rotation.imag();
            pair.phasorRe[g % 2] = 1.0;
        }
        for (size_t k = 0; k < n; ++k)
        {
            low.Step (weighted[k]);
            high.Step (weighted[k]);
        }
        for (int32_t g = 0; g < kProbeSideBySide && first + g < count; ++g)
        {
            const auto index = static_cast<size_t> (first + g);
            const double gain = gains[index];
            // Dividing by a small gain would magnify noise. The bound drops harmonics within about
            // 6.4 % of the rival's frequency from one of its multiples; their amplitude and weight
            // stay 0.
            if (rival > 0.0 && gain < 0.4)
                continue;
            const auto& pair = g < 2 ? low : high;
            const std::complex<double> sum (pair.sumRe[g % 2], pair.sumIm[g % 2]);
            // A sine of amplitude A sums to about A · windowSum / 2, hence the factor 2.
            out.amplitude[index] = static_cast<float> (2.0 * std::abs (sum) / (windowSum * gain));
            out.weight[index] = rival > 0.0 ? static_cast<float> (gain * gain / 4.0) : 1.0f;
        }
    }
}
