/*
 * Turns blocks of samples into spectra and the spectra into pitch candidates. Configure builds two
 * resonator banks and a transform for a sample rate; until then Analyse returns an empty frame.
 * Analyse feeds all three, refreshes narrowSpectrum, wideSpectrum and fineSpectrum, then runs
 * FindCandidates and Decide in that order, as the steps communicate through member arrays. The
 * measuring methods read those arrays without changing them, so their results hold only for the
 * current block.
 */
#include "trackers/flash/Tavrel31Core.h"

#include "trackers/recognition/spectral/STFT.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double flashLn2 = 0.69314718055995;
    // The frequency of the last band: 260 * 260 / 25.5 for band 255.
    constexpr float gridTop = 2650.98046875f;

    // The band position of x f is sqrt(x) sqrt(25.5 f) - 5: the roots of the harmonic factors are taken once.
    struct FactorRoots
    {
        FactorRoots()
        {
            for (int h = 1; h <= 11; ++h)
            {
                harmonic[h - 1] = std::sqrt ((double) h);
                half[h - 1] = std::sqrt (h - 0.5);
                below[h - 1] = std::sqrt (h - 0.33);
                above[h - 1] = std::sqrt (h + 0.33);
            }
        }
        double harmonic[11], half[11], below[11], above[11];
    };
    const FactorRoots factorRoots;

    float GridRoot (float f)
    {
        return (float) std::sqrt (25.5 * std::max ((double) f, 0.0));
    }

    float PositionAt (float root, double factorRoot)
    {
        return (float) (root * factorRoot - 5.0);
    }

    // Linear interpolation between bands: position 10.25 gives 0.75 of band 10 plus 0.25 of band
    // 11. Positions off the grid, and NaN, give 0; the upper bound also keeps the cast to an
    // integer in range.
    float ValueAtPosition (const float* spectrum, float p)
    {
        if (p < 0.0f || ! (p < 1.0e6f))
            return 0.0f;
        const auto i = (int32_t) p;
        if (i > Tavrel31Core::bandCount - 2)
            return 0.0f;
        const float w = (float) i - p + 1.0f;
        return (float) ((double) spectrum[i] * w + (double) spectrum[i + 1] * (1.0f - w));
    }
}

Tavrel31Core::Tavrel31Core()
{
    for (int32_t k = 0; k < bandCount; ++k)
        bandFrequency[(size_t) k] = BandFrequency (k);
    for (auto& voice : outputFrame.voices)
        voice.string = -1;
}

// Defined here because the header only forward-declares STFT, and unique_ptr needs the complete
// type to delete it.
Tavrel31Core::~Tavrel31Core() = default;

double Tavrel31Core::BandFrequency (int32_t band)
{
    return (float) ((double) ((band + 5) * (band + 5)) / 25.5);
}

// Inverse of BandFrequency, with fractions: 440 Hz lies at about 100.9. Zero and negative
// frequencies give -5, which callers must treat as off the grid.
float Tavrel31Core::BandPosition (float f)
{
    return (float) (std::sqrt (25.5 * std::max ((double) f, 0.0)) - 5.0);
}

// Note number on the scale where 440 Hz is 69: 440 / 6.875 is 64, six octaves, so 72 - 3. Anything
// under 1 Hz, and NaN, gives 0.
float Tavrel31Core::Note (float f)
{
    if (! (f >= 1.0f))
        return 0.0f;
    return (float) (12.0 * std::log ((double) f / 6.875) / flashLn2 - 3.0);
}

// Compares rounded notes, not distance: two close frequencies on either side of a half note count
// as different.
bool Tavrel31Core::SameNote (float a, float b)
{
    return std::floor (Note (a) + 0.5f) == std::floor (Note (b) + 0.5f);
}

// Number of harmonics of f up to the top of the grid: 440 Hz gives 6. For f of 0 the quotient is
// infinite and the result is 1000000, so callers need a bound of their own.
int32_t Tavrel31Core::HarmonicLimit (float f)
{
    const float limit = gridTop / f;
    return limit < 1.0e6f ? (int32_t) limit : 1000000;
}

