/*
 * Measures the harmonics of a note over a window of stored samples and fits a steady course to
 * three such measurements. The constructor does the trigonometry once, so Demodulate only
 * multiplies and adds. FitSteadyCourse keeps no state and works on values whose steady phase
 * advance the caller has removed.
 */
#include "tracker_engine/stages/confirmupper/UpperNoteWindows.h"

#include "dsp/fft/VectorRoutines.h"
#include "tracker_engine/live/NoteFrequency.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace confirmupper
{
    UpperNoteWindows::UpperNoteWindows (int32_t sampleRate)
        : rate (sampleRate), rows (kNotes), ring (2 * kRingLength, 0.0f)
    {
        const double pi = std::numbers::pi;
        for (int32_t n = kFirstNote; n < kFirstNote + kNotes; ++n)
        {
            const auto index = static_cast<size_t> (n - kFirstNote);
            const double f = live::NoteFrequency (n);
            // About 3.4 periods, held between 13 and 29 ms: 200 Hz at a rate of 48000 gives 17 ms
            // or 816 samples, while above about 262 Hz the 13 ms minimum applies.
            const auto length = static_cast<int32_t> (std::lround (std::clamp (3.4 / f, 0.013, 0.029) * rate));
            lengths[index] = length;
            auto& noteRows = rows[index];
            noteRows.assign (static_cast<size_t> (2 * kHarmonics * length), 0.0f);
            for (int32_t h = 1; h <= kHarmonics; ++h)
            {
                const double omega = HarmonicStep (n, h);
                for (int32_t i = 0; i < length; ++i)
                {
                    // The Hann weights sum to 1, so values from windows of different lengths are
                    // comparable.
                    const double window = (1.0 - std::cos (2.0 * pi * (i + 0.5) / length)) / length;
                    // The phase is 0 at the window's last sample, which ties each result to the
                    // window's end; the hop rotations in UpperGateAnalyser depend on this.
                    const double phi = (i - length + 1) * omega;
                    // The weights of all harmonics for one sample lie together, in the order in
                    // which Demodulate reads them. With five harmonics, sample 3 and harmonic 2
                    // start at 2 * (15 + 1) = 32.
                    float* weights = &noteRows[static_cast<size_t> (2 * (i * kHarmonics + h - 1))];
                    weights[0] = static_cast<float> (std::cos (phi) * window);
                    weights[1] = static_cast<float> (-std::sin (phi) * window);
                }
            }
        }
    }

    void UpperNoteWindows::Reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        sampleCount = 0;
    }

    double UpperNoteWindows::HarmonicStep (int32_t note, int32_t harmonic) const noexcept
    {
        return 2.0 * std::numbers::pi * harmonic * live::NoteFrequency (note) / rate;
    }

    UpperNoteWindows::Harmonics UpperNoteWindows::Demodulate (int32_t note, uint64_t end) const noexcept
    {
        // The note is not checked here, so the caller must keep it within the tabulated range, as
        // Score does with Covers.
        const auto index = static_cast<size_t> (note - kFirstNote);
        const int32_t length = lengths[index];
        const float* window = Window (length, end);
        // The ten sums side by side, each in window order.
        std::array<float, 2 * kHarmonics> sums {};
        const float* weights = rows[index].data();
        for (int32_t i = 0; i < length; ++i, weights += 2 * kHarmonics)
        {
            const float x = window[i];
            for (size_t j = 0; j < sums.size(); ++j)
                sums[j] += weights[j] * x;
        }
        Harmonics out;
        for (size_t h = 0; h < out.size(); ++h)
            out[h] = { sums[2 * h], sums[2 * h + 1] };
        return out;
    }

    float UpperNoteWindows::MeanSquare (int32_t note, uint64_t end) const noexcept
    {
        const int32_t length = WindowLength (note);
        const float* window = Window (length, end);
        // Unweighted, unlike the harmonics, so this is the plain power of the window.
        return VectorRoutines::DotProduct (window, window, static_cast<size_t> (length)) / static_cast<float> (length);
    }

    SteadyCourse FitSteadyCourse (std::complex<float> x0, std::complex<float> x1, std::complex<float> x2,
                                  float meanSquare) noexcept
    {
        const float floorLevel = 0.02f * std::sqrt (meanSquare) + 3.0517578e-05f;
        const float noiseFloor = 0.025f * std::sqrt (meanSquare) + 3.0517578e-05f;
        const float e = 0.04f * std::norm (x1) + floorLevel * floorLevel;
        SteadyCourse course;
        // A least-squares estimate of the factor from one value to the next. The term e pulls it
        // towards 1 when the values are weak and keeps the denominator above zero in silence.
        course.rotation = (std::conj (x0) * x1 + std::conj (x1) * x2 + e) / (std::norm (x0) + std::norm (x1) + e);
        // Limits the growth, decay and turn per step, because the course is extrapolated over
        // several steps.
        course.magnitude = std::clamp (std::abs (course.rotation), 0.925f, 1.018f);
        course.angle = std::clamp (std::atan2 (course.rotation.imag(), course.rotation.real()), -0.75f, 0.75f);
        course.step = std::polar (course.magnitude, course.angle);
        // Blends the newest value with its prediction from x1, so that an error in x2 alone weighs
        // less.
        course.base = 0.7f * x2 + 0.3f * course.step * x1;
        // Uses the unclamped rotation, so the first term is the misfit of the estimate itself. The
        // floor keeps the noise positive, as Compute divides by it.
        course.noise = 0.6f * std::abs (x2 - course.rotation * x1) + 0.1f * std::abs (course.base) + noiseFloor;
        return course;
    }
}
