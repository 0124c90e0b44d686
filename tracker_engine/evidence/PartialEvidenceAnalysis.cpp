/*
 * Rates how clearly each note's partials stand out by comparing the current short spectrum with
 * the previous one and with levels from some hops back. The constructor works out each partial's
 * bins, rotation and rival notes once, so the work per hop is mostly table reading. PushSamples
 * feeds the decimator and AnalyseHop reads its newest window, so a hop's samples must be pushed
 * before the hop is analysed. AnalyseHop also stores its spectrum and levels for later hops and
 * must therefore run once per hop, in order. Reset clears this memory but keeps the tables.
 */
#include "tracker_engine/evidence/PartialEvidenceAnalysis.h"

#include "tracker_engine/live/TrackerEngine.h"

#include <algorithm>
#include <cmath>

namespace agreement57
{
    PartialEvidenceAnalysis::PartialEvidenceAnalysis (int32_t rate)
        : windowLength (static_cast<int32_t> (std::lround (0.034 * rate * 0.25))),
          riseLag (static_cast<int32_t> (std::lround (0.021 * rate / 128.0))),
          transform (kTransformLength)
    {
        // The window sums to 2, so a steady sine of amplitude A at a bin's centre reads about A in
        // magnitudes, whatever the window length.
        for (int32_t i = 0; i < windowLength; ++i)
            window[static_cast<size_t> (i)] = static_cast<float> (
                (1.0 - std::cos (2.0 * M_PI * (i + 0.5) / windowLength)) * 2.0 / windowLength);

        // 512 points at a quarter of the rate span 2048 input samples, which gives 21.53 Hz per
        // bin at 44.1 kHz.
        const double binWidth = rate / 2048.0;
        for (int32_t k = kFirstNote; k < kFirstNote + kNotes; ++k)
        {
            const double f0 = 440.0 * std::exp2 ((k - 69) / 12.0);
            for (int32_t l = 1; l <= kPartials; ++l)
            {
                const double v = l * f0;
                auto& entry = partials[static_cast<size_t> ((k - kFirstNote) * kPartials + l - 1)];
                // At 44.1 kHz the first partial of MIDI 52, 164.8 Hz, gets bin 8 with neighbours 4
                // and 11. AnalyseHop uses these bins unchecked, so they must stay below kBins; the
                // highest at this rate is 222.
                entry.bin = static_cast<int32_t> (std::lround (v / binWidth));
                entry.lower = static_cast<int32_t> (std::lround ((v - 0.46 * f0) / binWidth));
                entry.upper = static_cast<int32_t> (std::lround ((v + 0.46 * f0) / binWidth));
                const double turn = 2.0 * M_PI * v * 128.0 / rate;
                entry.rotationCos = static_cast<float> (std::cos (turn));
                entry.rotationSin = static_cast<float> (std::sin (turn));
                // A partial that is off by spread Hz scores zero coherence: 17 Hz at 44.1 kHz is
                // 0.31 rad per hop, a floor of 0.95.
                const double spread = std::clamp (0.024 * v, 17.0, 65.0);
                entry.coherenceFloor = static_cast<float> (std::cos (2.0 * M_PI * spread * 128.0 / rate));
                for (int32_t m = 0; m <= 52; ++m)
                {
                    // A note is not its own rival, so reporting it does not explain away its own
                    // partials.
                    if (m + 36 == k)
                        continue;
                    const double f = 440.0 * std::exp2 ((m - 33) / 12.0);
                    // Only the nearest harmonic of the other note can match. Partial 2 of MIDI 52
                    // meets harmonic 1 of MIDI 64, which sets bit 28.
                    const auto g = std::lround (v / f);
                    if (g >= 1 && g <= 12 && std::fabs (v - static_cast<double> (g) * f) < std::max (0.019 * v, 19.0))
                        entry.rivals |= uint64_t { 1 } << m;
                }
            }
        }
        Reset();
    }

    void PartialEvidenceAnalysis::Reset() noexcept
    {
        hopIndex = 0;
        decimator.Reset();
        previousReal.fill (0.0f);
        previousImag.fill (0.0f);
        previousMagnitudes.fill (0.0f);
        for (auto& slot : levels)
            slot.fill (0.0f);
    }

