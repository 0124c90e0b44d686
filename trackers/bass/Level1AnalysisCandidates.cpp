/*
 * Finds pitch candidates by scoring, for each grid bin in range, how well the spectra fit a
 * harmonic series built on it. FindCandidates first measures the chain prominence that later
 * scales the onset evidence, then fills the template curves, then refines the peaks of the
 * combined curve with a parabola and drops those that IsSpuriousPitch rejects. All of it reads the
 * spectra of the current hop, so UpdateSpectra has to run first. DecideNotes relies on the
 * candidates being in descending score order.
 */
#include "trackers/bass/Level1Analysis.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Bin offsets of harmonics 1 to 11 and of the gaps at 0.5 to 10.5 times the fundamental.
    constexpr double harmonicOffsets[Level1Analysis::harmonics] = { 0, 42, 66.5684, 84, 97.521, 108.568,
                                                                    117.909, 126, 133.137, 139.521, 145.296 };
    // On a logarithmic grid a multiple m of any fundamental lies 42 * log2(m) bins above it, so
    // one table serves every bin; 1.5 gives 24.5684.
    constexpr double gapOffsets[Level1Analysis::harmonics] = { -42, 24.5684, 55.521, 75.9089, 91.1368, 103.296,
                                                               113.418, 122.089, 129.673, 136.413, 142.477 };

    float MedianOf3 (float a, float b, float c)
    {
        return std::max (std::min (a, b), std::min (std::max (a, b), c));
    }

    float MedianOf5 (float a, float b, float c, float d, float e)
    {
        float v[5] = { a, b, c, d, e };
        std::sort (v, v + 5);
        return v[2];
    }

    // The score of a harmonic series from its readings: a full, even series scores high, energy between the
    // harmonics (the sign of a lower fundamental) counts against it.
    float ScoreReadings (const float (&h)[Level1Analysis::harmonics], const float (&g)[Level1Analysis::harmonics])
    {
        // h[0] is the fundamental. The medians keep one loud partial from carrying the score:
        // harmonics 4 to 11 count at most the smallest median, 2 and 3 at most cap. Eleven
        // readings of 1 with empty gaps score 11, while a lone h[0] of 1 makes every median 0 and
        // scores 1.
        const float m3a = MedianOf3 (h[0], h[1], h[2]);
        const float m3b = MedianOf3 (h[0], h[4], h[6]);
        const float m5 = MedianOf5 (h[0], h[1], h[2], h[3], h[4]);
        const float reference = std::min ({ m3a, m3b, m5 });
        const float cap = std::max (m3a, h[0]);

        float score = std::min (cap, h[0]);
        score += std::min (cap, h[1]);
        score += std::min (cap, h[2]);
        for (int32_t k = 3; k < Level1Analysis::harmonics; ++k)
            score += std::min (reference, h[k]);
        // For a series really based an octave lower, the gaps at 0.5, 1.5, 2.5 times the pitch
        // hold its odd harmonics and pull the score down.
        for (int32_t j = 0; j < Level1Analysis::harmonics; ++j)
            score -= g[j];
        return score;
    }

    // The vertex of the parabola through (x0, y0), (x0 + 1, y1), (x0 + 2, y2), in double.
    void ParabolaVertex (double x0, double y0, double y1, double y2, double& x, double& y)
    {
        const double x1 = x0 + 1.0;
        const double x2 = x0 + 2.0;
        // Integer x0 gives -2 here. Both callers pass a middle sample strictly above its
        // neighbours, so a is negative and the vertex lies within half a step of the middle: 1, 3,
        // 2 from x0 = 10 peak at 11.17 with height 3.04.
        double denominator = (x0 - x1) * (x0 - x2) * (x1 - x2);
        if (! (denominator < 0.0))
            denominator = -1e-8;
        const double a = (x2 * (y1 - y0) + x1 * (y0 - y2) + x0 * (y2 - y1)) / denominator;
        const double b = (x2 * x2 * (y0 - y1) + x1 * x1 * (y2 - y0) + x0 * x0 * (y1 - y2)) / denominator;
        const double c = (x1 * x2 * (x1 - x2) * y0 + x2 * x0 * (x2 - x0) * y1 + x0 * x1 * (x0 - x1) * y2) / denominator;
        x = -b / (2.0 * a);
        y = c - b * b / (4.0 * a);
    }

    float GridFrequency (double position)
    {
        return (float) Level1Analysis::BinFrequency (position);
    }
}

float Level1Analysis::Interpolated (const float* spectrum, float position)
{
    // Positions below the grid, such as the half-fundamental gap of a low pitch, read bin 0; NaN
    // and anything past the last pair of bins read 0.
    if (position < 0.0f)
        return Root (spectrum[0]);
    if (! (position < 1.0e6f))
        return 0.0f;
    const auto i = (int32_t) position;
    if (i > binCount - 2)
        return 0.0f;
    const float w = (float) i - position + 1.0f;
    return Root ((double) spectrum[i] * w + (double) (1.0f - w) * spectrum[i + 1]);
}

