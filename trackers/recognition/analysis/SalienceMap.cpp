#include "trackers/recognition/analysis/SalienceMap.h"

#include "trackers/recognition/analysis/SalienceAnalysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    constexpr int32_t kMapHarmonics = 11;
    constexpr int32_t kLastSummedBin = 1022;
    constexpr float kNoSalience = -10000.0f;

    struct MapCandidate
    {
        float fundamental;
        int16_t note;
        int16_t harmonicCount;
        int16_t bins[kMapHarmonics];
    };

    // Candidate fundamentals in quarter bins: the first and last candidate and the split point of the visiting order.
    struct MapRate
    {
        double binWidth;
        int32_t firstQuarter;
        int32_t lastQuarter;
        int32_t splitQuarter;
    };

    MapCandidate MakeCandidate (int32_t quarter, double binWidth)
    {
        MapCandidate candidate {};
        const double fundamental = quarter / 4.0;
        candidate.fundamental = static_cast<float> (fundamental);
        candidate.note = static_cast<int16_t> (
            std::floor (12.0 * std::log2 (fundamental * binWidth / 6.875) - 3.0 + 0.5));
        for (int32_t k = 1; k <= kMapHarmonics; ++k)
        {
            const auto bin = static_cast<int32_t> (std::floor (k * fundamental + 0.5));
            if (bin <= kLastSummedBin)
                candidate.bins[candidate.harmonicCount++] = static_cast<int16_t> (bin);
        }
        return candidate;
    }

    // Only ties inside one note depend on the order, and the first candidate visited keeps the note. Above the
    // split point the candidates come in ascending order; below it each quarter bin x from the split point down to
    // half of it comes first, followed by its halvings down to the first candidate.
    std::vector<MapCandidate> VisitingOrder (const MapRate& rate)
    {
        std::vector<MapCandidate> order;
        for (int32_t quarter = rate.splitQuarter + 1; quarter <= rate.lastQuarter; ++quarter)
            order.push_back (MakeCandidate (quarter, rate.binWidth));
        for (int32_t x = rate.splitQuarter; x > rate.splitQuarter / 2; --x)
        {
            int32_t quarter = x;
            order.push_back (MakeCandidate (quarter, rate.binWidth));
            while (quarter % 2 == 0 && quarter / 2 >= rate.firstQuarter)
            {
                quarter /= 2;
                order.push_back (MakeCandidate (quarter, rate.binWidth));
            }
        }
        return order;
    }

    const std::vector<MapCandidate> kOrder44100 = VisitingOrder ({ 44100.0 / 8192.0, 48, 1008, 920 });
    const std::vector<MapCandidate> kOrder48000 = VisitingOrder ({ 48000.0 / 8192.0, 44, 981, 874 });

    void ComputeSalienceMap (const std::vector<MapCandidate>& order, SalienceAnalysis& analysis,
                             const float* spectrum) noexcept
    {
        std::fill (std::begin (analysis.salience), std::end (analysis.salience), kNoSalience);
        std::fill (std::begin (analysis.fundamentalBin), std::end (analysis.fundamentalBin), 0.0f);
        for (const auto& candidate : order)
        {
            // Most candidates have every harmonic in range: their sum is unrolled, in the same order.
            float sum = 0.0f;
            if (candidate.harmonicCount == kMapHarmonics)
            {
                const int16_t* b = candidate.bins;
                sum += spectrum[b[0]];
                sum += spectrum[b[1]];
                sum += spectrum[b[2]];
                sum += spectrum[b[3]];
                sum += spectrum[b[4]];
                sum += spectrum[b[5]];
                sum += spectrum[b[6]];
                sum += spectrum[b[7]];
                sum += spectrum[b[8]];
                sum += spectrum[b[9]];
                sum += spectrum[b[10]];
            }
            else
            {
                for (int32_t k = 0; k < candidate.harmonicCount; ++k)
                    sum += spectrum[candidate.bins[k]];
            }
            if (sum > analysis.salience[candidate.note])
            {
                analysis.salience[candidate.note] = sum;
                analysis.fundamentalBin[candidate.note] = candidate.fundamental;
            }
        }
    }
}

void ComputeSalienceMap44100 (SalienceAnalysis& analysis, const float* spectrum) noexcept
{
    ComputeSalienceMap (kOrder44100, analysis, spectrum);
}

void ComputeSalienceMap48000 (SalienceAnalysis& analysis, const float* spectrum) noexcept
{
    ComputeSalienceMap (kOrder48000, analysis, spectrum);
}
