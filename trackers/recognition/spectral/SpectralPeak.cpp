/*
 * Finds local maxima in a magnitude spectrum and refines a chosen one to a fractional bin and
 * level. FindSpectralPeaks supplies whole bins, InterpolateSpectralPeak tests a bin again under
 * its own plateau rule before fitting, and the two predicates order the resulting peaks.
 */
#include "trackers/recognition/spectral/SpectralPeak.h"

#include <cmath>

namespace
{
    struct Parabola
    {
        double position;
        double level;
    };

    // Vertex of the parabola through (k - 1, y0), (k, y1), (k + 1, y2), with the bin indices as abscissas.
    Parabola FitParabola (double k, double y0, double y1, double y2)
    {
        const double x0 = k - 1.0;
        const double x1 = k;
        const double x2 = k + 1.0;
        // Neighbouring bins are 1 apart, so this is -2. For k = 10 and values 1, 3, 2 the vertex
        // is at 10.167 with level 3.042.
        const double denominator = (x0 - x1) * (x0 - x2) * (x1 - x2);
        const double a = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / denominator;
        const double b = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / denominator;
        const double c = (x1 * x2 * (x1 - x2) * y0 + x2 * x0 * (x2 - x0) * y1 + x0 * x1 * (x0 - x1) * y2) / denominator;
        return { -b / (2.0 * a), c - b * b / (4.0 * a) };
    }

    bool IsPositiveNormal (float value)
    {
        return std::isnormal (value) && value > 0.0f;
    }
}

void FindSpectralPeaks (const float* magnitudes, std::vector<int32_t>& starts, std::vector<int32_t>& peaks)
{
    const float* m = magnitudes;
    int32_t start = 0;
    for (int32_t i = 1; i <= kSpectralPeakScanBins - 3; ++i)
    {
        // In 5, 2, 1, 4, 6, 3 the valley at bin 2 sets start to 3, which is stored with the peak
        // at bin 4.
        if (m[i - 1] >= m[i] && m[i + 1] > m[i])
            start = i + 1;
        if (m[i] > m[i - 1] && (m[i] > m[i + 1] || (m[i] == m[i + 1] && m[i] > m[i + 2])))
        {
            starts.push_back (start);
            peaks.push_back (i);
        }
    }
}

bool InterpolateSpectralPeak (const float* magnitudes, int32_t k, SpectralPeak* out)
{
    const float* m = magnitudes;
    const bool strictMaximum = m[k - 1] < m[k] && m[k] > m[k + 1];
    // The flank comparisons let at most one bin of a plateau pass. With equal flanks neither does,
    // so a plateau bin listed by FindSpectralPeaks can still be refused here.
    const bool plateauWithHigherLeftFlank = m[k - 1] < m[k] && m[k] == m[k + 1] && m[k + 1] > m[k + 2]
                                            && m[k - 1] > m[k + 2];
    const bool plateauWithHigherRightFlank = m[k - 2] < m[k - 1] && m[k - 1] == m[k] && m[k] > m[k + 1]
                                             && m[k + 1] > m[k - 2];
    if (! (strictMaximum || plateauWithHigherLeftFlank || plateauWithHigherRightFlank))
        return false;

    const double bin = k;
    // The factor 100 shifts the logarithms equally and is divided out of the level, so the vertex
    // does not move. A zero neighbour gives log 0, a NaN level and thus the linear fit.
    const Parabola gaussian = FitParabola (bin, std::log (100.0 * m[k - 1]), std::log (100.0 * m[k]),
                                           std::log (100.0 * m[k + 1]));
    float level = static_cast<float> (std::exp (gaussian.level) / 100.0);
    double position = gaussian.position;

    if (! IsPositiveNormal (level))
    {
        const Parabola linear = FitParabola (bin, 100.0 * m[k - 1], 100.0 * m[k], 100.0 * m[k + 1]);
        position = linear.position;
        level = static_cast<float> (linear.level / 100.0);
    }

    out->frequency = static_cast<float> (position);
    out->magnitude = level;
    return true;
}

bool ComparePeaksByMagnitude (const SpectralPeak& a, const SpectralPeak& b)
{
    return a.magnitude > b.magnitude;
}

bool ComparePeaksByFrequency (const SpectralPeak& a, const SpectralPeak& b)
{
    return a.frequency < b.frequency;
}