    void PartialEvidenceAnalysis::PushSamples (const float* samples, size_t count) noexcept
    {
        decimator.Push (samples, count);
    }

    void PartialEvidenceAnalysis::AnalyseHop (const TrackerFrame& frame, PartialEvidence* rows) noexcept
    {
        uint64_t reported = 0;
        for (int32_t i = 0; i < std::clamp (frame.count, 0, TrackerFrame::kMaximumNotes); ++i)
        {
            const auto p = lroundf (frame.notes[i].pitch);
            if (p >= 36 && p <= 88)
                reported |= uint64_t { 1 } << (p - 36);
        }

        std::fill (rows, rows + kNotes, PartialEvidence {});
        float* real = transform.Real();
        float* imag = transform.Imag();
        // Forward works in place, so the last spectrum must be cleared; the zeros past
        // windowLength also pad the window.
        std::fill (real, real + kTransformLength, 0.0f);
        std::fill (imag, imag + kTransformLength, 0.0f);
        const float* newest = decimator.Newest (windowLength);
        for (int32_t i = 0; i < windowLength; ++i)
            real[i] = newest[i] * window[static_cast<size_t> (i)];
        transform.Forward();
        for (int32_t k = 0; k < kBins; ++k)
            magnitudes[static_cast<size_t> (k)] = std::sqrt (real[k] * real[k] + imag[k] * imag[k]);

        hopIndex = (hopIndex + 1) % kHistory;
        const int32_t lagSlot = (hopIndex - riseLag + kHistory) % kHistory;
        for (int32_t note = 0; note < kNotes; ++note)
        {
            float m = 1.5e-5f, s = 0.0f, c = 0.0f, p = 0.0f, u = 0.0f;
            for (int32_t l = 0; l < kPartials; ++l)
            {
                const auto& entry = partials[static_cast<size_t> (note * kPartials + l)];
                const auto i = static_cast<size_t> (entry.bin);
                const float a = magnitudes[i];
                // With a = 0.010 and neighbours 0.004 and 0.006, the excess is 0.010 - 0.65 *
                // 0.005 = 0.00675.
                const float excess = std::max ((magnitudes[static_cast<size_t> (entry.lower)]
                                                + magnitudes[static_cast<size_t> (entry.upper)]) * -0.65f * 0.5f + a,
                                               0.0f);
                // The previous value turned by the partial's advance over one hop.
                const float turnedReal = previousReal[i] * entry.rotationCos - previousImag[i] * entry.rotationSin;
                const float turnedImag = previousReal[i] * entry.rotationSin + previousImag[i] * entry.rotationCos;
                // The cosine of the angle between the expected and the actual phase; it is zero on
                // the first hop after Reset.
                const float q = (real[i] * turnedReal + imag[i] * turnedImag) / (previousMagnitudes[i] * a + 1e-10f);
                const float coherence
                    = std::clamp ((q - entry.coherenceFloor) / (1.0f - entry.coherenceFloor), 0.0f, 1.0f);
                m += a;
                s += excess;
                c += coherence * excess;
                p = std::max (p, excess);
                if ((entry.rivals & reported) == 0)
                    u += excess;
            }
            const float level = s / 6.0f;
            // Still zero in the first hops after Reset, so a level of 0.001 then gives a rise of
            // 0.89.
            const float earlier = levels[static_cast<size_t> (lagSlot)][static_cast<size_t> (note)];
            auto& row = rows[note];
            row.excess = level;
            row.excessRatio = s / m;
            row.coherence = c / (s + 1.5e-5f);
            row.unexplainedShare = u / (s + 1.5e-5f);
            row.rise = (level - earlier) / (level + earlier + 1.2e-4f);
            row.spread = (s - p) / (s + 1.5e-5f);
            levels[static_cast<size_t> (hopIndex)][static_cast<size_t> (note)] = level;
        }
        // Saved only after the loop, because different notes can read the same previous bin.
        std::copy (real, real + kBins, previousReal.begin());
        std::copy (imag, imag + kBins, previousImag.begin());
        previousMagnitudes = magnitudes;
    }
}