float Level1Analysis::TemplateScore (const float* spectrum, float f0) const
{
    float h[harmonics];
    float g[harmonics];
    for (int32_t k = 1; k <= harmonics; ++k)
    {
        h[k - 1] = Interpolated (spectrum, Position ((float) k * f0));
        g[k - 1] = Interpolated (spectrum, Position ((float) ((k - 0.5) * f0)));
    }
    return ScoreReadings (h, g);
}

float Level1Analysis::HarmonicRootSum (float f) const
{
    float sum = 0.0f;
    for (int32_t k = 1; k <= harmonics; ++k)
    {
        const int32_t b = Bin ((float) k * f);
        if (b >= 0 && b < binCount)
            sum += Root (wideSpectrum[(size_t) b]);
    }
    return sum;
}

float Level1Analysis::WideAt (int32_t bin) const
{
    return bin >= 0 && bin < binCount ? wideSpectrum[(size_t) bin] : 0.0f;
}

Level1Analysis::PeakFit Level1Analysis::PeakNear (const float* s, int32_t b)
{
    PeakFit fit;
    if (b < 1 || b > binCount - 2)
        return fit;

    // first is the left sample of the three the parabola uses. The strict comparisons mean a flat
    // top counts as no peak.
    int32_t first = -1;
    if (s[b] > s[b - 1] && s[b] > s[b + 1])
        first = b - 1;
    else if (b <= binCount - 3 && s[b + 1] > s[b] && s[b + 1] > s[b + 2])
        first = b;
    else if (b >= 2 && s[b - 1] > s[b - 2] && s[b - 1] > s[b])
        first = b - 2;
    if (first < 0)
        return fit;

    double x = 0.0;
    double y = 0.0;
    ParabolaVertex (first, s[first], s[first + 1], s[first + 2], x, y);
    fit.found = true;
    fit.position = (float) x;
    fit.height = (float) y;
    return fit;
}

bool Level1Analysis::HasPeakOnSameNote (const float* spectrum, float f)
{
    const PeakFit fit = PeakNear (spectrum, Bin (f));
    return fit.found && SameNote (GridFrequency (fit.position), f);
}

Level1Analysis::PeakComparison Level1Analysis::ComparePeakHeights (const float* wide, const float* narrow, float f)
{
    const int32_t b = Bin (f);
    if (b < 1 || b > binCount - 2)
        return {};
    const PeakFit w = PeakNear (wide, b);
    // A wide peak this low (below about 43 Hz) is too broad to compare.
    if (! w.found || w.position < 20.0f)
        return {};
    const PeakFit n = PeakNear (narrow, b);
    if (! n.found || ! SameNote (GridFrequency (w.position), f) || ! SameNote (GridFrequency (n.position), f))
        return {};
    const float ratio = std::max (w.height / n.height, n.height / w.height);
    return { ratio < 1.1f, ratio };
}

bool Level1Analysis::IsSpuriousPitch (float f) const
{
    const float* wide = wideSpectrum.data();
    const float* narrow = narrowSpectrum.data();

    // Two harmonics among the first seven with near-equal peaks in both spectra accept the pitch
    // at once; the tests below see only the doubtful ones.
    int32_t matching = 0;
    for (int32_t k = 1; k <= 7; ++k)
        if (ComparePeakHeights (wide, narrow, (float) k * f).equal)
            ++matching;
    if (matching > 1)
        return false;

    float sumWide = 0.0f;
    float sumNarrow = 0.0f;
    float up = 0.0f;
    float down = 0.0f;
    for (int32_t k = 1; k <= harmonics; ++k)
    {
        const float kf = (float) k * f;
        sumWide += Interpolated (wide, Position (kf));
        sumNarrow += Interpolated (narrow, Position (kf));
        up += Interpolated (narrow, Position (kf * 1.06f));
        down += Interpolated (narrow, Position (kf / 1.06f));
    }
    const float top = std::max (sumWide, sumNarrow);
    if (up > top || down > top)
        return true;

    double aa = 0.0, nn = 0.0, an = 0.0;
    double a[harmonics], n[harmonics];
    int32_t worst = -1;
    double largest = 0.0;
    for (int32_t k = 0; k < harmonics; ++k)
    {
        const float position = Position ((float) (k + 1) * f);
        a[k] = Interpolated (wide, position);
        n[k] = Interpolated (narrow, position);
        aa += a[k] * a[k];
        nn += n[k] * n[k];
        an += a[k] * n[k];
        const double difference = std::abs (a[k] - n[k]);
        if (difference > largest)
        {
            largest = difference;
            worst = k;
        }
    }
    // The one harmonic on which the spectra disagree most (a neighbouring note's partial) is left out.
    if (worst >= 0)
    {
        aa -= a[worst] * a[worst];
        nn -= n[worst] * n[worst];
        an -= a[worst] * n[worst];
    }
    // Subtracting the worst harmonic can leave a sum at zero or just below it, so this test has to
    // come before the roots and the division.
    if (aa < 0.0001 || nn < 0.0001)
        return true;
    // The cosine between the two sets of readings compares their shape regardless of overall
    // level. The last test compares the level: sums of 10 narrow and 8 wide reject the pitch, 10
    // and 9 do not.
    if (an / (std::sqrt (aa) * std::sqrt (nn)) < 0.9)
        return true;
    return 0.85f * sumNarrow > sumWide;
}

