/*
 * Rates from 0 to 1 how strongly each note's harmonics stand out of a spectrum. The constructor
 * fixes the bin of each harmonic for the given rate; Salience then scores a note by its two best
 * peaks, and finally sets the notes present in the frame to 1 whatever their score.
 */
#include "tracker_engine/evidence/HarmonicBinTable.h"

#include "tracker_engine/evidence/FftAnalyser.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <algorithm>
#include <cmath>

namespace agreement57
{
    HarmonicBinTable::HarmonicBinTable (int32_t rate)
    {
        for (int32_t i = 0; i < kNotes; ++i)
        {
            // Entry 5 is 440 Hz. Bins lie rate / 2048 Hz apart, so at 48 kHz its second harmonic,
            // 880 Hz, falls at 37.55 and is stored as 38.
            const float f0 = 440.0f * std::exp2 (static_cast<float> (i - 5) / 12.0f);
            for (int32_t h = 1; h <= kHarmonics; ++h)
                bins[static_cast<size_t> (i)][static_cast<size_t> (h - 1)]
                    = static_cast<int32_t> (std::lroundf (static_cast<float> (h) * f0 * 2048.0f / static_cast<float> (rate)));
        }
    }

    std::array<float, HarmonicBinTable::kNotes> HarmonicBinTable::Salience (const FftAnalyser& analyser,
                                                                             const TrackerFrame& frame) const noexcept
    {
        std::array<float, FftAnalyser::kBins> magnitude {};
        for (int32_t k = 0; k < FftAnalyser::kBins; ++k)
            magnitude[static_cast<size_t> (k)] = Magnitude (analyser.Pair (1, k).x);

        std::array<float, kNotes> salience {};
        for (int32_t i = 0; i < kNotes; ++i)
        {
            float largest = 0.0f, second = 0.0f;
            for (int32_t h = 1; h <= kHarmonics; ++h)
            {
                const int32_t b = bins[static_cast<size_t> (i)][static_cast<size_t> (h - 1)];
                // Keeps the side bins b - 3 and b + 3 within 0..239.
                if (b < 3 || b > 236)
                    continue;
                const float m = magnitude[static_cast<size_t> (b)];
                const float side = 0.5f * (magnitude[static_cast<size_t> (b - 3)] + magnitude[static_cast<size_t> (b + 3)]);
                const float r = std::clamp ((m - 0.62f * side) / (m + 5.5e-5f), 0.0f, 1.0f);
                const float p = std::max (r * m / std::sqrt (static_cast<float> (h)), 0.0f);
                if (p > largest)
                {
                    second = largest;
                    largest = p;
                }
                else if (p > second)
                    second = p;
            }
            // The geometric mean is 0 unless two harmonics stand out, so a lone peak gives no
            // salience. Peaks of 0.004 and 0.001 give g = 0.002 and a salience of about 0.73.
            const float g = std::sqrt (largest * second);
            salience[static_cast<size_t> (i)] = std::clamp ((g - 9.0e-5f) / (g + 6.2e-4f), 0.0f, 1.0f);
        }
        for (int32_t v = 0; v < frame.count && v < TrackerFrame::kMaximumNotes; ++v)
        {
            const long i = std::lroundf (frame.notes[v].pitch) - kFirstNote;
            if (i >= 0 && i < kNotes)
                salience[static_cast<size_t> (i)] = 1.0f;
        }
        return salience;
    }
}