void Tavrel31Core::Configure (int32_t rate)
{
    if (rate <= 0)
    {
        stft.reset();
        narrowBank.reset();
        wideBank.reset();
        sampleRate = 0.0;
        windowLength = 0;
        return;
    }

    sampleRate = rate;
    const float periods = (float) rate / lowestFrequency;
    windowLength = (int32_t) std::floor (2.0f * periods + 0.5f);
    stft = std::make_unique<STFT> ((uint32_t) windowLength, (uint32_t) fftSize, 2u);

    // Upper limit for the wide bank's lengths, doubled for the narrow bank; longer resonators
    // separate frequencies more finely. At 48000 Hz it is about 1088.6. Even the top band, with a
    // spacing of 20.4 Hz and w near 2349, is then held to about 2177 in the narrow bank.
    const double cap = (double) (periods * 2.0f) * 0.882;
    for (int32_t k = 0; k < bandCount; ++k)
    {
        // Calls the function instead of reading the table, since the last band needs the frequency
        // of band 256, which the table does not hold.
        const float spacing = (float) (BandFrequency (k + 1) - BandFrequency (k));
        const float w = (float) rate / spacing;
        narrowLength[(size_t) k] = w < 10.0f ? 10.0 : std::min (2.0 * cap, (double) w);
        wideLength[(size_t) k] = w / 2.0f < 10.0f ? 10.0 : std::min (cap, (double) (w / 2.0f));
    }

    auto narrow = std::make_unique<ResonatorBank> (bandCount);
    narrow->SetLengths (narrowLength.data());
    narrow->SetBands (bandFrequency.data(), rate);
    auto wide = std::make_unique<ResonatorBank> (bandCount);
    wide->SetLengths (wideLength.data());
    wide->SetBands (bandFrequency.data(), rate);
    narrowBank = std::move (narrow);
    wideBank = std::move (wide);
}

void Tavrel31Core::ClearState()
{
    if (IsConfigured())
    {
        narrowBank->Clear();
        wideBank->Clear();
        stft->ClearHistory();
    }
    narrowSpectrum.fill (0.0f);
    wideSpectrum.fill (0.0f);
    fineSpectrum.fill (0.0f);
    linearSalience.fill (0.0f);
    rootSalience.fill (0.0f);
    linearPeaks.clear();
    rootPeaks.clear();
    candidates.clear();
    candidateRanks.clear();
    harmonicList.clear();
    slots.fill (Slot {});
    previousSlots.fill (Slot {});
    noteIds.fill (0);
    outputFrame.Reset();
    scratchMask.fill (0.0f);
}

float Tavrel31Core::BandValue (const float* spectrum, float f)
{
    return ValueAtPosition (spectrum, BandPosition (f));
}

float Tavrel31Core::FineValue (float f) const
{
    if (sampleRate <= 0.0)
        return 0.0f;
    // The 4096 has to equal fftSize. At 48000 Hz, 440 Hz falls at 37.55 and mixes bins 37 and 38.
    const float q = f * (float) (4096.0 / sampleRate);
    if (! (q >= 0.0f && q < 1.0e6f))
        return 0.0f;
    const auto i = (int32_t) q;
    if (i > fineBins - 2)
        return 0.0f;
    const float w = (float) i - q + 1.0f;
    return fineSpectrum[(size_t) i] * w + fineSpectrum[(size_t) i + 1] * (1.0f - w);
}

// Sums how far each harmonic rises above its surroundings, in linear (c0) and square-root (c1)
// terms. The valley is half the value midway to the harmonic below plus a third of the geometric
// mean at -0.33 and +0.33. With a peak of 1.0, 0.2 midway and sides of 0.09 and 0.16, the valley
// is 0.1 + 0.04 and c0 gains 0.86. Spectrum values must not be negative because of the roots.
Tavrel31Core::Contrast Tavrel31Core::HarmonicContrast (float f) const
{
    Contrast c;
    const float* w = wideSpectrum.data();
    const float root = GridRoot (f);
    for (int32_t h = 1; h <= harmonicCount; ++h)
    {
        const float half = PositionAt (root, factorRoots.half[h - 1]);
        const float at = PositionAt (root, factorRoots.harmonic[h - 1]);
        if (! (half > 0.0f && at + 1.0f < (float) bandCount))
            continue;
        const float peak = ValueAtPosition (w, at);
        const float valley = 0.5f * ValueAtPosition (w, half)
                             + std::sqrt (ValueAtPosition (w, PositionAt (root, factorRoots.below[h - 1]))
                                          * ValueAtPosition (w, PositionAt (root, factorRoots.above[h - 1]))) / 3.0f;
        c.c0 += peak - valley;
        c.c1 += std::sqrt (peak) - std::sqrt (valley);
    }
    return c;
}