float Level1Analysis::ChainProminence() const
{
    const float* w = wideSpectrum.data();
    std::array<float, curveLength> score {};
    score[0] = 100.0f;

    // Every entry before d can precede it; the best so far (first on ties) is kept as the chain grows.
    int32_t bestBefore = 0;
    for (int32_t d = 1; d <= curveLength - 2; ++d)
    {
        if (w[d] > w[d - 1] && w[d] > w[d + 1])
        {
            const int32_t q = bestBefore;
            // The valley is read halfway between the two peaks, not at the lowest bin: peaks at 10
            // and 15 read bin 13. A lone peak of 100 with a 4 halfway to bin 0 adds 1 - 0.2, so
            // the result is 0.8.
            const float valley = w[(int32_t) std::floor ((d - q) * 0.5 + q + 0.5)];
            score[(size_t) d] = Root (w[d]) + score[(size_t) q] - Root (valley);
        }
        // Bins that are no peak keep score 0, below the starting 100, so they never join the
        // chain.
        if (score[(size_t) d] > score[(size_t) bestBefore])
            bestBefore = d;
    }

    float best = 100.0f;
    for (int32_t d = 0; d < curveLength; ++d)
        if (score[(size_t) d] > best)
            best = score[(size_t) d];
    return best - 100.0f;
}

int32_t Level1Analysis::FirstCandidateBin (int32_t lowestNote)
{
    // Two semitones are 7 bins: lowest note 29 starts at bin 14, and notes below the grid start at
    // 0.
    return std::max (0, Bin ((float) NoteFrequency (lowestNote - 2)));
}

void Level1Analysis::FindCandidates (int32_t lowestNote, int32_t polyphony)
{
    prominence = ChainProminence();
    ComputeTemplateCurves (lowestNote);
    PickCandidates (lowestNote, polyphony);
}

void Level1Analysis::ComputeTemplateCurves (int32_t lowestNote)
{
    wideTemplate.fill (0.0f);
    combinedTemplate.fill (0.0f);

    const int32_t first = FirstCandidateBin (lowestNote);
    // Caps the range at 200 bins and its end at 255, the last curve entry: first = 14 ends at 213,
    // first = 70 at 255.
    const int32_t last = std::min (first, 56) + 199;
    float level = 0.0f;
    for (int32_t c = first; c <= last && c < curveLength; ++c)
    {
        float hw[harmonics], gw[harmonics], hn[harmonics], gn[harmonics];
        for (int32_t k = 0; k < harmonics; ++k)
        {
            const auto harmonic = (float) (c + harmonicOffsets[k]);
            const auto gap = (float) (c + gapOffsets[k]);
            hw[k] = Interpolated (wideSpectrum.data(), harmonic);
            gw[k] = Interpolated (wideSpectrum.data(), gap);
            hn[k] = Interpolated (narrowSpectrum.data(), harmonic);
            gn[k] = Interpolated (narrowSpectrum.data(), gap);
        }
        wideTemplate[(size_t) c] = ScoreReadings (hw, gw);
        combinedTemplate[(size_t) c] = std::max (ScoreReadings (hn, gn), wideTemplate[(size_t) c]);
        level = std::max (level, combinedTemplate[(size_t) c]);
    }
    templateLevel = level;
}

void Level1Analysis::PickCandidates (int32_t lowestNote, int32_t polyphony)
{
    candidates.clear();
    const int32_t first = FirstCandidateBin (lowestNote);
    const int32_t last = std::min (first, 56) + 199;
    // Strict peaks cannot be adjacent, so 200 bins hold at most 99 of them and maxPeaks is not
    // reached.
    FixedList<Candidate, maxPeaks> peaks;
    const auto* curve = combinedTemplate.data();
    for (int32_t b = first; b <= last - 2 && b + 2 < curveLength; ++b)
    {
        if (! (curve[b + 1] > curve[b] && curve[b + 1] > curve[b + 2]))
            continue;
        double x = 0.0;
        double v = 0.0;
        ParabolaVertex (b, curve[b], curve[b + 1], curve[b + 2], x, v);
        peaks.push_back ({ GridFrequency (x), (float) v });
    }
    std::sort (peaks.begin(), peaks.end(), [] (const Candidate& a, const Candidate& b) { return a.score > b.score; });

    // The limit counts peaks looked at, not accepted: rejected ones are not replaced from further
    // down the list.
    const int32_t examined = std::min (peaks.size(), maxCandidates);
    for (int32_t i = 0; i < examined; ++i)
    {
        if (IsSpuriousPitch (peaks[i].frequency))
            continue;
        candidates.push_back (peaks[i]);
        if (polyphony == 1)
            break;
    }
}
