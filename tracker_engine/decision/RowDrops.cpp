/*
 * Condenses a row's peak bins into one gain relative to the model's position, then flags rows
 * whose gain falls to about half or less between two positions 32 ms apart. Both gains share that
 * reference, so their ratio needs no absolute level.
 */
#include "tracker_engine/decision/RowDrops.h"

#include "tracker_engine/decision/DecisionMath.h"

#include <cmath>

namespace decision73
{
    float RowGainAt (HarmonicKernelBank& peaks, const SourceModel& model, const HarmonicPeaks& row, uint64_t position,
                     const InputRing& ring) noexcept
    {
        if (position == model.position)
            return 1.0f;
        float logSum = 0.0f;
        float scoreSum = 0.0f;
        for (const auto& entry : row.entries)
        {
            if (entry.harmonic == 0)
                continue;
            const auto now = MeasureHarmonicBin (peaks, row.note, entry.harmonic, position, ring);
            // The floor keeps the logarithm finite for silent bins, and the clamp limits one bin's
            // say to a factor between about 0.018 and 3.9.
            logSum += entry.score
                      * Clamp (std::log ((Magnitude (now) + 0.00004f) / (Magnitude (entry.value) + 0.00004f)), -4.0f, 1.35f);
            scoreSum += entry.score;
        }
        // Without peaks both sums are 0, so the gain is exp(0) = 1.
        return std::exp (logSum / std::max (scoreSum, 1e-8f));
    }

    int32_t DetectRowDrops (HarmonicKernelBank& peaks, const SourceModel& model, uint64_t position,
                            const InputRing& ring) noexcept
    {
        const auto span = static_cast<uint64_t> (std::lround (peaks.sampleRate * 0.032));
        int32_t mask = 0;
        for (size_t k = 0; k < model.rows.size(); ++k)
        {
            const auto& row = model.rows[k];
            if (row.entries[0].harmonic == 0)
                continue;
            const float now = RowGainAt (peaks, model, row, position, ring);
            // The subtraction is unsigned, so position must be at least span.
            const float before = RowGainAt (peaks, model, row, position - span, ring);
            if (before * 0.501187f >= now)
                mask |= 1 << k;
        }
        return mask;
    }
}