// Share of the square-root spectrum that the harmonics of the given notes account for. Bands are
// assigned to the mask, not added, so one shared by several harmonics or notes counts once. The
// caller's mask must hold bandCount values and is overwritten.
float Tavrel31Core::ExplainedFraction (const Slot* slotSet, int32_t count, float* mask) const
{
    const float* w = wideSpectrum.data();
    const auto root = [w] (int32_t j) { return j >= 0 && j < bandCount - 1 ? std::sqrt (w[j]) : 0.0f; };
    const auto at = [w] (int32_t j) { return j >= 0 && j < bandCount - 1 ? w[j] : 0.0f; };
    std::fill (mask, mask + bandCount, 0.0f);

    for (int32_t s = 0; s < count; ++s)
        for (int32_t h = 1; h <= harmonicCount; ++h)
        {
            const float p = std::floor (BandPosition ((float) h * slotSet[s].frequency) + 0.5f);
            if (! (p < 1.0e6f))
                continue;
            const auto c = (int32_t) p;
            for (int32_t j = c - 1; j <= c + 1; ++j)
                if (j >= 0 && j < bandCount)
                    mask[j] = root (j);
            // Each flank as long as the spectrum keeps falling by more than 5 % a band.
            if (c - 2 >= 0 && c - 2 < bandCount)
                for (int32_t j = c - 2; j >= 0 && at (j + 1) > 1.05f * at (j); --j)
                    mask[j] = root (j);
            if (c + 2 < bandCount && c + 2 >= 1)
                for (int32_t j = c + 2; j < bandCount && at (j - 1) > 1.05f * at (j); ++j)
                    mask[j] = root (j);
        }

    float covered = 0.0f;
    float total = 0.0f;
    for (int32_t j = 0; j < bandCount; ++j)
    {
        covered += mask[j];
        total += std::sqrt (w[j]);
    }
    // The lower bound on the divisor makes a silent spectrum give 0 instead of dividing by zero.
    return covered / std::max (total, 1.0e-5f);
}

float Tavrel31Core::SingleNoteFraction (float f) const
{
    Slot one;
    one.frequency = f;
    // A local mask keeps this const measure from touching scratchMask.
    float mask[bandCount];
    return ExplainedFraction (&one, 1, mask);
}

float Tavrel31Core::StftHarmonicSum (float f) const
{
    float sum = 0.0f;
    for (int32_t h = 1; h <= harmonicCount; ++h)
        sum += FineValue ((float) h * f);
    return std::max (sum, 0.0f);
}

// Cosine similarity between the wide bank and the transform, sampled at the harmonics of f: 1
// means the same proportions whatever the levels. It uses at most 64 harmonics, which also bounds
// the huge limit of a zero frequency. It returns 0 when f is above the grid or either spectrum is
// empty at those points.
float Tavrel31Core::HarmonicCorrelation (float f) const
{
    const int32_t k = std::min (HarmonicLimit (f), 64);
    if (k < 1)
        return 0.0f;
    double as = 0.0, aa = 0.0, ss = 0.0;
    for (int32_t h = 1; h <= k; ++h)
    {
        const double a = BandValue (wideSpectrum.data(), (float) h * f);
        const double s = FineValue ((float) h * f);
        as += a * s;
        aa += a * a;
        ss += s * s;
    }
    if (aa == 0.0 || ss == 0.0)
        return 0.0f;
    return (float) (as / (std::sqrt (aa) * std::sqrt (ss)));
}

SkelmorFrame& Tavrel31Core::Analyse (const float* samples, int32_t count)
{
    if (! IsConfigured() || samples == nullptr)
    {
        outputFrame.count = 0;
        noteIds.fill (0);
        return outputFrame;
    }
    count = std::clamp (count, 0, 256);

    narrowBank->Advance (samples, count);
    wideBank->Advance (samples, count);
    stft->PushSamples (samples, (uint32_t) count, 1.0f);
    stft->Analyse (fineSpectrum.data(), fineBins);
    // Divides by a factor that grows with the window length, which depends on the rate. Analyse
    // must have rewritten fineSpectrum just before, or the division would pile up from block to
    // block.
    const float norm = (float) windowLength * 1.07f * 0.5f;
    for (float& v : fineSpectrum)
        v /= norm;

    float values[2 * bandCount];
    // Each band arrives as two neighbouring values whose root sum of squares is the magnitude: 3
    // and 4 give 5.
    const auto magnitudes = [&values] (const ResonatorBank& bank, std::array<float, bandCount>& spectrum) {
        bank.ReadBands (values, bandCount);
        for (int32_t k = 0; k < bandCount; ++k)
            spectrum[(size_t) k] = std::sqrt (values[2 * k] * values[2 * k] + values[2 * k + 1] * values[2 * k + 1]);
    };
    magnitudes (*narrowBank, narrowSpectrum);
    magnitudes (*wideBank, wideSpectrum);

    FindCandidates();
    Decide (count);
    return outputFrame;
}

void Tavrel31Core::FindCandidates()
{
    linearSalience.fill (0.0f);
    rootSalience.fill (0.0f);
    // Only the first 200 bands are scored. A band gets the larger of 0.8 times its contrast in the
    // wide spectrum and the plain harmonic sum in the narrow one: a contrast of 2.0 and a sum of
    // 1.5 give 1.6.
    for (int32_t k = 0; k < salienceBands; ++k)
    {
        const auto f = (float) bandFrequency[(size_t) k];
        const Contrast c = HarmonicContrast (f);
        const float c0 = std::max (c.c0, 0.0f);
        const float c1 = std::max (c.c1, 0.0f);
        float u0 = 0.0f;
        float u1 = 0.0f;
        const float root = GridRoot (f);
        for (int32_t h = 1; h <= harmonicCount; ++h)
        {
            const float p = PositionAt (root, factorRoots.harmonic[h - 1]);
            if (! (p > 0.0f && p + 1.0f < (float) bandCount))
                continue;
            const float v = ValueAtPosition (narrowSpectrum.data(), p);
            u0 += v;
            u1 += std::sqrt (std::max (v, 0.0f));
        }
        linearSalience[(size_t) k] = std::max ({ 0.8f * c0, u0, 0.0f });
        rootSalience[(size_t) k] = std::max ({ 0.8f * c1, u1, 0.0f });
    }

    const float lowest = BandPosition (lowestFrequency);
    // Bands 39 to 172 are searched, and their neighbours stay within the scored range. Strict
    // peaks cannot be adjacent, so there are at most 67, fewer than maxPeaks.
    const int32_t first = std::max ((int32_t) lowest, 1);
    const int32_t end = std::min ((int32_t) BandPosition (1250.0f), salienceBands - 1);
    const auto peaks = [&] (const std::array<float, bandCount>& curve, FixedList<Peak, maxPeaks>& list) {
        list.clear();
        for (int32_t k = first; k < end; ++k)
        {
            const double y0 = curve[(size_t) k - 1], y1 = curve[(size_t) k], y2 = curve[(size_t) k + 1];
            if (! (y1 > y0 && y1 > y2))
                continue;
            double d = y0 - 2.0 * y1 + y2;
            if (! (d < 0.0))
                d = -1.0e-12;
            // Vertex of the parabola through the three points: heights 2, 5, 4 give d = -4, a
            // shift of 0.25 band and a height of 5.125.
            const double x = k + (y0 - y2) / (2.0 * d);
            const double y = y1 - (y0 - y2) * (y0 - y2) / (8.0 * d);
            if (! (x > lowest))
                continue;
            const double frequency = (x + 5.0) * (x + 5.0) / 25.5;
            // Weights the height by the root of the frequency, so equal heights at 100 and 400 Hz
            // rank 1 to 2 in favour of the higher pitch.
            list.push_back ({ (float) frequency, (float) (y * std::sqrt (frequency)) });
        }
        std::sort (list.begin(), list.end(), [] (const Peak& a, const Peak& b) { return a.value > b.value; });
    };
    peaks (linearSalience, linearPeaks);
    peaks (rootSalience, rootPeaks);

    candidates.clear();
    candidateRanks.clear();
    harmonicList.clear();
    const int32_t kept = std::min (linearPeaks.size(), 3);
    const auto band = [] (float x) { return std::clamp ((int32_t) std::floor (BandPosition (x) + 0.5f), 0, bandCount - 1); };
    for (int32_t i = 0; i < kept; ++i)
    {
        const Peak& peak = linearPeaks[i];
        // The strongest peak always stays, and higher ones pass untested. With the strongest at
        // 220 Hz, a peak at 110 Hz must match or exceed the bands at 220, 330 and 440 Hz.
        if (i > 0 && peak.frequency < linearPeaks[0].frequency)
        {
            // A lower peak stays only when its fundamental band stands up to its second, third and fourth harmonics.
            const float fundamental = wideSpectrum[(size_t) band (peak.frequency)];
            bool strongest = true;
            for (int32_t h = 2; h <= 4; ++h)
                strongest = strongest && fundamental >= wideSpectrum[(size_t) band ((float) h * peak.frequency)];
            if (! strongest)
                continue;
        }
        candidates.push_back (peak);
        candidateRanks.push_back (i);
        // harmonicList may be shorter than candidates, so their indices need not correspond;
        // candidateRanks does run parallel to candidates.
        if (HarmonicCorrelation (peak.frequency) > 0.0f)
            harmonicList.push_back (peak.frequency);
    }
}
